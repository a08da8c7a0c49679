/*
 * Recognises movie files by their first boxes and sizes them by stepping from one top-level box to
 * the next. isFile combines the derived class's first-box test with an optional look at the box
 * behind it. calculateFileSize then adds up box lengths until something ends the chain, checks
 * whether the last box is filled by its children, and hands both results to sizeFrom. Walks that
 * meet at the same device position share their outcome through walks_, so overlapping candidates
 * need not repeat the steps.
 */
#include "signatures/checkers/IsoBaseMediaFileCheck.h"

#include <cstring>
#include <optional>

#include "common/ByteOrder.h"
#include "common/SectorNumbering.h"
#include "platform/Log.h"
#include "signatures/validators/SigValidator.h"

namespace {

constexpr uint64_t kSmallTotal = 10239;
constexpr uint64_t kMargin = 512;
// Bounds the reads spent on one box; a box with more children than this counts as not filled.
constexpr int kMostChildren = 4096;

} // namespace

bool IsoBaseMediaFileCheck::isKnownBoxType(const uint8_t* type) {
    static constexpr const char* kKnown[] = {"free", "ftyp", "mdat", "moov", "pnot", "skip", "uuid", "wide"};
    for (const char* k : kKnown)
        if (std::memcmp(type, k, 4) == 0)
            return true;
    return false;
}

bool IsoBaseMediaFileCheck::hasPlausibleFirstLength(Candidate bytes) {
    const uint32_t length = loadBE32(bytes.data());
    // A box is at least its 8-byte header, so the special lengths 0 and 1 are refused for a first
    // box.
    return length >= 8 && length <= 1048576;
}

bool IsoBaseMediaFileCheck::isFtyp(Candidate bytes) {
    return std::memcmp(bytes.data() + 4, "ftyp", 4) == 0;
}

bool IsoBaseMediaFileCheck::brandIs(Candidate bytes, std::string_view brand) {
    // Compares only as many bytes as brand has, so a three-letter brand matches whatever the
    // fourth byte is. It does not test for "ftyp" itself.
    return brand.size() <= 4 && std::memcmp(bytes.data() + 8, brand.data(), brand.size()) == 0;
}

bool IsoBaseMediaFileCheck::isFile(Candidate bytes, uint64_t sectorNumber) {
    if (!acceptsFirstBox(bytes))
        return false;
    if (!rules_.testsNextBox)
        return true;
    // Held in 64 bits so that adding 4 cannot wrap. After a first box of 24 bytes, the next box's
    // type is read at offset 28.
    const uint64_t length = loadBE32(bytes.data());
    FileBytes file = fileAt(sectorNumber);
    uint8_t type[4];
    return file.copy(length + 4, type, 4) && isKnownBoxType(type);
}

bool IsoBaseMediaFileCheck::isBoxType(const uint8_t* type) {
    return SigValidator::checkMP4AtomName(loadBE32(type));
}

