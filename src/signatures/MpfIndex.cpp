/*
 * Finds the MPF index among a JPEG's segments, reads the further images it lists, and works out
 * where the file ends with them counted in. Both public readers rest on walkSegments: images()
 * gives it a fresh walk and a callback that picks out the index, scanData() a caller's walk that
 * can be resumed under a wider limit. endWithImages() takes the list from images() and has the
 * caller's imageEnd confirm each entry. Nothing is kept between calls except the walk the caller
 * holds.
 */
#include "signatures/MpfIndex.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/ByteOrder.h"
#include "common/SectorNumbering.h"

namespace {

constexpr uint16_t kMpEntryTag = 0xB002;
constexpr uint64_t kMpEntryBytes = 16;
constexpr uint64_t kMostImages = 64;
constexpr uint64_t kMostSegments = 1024;

// The segments of the JPEG at pos up to its scan, from where walk stands: calls each with its
// marker, where its payload begins and its length; gives the scan data's start.
std::optional<uint64_t> walkSegments(const MpfIndex::Bytes& bytes, uint64_t pos, uint64_t limit,
                                     MpfIndex::SegmentWalk& walk,
                                     const std::function<void(uint8_t, uint64_t, uint16_t)>& segment) {
    using State = MpfIndex::SegmentWalk::State;
    if (walk.state == State::broke)
        return std::nullopt;
    // A finished walk answers without reading, but only under a limit that a fresh walk would also
    // have got through. With the scan segment at 600 and length 12, needed is 604 and next is 614,
    // so a limit of 610 still gives 614.
    if (walk.state == State::scanData)
        return SectorNumbering::add(pos, walk.needed) <= limit
                   ? std::optional(SectorNumbering::add(pos, walk.next))
                   : std::nullopt;
    // Bytes a limit kept out leave the walk where it stands; bytes that break it end it for good.
    const auto broke = [&walk] {
        walk.state = State::broke;
        return std::nullopt;
    };
    std::array<uint8_t, 4> b{};
    if (walk.next == 0) {
        if (SectorNumbering::add(pos, 4) > limit)
            return std::nullopt;
        if (!bytes(pos, b) || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF)
            return broke();
        // Only the two marker bytes are stepped over; the third byte checked, 0xFF, already
        // belongs to the first segment.
        walk.next = 2;
    }
    // The count lives in the walk, so the cap holds across resumed calls together, not for each
    // call.
    for (; walk.segments < kMostSegments; ++walk.segments) {
        const uint64_t p = SectorNumbering::add(pos, walk.next);
        if (SectorNumbering::add(p, 4) > limit)
            return std::nullopt;
        if (!bytes(p, b) || b[0] != 0xFF || b[1] == 0x00 || b[1] == 0xFF)
            return broke();
        const uint16_t length = loadBE16(b.data() + 2);
        if (length < 2)
            return broke();
        if (segment)
            segment(b[1], p + 4, static_cast<uint16_t>(length - 2));
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // puts the next at 20.
        const uint64_t after = walk.next + 2 + uint64_t{length};
        if (b[1] == 0xDA) {
            walk.state = State::scanData;
            walk.needed = walk.next + 4;
            walk.next = after;
            ++walk.segments;
            return SectorNumbering::add(pos, after);
        }
        walk.next = after;
    }
    return broke();
}

} // namespace

std::optional<uint64_t> MpfIndex::scanData(const Bytes& bytes, uint64_t pos, uint64_t limit,
                                           SegmentWalk& walk) {
    return walkSegments(bytes, pos, limit, walk, nullptr);
}

std::vector<MpfIndex::Image> MpfIndex::images(const Bytes& bytes, uint64_t limit) {
    std::optional<uint64_t> index;
    uint16_t indexLength = 0;
    SegmentWalk walk;
    // The walk's result is not needed: an index met before the segments broke or the limit was
    // reached still counts.
    walkSegments(bytes, 0, limit, walk, [&](uint8_t marker, uint64_t payload, uint16_t length) {
        std::array<uint8_t, 4> id{};
        if (!index && marker == 0xE2 && length >= 12 && bytes(payload, id) &&
            std::memcmp(id.data(), "MPF", 4) == 0) {
            // Skips "MPF" and its zero byte. The length of at least 12 leaves 8 bytes or more, so
            // tiff[0] and tiff[1] below exist.
            index = payload + 4;
            indexLength = static_cast<uint16_t>(length - 4);
        }
    });
    std::vector<Image> out;
    if (!index)
        return out;
    // The TIFF inside the segment: its byte order, its first directory, the MP entries.
    std::vector<uint8_t> tiff(indexLength);
    if (!bytes(*index, tiff))
        return out;
    const auto u16 = [&tiff](uint64_t at, bool little) -> std::optional<uint16_t> {
        if (at + 2 > tiff.size())
            return std::nullopt;
        return little ? loadLE16(tiff.data() + at) : loadBE16(tiff.data() + at);
    };
    const auto u32 = [&tiff](uint64_t at, bool little) -> std::optional<uint32_t> {
        if (at + 4 > tiff.size())
            return std::nullopt;
        return little ? loadLE32(tiff.data() + at) : loadBE32(tiff.data() + at);
    };
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
        return out;
    const auto magic = u16(2, little);
    const auto first = u32(4, little);
    if (!magic || *magic != 42 || !first)
        return out;
    const auto count = u16(*first, little);
    if (!count)
        return out;
    for (uint64_t i = 0; i < *count; ++i) {
        // Entries are 12 bytes each after the directory's 2-byte count: with the directory at 8,
        // entry 1 is at 22.
        const uint64_t e = *first + 2 + 12 * i;
        const auto tag = u16(e, little);
        const auto n = u32(e + 4, little), where = u32(e + 8, little);
        if (!tag || !n || !where)
            return out;
        if (*tag != kMpEntryTag)
            continue;
        // The count is in bytes: 48 means three images, of which the two after the first are
        // listed.
        const uint64_t images = *n / kMpEntryBytes;
        if (images > kMostImages)
            return out;
        // The first entry is the JPEG itself.
        for (uint64_t k = 1; k < images; ++k) {
            const uint64_t m = *where + k * kMpEntryBytes;
            const auto size = u32(m + 4, little), offset = u32(m + 8, little);
            // A table running past the segment gives no images at all, dropping those already
            // gathered.
            if (!size || !offset)
                return {};
            // Offsets count from the index's TIFF header: with that at 28, an offset of 5000 gives
            // a start of 5028.
            out.push_back({SectorNumbering::add(*index, *offset), *size});
        }
        break;
    }
    return out;
}

std::optional<uint64_t> MpfIndex::endWithImages(const Bytes& bytes, uint64_t firstEnd, uint64_t reach,
                                                const ImageEnd& imageEnd) {
    // Each image after the one before, so that the scans together read no more than reach.
    std::optional<uint64_t> last;
    for (const Image& image : images(bytes, std::min(firstEnd, reach))) {
        // An entry starting inside the first image is passed over and does not fail the rest.
        if (image.start < firstEnd)
            continue;
        const uint64_t end = SectorNumbering::add(image.start, image.size);
        // An image may start exactly where the last one ended but not before: after one ending at
        // 1500, a start of 1400 gives up the whole answer.
        if (image.size == 0 || end > reach || image.start < last.value_or(0))
            return std::nullopt;
        if (imageEnd(image.start, end) != end)
            return std::nullopt;
        last = end;
    }
    return last;
}
