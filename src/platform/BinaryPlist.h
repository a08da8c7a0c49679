#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Structural check of a binary property list before any parser sees it. Refuses what would
// make a recursive parser misbehave on a hostile file: bad trailer or offsets, references out
// of range, reference cycles, nesting deeper than kMaxDepth, and shared references that would
// expand into more than kMaxNodes nodes.
namespace bplist {

inline constexpr size_t kMaxBytes = size_t{64} << 20;
inline constexpr unsigned kMaxDepth = 48;
inline constexpr uint64_t kMaxNodes = uint64_t{1} << 20;

bool isSafeToParse(std::span<const uint8_t> bytes);

} // namespace bplist
