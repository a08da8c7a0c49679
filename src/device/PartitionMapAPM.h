#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// One entry of an Apple partition map (first 512 bytes of a block, big-endian).
struct PartitionMap {
    static constexpr size_t kSize = 512;
    static constexpr uint16_t kSignature = 0x504D; // "PM"
    uint16_t pmSig = 0;
    int16_t pmSigPad = 0;
    int32_t pmMapBlkCnt = 0;
    uint32_t pmPyPartStart = 0;
    uint32_t pmPartBlkCnt = 0;
    std::array<uint8_t, 32> pmPartName{};
    std::array<uint8_t, 32> pmParType{};

    static std::optional<PartitionMap> read(std::span<const uint8_t> bytes);
    // The zero-terminated texts of the two 32-byte fields (name made valid UTF-8).
    std::string partitionName() const;
    std::string partitionType() const;
};
