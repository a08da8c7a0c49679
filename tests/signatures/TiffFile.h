/*
 * Builds small TIFF byte buffers for tests in either byte order. The constructor writes the header
 * and points it at offset 8; directory() then writes through put16 and put32, which follow the
 * order kept in big. Nothing checks bounds, so a test must size the buffer for its directories
 * before writing them.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/ByteOrder.h"

// A TIFF laid out by hand: a header, then directories wherever the test puts them.
struct TiffFile {
    bool big;
    std::vector<uint8_t> bytes;

    explicit TiffFile(bool bigEndian, size_t size = 4096) : big(bigEndian), bytes(size, 0) {
        bytes[0] = bytes[1] = big ? 'M' : 'I';
        put16(2, 42);
        put32(4, 8);
    }
    void put16(size_t at, uint16_t v) {
        if (big)
            storeBE16(bytes.data() + at, v);
        else
            bytes[at] = static_cast<uint8_t>(v), bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void put32(size_t at, uint32_t v) {
        if (big)
            storeBE32(bytes.data() + at, v);
        else
            for (int i = 0; i < 4; ++i)
                bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // SHORT values of count 1 or 2 go into the field's first and second halves.
    void directory(size_t at, const std::vector<Entry>& entries, uint32_t next = 0) {
        put16(at, static_cast<uint16_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            // Entries are 12 bytes each after a 2-byte count: in a directory at 8, entry 0 starts
            // at 10 and its value field at 18; with two entries the next offset lies at 34.
            const size_t e = at + 2 + 12 * i;
            put16(e, entries[i].tag);
            put16(e + 2, entries[i].type);
            put32(e + 4, entries[i].count);
            if (entries[i].type == 3 && entries[i].count <= 2)
                put16(e + 8, static_cast<uint16_t>(entries[i].value)), put16(e + 10, 0);
            else
                put32(e + 8, entries[i].value);
        }
        put32(at + 2 + 12 * entries.size(), next);
    }
};
