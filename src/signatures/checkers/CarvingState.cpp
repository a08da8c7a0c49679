/*
 * Resets the pass's shared state in two separate groups: the chosen RAW types, and what one
 * candidate left behind.
 */
#include "signatures/checkers/CarvingState.h"

void CarvingState::clearSelection() {
    arwSelected = cr2Selected = dcrSelected = dngSelected = false;
    k25Selected = kdcSelected = leicaSelected = nefSelected = false;
    orfSelected = pefSelected = rawPanasonicSelected = sr2Selected = false;
    threeFrSelected = tiffSelected = false;
}

// Leaves arwSony and arwA100 alone; ArwFileCheck::parentKey clears those.
void CarvingState::clearAfterCandidate() {
    tiffLittleEndian = false;
    tiffBigEndian = false;
    rawMakeFlags.fill(0);
    rawJpgFound = false;
    rawJpgStartSector = 0;
    rawJpgExtraBytes = 0;
    rawJpgSize = 0;
    sizeGuessed = false;
}
