/*
 * Sizes a candidate file for whichever type checker is asked, and gives those checkers shared
 * helpers for chunked files and bit fields. A request enters through fileSizeCalculation, which
 * clears the confirmed flag, lets the type's calculateFileSize set it and cuts the answer at the
 * device's end. chunkedLength relies on that clearing, because its early returns leave the flag
 * untouched.
 */
#include "signatures/checkers/FileCheck.h"

#include <algorithm>

#include "common/SectorNumbering.h"
#include "signatures/TiffWalk.h"

FileCheck::FileCheck(const FileCheckInfo& info, std::string path, CarvingState& state)
    : state_(state), window_(std::move(path), state.readFailures), info_(info) {}

uint64_t FileCheck::fileSizeCalculation(Candidate bytes, uint64_t sectorNumber) {
    endConfirmed_ = false;
    const uint64_t size = calculateFileSize(bytes, sectorNumber);
    const uint64_t device = window_.deviceBytes();
    if (device == 0 || size == 0)
        return size;
    // A length read from the file may claim more than the device holds (a cut-off copy,
    // or a damaged field); what lies beyond the end cannot be recovered.
    const uint32_t bps = state_.bytesPerSector;
    // The sector is compared with device / bps before the product is taken, so the product cannot
    // overflow. A start past the device, or a sector size of 0, becomes the device's end and
    // leaves 0 bytes.
    const uint64_t start = bps != 0 && sectorNumber <= device / bps ? sectorNumber * bps : device;
    return std::min(size, device - start);
}

uint64_t FileCheck::chunkedLength(uint64_t sectorNumber, RiffChunks::Kind kind, WalkRecord& record,
                                  WalkRecord* parts, bool onlyUnfinished) {
    FileBytes file = fileAt(sectorNumber);
    RiffChunks::Walk w;
    w.kind = kind;
    w.openDml = parts != nullptr;
    w.base = SectorNumbering::mul(sectorNumber, bytesPerSector());
    w.limit = file.bytesOnDevice();
    w.sectorSize = bytesPerSector();
    w.read = [&file](uint64_t at, uint8_t* out, uint32_t length) { return file.copy(at, out, length); };
    w.stop = [this] { return stopRequested(); };
    const RiffChunks::Result r = RiffChunks::walk(w, record, parts);
    if (r.failed || (onlyUnfinished && !r.unfinished))
        return 0;
    if (r.samples)
        return std::max(kUnfinishedSamples, r.confirmed);
    endConfirmed_ = r.reached;
    return r.end;
}

uint32_t FileCheck::bitCheck(uint32_t value, uint32_t startBit, uint32_t numberOfBits) {
    if (numberOfBits == 0 || startBit > 31)
        return 0;
    if (numberOfBits > startBit + 1)
        numberOfBits = startBit + 1;
    // For value 0xB4, startBit 5 and 3 bits, the shift is 5 + 1 - 3 = 3, giving 0x16; the mask 7
    // then leaves 6.
    const uint32_t shifted = value >> (startBit + 1 - numberOfBits);
    // A full 32-bit field skips the mask, since shifting a 32-bit one by 32 is undefined.
    return numberOfBits >= 32 ? shifted : shifted & ((uint32_t{1} << numberOfBits) - 1);
}

uint32_t FileCheck::scalarDataTypeValue(uint32_t type) {
    // Tested before the cast, which would wrap 65537 to type 1.
    return type > UINT16_MAX ? 1 : std::max<uint32_t>(1, TiffWalk::typeBytes(static_cast<uint16_t>(type)));
}
