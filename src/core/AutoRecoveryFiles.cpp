/*
 * Chooses the folder for the auto-recovery pair and creates, finds, reads, sets aside and removes
 * its two files. A new scan asks folderForScan for a folder off the scanned disk, while
 * folderWithPair looks through the same candidates for a pair left earlier. The folder is passed
 * to each file operation and nothing is remembered between calls, so a caller has to keep using
 * the folder it was given. An empty path stands for "no folder", and the operations that touch the
 * files accept it without doing anything.
 */
#include "core/AutoRecoveryFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/ByteOrder.h"
#include "platform/Bundle.h"
#include "platform/OwnFile.h"
#include "platform/SameDisk.h"
#include "platform/UserFolders.h"

namespace autorecovery {
std::filesystem::path stateFolder() {
    return userfolders::stateFolder();
}

namespace {

// Creating, renaming or unlinking an entry needs both write and search permission on the folder.
// AT_EACCESS tests the effective user, the one that file operations run as, where a plain access
// check would use the real one.
bool writableFolder(const std::filesystem::path& dir) {
    return !dir.empty() && ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

} // namespace

std::filesystem::path folder() {
    const std::filesystem::path exe = bundle::executableFolder();
    if (writableFolder(exe))
        return exe;
    return stateFolder();
}

// The order matters to both users of the list: folderForScan takes the first candidate that
// passes, and folderWithPair keeps the earlier one when two records have the same time.
std::vector<std::filesystem::path> candidateFolders() {
    std::vector<std::filesystem::path> out;
    for (const std::filesystem::path& dir :
         {bundle::executableFolder(), userfolders::stateFolderPath(), userfolders::runtimeFolderPath()})
        if (!dir.empty())
            out.push_back(dir);
    return out;
}

std::filesystem::path folderForScan(const std::string& sourceDevice, const OnDiskOf& onDiskOf,
                                    std::vector<PassedOver>* passedOver) {
    const std::filesystem::path exe = bundle::executableFolder();
    auto pass = [passedOver](const std::filesystem::path& dir, std::string why) {
        if (passedOver)
            passedOver->push_back({dir, std::move(why)});
    };
    for (const std::filesystem::path& candidate : candidateFolders()) {
        // Judged before anything is made (making a folder is a write too), as the kernel
        // resolves it; that resolved folder is the one made and used.
        const std::optional<std::string> resolved = samedisk::resolvedPath(candidate.string());
        if (!resolved) {
            pass(candidate, samedisk::describe(samedisk::unresolvable(candidate.string())));
            continue;
        }
        const std::filesystem::path dir = *resolved;
        // A caller may supply its own placement test; an empty function falls back to
        // samedisk::placeOf.
        const samedisk::Place place =
            onDiskOf ? onDiskOf(dir, sourceDevice) : samedisk::placeOf(dir.string(), sourceDevice);
        if (place == samedisk::Place::OnSource) {
            pass(dir, "it lies on the drive being scanned");
            continue;
        }
        // An unknown place is passed over just like the source disk, because writing there might
        // overwrite the very data the scan is meant to recover.
        if (place == samedisk::Place::Unknown) {
            pass(dir, "its disk could not be determined (" + samedisk::describe(place) + ")");
            continue;
        }
        // The executable's folder is used as resolved, while a per-user folder may still have to
        // be made. writableFolder then judges the result and turns down an empty path as well.
        const std::filesystem::path usable = candidate == exe ? dir : userfolders::makeProgramFolder(dir);
        if (writableFolder(usable))
            return usable;
        pass(dir, "it cannot be written");
    }
    return {};
}

std::string describe(const std::vector<PassedOver>& passedOver) {
    std::string text;
    for (const PassedOver& p : passedOver)
        text += (text.empty() ? "" : "\n") + p.folder.string() + ": " + p.why;
    return text;
}

std::filesystem::path folderWithPair() {
    std::filesystem::path newest;
    timespec newestTime{};
    for (const std::filesystem::path& dir : candidateFolders()) {
        struct stat st {};
        // The time is taken from the record file itself with lstat, so a link put there since the
        // holdsPair check is not followed. A candidate whose record has vanished in the meantime
        // is skipped.
        if (!holdsPair(dir) || ::lstat(recordFile(dir).c_str(), &st) != 0)
            continue;
        const timespec written = st.st_mtim;
        // Nanoseconds decide only within the same second. The comparison is strict, so equal times
        // leave the earlier candidate in place.
        if (newest.empty() || written.tv_sec > newestTime.tv_sec ||
            (written.tv_sec == newestTime.tv_sec && written.tv_nsec > newestTime.tv_nsec)) {
            newest = dir;
            newestTime = written;
        }
    }
    return newest;
}

bool holdsPair(const std::filesystem::path& folder) {
    return !folder.empty() && ownfile::isOwnRegularFile(recordFile(folder)) &&
           ownfile::isOwnRegularFile(positionFile(folder));
}

std::filesystem::path recordFile(const std::filesystem::path& folder) {
    return folder / kAutoRecoveryFileName;
}

std::filesystem::path positionFile(const std::filesystem::path& folder) {
    return folder / kAutoRecoveryPositionFileName;
}

bool resetPosition(const std::filesystem::path& folder) {
    // The rename becomes durable only once the folder is synchronised too, so success is reported
    // after both steps.
    return !folder.empty() && ownfile::writeAtomically(positionFile(folder), {}, 0600) && ownfile::syncFolder(folder);
}

bool createPair(const std::filesystem::path& folder) {
    // The && chain fixes the order: the record file is not touched until the empty position file
    // is on the disk. A kill in between leaves the old record with no position, which reads as
    // unit 0.
    return resetPosition(folder) && ownfile::writeAtomically(recordFile(folder), {}, 0600) &&
           ownfile::syncFolder(folder);
}

void removePair(const std::filesystem::path& folder) {
    if (folder.empty())
        return;
    ::unlink(recordFile(folder).c_str());
    ::unlink(positionFile(folder).c_str());
    // Temporary files a kill left while the pair was being replaced go with it.
    std::error_code ec;
    // The error code overloads keep an unreadable folder from throwing; the sweep just ends at the
    // first error.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool left = name.starts_with(std::string(kAutoRecoveryFileName) + ".tmp") ||
                          name.starts_with(std::string(kAutoRecoveryPositionFileName) + ".tmp");
        // The name prefix alone is not enough to delete something: a link or another user's file
        // with a matching name stays.
        if (left && ownfile::isOwnRegularFile(it->path()))
            ::unlink(it->path().c_str());
    }
}

MovedAside movePairAside(const std::filesystem::path& folder, std::time_t when) {
    MovedAside out;
    if (folder.empty())
        return out;
    std::tm local {};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, ".damaged-%Y%m%d-%H%M%S", &local);
    for (const std::filesystem::path& file : {recordFile(folder), positionFile(folder)}) {
        // lstat sees the entry itself, so even a dangling link counts as existing and is moved
        // aside. A file that is absent lands in neither list.
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0)
            continue;
        bool done = false;
        // Two damaged pairs in one second get a number, rather than one replacing the other.
        for (int n = 1; n <= 20 && !done; ++n) {
            std::filesystem::path target = file;
            target += stamp;
            if (n > 1)
                target += "-" + std::to_string(n);
            // RENAME_NOREPLACE makes the existence check and the rename one step, so no file can
            // slip in between. If the plain stamp is taken, the next try ends in "-2", up to
            // "-20".
            if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
                out.moved.push_back(target);
                done = true;
            } else if (errno != EEXIST) {
                // Only a taken name is worth another number; any other error would meet the next
                // name too, so the file goes to failed.
                break;
            }
        }
        if (!done)
            out.failed.push_back(file);
    }
    return out;
}

