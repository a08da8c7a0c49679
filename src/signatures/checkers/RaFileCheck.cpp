/*
 * Accepts two header versions by their fixed bytes, then adds up the size from a length in the
 * header and, where one follows, a tag chunk.
 */
#include "signatures/checkers/RaFileCheck.h"

#include <cstring>

#include "common/ByteOrder.h"

namespace {

constexpr uint64_t kMaxSize = 2136746229;

} // namespace

RaFileCheck::RaFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool RaFileCheck::isFile(Candidate bytes, uint64_t) {
    if (loadBE32(bytes.data()) != 0x2E7261FD)
        return false;
    const uint16_t version = loadBE16(bytes.data() + 4);
    return version == 3 ||
           (version == 4 && loadBE32(bytes.data() + 6) == 0x00002E72 && loadBE16(bytes.data() + 10) == 0x6134);
}

uint64_t RaFileCheck::calculateFileSize(Candidate bytes, uint64_t sectorNumber) {
    // The length counts from byte 16, so 1000 gives 1016; the 64-bit sum cannot wrap.
    uint64_t size = loadBE32(bytes.data() + 12) + 16ull;
    if (size > kMaxSize)
        return 0;
    // An optional tag chunk follows the header; a failed read counts as none.
    FileBytes file = fileAt(sectorNumber);
    uint8_t type[4];
    uint32_t length;
    if (file.copy(size, type, 4) && std::memcmp(type, "RaTC", 4) == 0 && file.be32(size + 4, length)) {
        // The chunk's type and length fields take 8 bytes, so a size of 1016 and a length of 100
        // give 1124. A length that would pass the limit is left out.
        size += 8;
        if (size + length <= kMaxSize)
            size += length;
    }
    return size;
}
