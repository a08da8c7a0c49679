#include "signatures/checkers/IsoBaseMediaFileCheck.h"

#include <cstring>
#include <vector>

#include "common/ByteOrder.h"
#include "common/SectorNumbering.h"
#include "platform/Log.h"

namespace {

constexpr uint64_t kEndsAbove2GiB = 0x7FFFFFF8;
constexpr uint64_t kHugeTotal = 0xFFFFFFF0;
constexpr uint64_t kHugeAnswer = 62914560 + 512;
constexpr uint64_t kSmallTotal = 10239;
constexpr uint64_t kMargin = 512;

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
    return length >= 8 && length <= 1048576;
}

bool IsoBaseMediaFileCheck::isFtyp(Candidate bytes) {
    return std::memcmp(bytes.data() + 4, "ftyp", 4) == 0;
}

bool IsoBaseMediaFileCheck::brandIs(Candidate bytes, std::string_view brand) {
    return brand.size() <= 4 && std::memcmp(bytes.data() + 8, brand.data(), brand.size()) == 0;
}

bool IsoBaseMediaFileCheck::isFile(Candidate bytes, uint64_t sectorNumber) {
    if (!acceptsFirstBox(bytes))
        return false;
    if (!rules_.testsNextBox)
        return true;
    const uint64_t length = loadBE32(bytes.data());
    FileBytes file = fileAt(sectorNumber);
    uint8_t type[4];
    return file.copy(length + 4, type, 4) && isKnownBoxType(type);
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
    // walks share it (walks_); the caps count from the file's first byte.
    const uint64_t base = SectorNumbering::mul(sectorNumber, bytesPerSector());
    const uint64_t bound = SectorNumbering::add(base, rules_.endsAbove2GiB ? kEndsAbove2GiB + 1 : kHugeTotal);
    walks_.startsAt(base);
    uint64_t total = 0;
    uint64_t last = 0;
    uint64_t reads = window_.reads();
    bool ended = true;
    for (;;) {
        if (total != 0) {
            if (base + total >= bound) {
                ended = false;
                break;
            }
            if (const auto known = walks_.from(base + total, bound)) {
                total = known->at - base;
                last = known->a;
                if (!known->cutBy)
                    break;
                continue;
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
        if (!isKnownBoxType(type))
            break;
        // Another movie's file type box begins the next file: for MP4 anywhere, for every kind
        // at a sector start.
        if (total != 0 && std::memcmp(type, "ftyp", 4) == 0 &&
            (rules_.secondFtypEnds || total % bytesPerSector() == 0))
            break;
        uint64_t length = length32;
        if (length == 0 && rules_.zeroLengthCountsAs8)
            length = 8;
        if (length == 0) {
            last = 0;
            break;
        }
        if (total != 0)
            walks_.steppedOn(base + total);
        total += length;
        last = length;
        if (stopRequested())
            return sizeFrom(total, last);
    }
    walks_.walked(ended ? WalkRecord::endedAt(base + total, last)
                        : WalkRecord::cutAt(base + total, bound, last));
    return sizeFrom(total, last);
}

uint64_t IsoBaseMediaFileCheck::sizeFrom(uint64_t total, uint64_t last) {
    if (total <= kSmallTotal)
        return guessed(rules_.answerWhenSmall);
    if (total > kHugeTotal)
        return rules_.hugeDropsLastBox ? total - last + rules_.hugeMargin : guessed(kHugeAnswer);
    return total + kMargin;
}
