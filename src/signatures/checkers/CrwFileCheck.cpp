/*
 * Recognises Canon CIFF raws, finds the pointer to the root heap's table and takes the file to end
 * right after it. isFile and calculateFileSize are tied through the byte order in the shared
 * state: without one of the two flags no size is given. The table's second entry then decides
 * whether a preview is reported, through the rawJpg fields.
 */
#include "signatures/checkers/CrwFileCheck.h"

#include <cstring>

#include "signatures/CiffHeap.h"

namespace {

constexpr uint64_t kNotFoundAnswer = 15728640;
// Counted in sectors from the file's own start, wherever on the disk the file lies.
constexpr uint64_t kLastPreviewSector = 20971519;
constexpr uint32_t kPreviewTag = 0x2007;
constexpr uint64_t kMinPreview = 100;
constexpr uint64_t kMaxPreview = 4194304;

} // namespace

CrwFileCheck::CrwFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool CrwFileCheck::isFile(Candidate bytes, uint64_t) {
    const CarvingState& s = state_;
    // A TIFF-based checker ran before this one and has told whether the heap signature is there.
    if (s.arwSelected || s.sr2Selected || s.pefSelected || s.dngSelected || s.cr2Selected || s.nefSelected ||
        s.tiffSelected || s.orfSelected || s.rawPanasonicSelected || s.leicaSelected || s.threeFrSelected)
        return s.rawMakeFlags[CarvingState::kCanonCiff] != 0;
    // With none of those types chosen, the signature is tested here, and the byte order has to be
    // stored too, since calculateFileSize reads every field by it.
    if (std::memcmp(bytes.data() + 6, "HEAPCCDR", 8) != 0)
        return false;
    if (bytes[0] == 'M' && bytes[1] == 'M') {
        state_.tiffBigEndian = true;
        state_.tiffLittleEndian = false;
        return true;
    }
    if (bytes[0] == 'I' && bytes[1] == 'I') {
        state_.tiffLittleEndian = true;
        state_.tiffBigEndian = false;
        return true;
    }
    return false;
}

uint64_t CrwFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    if (!state_.tiffLittleEndian && !state_.tiffBigEndian)
        return 0;
    const bool little = state_.tiffLittleEndian;
    FileBytes file = fileAt(sectorNumber);
    uint32_t heapStart;
    if (!file.u32(2, little, heapStart))
        return 0;
    CiffHeap::Search search;
    search.runs = [&file](uint64_t at) { return file.from(at); };
    search.little = little;
    search.heapStart = heapStart;
    search.limit = file.bytesOnDevice();
    search.sectorSize = bytesPerSector();
    search.stop = [this] { return stopRequested(); };
    const CiffHeap::Result pointer = CiffHeap::findTablePointer(search);
    // Tested before the missing pointer: a search that broke off says nothing about the file, so
    // it must not earn the guessed size.
    if (pointer.failed || bytesPerSector() == 0)
        return 0;
    if (!pointer.found)
        return guessed(kNotFoundAnswer);
    const uint64_t pointerAt = pointer.found->at, tableAt = pointer.found->table;
    // The four-byte pointer is the last thing in the file.
    const uint64_t size = pointerAt + 4;

    // The table's second entry: tag, size, offset from the heap's start.
    uint16_t tag;
    uint32_t previewSize, previewOffset;
    if (!file.u16(tableAt + 12, little, tag) || !file.u32(tableAt + 14, little, previewSize) ||
        !file.u32(tableAt + 18, little, previewOffset))
        return 0;
    // Without a preview entry the size still stands, and the rawJpg fields stay untouched.
    if (tag != kPreviewTag)
        return size;
    // The offset counts from the heap, not the file. With a heap at 26, an offset of 1000 and
    // 512-byte sectors, the start is 1026: two sectors on, 2 bytes in.
    const uint64_t start = uint64_t{heapStart} + previewOffset;
    state_.rawJpgSize = previewSize;
    state_.rawJpgStartSector = sectorNumber + start / bytesPerSector();
    state_.rawJpgExtraBytes = static_cast<uint32_t>(start % bytesPerSector());
    state_.rawJpgFound = true;
    // The tests from here on only withdraw the preview set above. One that starts too far out is
    // dropped before its first bytes are read.
    if (start / bytesPerSector() > kLastPreviewSector) {
        state_.rawJpgFound = false;
    } else {
        uint16_t soi;
        if (!file.be16(start, soi))
            return 0;
        if (soi != 0xFFD8)
            state_.rawJpgFound = false;
    }
    if (previewSize < kMinPreview || previewSize > kMaxPreview)
        state_.rawJpgFound = false;
    return size;
}
