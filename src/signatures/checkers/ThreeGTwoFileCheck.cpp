/*
 * Tests only the first box, for its type and then its brand, and passes the base class the rules
 * it is to work under.
 */
#include "signatures/checkers/ThreeGTwoFileCheck.h"

#include <cstring>

namespace {
constexpr IsoBaseMediaFileCheck::Rules kRules = {
    .testsNextBox = false, .answerWhenStopped = 512, .answerWhenSmall = 512};
} // namespace

ThreeGTwoFileCheck::ThreeGTwoFileCheck(std::string path, CarvingState& state)
    : IsoBaseMediaFileCheck(kInfo, kRules, std::move(path), state) {}

bool ThreeGTwoFileCheck::acceptsFirstBox(Candidate bytes) const {
    return isFtyp(bytes) && brandIs(bytes, "3g2");
}
