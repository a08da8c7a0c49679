#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

struct NewDir;

// Device sectors at which a validator's walk met the start of a file or frame it has already
// measured; a later hit there is refused. Kept in the order met (that order is what a resumed
// scan stores), with a set beside it so that a lookup on every hit stays cheap.
class DoneSectors {
public:
    DoneSectors() = default;
    DoneSectors(std::initializer_list<uint64_t> sectors) { assign(std::vector<uint64_t>(sectors)); }
    DoneSectors& operator=(const std::vector<uint64_t>& sectors) {
        assign(sectors);
        return *this;
    }
    DoneSectors& operator=(std::initializer_list<uint64_t> sectors) {
        assign(std::vector<uint64_t>(sectors));
        return *this;
    }

    void assign(const std::vector<uint64_t>& sectors);
    // Adds a sector once; false when it was there already.
    bool add(uint64_t sector);
    bool contains(uint64_t sector) const { return set_.count(sector) != 0; }
    void clear();
    size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    const std::vector<uint64_t>& values() const { return order_; }
    operator const std::vector<uint64_t>&() const { return order_; }
    std::vector<uint64_t>::const_iterator begin() const { return order_.begin(); }
    std::vector<uint64_t>::const_iterator end() const { return order_.end(); }

private:
    std::vector<uint64_t> order_;
    std::unordered_set<uint64_t> set_;
};

// One entry of the pending RTF attachments. The RTF validator adds the descriptions of the
// pictures a text names; registration appends a wrapper for the document last.
struct RtfdEntry {
    // A description: the picture's file name (one name, never a path) and its size in points.
    std::string fileName;
    int64_t width = 0;
    int64_t height = 0;
    // A wrapper: the document's sector and the ".rtfd" folder made for it.
    std::optional<uint64_t> wrapperBlockNumber;
    NewDir* parentNDir = nullptr;

    bool isWrapper() const { return wrapperBlockNumber.has_value() || parentNDir != nullptr; }
    bool operator==(const RtfdEntry&) const = default;
};

// What the validators keep and hand on across the hits of one scan: the sectors already
// carved as MP3 and MPEG files, the pending RTF attachments, and the name and folder that a
// validator gives the hit it accepted. The Volume owns one for its scans.
struct ValidatorScanState {
    DoneSectors mp3DoneArray;
    DoneSectors mpgDoneArray;
    std::vector<RtfdEntry> rtfdArray;
    uint8_t lookForRtfAttachments = 0;
    std::string foundName;
    std::string foundParentPath;
};
