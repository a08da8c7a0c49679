/*
 * Copies the marked part of a result tree to a destination folder, walking it with a stack of open
 * folders instead of recursion. saveDir makes the top folder and pushes its frame; saveFiles
 * writes one folder's files and makes its sub-folders, which the loop then enters row by row.
 * Counts and failures gather in tally_, which stopped() reads together with the abort flag to end
 * both loops. Written files wait in unflushed_ with open descriptors until flush confirms or
 * corrects their count, so flushAll has to run before the tally is returned.
 */
#include "results/MarkedFilesWriter.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "device/DMedia.h"
#include "device/DeviceIO.h"
#include "results/NewDirViewHelper.h"
#include "tree/NewDir.h"

namespace {

bool isMarked(const NewDir* d) {
    return d && d->selected == 1;
}

// These errors concern the destination as a whole, so later files would meet them too. Any other,
// such as EACCES on one name, costs that item alone and the walk goes on.
bool endsTheSave(int error) {
    return error == ENOSPC || error == EDQUOT || error == EROFS || error == EIO || error == ENODEV ||
           error == ENOENT || error == ESTALE;
}

} // namespace

// One level of the walk. dir is needed while deeper levels are on the stack, because the remaining
// sub-folders are opened through it; nextRow is where the level resumes.
struct MarkedFilesWriter::Frame {
    NewDir* folder;
    SaveDestination::Folder dir;
    std::vector<std::string> subfolderNames; // per display row; empty when none was made
    uint32_t nextRow = 0;
};

MarkedFilesWriter::MarkedFilesWriter(const SaveSource& source, const SavedName::Rules& rules,
                                     const std::atomic<bool>* abortSaving, Progress progress)
    : source_(source), rules_(rules), abortSaving_(abortSaving), progress_(std::move(progress)),
      data_(source, abortSaving) {}

MarkedFilesWriter::~MarkedFilesWriter() {
    flushAll();
}

void MarkedFilesWriter::flush(const Unflushed& file) {
    // fsync gives EINVAL for a descriptor that does not support syncing, which is no sign of lost
    // data, and a close cut short by a signal is accepted as closed.
    const bool synced = ::fsync(file.fd) == 0 || errno == EINVAL;
    // Kept now because close may overwrite errno.
    const int syncError = errno;
    const bool closed = ::close(file.fd) == 0 || errno == EINTR;
    if (synced && closed)
        return;
    // Not on disk after all: counted as a file that could not be written.
    --(file.complete ? tally_.filesSaved : tally_.incompleteFiles);
    // The file moves from one count to the other: 3 saved and 0 failed become 2 and 1. Its bytes
    // stay in savedData.
    ++tally_.failedFiles;
    destinationError(synced ? errno : syncError);
}

void MarkedFilesWriter::flushAll() {
    for (const Unflushed& f : unflushed_)
        flush(f);
    // Emptying the list keeps a later call, such as the destructor's, from closing the same
    // descriptor numbers again.
    unflushed_.clear();
}

bool MarkedFilesWriter::stopped() const {
    return tally_.aborted || tally_.deviceGone || tally_.destinationFailed ||
           (abortSaving_ && abortSaving_->load(std::memory_order_acquire));
}

std::string MarkedFilesWriter::savedNameOf(const NewDir* node) const {
    const std::u16string shown =
        node->viewHelper ? node->viewHelper->displayName() : NewDirOps::fileNameOfDir(node);
    return SavedName::component(shown, rules_);
}

void MarkedFilesWriter::destinationError(int error) {
    // The newest failure wins, so a flush at the end can replace the error that stopped the save,
    // while destinationFailed stays set until the next saveDir.
    tally_.lastError = error;
    if (endsTheSave(error))
        tally_.destinationFailed = true;
}

// Counts what saveFile would have tried to write: marked files with data, at any depth below
// marked folders. A folder with marked files of 10 and 0 bytes and a marked sub-folder holding one
// of 7 bytes adds 2.
void MarkedFilesWriter::countLost(const NewDir* folder) {
    std::vector<const NewDir*> stack{folder};
    while (!stack.empty()) {
        const NewDir* d = stack.back();
        stack.pop_back();
        for (uint32_t i = 0; i < d->childrenArrayCount; ++i) {
            const NewDir* c = TreeViewingOps::childAtIndex_(i, d);
            if (!isMarked(c))
                continue;
            if (c->fileType == kFileType && c->fileSize > 0)
                ++tally_.failedFiles;
            else if (c->fileType == kFolderType)
                stack.push_back(c);
        }
    }
}

