#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

// An image whose every 512-byte sector holds its own number (as 128 little-endian 32-bit
// copies), so that saved bytes say which sectors they came from.
inline void writePatternedImage(const std::filesystem::path& path, uint64_t sectors) {
    std::ofstream out(path, std::ios::binary);
    std::vector<uint8_t> sector(512);
    for (uint64_t s = 0; s < sectors; ++s) {
        const uint32_t n = static_cast<uint32_t>(s);
        for (size_t i = 0; i < 512; i += 4)
            std::memcpy(sector.data() + i, &n, 4);
        out.write(reinterpret_cast<const char*>(sector.data()), 512);
    }
}

// The bytes of those sectors, as the image holds them.
inline std::vector<uint8_t> patternOf(const std::vector<uint64_t>& sectors) {
    std::vector<uint8_t> out;
    out.reserve(sectors.size() * 512);
    for (const uint64_t s : sectors) {
        const uint32_t n = static_cast<uint32_t>(s);
        for (size_t i = 0; i < 512; i += 4) {
            const auto* b = reinterpret_cast<const uint8_t*>(&n);
            out.insert(out.end(), b, b + 4);
        }
    }
    return out;
}

inline std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
