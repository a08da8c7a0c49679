#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class FiledExtents;
struct NewDir;

// On a resumed pass, the files the interrupted pass carved, by their first volume sector (a
// set of its own: two files may begin in one allocation block, and a RAW photo's preview may
// begin where a file of its own does). A file found again at its sector is the one carved
// before: its node is taken, nothing is filed or counted twice. The files before where the
// pass resumes are given back to the filed extents in filing order, so that the pass goes on
// knowing what the uninterrupted one knew there.
class CarvedFirstSectors {
public:
    CarvedFirstSectors() = default;
    // The files below root that carving filed (NewDir::carvedEnd set) with an extent.
    // previousFormat: the pair was written before carved nodes kept their end kind; then the
    // files without one under the type folders carving makes at the root are taken too.
    explicit CarvedFirstSectors(const NewDir* root, bool previousFormat = false);

    NewDir* filedAt(uint64_t volumeSector) const;
    NewDir* previewAt(uint64_t volumeSector) const;
    // The filed files that begin before volumeSector, to extents, in the order they were filed.
    // A file without an end kind (previous format) hides nothing and is never cut: its length
    // was settled by the program that carved it.
    void refileBefore(uint64_t volumeSector, FiledExtents& extents) const;
    // The filed files that begin before volumeSector and that which accepts, in filing order
    // from the last one whose start accepts: those the state at volumeSector depends on.
    std::vector<std::pair<uint64_t, NewDir*>> filedSince(
        uint64_t volumeSector, const std::function<bool(const NewDir*)>& which,
        const std::function<bool(const NewDir*)>& start) const;
    bool empty() const { return files_.empty(); }

private:
    struct At {
        NewDir* filed = nullptr;
        NewDir* preview = nullptr;
    };
    enum class Untagged { no, files, previews };
    void take(NewDir* d, Untagged untagged);
    std::map<uint64_t, At> files_;
};
