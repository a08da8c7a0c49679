#pragma once

// Camera RAW files that are not built on TIFF, at full size and laid out as their makers'
// cameras write them; the raw image data are left as holes (zeros, sparse on disk).
//   Sigma X3F: a header (40 bytes, a white-balance text, from version 2.3 a scene text, then
//   160 bytes of extended data; version 4 headers take 768 bytes), then the sections, each
//   4-byte aligned: the JPEG preview ("SECi" image of type 2, format 18), the raw image
//   ("SECi" of type 3), the properties ("SECp"), the camera data ("SECc"), and last the
//   directory ("SECd") listing them, after which the file's last four bytes point back to it.
//   Canon CRW (CIFF): "II", the heap's start (26), "HEAPCCDR", version; then the root heap: its
//   records (an EOS's raw data, JPEG and image-property heap; a PowerShot's thumbnail, raw data
//   and property heap), its table, and the pointer to that table that ends the file.
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/RawCard.h"

namespace makerraw {

using Bytes = std::vector<uint8_t>;

struct Piece {
    uint64_t at;
    Bytes bytes;
};

struct File {
    std::string extension;
    uint64_t size = 0;
    std::vector<Piece> pieces; // what is not in a piece is zero

    void put(uint64_t at, Bytes b) {
        size = std::max<uint64_t>(size, at + b.size());
        pieces.push_back({at, std::move(b)});
    }
    Bytes whole() const {
        Bytes out(size, 0);
        for (const Piece& p : pieces)
            std::copy(p.bytes.begin(), p.bytes.end(), out.begin() + static_cast<ptrdiff_t>(p.at));
        return out;
    }
};

inline void le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void le16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void text(Bytes& b, std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
}

using rawcard::jpeg;

// version: 0x00020002 for 2.2 and so on.
inline File x3f(uint32_t version, size_t previewBytes, uint64_t rawBytes) {
    File f;
    f.extension = "x3f";
    const uint64_t headerBytes = version >= 0x00040000 ? 768 : version >= 0x00020003 ? 264 : 232;
    Bytes h;
    text(h, "FOVb");
    le32(h, version);
    text(h, "0123456789ABCDEF");
    for (uint32_t v : {0u, 4704u, 3136u, 0u})
        le32(h, v);
    text(h, "Auto");
    h.resize(headerBytes, 0);
    f.put(0, h);
    struct Entry {
        uint64_t offset, length;
        const char* type;
    };
    std::vector<Entry> entries;
    uint64_t at = headerBytes;
    const auto section = [&](Bytes head, uint64_t dataBytes, const char* type) {
        const uint64_t length = head.size() + dataBytes;
        f.put(at, std::move(head));
        entries.push_back({at, length, type});
        at += (length + 3) / 4 * 4;
    };
    const auto image = [](uint32_t type, uint32_t format) {
        Bytes s;
        text(s, "SECi");
        for (uint32_t v : {0x00020000u, type, format, 4704u, 3136u, 0u})
            le32(s, v);
        return s;
    };
    Bytes preview = image(2, 18);
    const Bytes j = jpeg(previewBytes, version);
    preview.insert(preview.end(), j.begin(), j.end());
    section(std::move(preview), 0, "IMA2");
    section(image(3, 30), rawBytes, "IMA2");
    Bytes prop;
    text(prop, "SECp");
    for (uint32_t v : {0x00020000u, 2u, 0u, 0u, 20u, 0u, 9u, 15u, 24u})
        le32(prop, v);
    for (char c : std::string_view("CAMMANUF\0SIGMA\0CAMMODEL\0SIGMA", 29))
        le16(prop, static_cast<uint8_t>(c));
    section(std::move(prop), 0, "PROP");
    Bytes camf;
    text(camf, "SECc");
    for (uint32_t v : {0x00020000u, 4u, 0u, 0u, 0u})
        le32(camf, v);
    std::mt19937 rng(version);
    for (int i = 0; i < 70001; ++i)
        camf.push_back(static_cast<uint8_t>(rng()));
    section(std::move(camf), 0, "CAMF");
    Bytes d;
    text(d, "SECd");
    le32(d, 0x00020000);
    le32(d, static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        le32(d, static_cast<uint32_t>(e.offset));
        le32(d, static_cast<uint32_t>(e.length));
        text(d, e.type);
    }
    le32(d, static_cast<uint32_t>(at));
    f.put(at, std::move(d));
    return f;
}

// A CIFF heap's records (a hole where bytes are none: its length only) at `at`, with its
// table and the pointer to it. Returns the heap's length.
struct Record {
    uint16_t tag;
    Bytes bytes;
    uint64_t holeBytes = 0;
};
inline uint64_t ciffHeap(File& f, uint64_t at, const std::vector<Record>& records) {
    Bytes table;
    le16(table, static_cast<uint32_t>(records.size()));
    uint64_t offset = 0;
    for (const Record& r : records) {
        const uint64_t length = r.bytes.empty() ? r.holeBytes : r.bytes.size();
        if (!r.bytes.empty())
            f.put(at + offset, r.bytes);
        le16(table, r.tag);
        le32(table, static_cast<uint32_t>(length));
        le32(table, static_cast<uint32_t>(offset));
        offset += length;
    }
    le32(table, static_cast<uint32_t>(offset));
    const uint64_t length = offset + table.size();
    f.put(at + offset, std::move(table));
    return length;
}

enum class Crw { eos, powerShot };

inline File crw(Crw layout, uint64_t rawBytes, size_t jpegBytes) {
    File f;
    f.extension = "crw";
    Bytes h;
    text(h, "II");
    le32(h, 26);
    text(h, "HEAPCCDR");
    le32(h, 0x00010002);
    h.resize(26, 0);
    f.put(0, h);
    // The image properties: a heap of its own, as a record of the root heap.
    File props;
    Bytes model;
    text(model, "Canon EOS 10D");
    model.resize(32, 0);
    const uint64_t propsBytes = ciffHeap(
        props, 0,
        {{0x0805, model}, {0x1810, Bytes(28, 0)}, {0x0816, Bytes(32, 'C')}, {0x3004, Bytes(4000, 7)}});
    props.size = propsBytes;
    const Bytes propsHeap = props.whole();
    if (layout == Crw::eos)
        ciffHeap(f, 26, {{0x2005, {}, rawBytes}, {0x2007, jpeg(jpegBytes, 7)}, {0x300A, propsHeap}});
    else
        ciffHeap(f, 26, {{0x2008, jpeg(jpegBytes, 8)}, {0x2005, {}, rawBytes}, {0x300A, propsHeap}});
    return f;
}

} // namespace makerraw
