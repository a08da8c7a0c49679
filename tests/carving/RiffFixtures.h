#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

// RIFF and FORM files as writers lay them out, with whole JPEGs inside at sector starts (each
// file is meant to begin at one): MJPEG films, OpenDML films, sound files and an MP3 and an MP4
// with a cover.
namespace rifffixture {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kSector = 512;

inline void putLE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putBE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void text(Bytes& b, std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
}

// Chunks one after the other; lists and forms are closed when their chunks are in.
class ChunkWriter {
public:
    explicit ChunkWriter(bool bigEndian = false) : big_(bigEndian) {}
    Bytes bytes;

    void open(std::string_view id, std::string_view type) {
        text(bytes, id);
        open_.push_back(bytes.size());
        length(0);
        text(bytes, type);
    }
    void close() {
        const size_t at = open_.back();
        open_.pop_back();
        put(at, static_cast<uint32_t>(bytes.size() - at - 4));
    }
    void chunk(std::string_view id, const Bytes& payload) {
        text(bytes, id);
        length(static_cast<uint32_t>(payload.size()));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        if (payload.size() % 2 != 0)
            bytes.push_back(0);
    }
    // A JUNK chunk so that the next chunk's header (or its payload) begins at a sector start.
    void alignNext(bool payload) {
        const uint64_t after = bytes.size() + 8 + (payload ? 8 : 0);
        chunk("JUNK", Bytes((kSector - after % kSector) % kSector, 0));
    }

private:
    void length(uint32_t v) {
        bytes.resize(bytes.size() + 4);
        put(bytes.size() - 4, v);
    }
    void put(size_t at, uint32_t v) { big_ ? putBE32(bytes, at, v) : putLE32(bytes, at, v); }
    bool big_;
    std::vector<size_t> open_;
};

inline Bytes le32Bytes(std::initializer_list<uint32_t> values) {
    Bytes b(values.size() * 4);
    size_t i = 0;
    for (const uint32_t v : values)
        putLE32(b, 4 * i++, v);
    return b;
}

// The header list of a 320 x 240 MJPEG film of `frames` frames.
inline void aviHeaders(ChunkWriter& w, uint32_t frames) {
    w.open("LIST", "hdrl");
    w.chunk("avih", le32Bytes({33333, 0, 0, 0x10, frames, 0, 1, 0, 320, 240, 0, 0, 0, 0}));
    w.open("LIST", "strl");
    Bytes strh = le32Bytes({0, 0, 0, 0, 0, 1, 30, 0, frames, 0, 0xFFFFFFFF, 0, 0, 0});
    std::copy_n("vidsMJPG", 8, strh.begin());
    w.chunk("strh", strh);
    Bytes strf = le32Bytes({40, 320, 240, 0, 0, 320 * 240 * 3, 0, 0, 0, 0});
    strf[12] = 1;
    strf[14] = 24;
    std::copy_n("MJPG", 4, strf.begin() + 16);
    w.chunk("strf", strf);
    w.close();
    w.close();
}

// An MJPEG film (an AVI) of `frames` copies of frame, every alignEvery-th one (none when 0) at a
// sector start; the movi list's header at a sector start too. aligned gets those frames'
// offsets; moviAt (may be null) where the movi list begins.
inline Bytes mjpegAvi(const Bytes& frame, uint32_t frames, uint32_t alignEvery, std::vector<uint64_t>* aligned,
                      uint64_t* moviAt = nullptr) {
    ChunkWriter w;
    w.open("RIFF", "AVI ");
    aviHeaders(w, frames);
    w.alignNext(false);
    if (moviAt)
        *moviAt = w.bytes.size();
    w.open("LIST", "movi");
    Bytes index;
    for (uint32_t i = 0; i < frames; ++i) {
        if (alignEvery != 0 && i % alignEvery == alignEvery - 1) {
            w.alignNext(true);
            if (aligned)
                aligned->push_back(w.bytes.size() + 8);
        }
        const Bytes entry = le32Bytes({0x63643030, 0x10, static_cast<uint32_t>(w.bytes.size() - 4),
                                       static_cast<uint32_t>(frame.size())});
        index.insert(index.end(), entry.begin(), entry.end());
        w.chunk("00dc", frame);
    }
    w.close();
    w.chunk("idx1", index);
    w.close();
    return w.bytes;
}

// An OpenDML film: a RIFF 'AVI ' of about partBytes[0] bytes of frames, then one RIFF 'AVIX' part
// for each further size, every alignEvery-th frame at a sector start (aligned gets their offsets).
inline Bytes openDmlAvi(const Bytes& frame, const std::vector<uint64_t>& partBytes, uint32_t alignEvery,
                        std::vector<uint64_t>* aligned) {
    ChunkWriter w;
    uint32_t n = 0;
    for (size_t part = 0; part < partBytes.size(); ++part) {
        const uint64_t first = w.bytes.size();
        if (part == 0) {
            w.open("RIFF", "AVI ");
            aviHeaders(w, 0);
            w.alignNext(false);
        } else {
            w.open("RIFF", "AVIX");
        }
        w.open("LIST", "movi");
        do {
            if (alignEvery != 0 && ++n % alignEvery == 0) {
                w.alignNext(true);
                if (aligned)
                    aligned->push_back(w.bytes.size() + 8);
            }
            w.chunk("00dc", frame);
        } while (w.bytes.size() - first < partBytes[part]);
        w.close();
        w.close();
    }
    return w.bytes;
}

// An ID3v2.3 tag, to lie `at` bytes into its file, whose picture frame holds jpeg from a sector
// start (a padding text frame before it sees to that); jpegAt gets where.
inline Bytes id3WithCover(uint64_t at, const Bytes& jpeg, uint64_t* jpegAt) {
    const auto frameHeader = [](Bytes& b, std::string_view id, size_t size) {
        text(b, id);
        b.resize(b.size() + 4);
        putBE32(b, b.size() - 4, static_cast<uint32_t>(size));
        b.push_back(0);
        b.push_back(0);
    };
    const std::string_view picture("\0image/jpeg\0\3\0", 14);
    // Tag header 10, padding frame 10 + 5 + n, picture frame 10 + 14.
    const uint64_t before = at + 10 + 15 + 10 + picture.size();
    const size_t n = static_cast<size_t>((kSector - before % kSector) % kSector);
    Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    frameHeader(tag, "TXXX", 5 + n);
    text(tag, std::string_view("\0pad\0", 5));
    tag.resize(tag.size() + n, 'x');
    frameHeader(tag, "APIC", picture.size() + jpeg.size());
    text(tag, picture);
    if (jpegAt)
        *jpegAt = at + tag.size();
    tag.insert(tag.end(), jpeg.begin(), jpeg.end());
    const size_t size = tag.size() - 10;
    for (int i = 0; i < 4; ++i)
        tag[6 + i] = static_cast<uint8_t>(size >> (21 - 7 * i) & 0x7F);
    return tag;
}

// A WAVE (or, bigEndian, an AIFF) with an ID3 chunk after its others holding jpeg as its cover.
inline Bytes withId3Chunk(const Bytes& file, const Bytes& jpeg, bool bigEndian, uint64_t* jpegAt) {
    Bytes b = file;
    if (b.size() % 2 != 0)
        b.push_back(0);
    const Bytes tag = id3WithCover(b.size() + 8, jpeg, jpegAt);
    ChunkWriter w(bigEndian);
    w.bytes = std::move(b);
    w.chunk(bigEndian ? "ID3 " : "id3 ", tag);
    const auto length = static_cast<uint32_t>(w.bytes.size() - 8);
    bigEndian ? putBE32(w.bytes, 4, length) : putLE32(w.bytes, 4, length);
    return w.bytes;
}

// An MP3 whose ID3 tag holds jpeg from a sector start.
inline Bytes mp3WithCover(const Bytes& frames, const Bytes& jpeg) {
    Bytes b = id3WithCover(0, jpeg, nullptr);
    b.insert(b.end(), frames.begin(), frames.end());
    return b;
}

// An MP4 whose movie box (its last box) ends with a cover, jpeg from a sector start, as
// moov/udta/meta/ilst/covr/data.
inline Bytes mp4WithCover(const Bytes& mp4, const Bytes& jpeg) {
    size_t moov = 0;
    for (size_t p = 0; p + 8 <= mp4.size();) {
        const uint32_t size = uint32_t{mp4[p]} << 24 | uint32_t{mp4[p + 1]} << 16 | uint32_t{mp4[p + 2]} << 8 | mp4[p + 3];
        if (std::string_view(reinterpret_cast<const char*>(mp4.data() + p + 4), 4) == "moov")
            moov = p;
        if (size < 8)
            break;
        p += size;
    }
    Bytes b = mp4;
    const auto box = [&b](std::string_view type, size_t size) {
        b.resize(b.size() + 4);
        putBE32(b, b.size() - 4, static_cast<uint32_t>(size));
        text(b, type);
    };
    // free, then udta 8 + meta 12 + ilst 8 + covr 8 + data 16 before the picture.
    const size_t pad = 8 + static_cast<size_t>((kSector - (b.size() + 8 + 52) % kSector) % kSector);
    box("free", pad);
    b.resize(b.size() + pad - 8, 0);
    box("udta", 52 + jpeg.size());
    box("meta", 44 + jpeg.size());
    b.insert(b.end(), 4, 0);
    box("ilst", 32 + jpeg.size());
    box("covr", 24 + jpeg.size());
    box("data", 16 + jpeg.size());
    b.insert(b.end(), {0, 0, 0, 13, 0, 0, 0, 0});
    b.insert(b.end(), jpeg.begin(), jpeg.end());
    putBE32(b, moov, static_cast<uint32_t>(b.size() - moov));
    return b;
}

} // namespace rifffixture
