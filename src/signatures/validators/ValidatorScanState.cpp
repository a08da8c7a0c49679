/*
 * Changes the ordered list and the lookup set together, so both hold the same sectors.
 */
#include "signatures/validators/ValidatorScanState.h"

void DoneSectors::assign(const std::vector<uint64_t>& sectors) {
    clear();
    // Going through add drops repeats: 7, 9, 7 is kept as 7, 9.
    for (uint64_t s : sectors)
        add(s);
}

bool DoneSectors::add(uint64_t sector) {
    if (!set_.insert(sector).second)
        return false;
    order_.push_back(sector);
    return true;
}

void DoneSectors::clear() {
    order_.clear();
    set_.clear();
}