uint64_t IsoBaseMediaFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    if (rules_.logsSectors)
        logging::logf("mov size calc started at sect: %lld", static_cast<long long>(sectorNumber));
    uint8_t first;
    if (!file.byte(0, first))
        return 0;
    if (stopRequested())
        return rules_.answerWhenStopped;

    // Where the walk goes from a box it stepped over depends on the bytes alone, so the pass's
    // walks share it (walks_), with whether its last box was filled by its children.
    const uint64_t base = SectorNumbering::mul(sectorNumber, bytesPerSector());
    const uint64_t room = file.bytesOnDevice();
    walks_.startsAt(base);
    uint64_t total = 0;
    uint64_t lastStart = 0;
    uint64_t lastLength = 0;
    uint8_t lastType[4] = {};
    // Lets the progress line below be logged only when the window has read again, not for every
    // box.
    uint64_t reads = window_.reads();
    std::optional<bool> knownFilled;
    for (;;) {
        // The first box is neither looked up nor recorded: an "ftyp" at a sector start begins this
        // walk but ends one that arrives from an earlier box.
        if (total != 0) {
            if (const auto known = walks_.from(SectorNumbering::add(base, total), UINT64_MAX)) {
                total = known->at - base;
                knownFilled = known->a != 0;
                break;
            }
        }
        uint8_t type[4];
        uint32_t length32 = 0;
        if (!file.be32(total, length32) || !file.copy(total + 4, type, 4))
            return 0;
        if (rules_.logsSectors && window_.reads() != reads) {
            reads = window_.reads();
            logging::logf("mov size calc continued at sect: %lld",
                          static_cast<long long>(sectorNumber + total / bytesPerSector()));
        }
        // The unrecognised box is not counted, so the file ends where it would have begun.
        if (!isBoxType(type))
            break;
        // Another movie's file type box begins the next file: for MP4 anywhere, for every kind
        // at a sector start.
        if (total != 0 && std::memcmp(type, "ftyp", 4) == 0 &&
            (rules_.secondFtypEnds || total % bytesPerSector() == 0))
            break;
        uint64_t length = length32;
        if (length == 1) {
            // A 64-bit length follows the type (boxes of 4 GiB and more); one shorter than its
            // own header is none.
            uint32_t high = 0, low = 0;
            if (!file.be32(total + 8, high) || !file.be32(total + 12, low))
                return 0;
            length = uint64_t{high} << 32 | low;
            if (length < 16)
                break;
        } else if (length == 0 && rules_.zeroLengthCountsAs8) {
            length = 8;
        }
        // Without the count-as-8 rule a zero length would never advance the walk.
        if (length == 0)
            break;
        if (total != 0)
            walks_.steppedOn(SectorNumbering::add(base, total));
        lastStart = total;
        lastLength = length;
        std::memcpy(lastType, type, 4);
        total = SectorNumbering::add(total, length);
        // A box the device's end cuts is counted and ends the walk: no header lies behind it
        // (nor past the last offsets a header could be read at, when the device's size is unknown).
        const bool pastEnd = total > room || total > UINT64_MAX - 16;
        if (pastEnd)
            break;
        // Returns before walked is called, so a walk cut short is not recorded as having found an
        // end here.
        if (stopRequested())
            return sizeFrom(total, false);
    }
    // A walk that joined a known one takes over its answer, since it never saw the last box
    // itself. With no box stepped over, lastLength is 0 and nothing is filled.
    const bool filled =
        knownFilled ? *knownFilled : lastLength != 0 && childrenFill(file, lastStart, lastLength, lastType);
    walks_.walked(WalkRecord::endedAt(SectorNumbering::add(base, total), filled ? 1 : 0));
    return sizeFrom(total, filled);
}

bool IsoBaseMediaFileCheck::childrenFill(FileBytes& file, uint64_t start, uint64_t length,
                                         const uint8_t* type) {
    if (std::memcmp(type, "moov", 4) != 0 && std::memcmp(type, "moof", 4) != 0 &&
        std::memcmp(type, "mfra", 4) != 0)
        return false;
    // Taking the smaller of device size and start keeps the subtraction from wrapping; a start
    // past the device leaves no room.
    if (length < 8 || length > file.bytesOnDevice() - std::min(file.bytesOnDevice(), start))
        return false;
    const uint64_t end = start + length;
    uint64_t q = start + 8;
    for (int n = 0; n < kMostChildren && q < end && !stopRequested(); ++n) {
        uint32_t child = 0;
        uint8_t childType[4];
        if (!file.be32(q, child) || !file.copy(q + 4, childType, 4))
            return false;
        // A child of at least 8 bytes keeps q moving, and one reaching past the parent fails. In a
        // 108-byte moov at 1000, children of 60 and 40 bytes move q from 1008 to 1068 to 1108, the
        // end; a second child of 48 would exceed the 40 left.
        if (child < 8 || child > end - q || !isBoxType(childType))
            return false;
        q += child;
    }
    // Also false when the child limit or a stop request ended the loop early.
    return q == end;
}

uint64_t IsoBaseMediaFileCheck::sizeFrom(uint64_t total, bool filled) {
    endConfirmed_ = filled;
    // A total of 10,239 gives the type's fixed answer, marked as guessed; 10,240 gives 10,752 with
    // the margin.
    if (total <= kSmallTotal)
        return guessed(rules_.answerWhenSmall);
    return SectorNumbering::add(total, kMargin);
}
