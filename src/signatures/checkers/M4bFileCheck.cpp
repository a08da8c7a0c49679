/*
 * Accepts a candidate whose first box is an ftyp of plausible length with brand M4B; the base
 * class does the sizing under kRules.
 */
#include "signatures/checkers/M4bFileCheck.h"

#include <cstring>

namespace {
constexpr IsoBaseMediaFileCheck::Rules kRules = {
    .testsNextBox = true, .answerWhenStopped = 512, .answerWhenSmall = 512};
} // namespace

M4bFileCheck::M4bFileCheck(std::string path, CarvingState& state)
    : IsoBaseMediaFileCheck(kInfo, kRules, std::move(path), state) {}

bool M4bFileCheck::acceptsFirstBox(Candidate bytes) const {
    return hasPlausibleFirstLength(bytes) && isFtyp(bytes) && brandIs(bytes, "M4B");
}
