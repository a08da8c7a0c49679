/*
 * Tests the first box of a candidate and leaves the sizing to the base class, which works under
 * kRules.
 */
#include "signatures/checkers/MovFileCheck.h"

#include <cstring>

namespace {
constexpr IsoBaseMediaFileCheck::Rules kRules = {.testsNextBox = true,
                                                 .answerWhenStopped = 0,
                                                 .answerWhenSmall = 0,
                                                 .zeroLengthCountsAs8 = true,
                                                 .logsSectors = true};
} // namespace

MovFileCheck::MovFileCheck(std::string path, CarvingState& state)
    : IsoBaseMediaFileCheck(kInfo, kRules, std::move(path), state) {}

bool MovFileCheck::acceptsFirstBox(Candidate bytes) const {
    if (!hasPlausibleFirstLength(bytes) || !isKnownBoxType(bytes.data() + 4) ||
        std::memcmp(bytes.data() + 4, "free", 4) == 0)
        return false;
    // The brand starts at byte 8, behind the 4-byte length and the 4-byte type. A first box of
    // another type has no brand to test and passes.
    return !isFtyp(bytes) || (bytes[8] == 'q' && bytes[9] == 't');
}