void MarkedFilesWriter::saveFile(NewDir* file, const SaveDestination::Folder& folder) {
    if (file->fileSize == 0)
        return;
    SaveDestination::Made made = SaveDestination::createFile(folder, savedNameOf(file));
    if (made.fd < 0) {
        ++tally_.failedFiles;
        destinationError(made.error);
        return;
    }
    const SavedFileData::Result r = data_.copy(file, made.fd, [this, &made](uint64_t bytes) {
        tally_.savedData += bytes;
        if (progress_)
            progress_(tally_.savedData, made.name);
    });
    // A file cut off here is closed at once and never enters unflushed_. An abort alone adds to no
    // file count; a failed write counts as a failed file.
    if (r.aborted || r.writeFailed) {
        ::fsync(made.fd);
        ::close(made.fd);
        // Never left under the name of a whole file.
        std::string partial;
        if (SaveDestination::renameAsPartial(folder, made.name, partial) && r.aborted)
            tally_.partialFile = partial;
        if (r.aborted)
            tally_.aborted = true;
        if (r.writeFailed) {
            ++tally_.failedFiles;
            destinationError(r.writeError);
        }
        return;
    }
    if (r.readShort) {
        // What could be read is kept, never under the name of a whole file.
        std::string partial;
        SaveDestination::renameAsPartial(folder, made.name, partial);
        ++tally_.incompleteFiles;
        tally_.deviceGone = tally_.deviceGone || r.deviceGone;
    } else {
        ++tally_.filesSaved;
    }
    // The flag tells flush which count to take back if the data do not reach the disk. With 8
    // files waiting, a ninth makes the oldest be flushed, which bounds the open descriptors.
    unflushed_.push_back({made.fd, !r.readShort});
    if (unflushed_.size() > kUnflushedFiles) {
        flush(unflushed_.front());
        unflushed_.erase(unflushed_.begin());
    }
}

void MarkedFilesWriter::saveFiles(Frame& frame) {
    NewDir* f = frame.folder;
    if (f->childrenCount == 0 || f->childrenArrayCount == 0)
        return;
    // One entry per display row, files included, so that saveDir can use the same row for the
    // child and its name. The early return above leaves the list empty, and the frame is then
    // popped at once.
    frame.subfolderNames.assign(f->childrenArrayCount, std::string());
    for (uint32_t i = 0; i < f->childrenArrayCount && !stopped(); ++i) {
        NewDir* c = TreeViewingOps::childAtIndex_(i, f);
        if (!isMarked(c))
            continue;
        if (c->fileType == kFolderType) {
            int error = 0;
            std::string name;
            // The folder is just made here; saveDir opens it by the name returned when the walk
            // reaches its row.
            SaveDestination::Folder made = SaveDestination::makeFolder(frame.dir, savedNameOf(c), name, error);
            if (made.isOpen()) {
                frame.subfolderNames[i] = name;
                ++tally_.foldersMade;
            } else {
                // The row's name stays empty, so the walk skips it later and these files are
                // counted once.
                countLost(c);
                destinationError(error);
            }
        } else if (c->fileType == kFileType) {
            saveFile(c, frame.dir);
        }
    }
}

MarkedFilesWriter::Tally MarkedFilesWriter::saveDir(NewDir* root, const std::string& path) {
    tally_ = Tally();
    if (!isMarked(root))
        return tally_;
    // One read-only descriptor of the device for the whole save.
    std::optional<devio::DevicePass> pass;
    if (source_.media)
        pass.emplace(source_.media->cPath());
    int error = 0;
    SaveDestination::Folder chosen = SaveDestination::openChosen(path, error);
    if (!chosen.isOpen()) {
        countLost(root);
        destinationError(error);
        // Set whatever the error is: even one that endsTheSave lets pass leaves nowhere to write.
        tally_.destinationFailed = true;
        return tally_;
    }
    std::string name;
    SaveDestination::Folder top = SaveDestination::makeFolder(chosen, savedNameOf(root), name, error);
    if (!top.isOpen()) {
        countLost(root);
        destinationError(error);
        tally_.destinationFailed = true;
        return tally_;
    }
    ++tally_.foldersMade;
    std::vector<Frame> stack;
    stack.push_back(Frame{root, std::move(top), {}, 0});
    saveFiles(stack.back());
    while (!stack.empty() && !stopped()) {
        // This reference points into the vector and must not be used after the push_back below,
        // which may move the frames.
        Frame& frame = stack.back();
        NewDir* f = frame.folder;
        if (frame.nextRow >= frame.subfolderNames.size()) {
            // Names made in this folder last as long as the files do.
            ::fsync(frame.dir.fd());
            stack.pop_back();
            continue;
        }
        // Advanced before anything can skip the row or descend, so the level continues with the
        // next row.
        const uint32_t row = frame.nextRow++;
        NewDir* c = TreeViewingOps::childAtIndex_(row, f);
        if (!isMarked(c) || c->fileType != kFolderType || c->childrenCount == 0)
            continue;
        if (frame.subfolderNames[row].empty())
            continue; // not made: its files were counted as failed
        SaveDestination::Folder dir = SaveDestination::openFolder(frame.dir, frame.subfolderNames[row], error);
        if (!dir.isOpen() && (error == ELOOP || error == ENOTDIR || error == ENOENT)) {
            // Replaced since it was made (by a link, say): nothing goes through that name; the
            // folder is made again under a free one.
            std::string again;
            dir = SaveDestination::makeFolder(frame.dir, savedNameOf(c), again, error);
        }
        if (!dir.isOpen()) {
            countLost(c);
            destinationError(error);
            continue;
        }
        stack.push_back(Frame{c, std::move(dir), {}, 0});
        saveFiles(stack.back());
    }
    flushAll();
    // stopped() sees the abort flag without recording it, so an abort between two files reaches
    // the tally here.
    if (abortSaving_ && abortSaving_->load(std::memory_order_acquire))
        tally_.aborted = true;
    return tally_;
}
