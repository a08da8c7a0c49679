#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "common/Globals.h"
#include "device/ReadFailures.h"

// What one carving pass shares between its driver, the file-type checkers and the
// validators: the device's sector size, the stop request, the RAW types chosen, what the
// TIFF-based checkers recognised in the current candidate, an embedded preview to file and
// the advice to jump past a found file. A driver makes one per pass and hands it to every
// checker it makes.
//
// Only the stop request is written by another thread; everything else belongs to the scan
// worker. Whoever archives this state for a resume does so while the worker waits in the
// pause handshake, whose flag orders the access.
struct CarvingState {
    // Members of rawMakeFlags with a meaning outside the TIFF-based family.
    static constexpr size_t kCanonCiff = 1; // "HEAPCCDR" at byte 6 of the candidate

    CarvingState() = default;
    CarvingState(const CarvingState&) = delete;
    CarvingState& operator=(const CarvingState&) = delete;

    // Sector size of the device the checkers read: of every read and every offset split.
    uint32_t bytesPerSector = gBytesPerSector.load(std::memory_order_relaxed);
    // The scan's failed reads: only its first shows an alert. None: every failure does.
    ReadFailures* readFailures = nullptr;
    // The scan's stop request (the Volume mirrors its own into gStopScan).
    const std::atomic<bool>* stopFlag = &gStopScan;
    bool stopRequested() const { return stopFlag != nullptr && stopFlag->load(std::memory_order_relaxed); }

    // The TIFF-based RAW types among the chosen ones; set by the driver before the first
    // candidate of a pass.
    bool arwSelected = false;
    bool cr2Selected = false;
    bool dcrSelected = false;
    bool dngSelected = false;
    bool k25Selected = false;
    bool kdcSelected = false;
    bool leicaSelected = false;
    bool nefSelected = false;
    bool orfSelected = false;
    bool pefSelected = false;
    bool rawPanasonicSelected = false;
    bool sr2Selected = false;
    bool threeFrSelected = false;
    bool tiffSelected = false;

    // What the TIFF-based checkers recognised in the current candidate.
    std::array<uint8_t, 16> rawMakeFlags{};
    bool tiffLittleEndian = false;
    bool tiffBigEndian = false;
    bool arwSony = false; // a Sony raw: Make "SONY" and SubIFDs, not a DSC-R1
    bool arwA100 = false;

    // An embedded preview JPEG of the RAW file just sized: its first byte lies
    // rawJpgExtraBytes into rawJpgStartSector of the checker's device.
    bool rawJpgFound = false;
    uint64_t rawJpgStartSector = 0;
    uint32_t rawJpgExtraBytes = 0;
    uint64_t rawJpgSize = 0;

    // The size just given is the type's guess, for a file whose end was not found.
    bool sizeGuessed = false;
    // The file just sized (MP3, MPEG) is to be jumped over.
    bool skipPastFoundFile = false;
    // Where the MPEG header test found the first start code after the pack header.
    uint32_t mpgPackHeaderLength = 0;

    void clearSelection();
    // What the driver clears after every candidate, filed or not: a preview left over from a
    // candidate that was rejected would be taken for the next one's.
    void clearAfterCandidate();
};
