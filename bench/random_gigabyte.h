#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

// A gigabyte of random bytes, made once per program: what screening meets on most of a disk.
inline std::vector<uint8_t>& randomGigabyte() {
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(size_t{1} << 30);
        std::mt19937_64 rng(2024);
        for (size_t i = 0; i < b.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(b.data() + i, &v, 8);
        }
        return b;
    }();
    return bytes;
}
