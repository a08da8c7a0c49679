#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "results/SaveDestination.h"
#include "results/SaveSource.h"
#include "results/SavedFileData.h"
#include "results/SavedName.h"

struct NewDir;

// Writes the marked folders and files of a shown tree under a chosen folder: each marked
// folder as a folder named as the view shows it (inside its parent's), its marked files
// first, then its marked sub-folders depth first, all in display order. Files of size 0
// leave nothing. The walk keeps one open folder per level and no recursion.
class MarkedFilesWriter {
public:
    struct Tally {
        uint64_t savedData = 0;     // bytes written
        uint32_t filesSaved = 0;    // files written whole
        uint32_t foldersMade = 0;   // folders made or used
        uint32_t incompleteFiles = 0; // written only as far as the device gave their data, and
                                      // left under their name with ".partial" added
        uint32_t failedFiles = 0;   // could not be made or written (partly written ones included)
        bool aborted = false;
        bool deviceGone = false;        // the save ended because the device could not be read
        bool destinationFailed = false; // the save ended because the destination took no more
        int lastError = 0;              // errno of the last destination failure
        std::string partialFile;        // name the file cut short by the abort was left under
    };

    // progress(savedData, name the file being written is saved under) after every write.
    using Progress = std::function<void(uint64_t, const std::string&)>;
    MarkedFilesWriter(const SaveSource& source, const SavedName::Rules& rules, const std::atomic<bool>* abortSaving,
                      Progress progress = {});
    ~MarkedFilesWriter();
    MarkedFilesWriter(const MarkedFilesWriter&) = delete;
    MarkedFilesWriter& operator=(const MarkedFilesWriter&) = delete;

    // Saves the tree shown from root into the folder at path. Nothing when root is not marked.
    Tally saveDir(NewDir* root, const std::string& path);

    // The name a node is saved under: its helper's shown name, as one safe component.
    std::string savedNameOf(const NewDir* node) const;

private:
    struct Frame;
    bool stopped() const;
    void saveFiles(Frame& frame);
    void saveFile(NewDir* file, const SaveDestination::Folder& folder);
    // A failure of the destination that ends the save (full, read-only, gone).
    void destinationError(int error);
    // Marked files that a folder that could not be made would have held.
    void countLost(const NewDir* folder);

    // Written files whose flush is still to be waited for: the disk writes one while the next
    // is copied. Every one is flushed before saveDir answers.
    struct Unflushed {
        int fd;
        bool complete;
    };
    void flush(const Unflushed& file);
    void flushAll();
    static constexpr size_t kUnflushedFiles = 8;

    SaveSource source_;
    std::vector<Unflushed> unflushed_;
    SavedName::Rules rules_;
    const std::atomic<bool>* abortSaving_;
    Progress progress_;
    SavedFileData data_;
    Tally tally_;
};
