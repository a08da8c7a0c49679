#pragma once

#include <cstdint>
#include <optional>

// What follows the signature choice.
enum class RawSearchStep {
    Nothing,        // no row fits: nothing happens
    Start,          // the scan starts at once
    RangeStep,      // the range texts, then "Raw slider" when asked for, else the start
    TextsThenStart, // the range texts, then the scan starts at once (no range step)
};

// Which scan the signature choice leads to: the raw-search mode (0 to 5) and the next step.
struct RawSearchDecision {
    int32_t rawSearchMode = -1;
    RawSearchStep step = RawSearchStep::Nothing;

    bool operator==(const RawSearchDecision&) const = default;
};

// The decision by the target's volume scan type (0 partition map, 1 lost-volume scan, 2
// mounted volume, 3 whole disk), the scan mode, the target's file-system support and whether
// the signature tree has any category. None when no row fits (the mode stays unchanged).
std::optional<RawSearchDecision> decideRawSearchMode(int32_t volumeScanType, int32_t scanMode,
                                                     bool supportsFileSystemRecovery, bool signatureTreeEmpty);
