#include "results/Id3Tag.h"

#include <cstring>

#include "common/ByteOrder.h"
#include "common/Utf16Text.h"

namespace {

constexpr size_t kHeaderSize = 10;
constexpr size_t kFrameHeaderSize = 10;
// How far the picture frame's MIME type and description are searched for their terminator.
constexpr size_t kApicFieldSearch = 64;

bool isUtf16(uint8_t encoding) {
    return encoding == 1 || encoding == 2;
}

// The end of a zero-terminated field that starts at `from` and may not reach `limit`: the
// position of its terminator (one zero byte, or an aligned zero unit in UTF-16), or none.
std::optional<size_t> terminator(std::span<const uint8_t> d, size_t from, size_t limit, bool wide) {
    if (!wide) {
        for (size_t i = from; i < limit; ++i)
            if (d[i] == 0)
                return i;
        return std::nullopt;
    }
    for (size_t i = from; i + 1 < limit; i += 2)
        if (d[i] == 0 && d[i + 1] == 0)
            return i;
    return std::nullopt;
}

std::string latin1ToUtf8(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

enum class Order { Big, Little };

// UTF-16 units of the bytes up to the first zero unit; a leading byte-order mark sets the
// order and is dropped, otherwise `order` holds.
std::u16string utf16Units(std::span<const uint8_t> bytes, Order order) {
    size_t i = 0;
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        order = Order::Big;
        i = 2;
    } else if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        order = Order::Little;
        i = 2;
    }
    std::u16string out;
    for (; i + 1 < bytes.size(); i += 2) {
        const char16_t u = order == Order::Big ? static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1])
                                               : static_cast<char16_t>(bytes[i + 1] << 8 | bytes[i]);
        if (u == 0)
            break;
        out.push_back(u);
    }
    return out;
}

std::span<const uint8_t> upToZero(std::span<const uint8_t> bytes) {
    const void* zero = std::memchr(bytes.data(), 0, bytes.size());
    return zero ? bytes.first(static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes.data())) : bytes;
}

} // namespace

uint32_t Id3Tag::mp3BitShredder(uint32_t value) {
    return (value & 0x7F) | (value >> 8 & 0x7F) << 7 | (value >> 16 & 0x7F) << 14 |
           (value >> 24 & 0x7F) << 21;
}

std::optional<Id3Tag> Id3Tag::read(std::span<const uint8_t> data) {
    if (data.size() < kHeaderSize || std::memcmp(data.data(), "ID3", 3) != 0)
        return std::nullopt;
    const uint64_t claimed = kHeaderSize + uint64_t{mp3BitShredder(loadBE32(data.data() + 6))};
    const size_t end = claimed < data.size() ? static_cast<size_t>(claimed) : data.size();
    return Id3Tag(data, data[3], end);
}

std::optional<Id3Tag::Frame> Id3Tag::findFrame(std::string_view id) const {
    if (id.size() != 4)
        return std::nullopt;
    size_t p = kHeaderSize;
    while (p <= end_ && end_ - p >= kFrameHeaderSize) {
        const uint8_t* h = data_.data() + p;
        if (h[0] == 0) // padding: no frames follow
            return std::nullopt;
        const uint32_t raw = loadBE32(h + 4);
        const uint64_t size = version_ == 4 ? mp3BitShredder(raw) : raw;
        // A frame that runs past the tag (or the data) ends the search.
        if (size > end_ - p - kFrameHeaderSize)
            return std::nullopt;
        if (std::memcmp(h, id.data(), 4) == 0)
            return Frame{p + kFrameHeaderSize, static_cast<size_t>(size)};
        p += kFrameHeaderSize + static_cast<size_t>(size);
    }
    return std::nullopt;
}

Id3Tag::Lyrics Id3Tag::lyrics() const {
    const auto f = findFrame("USLT");
    // Encoding, language and at least the description's terminator.
    if (!f || f->size < 5)
        return {};
    const size_t c = f->content, frameEnd = c + f->size;
    const uint8_t encoding = data_[c];
    if (encoding != 0 && encoding != 1)
        return {};
    const bool wide = encoding == 1;
    const size_t description = c + 4;
    const auto descEnd = terminator(data_, description, frameEnd, wide);
    if (!descEnd)
        return {};
    const size_t textStart = *descEnd + (wide ? 2 : 1);
    const std::span<const uint8_t> text = data_.subspan(textStart, frameEnd - textStart);
    Lyrics out;
    out.found = true;
    if (!wide) {
        out.text = utf8ToUtf16(validUtf8(std::string_view(reinterpret_cast<const char*>(text.data()),
                                                          upToZero(text).size())))
                       .value_or(std::u16string());
        return out;
    }
    // Without a mark of its own the text follows the description's; with neither, as stored.
    Order order = Order::Little;
    if (*descEnd - description >= 2 && data_[description] == 0xFE && data_[description + 1] == 0xFF)
        order = Order::Big;
    out.text = utf16Units(text, order);
    return out;
}

std::optional<Id3Tag::Picture> Id3Tag::picture() const {
    const auto f = findFrame("APIC");
    if (!f || f->size < 1)
        return std::nullopt;
    const size_t c = f->content, frameEnd = c + f->size;
    const uint8_t encoding = data_[c];
    const size_t mime = c + 1;
    const auto mimeEnd = terminator(data_, mime, std::min(frameEnd, mime + kApicFieldSearch), false);
    if (!mimeEnd)
        return std::nullopt;
    const size_t description = *mimeEnd + 2; // past the terminator and the picture type
    if (description > frameEnd)
        return std::nullopt;
    const bool wide = isUtf16(encoding);
    const auto descEnd =
        terminator(data_, description, std::min(frameEnd, description + kApicFieldSearch), wide);
    if (!descEnd)
        return std::nullopt;
    const size_t start = *descEnd + (wide ? 2 : 1);
    if (start >= frameEnd)
        return std::nullopt;
    Picture p;
    p.mimeType =
        validUtf8(std::string_view(reinterpret_cast<const char*>(data_.data() + mime), *mimeEnd - mime));
    p.offset = start;
    p.length = frameEnd - start;
    return p;
}

std::string Id3Tag::text(std::string_view id) const {
    const auto f = findFrame(id);
    if (!f || f->size < 1 || id.empty() || id[0] != 'T')
        return {};
    const uint8_t encoding = data_[f->content];
    const std::span<const uint8_t> bytes = data_.subspan(f->content + 1, f->size - 1);
    switch (encoding) {
    case 0:
        return latin1ToUtf8(upToZero(bytes));
    case 1:
        return utf16ToUtf8(utf16Units(bytes, Order::Little));
    case 2:
        return utf16ToUtf8(utf16Units(bytes, Order::Big));
    case 3: {
        const auto t = upToZero(bytes);
        return validUtf8(std::string_view(reinterpret_cast<const char*>(t.data()), t.size()));
    }
    default:
        return {};
    }
}
