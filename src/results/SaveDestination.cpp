/*
 * Opens or creates the folders and files of a save relative to open folder descriptors, and
 * answers name clashes with new names. A save starts with openChosen; the Folder it gives is the
 * parent for the other calls, and a folder made below it can be a parent in turn. Failures come
 * back as errno values, except in renameAsPartial, which just returns false.
 */
#include "results/SaveDestination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "results/SavedName.h"

namespace {

// O_DIRECTORY refuses anything but a folder, and O_NOFOLLOW a link as the last part of the name;
// makeFolder takes the resulting ENOTDIR or ELOOP as a name already in use.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int openDirAt(int parent, const std::string& name) {
    int fd;
    do {
        fd = ::openat(parent, name.c_str(), kFolderFlags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

SaveDestination::Folder::~Folder() {
    if (fd_ >= 0)
        ::close(fd_);
}

SaveDestination::Folder& SaveDestination::Folder::operator=(Folder&& other) noexcept {
    // Moving a folder onto itself would otherwise close its own descriptor and lose it.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

SaveDestination::Folder SaveDestination::openChosen(const std::string& path, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    error = fd < 0 ? errno : 0;
    return Folder(fd);
}

SaveDestination::Folder SaveDestination::openFolder(const Folder& parent, const std::string& name, int& error) {
    const int fd = openDirAt(parent.fd(), name);
    error = fd < 0 ? errno : 0;
    return Folder(fd);
}

SaveDestination::Folder SaveDestination::makeFolder(const Folder& parent, const std::string& name,
                                                    std::string& madeName, int& error) {
    std::string tryName = name;
    // The first try is the plain name and later ones are candidates 1, 2 and so on, so 10000 tries
    // reach candidate 9999.
    for (uint32_t attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        // EEXIST is let through because the entry may be a usable folder; the open below decides.
        if (::mkdirat(parent.fd(), tryName.c_str(), 0755) != 0 && errno != EEXIST) {
            error = errno;
            return Folder();
        }
        // Made now or there before: used only when it is a real folder, not a link to one.
        const int fd = openDirAt(parent.fd(), tryName);
        if (fd >= 0) {
            madeName = tryName;
            error = 0;
            return Folder(fd);
        }
        if (errno != ENOTDIR && errno != ELOOP) {
            error = errno;
            return Folder();
        }
        tryName = SavedName::candidate(name, attempt);
    }
    error = EEXIST;
    return Folder();
}

SaveDestination::Made SaveDestination::createFile(const Folder& parent, const std::string& name) {
    Made made;
    std::string tryName = name;
    for (uint32_t attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        int fd;
        do {
            // O_EXCL makes the test for a free name and the creation one step, so a file appearing
            // in between gives EEXIST, not an overwrite.
            fd = ::openat(parent.fd(), tryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            made.fd = fd;
            made.name = tryName;
            return made;
        }
        if (errno != EEXIST) {
            made.error = errno;
            return made;
        }
        tryName = SavedName::candidate(name, attempt);
    }
    made.error = EEXIST;
    return made;
}

bool SaveDestination::renameAsPartial(const Folder& parent, const std::string& name, std::string& newName) {
    for (uint32_t attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const std::string tryName = SavedName::partialName(name, attempt);
        // Never onto an existing entry: renaming refuses one, and where the file system cannot
        // refuse, a hard link under the new name is made before the old name goes.
        if (::renameat2(parent.fd(), name.c_str(), parent.fd(), tryName.c_str(), RENAME_NOREPLACE) == 0) {
            newName = tryName;
            return true;
        }
        if (errno == EINVAL || errno == ENOSYS) {
            if (::linkat(parent.fd(), name.c_str(), parent.fd(), tryName.c_str(), 0) == 0) {
                ::unlinkat(parent.fd(), name.c_str(), 0);
                newName = tryName;
                return true;
            }
        }
        // errno comes from linkat if that was tried, otherwise from renameat2; EEXIST from either
        // means the name is taken and the next one is tried.
        if (errno != EEXIST)
            return false;
    }
    return false;
}
