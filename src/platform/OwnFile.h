#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

// The files the program writes for itself (signature files, sessions, recovery records):
// never followed through a link, written whole to a temporary file and renamed into place,
// so a reader sees the old file or the new one, never half of one.
namespace ownfile {

bool writeAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes, unsigned mode = 0644);

// The folder's entries reach the disk (a rename into it survives a power loss).
bool syncFolder(const std::filesystem::path& folder);

// A regular file of this user's own, looked at without following a link.
bool isOwnRegularFile(const std::filesystem::path& path);

// A new file beside path (path.tmp<pid>-<n>), created exclusively and never through a link;
// its name goes to tmp. -1 when it cannot be made.
int createTemporary(const std::filesystem::path& path, unsigned mode, std::filesystem::path& tmp);

// An existing regular file of this user opened for writing, appending or in place: never
// created here, never through a link (a FIFO or another user's file under the name is left).
// -1 otherwise.
int openExistingForWriting(const std::filesystem::path& path, bool append);

// A regular file of 1 to maxBytes bytes, read whole; nothing for links, other kinds of
// file, sizes out of range or read errors.
std::optional<std::vector<uint8_t>> readRegular(const std::filesystem::path& path, size_t maxBytes);

// A regular file of this user's own, not reached through a link, mapped read-only: its bytes
// are read where they lie, with no size cap and no copy. The mapping lasts as long as the
// object; replacing the file by a rename (as the program writes its files) leaves it intact.
class MappedFile {
public:
    // Empty (bytes() empty, ok() false) for links, other kinds of file, empty files, files of
    // another user, and failures.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool ok() const { return data_ != nullptr; }
    std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(data_), size_}; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace ownfile
