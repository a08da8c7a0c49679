#include "app/RawSearchDecision.h"

std::optional<RawSearchDecision> decideRawSearchMode(int32_t volumeScanType, int32_t scanMode,
                                                     bool supportsFileSystemRecovery, bool signatureTreeEmpty) {
    using S = RawSearchStep;
    if (volumeScanType == 2 && scanMode != 5) {
        if (!supportsFileSystemRecovery)
            return RawSearchDecision{2, S::RangeStep};
        if (scanMode == 0)
            return RawSearchDecision{0, S::Start};
        if ((scanMode == 1 || scanMode == 2 || scanMode == 3) && signatureTreeEmpty)
            return RawSearchDecision{0, S::Start};
        if (scanMode == 1 || scanMode == 3)
            return RawSearchDecision{1, S::RangeStep};
        if (scanMode == 2)
            return RawSearchDecision{1, S::TextsThenStart};
        return std::nullopt;
    }
    if (volumeScanType == 3 && scanMode != 5)
        return RawSearchDecision{3, S::RangeStep};
    if (volumeScanType == 0 || volumeScanType == 1 || scanMode == 5)
        return signatureTreeEmpty ? RawSearchDecision{5, S::TextsThenStart} : RawSearchDecision{4, S::RangeStep};
    return std::nullopt;
}
