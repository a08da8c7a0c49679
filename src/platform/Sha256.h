#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// SHA-256, for checking recovered bytes against known digests.
class Sha256 {
public:
    Sha256();
    void update(const void* data, size_t length);
    std::array<uint8_t, 32> finish();
    std::string finishHex();
    static std::string hex(const void* data, size_t length);

private:
    void block(const uint8_t* p);
    uint32_t h_[8];
    uint8_t buffer_[64];
    size_t buffered_ = 0;
    uint64_t total_ = 0;
};