SavedPosition readSavedPosition(const std::filesystem::path& folder) {
    SavedPosition out;
    if (folder.empty())
        return out;
    // O_NOFOLLOW makes a link fail to open, and O_NONBLOCK keeps a FIFO without a writer from
    // hanging the call.
    const int fd = ::open(positionFile(folder).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ENOENT leaves the state at Missing; any other failure means something is there that
        // could not be opened, a link for example.
        if (errno != ENOENT)
            out.state = SavedPosition::State::Refused;
        return out;
    }
    // Refused stands until the checks on the open descriptor pass, so a swap of the name after the
    // open cannot change what is judged.
    out.state = SavedPosition::State::Refused;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        uint8_t bytes[8] = {};
        ssize_t n;
        do {
            n = ::pread(fd, bytes, sizeof bytes, 0);
        } while (n < 0 && errno == EINTR);
        out.state = SavedPosition::State::Read;
        // The bytes 00 00 00 00 00 00 01 2C give unit 300; the empty file that resetPosition
        // leaves gives 0.
        out.unit = n == static_cast<ssize_t>(sizeof bytes) ? loadBE64(bytes) : 0;
    }
    ::close(fd);
    return out;
}

std::optional<uint64_t> readPosition(const std::filesystem::path& folder) {
    const SavedPosition p = readSavedPosition(folder);
    return p.state == SavedPosition::State::Read ? std::optional<uint64_t>(p.unit) : std::nullopt;
}

}  // namespace autorecovery
