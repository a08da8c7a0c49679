/*
 * Turns the state read back from an interrupted scan into a volume and a request that continue it.
 * prepare settles the request first and empties restored through restoredVolume only once that
 * request is known to resume.
 */
#include "results/ResumeReplay.h"

#include <algorithm>

#include "core/Volume.h"
#include "signatures/Sig.h"

namespace resume_replay {

ScanRequest::Signatures chosenSignatures(const ScanRequest::Signatures& types, const std::vector<std::string>& extensions) {
    ScanRequest::Signatures chosen;
    for (const std::shared_ptr<SigNode>& type : types) {
        if (!type || !type->sig() ||
            std::find(extensions.begin(), extensions.end(), type->sig()->extension()) == extensions.end())
            continue;
        // The nodes are shared with the caller's list, so the mark shows there too; nodes not
        // chosen keep whatever mark they had.
        type->setSelected(1);
        chosen.push_back(type);
    }
    return chosen;
}

std::shared_ptr<Volume> restoredVolume(auto_recovery_file::Restored& restored) {
    if (!restored.volume)
        return nullptr;
    auto volume = std::shared_ptr<Volume>(std::move(restored.volume));
    Volume& v = *volume;
    // release gives up the tree here, leaving the Volume with the raw pointer.
    v.setDirRoot(restored.dirRoot.release());
    if (restored.btreeFirstFileBlock)
        v.setBtreeFirstFileBlock(std::move(restored.btreeFirstFileBlock));
    v.setMp3DoneArray(restored.mp3DoneArray);
    v.setMpgDoneArray(restored.mpgDoneArray);
    // A negative mode is stored as 0, so -1 becomes 0.
    v.treeScanMode = std::max(restored.treeScanMode, 0);
    v.resumedAt = restored.resumedAt;
    v.resumePreviousFormat = restored.previousFormat ? 1 : 0;
    return volume;
}

std::optional<Replay> prepare(auto_recovery_file::Restored& restored, ScanRequest::Signatures signatures) {
    if (!restored.volume)
        return std::nullopt;
    const recovery_session::ScanSettings& s = restored.settings;
    // Without a saved begin size the request gets 0.
    auto request = ScanRequest::forRawSearchMode(s.rawSearchMode, s.scanMode, restored.treeScanMode,
                                                 std::move(signatures), restored.autoRecBeginSize.value_or(0));
    // Only carving passes write the file; a request that would not resume would scan afresh.
    if (!request || !request->resumes())
        return std::nullopt;
    Replay r;
    r.volume = restoredVolume(restored);
    r.request = std::move(*request);
    return r;
}

} // namespace resume_replay
