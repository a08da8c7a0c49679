#include "signatures/MpfImageScans.h"

MpfImageScans::Entry& MpfImageScans::at(uint64_t start, uint64_t before) {
    if (entries_.size() >= kMostImages && entries_.find(start) == entries_.end()) {
        entries_.erase(entries_.begin(), entries_.lower_bound(before));
        // Dropping costs only time: a full record of images ahead starts over.
        if (entries_.size() >= kMostImages)
            entries_.clear();
    }
    return entries_[start];
}
