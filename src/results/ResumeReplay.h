#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/ScanRequest.h"
#include "results/AutoRecoveryFile.h"
#include "signatures/SigNode.h"

class Volume;

// The replay of an interrupted scan from what the auto-recovery reader restored: the same
// target with its tree, skip keys and lists, the same signatures, the same entry, resumed
// from the saved position. The window (after "Resume Recovery?") and the scan driver's
// --resume both start the scan from this.
namespace resume_replay {

// Of the file-type nodes of a signature list, those whose extension was chosen, marked, in
// list order.
ScanRequest::Signatures chosenSignatures(const ScanRequest::Signatures& types, const std::vector<std::string>& extensions);

// The restored Volume with what the reader restored installed: its tree, the skip keys, the
// MP3 and MPEG lists and the tree-scan mode. Null when nothing was restored; restored gives
// them up.
std::shared_ptr<Volume> restoredVolume(auto_recovery_file::Restored& restored);

struct Replay {
    std::shared_ptr<Volume> volume;
    ScanRequest request;
};
// None when the restored raw-search mode names no scan entry that resumes (modes 1 to 4);
// restored is then left as it was.
std::optional<Replay> prepare(auto_recovery_file::Restored& restored, ScanRequest::Signatures signatures);

} // namespace resume_replay
