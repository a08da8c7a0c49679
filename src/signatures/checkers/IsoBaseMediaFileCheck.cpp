#include "signatures/checkers/IsoBaseMediaFileCheck.h"

#include <cstring>

#include "common/ByteOrder.h"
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

    uint64_t total = 0;
    uint64_t last = 0;
    uint64_t reads = window_.reads();
    for (;;) {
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
        if (rules_.secondFtypEnds && total != 0 && std::memcmp(type, "ftyp", 4) == 0)
            break;
        uint64_t length = length32;
        if (length == 0 && rules_.zeroLengthCountsAs8)
            length = 8;
        // A walk over another movie (its file type box at a sector start inside this box) ends there.
        if (const auto other = length == 0 ? std::nullopt
                                           : file.sectorStartIn(total, total + length - 1, [](std::span<const uint8_t> s) {
                                                 return std::memcmp(s.data() + 4, "ftyp", 4) == 0;
                                             })) {
            total = *other;
            break;
        }
        total += length;
        last = length;
        if (length == 0 || (rules_.endsAbove2GiB && total > kEndsAbove2GiB))
            break;
        if (total >= kHugeTotal || stopRequested())
            break;
    }

    if (total <= kSmallTotal)
        return guessed(rules_.answerWhenSmall);
    if (total > kHugeTotal)
        return rules_.hugeDropsLastBox ? total - last + rules_.hugeMargin : guessed(kHugeAnswer);
    return total + kMargin;
}
