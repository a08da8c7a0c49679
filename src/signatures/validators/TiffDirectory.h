#pragma once

#include <cstdint>
#include <vector>

// One TIFF directory entry, in host order. For a SHORT entry with count 1 or 2 the value field
// holds its first and second 16-bit values as they lie in the file.
struct STiff_DE {
    uint16_t tag = 0;
    uint16_t type = 0; // TIFF field types 1 to 12
    uint32_t count = 0;
    uint32_t value = 0; // the value itself when it fits in four bytes, else where the values are
};

struct Tiff_DE {
    STiff_DE DE;
};

// One image file directory while a TIFF-family validator walks the chain.
struct STiff_IFD {
    uint8_t bad = 0;     // 1 when the directory failed its test
    uint32_t offset = 0; // where it starts in the file
    uint32_t size = 0;   // 2 + 12 x entry count + 4
    uint16_t entryCount = 0;
    uint32_t next = 0; // the next directory's offset, 0 at the chain's end
};

struct Tiff_IFD {
    STiff_IFD IFD;
    std::vector<Tiff_DE> DEArray;

    void addDE(const Tiff_DE& de) { DEArray.push_back(de); }
};
