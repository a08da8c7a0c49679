#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "signatures/checkers/FileCheck.h"
#include "support/TestApp.h"

// A device image laid out in a test. Checkers measure their device when they are made, so
// write the image before making them.
struct CheckerImage {
    std::vector<uint8_t> bytes;
    uint32_t bytesPerSector = 512;

    explicit CheckerImage(size_t size, uint32_t sectorSize = 512) : bytes(size), bytesPerSector(sectorSize) {}

    void randomise(size_t from, size_t to, uint32_t seed) {
        std::mt19937 rng(seed);
        for (size_t i = from; i < to && i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(rng());
    }
    void put(size_t offset, const std::vector<uint8_t>& data) {
        if (offset + data.size() > bytes.size())
            bytes.resize(offset + data.size());
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    std::string write(const std::filesystem::path& path) const {
        writeFile(path, bytes);
        return path.string();
    }
    // The first 25 bytes of sector, as a driver copies them.
    std::array<uint8_t, FileCheck::kCandidateBytes> candidate(uint64_t sector) const {
        std::array<uint8_t, FileCheck::kCandidateBytes> c{};
        const size_t at = static_cast<size_t>(sector * bytesPerSector);
        for (size_t i = 0; i < c.size() && at + i < bytes.size(); ++i)
            c[i] = bytes[at + i];
        return c;
    }
};

// A device of size bytes that holds only the blocks given (offset, bytes), the rest a hole:
// for walks over gigabytes. The candidate is the first block's first 25 bytes.
struct SparseImage {
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> blocks;
    uint64_t size = 0;

    bool write(const std::filesystem::path& path) const {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
        for (const auto& [offset, data] : blocks)
            ok = ok && ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)) ==
                           static_cast<ssize_t>(data.size());
        ::close(fd);
        return ok;
    }
    std::array<uint8_t, FileCheck::kCandidateBytes> candidate() const {
        std::array<uint8_t, FileCheck::kCandidateBytes> c{};
        const auto& first = blocks.front().second;
        std::copy_n(first.begin(), std::min(first.size(), c.size()), c.begin());
        return c;
    }
};

// isFile, then on a YES the size, as a driver asks them: none when the header is refused.
inline std::optional<uint64_t> askChecker(FileCheck& check, const CheckerImage& image, uint64_t sector) {
    const auto c = image.candidate(sector);
    if (!check.isFile(c, sector))
        return std::nullopt;
    return check.fileSizeCalculation(c, sector);
}

inline std::vector<uint8_t> readSample(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Big-endian byte fixtures.
struct Bytes {
    std::vector<uint8_t> v;
    Bytes& u8(uint8_t b) {
        v.push_back(b);
        return *this;
    }
    Bytes& be16(uint32_t x) { return u8(static_cast<uint8_t>(x >> 8)).u8(static_cast<uint8_t>(x)); }
    Bytes& be32(uint32_t x) { return be16(x >> 16).be16(x & 0xFFFF); }
    Bytes& text(const char* s) {
        v.insert(v.end(), s, s + std::strlen(s));
        return *this;
    }
    Bytes& fill(size_t n, uint8_t b = 0) {
        v.insert(v.end(), n, b);
        return *this;
    }
    // Pads with b up to size bytes in all.
    Bytes& padTo(size_t size, uint8_t b = 0) {
        if (v.size() < size)
            v.resize(size, b);
        return *this;
    }
    size_t size() const { return v.size(); }
    operator const std::vector<uint8_t>&() const { return v; }
};
