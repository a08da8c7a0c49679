/*
 * Accepts an ftyp candidate by exclusion and leaves the sizing to the base class under kRules.
 * Without the list in acceptsFirstBox, files of those five brands would pass here as well.
 */
#include "signatures/checkers/Mp4FileCheck.h"

#include <cstring>

namespace {
constexpr IsoBaseMediaFileCheck::Rules kRules = {
    .testsNextBox = true, .answerWhenStopped = 0, .answerWhenSmall = 0, .secondFtypEnds = true};
} // namespace

Mp4FileCheck::Mp4FileCheck(std::string path, CarvingState& state)
    : IsoBaseMediaFileCheck(kInfo, kRules, std::move(path), state) {}

bool Mp4FileCheck::acceptsFirstBox(Candidate bytes) const {
    if (!hasPlausibleFirstLength(bytes) || !isFtyp(bytes))
        return false;
    for (const auto& other : {"M4A", "M4B", "M4V", "3g2", "3gp"})
        if (brandIs(bytes, other))
            return false;
    return bytes[8] != 'q' && bytes[9] != 't';
}
