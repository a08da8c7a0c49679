#pragma once

#include <cstdint>
#include <map>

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
    explicit CarvedFirstSectors(const NewDir* root);

    NewDir* filedAt(uint64_t volumeSector) const;
    NewDir* previewAt(uint64_t volumeSector) const;
    // The filed files that begin before volumeSector, to extents, in the order they were filed.
    void refileBefore(uint64_t volumeSector, FiledExtents& extents) const;
    bool empty() const { return files_.empty(); }

private:
    struct At {
        NewDir* filed = nullptr;
        NewDir* preview = nullptr;
    };
    std::map<uint64_t, At> files_;
};
