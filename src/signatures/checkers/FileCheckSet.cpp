/*
 * Builds the checkers of a pass from the type table and finds the one that takes a candidate. Both
 * constructors go through add, which keeps the table's order. firstAccepting depends on that order
 * to end its search early.
 */
#include "signatures/checkers/FileCheckSet.h"

#include <algorithm>

FileCheckSet::FileCheckSet(const std::string& path, CarvingState& state,
                           const std::vector<std::string_view>& parentKeys) {
    add(path, state, [&](std::string_view key) {
        return std::find(parentKeys.begin(), parentKeys.end(), key) != parentKeys.end();
    });
}

FileCheckSet::FileCheckSet(const std::string& path, CarvingState& state) {
    add(path, state, [](std::string_view) { return true; });
}

void FileCheckSet::add(const std::string& path, CarvingState& state,
                       const std::function<bool(std::string_view)>& chosen) {
    for (const FileCheckEntry& e : fileCheckTable()) {
        if (e.initWithString == nullptr || !chosen(e.info.parentKey))
            continue;
        checkers_.push_back(e.initWithString(path, state));
        hasIsoBaseMedia_ = hasIsoBaseMedia_ || e.info.isoBaseMedia;
    }
}

FileCheck* FileCheckSet::firstAccepting(FileCheck::Candidate bytes, uint64_t sectorNumber) {
    // Without ISO base media checkers in the set nothing beyond a too high first byte can match,
    // so the search may stop there.
    const bool boxTypeLikely = hasIsoBaseMedia_ && bytes[4] >= 'f' && bytes[4] <= 'x';
    for (const auto& c : checkers_) {
        const FileCheckInfo& info = c->info();
        if (!info.isoBaseMedia && info.firstByteOfHeader > bytes[0]) {
            if (!boxTypeLikely)
                return nullptr;
            // Skips this checker only: the ISO base media ones further on are not judged by byte
            // 0.
            continue;
        }
        if (c->isFile(bytes, sectorNumber))
            return c.get();
    }
    return nullptr;
}
