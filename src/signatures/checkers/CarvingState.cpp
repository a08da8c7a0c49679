#include "signatures/checkers/CarvingState.h"

void CarvingState::clearSelection() {
    arwSelected = cr2Selected = dcrSelected = dngSelected = false;
    k25Selected = kdcSelected = leicaSelected = nefSelected = false;
    orfSelected = pefSelected = rawPanasonicSelected = sr2Selected = false;
    threeFrSelected = tiffSelected = false;
}

void CarvingState::clearAfterCandidate() {
    rawJpgFound = false;
    tiffLittleEndian = false;
    tiffBigEndian = false;
    rawMakeFlags.fill(0);
}

void CarvingState::clearRawJpg() {
    rawJpgFound = false;
    rawJpgStartSector = 0;
    rawJpgSize = 0;
}
