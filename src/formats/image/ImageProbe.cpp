#include "formats/image/ImageProbe.h"

#include <cstdlib>
#include <cstring>

#include "common/ByteOrder.h"

namespace {

bool startsWith(std::span<const uint8_t> bytes, const char* text, size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), text, length) == 0;
}

std::optional<ImageDimensions> nonZeroWidth(uint32_t width, uint32_t height) {
    if (width == 0)
        return std::nullopt;
    return ImageDimensions{width, height};
}

// A JPEG frame header: any start-of-frame marker but the table and arithmetic-coding ones.
bool isStartOfFrame(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

} // namespace

std::optional<ImageDimensions> HeaderImageProbe::bmp(std::span<const uint8_t> image) {
    if (!startsWith(image, "BM", 2) || !fits(image, 14, 4))
        return std::nullopt;
    const uint32_t header = loadLE32(image.data() + 14);
    if (header == 12) { // the OS/2 core header: 16-bit sizes
        if (!fits(image, 18, 4))
            return std::nullopt;
        return nonZeroWidth(loadLE16(image.data() + 18), loadLE16(image.data() + 20));
    }
    if (header < 40 || !fits(image, 18, 8))
        return std::nullopt;
    const auto width = static_cast<int32_t>(loadLE32(image.data() + 18));
    const auto height = static_cast<int32_t>(loadLE32(image.data() + 22));
    if (width <= 0 || height == INT32_MIN)
        return std::nullopt;
    // A negative height is a picture stored top row first.
    return nonZeroWidth(static_cast<uint32_t>(width), static_cast<uint32_t>(std::abs(height)));
}

std::optional<ImageDimensions> HeaderImageProbe::jpeg(std::span<const uint8_t> image) {
    if (image.size() < 4 || image[0] != 0xFF || image[1] != 0xD8)
        return std::nullopt;
    size_t p = 2;
    while (p + 1 < image.size()) {
        if (image[p] != 0xFF)
            return std::nullopt;
        const uint8_t marker = image[p + 1];
        if (marker == 0xFF) { // fill byte
            ++p;
            continue;
        }
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
            p += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA || !fits(image, p + 2, 2))
            return std::nullopt; // the picture data begin before any frame header
        const size_t length = loadBE16(image.data() + p + 2);
        if (length < 2)
            return std::nullopt;
        if (isStartOfFrame(marker)) {
            if (!fits(image, p + 5, 4))
                return std::nullopt;
            return nonZeroWidth(loadBE16(image.data() + p + 7), loadBE16(image.data() + p + 5));
        }
        p += 2 + length;
    }
    return std::nullopt;
}

std::optional<ImageDimensions> HeaderImageProbe::png(std::span<const uint8_t> image) {
    static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!fits(image, 0, 24) || std::memcmp(image.data(), kSignature, 8) != 0 ||
        std::memcmp(image.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    return nonZeroWidth(loadBE32(image.data() + 16), loadBE32(image.data() + 20));
}

std::optional<ImageDimensions> HeaderImageProbe::gif(std::span<const uint8_t> image) {
    if ((!startsWith(image, "GIF87a", 6) && !startsWith(image, "GIF89a", 6)) || !fits(image, 6, 4))
        return std::nullopt;
    return nonZeroWidth(loadLE16(image.data() + 6), loadLE16(image.data() + 8));
}

std::optional<ImageDimensions> HeaderImageProbe::tiff(std::span<const uint8_t> image) {
    const bool little = startsWith(image, "II*\0", 4);
    const bool big = startsWith(image, "MM\0*", 4);
    if ((!little && !big) || !fits(image, 4, 4))
        return std::nullopt;
    auto u16 = [&](size_t at) { return big ? loadBE16(image.data() + at) : loadLE16(image.data() + at); };
    auto u32 = [&](size_t at) { return big ? loadBE32(image.data() + at) : loadLE32(image.data() + at); };
    const size_t directory = u32(4);
    if (!fits(image, directory, 2))
        return std::nullopt;
    const size_t entries = u16(directory);
    uint32_t width = 0, height = 0;
    for (size_t i = 0; i < entries; ++i) {
        const size_t at = directory + 2 + 12 * i;
        if (!fits(image, at, 12))
            break;
        const uint16_t tag = u16(at), type = u16(at + 2);
        if (tag != 256 && tag != 257)
            continue;
        const uint32_t value = type == 3 ? u16(at + 8) : type == 4 ? u32(at + 8) : 0;
        (tag == 256 ? width : height) = value;
    }
    return nonZeroWidth(width, height);
}

std::optional<ImageDimensions> HeaderImageProbe::dimensions(std::span<const uint8_t> image) const {
    if (startsWith(image, "BM", 2))
        return bmp(image);
    if (startsWith(image, "\xFF\xD8", 2))
        return jpeg(image);
    if (startsWith(image, "\x89PNG", 4))
        return png(image);
    if (startsWith(image, "GIF8", 4))
        return gif(image);
    if (startsWith(image, "II*\0", 4) || startsWith(image, "MM\0*", 4))
        return tiff(image);
    return std::nullopt;
}
