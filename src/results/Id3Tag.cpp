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

// The text of a frame in its encoding, as UTF-8, up to its first terminator; empty for an
// encoding that does not exist.
std::string decodeText(uint8_t encoding, std::span<const uint8_t> bytes) {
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

// Version 2.2 names its frames with three characters.
std::string_view frameIdFor(std::string_view id, uint8_t version) {
    if (version != 2)
        return id;
    static constexpr std::pair<std::string_view, std::string_view> kV22[] = {
        {"TIT2", "TT2"}, {"TPE1", "TP1"}, {"TALB", "TAL"}, {"TYER", "TYE"}, {"TLEN", "TLE"},
        {"COMM", "COM"}, {"USLT", "ULT"}, {"APIC", "PIC"}, {"TRCK", "TRK"}, {"TCON", "TCO"}};
    for (const auto& [v23, v22] : kV22)
        if (v23 == id)
            return v22;
    return {};
}

// Header flags.
constexpr uint8_t kUnsynchronised = 0x80;
constexpr uint8_t kExtendedHeader = 0x40; // in v2.2: compression, which no reader defines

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
    const uint8_t version = data[3];
    const uint8_t flags = data[5];
    // Where no frame can be read, the frames begin at the end: the tag's length still counts.
    size_t first = end;
    if (version >= 2 && version <= 4 && !(flags & kUnsynchronised) && !(version == 2 && (flags & kExtendedHeader))) {
        first = kHeaderSize;
        if (flags & kExtendedHeader) {
            // v2.3 counts the bytes after the size field, v2.4 the whole extended header.
            const uint64_t extended =
                end - first < 4 ? UINT64_MAX
                : version == 3  ? 4 + uint64_t{loadBE32(data.data() + first)}
                                : uint64_t{mp3BitShredder(loadBE32(data.data() + first))};
            first = extended <= end - first ? first + static_cast<size_t>(extended) : end;
        }
    }
    return Id3Tag(data, version, first, end);
}

std::vector<Id3Tag::Frame> Id3Tag::frames(std::string_view wanted) const {
    std::vector<Frame> found;
    const std::string_view id = wanted.size() == 4 ? frameIdFor(wanted, version_) : std::string_view();
    if (id.empty())
        return found;
    const size_t headerSize = version_ == 2 ? 6 : kFrameHeaderSize;
    size_t p = first_;
    while (p <= end_ && end_ - p >= headerSize) {
        const uint8_t* h = data_.data() + p;
        if (h[0] == 0) // padding: no frames follow
            break;
        const uint64_t size = version_ == 2   ? uint64_t{h[3]} << 16 | uint64_t{h[4]} << 8 | h[5]
                              : version_ == 4 ? mp3BitShredder(loadBE32(h + 4))
                                              : loadBE32(h + 4);
        // A frame that runs past the tag (or the data) ends the search.
        if (size > end_ - p - headerSize)
            break;
        Frame f{p + headerSize, static_cast<size_t>(size)};
        p += headerSize + static_cast<size_t>(size);
        if (std::memcmp(h, id.data(), id.size()) != 0)
            continue;
        if (version_ >= 3) {
            const uint8_t format = h[9];
            // v2.3: compressed 0x80, encrypted 0x40, grouped 0x20; v2.4: grouped 0x40,
            // compressed 0x08, encrypted 0x04, unsynchronised 0x02, data length given 0x01.
            const bool unreadable = version_ == 3 ? (format & 0xC0) != 0 : (format & 0x0E) != 0;
            if (unreadable)
                continue;
            const size_t extra = (format & (version_ == 3 ? 0x20 : 0x40) ? 1 : 0) +
                                 (version_ == 4 && (format & 0x01) ? 4 : 0);
            if (extra > f.size)
                continue;
            f.content += extra;
            f.size -= extra;
        }
        found.push_back(f);
    }
    return found;
}

std::optional<Id3Tag::Frame> Id3Tag::findFrame(std::string_view id) const {
    const std::vector<Frame> all = frames(id);
    if (all.empty())
        return std::nullopt;
    return all.front();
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
    // v2.2 names the picture's format in three characters, without a terminator.
    const auto mimeEnd = version_ == 2 ? (frameEnd - mime >= 3 ? std::optional<size_t>(mime + 3) : std::nullopt)
                                       : terminator(data_, mime, std::min(frameEnd, mime + kApicFieldSearch), false);
    if (!mimeEnd)
        return std::nullopt;
    // Past the terminator (none in v2.2) and the picture type.
    const size_t description = *mimeEnd + (version_ == 2 ? 1 : 2);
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
    return decodeText(data_[f->content], data_.subspan(f->content + 1, f->size - 1));
}

std::string Id3Tag::date() const {
    std::string d = text("TDRC");
    return d.empty() ? text("TYER") : d;
}

std::string Id3Tag::comment() const {
    std::optional<std::string> other;
    for (const Frame& f : frames("COMM")) {
        // Encoding, language, and at least the description's terminator.
        if (f.size < 5)
            continue;
        const size_t c = f.content, frameEnd = c + f.size;
        const uint8_t encoding = data_[c];
        const bool wide = isUtf16(encoding);
        const auto descEnd = terminator(data_, c + 4, frameEnd, wide);
        if (!descEnd)
            continue;
        const std::string description = decodeText(encoding, data_.subspan(c + 4, *descEnd - (c + 4)));
        const size_t textStart = *descEnd + (wide ? 2 : 1);
        std::string text = decodeText(encoding, data_.subspan(textStart, frameEnd - textStart));
        if (text.empty())
            continue;
        if (description.empty())
            return text;
        if (!other && !description.starts_with("iTun"))
            other = std::move(text);
    }
    return other.value_or(std::string());
}
