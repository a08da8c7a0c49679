/*
 * Recognises the file by its opening text and works from offsets and lengths at fixed header
 * positions, which give both the size and the preview's place in the shared carving state.
 */
#include "signatures/checkers/RafFileCheck.h"

#include <cstring>

namespace {

constexpr uint64_t kMaxSize = 209715200;
constexpr uint32_t kMinPreview = 1025;

} // namespace

RafFileCheck::RafFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool RafFileCheck::isFile(Candidate bytes, uint64_t) {
    return std::memcmp(bytes.data(), "FUJIFILMCCD-RAW", 15) == 0;
}

uint64_t RafFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    uint32_t jpegOffset, jpegLength, cfaOffset, cfaLength, repeated;
    if (!file.be32(84, jpegOffset) || !file.be32(88, jpegLength) || !file.be32(100, cfaOffset) ||
        !file.be32(104, cfaLength) || !file.be32(132, repeated))
        return 0;
    if (cfaOffset > kMaxSize)
        return 0;
    uint64_t size = uint64_t{cfaOffset} + cfaLength;
    // A repeated length counts the block twice: offset 1000 and length 5000 give 11000 instead of
    // 6000.
    if (repeated == cfaLength)
        size += cfaLength;
    // The preview's place is split into whole sectors and a remainder: with 512-byte sectors,
    // offset 1300 is two sectors and 276 bytes.
    state_.rawJpgStartSector = sectorNumber + jpegOffset / bytesPerSector();
    state_.rawJpgExtraBytes = jpegOffset % bytesPerSector();
    state_.rawJpgSize = jpegLength;
    state_.rawJpgFound = jpegLength >= kMinPreview;
    return size >= 100 && size <= kMaxSize ? size + 512 : 0;
}
