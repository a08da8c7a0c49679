/*
 * Opens, writes, reads and maps files by descriptor, and judges each opened file with fstat on
 * that descriptor, so the file tested is the file used. writeAtomically builds on createTemporary
 * and gives the new bytes their final name only once they are synced; making that rename itself
 * durable is left to syncFolder.
 */
#include "platform/OwnFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace ownfile {

int createTemporary(const std::filesystem::path& path, unsigned mode, std::filesystem::path& tmp) {
    // The process id keeps names of running processes apart, the counter those of threads and
    // repeated calls within one.
    static std::atomic<unsigned> counter{0};
    tmp = path;
    tmp += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    // O_EXCL makes the open fail if the name exists. The umask still applies: mode 0644 under
    // umask 027 gives 0640.
    return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

int openExistingForWriting(const std::filesystem::path& path, bool append) {
    int fd;
    do {
        // Without O_NONBLOCK, opening a FIFO that has no reader would block; with it the open
        // fails at once.
        fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes, unsigned mode) {
    std::filesystem::path tmp;
    // The temporary file lies in path's own folder, since rename cannot cross file systems.
    const int fd = createTemporary(path, mode, tmp);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // Synced before the rename, so the final name does not come to stand for data that has not
    // reached the disk. Empty input skips the loop and yields an empty file.
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool isOwnRegularFile(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

std::optional<std::vector<uint8_t>> readRegular(const std::filesystem::path& path, size_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::vector<uint8_t> bytes;
    // The size is checked before it is used to allocate; an empty file counts as a failure.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              static_cast<uint64_t>(st.st_size) <= maxBytes;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // A file that shrank while being read ends early and is refused; bytes added after fstat
        // are not read.
        ok = done == bytes.size();
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return bytes;
}

MappedFile::MappedFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) <= SIZE_MAX) {
        // The mapping stays valid after the descriptor is closed. data_ is set only on success, so
        // the destructor unmaps only what was mapped.
        void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            data_ = p;
            size_ = static_cast<size_t>(st.st_size);
            // Read once from start to end.
            ::madvise(data_, size_, MADV_SEQUENTIAL);
        }
    }
    ::close(fd);
}

MappedFile::~MappedFile() {
    if (data_)
        ::munmap(data_, size_);
}

}  // namespace ownfile
