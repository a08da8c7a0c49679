/*
 * Supplies the brand test for the first box and a set of rules, leaving the rest of the work to
 * the base class.
 */
#include "signatures/checkers/ThreeGpFileCheck.h"

#include <cstring>

namespace {
constexpr IsoBaseMediaFileCheck::Rules kRules = {
    .testsNextBox = false, .answerWhenStopped = 512, .answerWhenSmall = 512};
} // namespace

ThreeGpFileCheck::ThreeGpFileCheck(std::string path, CarvingState& state)
    : IsoBaseMediaFileCheck(kInfo, kRules, std::move(path), state) {}

bool ThreeGpFileCheck::acceptsFirstBox(Candidate bytes) const {
    return isFtyp(bytes) && brandIs(bytes, "3gp");
}
