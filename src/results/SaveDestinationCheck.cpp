/*
 * Decides whether marked data may be saved to a folder and words the refusal if not. prepareFolder
 * resolves the path and creates a missing folder; inspect gathers the facts, verdict reduces them
 * to one outcome and alertFor turns that into a message, where an empty refusal lets the save go
 * ahead. For a missing folder the nearest existing entry above is judged first, so that a
 * destination refused there gets no new folders. rulesFor separately picks the file name rules
 * from the file system type.
 */
#include "results/SaveDestinationCheck.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/SameDisk.h"

namespace {

// What could not be told, when known, comes before what the user can do about it.
AlertRequest diskUnknownAlert(const samedisk::Place& place) {
    const std::string what = samedisk::describe(place);
    const std::string told = what.empty() ? std::string() : ": " + what;
    return AlertRequest{
        "! Can not save",
        "The destination's disk could not be determined, so it may lie on the drive or volume being "
        "recovered%@. Nothing was written there. Please %@.",
        "OK",
        std::nullopt,
        std::nullopt,
        {Value(told), Value(samedisk::advice(place, "drive"))}};
}

} // namespace

SaveDestinationCheck::Facts SaveDestinationCheck::inspect(const std::string& folder,
                                                          const std::string& sourceDevice,
                                                          const samedisk::System& system) {
    Facts f;
    f.folder = folder;
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) == 0) {
        // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of
        // 4096 bytes give 4096000. The cast makes the product 64 bits wide.
        f.freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        // Making an entry in a folder takes both write and search permission, hence W_OK with
        // X_OK.
        f.writable = (vfs.f_flag & ST_RDONLY) == 0 && ::access(folder.c_str(), W_OK | X_OK) == 0;
    } else {
        // The place is still worked out below, so a folder on the source is reported as such even
        // when statvfs fails.
        f.statError = errno;
    }
    f.fileSystem = samedisk::fileSystemOf(folder, system);
    // Writing beside an image file leaves its bytes as they are; on the disk or into the file
    // that the scan reads, through whatever stands over them, it does not.
    f.place = samedisk::placeOf(folder, sourceDevice, system);
    return f;
}

// The first matching test wins, so the order sets which reason the user sees. statError is tested
// before the free space because no figure was read when statvfs failed. A full read-only volume is
// reported as NoRoom, since room is tested before writable.
SaveDestinationCheck::Verdict SaveDestinationCheck::verdict(const Facts& facts, uint64_t markedData) {
    if (facts.place == samedisk::Place::OnSource)
        return Verdict::OnSource;
    if (facts.place == samedisk::Place::Unknown)
        return Verdict::DiskUnknown;
    if (facts.statError != 0)
        return Verdict::NotWritable;
    // Exactly enough passes: with 500 bytes marked, 500 free is accepted and 499 is not.
    if (facts.freeBytes < markedData)
        return Verdict::NoRoom;
    if (!facts.writable)
        return Verdict::NotWritable;
    return Verdict::Go;
}

std::optional<AlertRequest> SaveDestinationCheck::alertFor(Verdict verdict, const Facts& facts) {
    if (verdict == Verdict::NotWritable && facts.statError != 0)
        return AlertRequest{"! Can not save",
                            "The volume chosen to save data to, is not writable: the folder %@ cannot be used (%@).",
                            "OK",
                            std::nullopt,
                            std::nullopt,
                            {Value(facts.folder), Value(std::string(std::strerror(facts.statError)))}};
    // Goes by the place, not the bare verdict, so that the message can say what could not be told.
    if (verdict == Verdict::DiskUnknown)
        return alertFor(facts.place);
    return alertFor(verdict);
}

SaveDestinationCheck::Prepared SaveDestinationCheck::prepareFolder(const std::string& chosen,
                                                                   const std::string& sourceDevice,
                                                                   uint64_t markedData) {
    namespace fs = std::filesystem;
    Prepared p;
    const std::optional<std::string> resolved = samedisk::resolvedPath(chosen);
    if (!resolved) {
        p.folder = chosen;
        p.refusal = alertFor(samedisk::unresolvable(chosen));
        return p;
    }
    p.folder = *resolved;
    std::error_code ec;
    if (!fs::is_directory(p.folder, ec)) {
        // Nothing is made where the files themselves could not go: the folder above that exists
        // is judged first. Below a file nothing can be made, as the attempt says.
        fs::path existing = fs::path(p.folder).parent_path();
        // For /mnt/usb/a/b with just /mnt/usb there, this climbs from /mnt/usb/a to /mnt/usb. When
        // no relative path is left the root is reached, which ends the climb.
        while (!fs::exists(existing, ec) && existing.has_relative_path())
            existing = existing.parent_path();
        if (fs::is_directory(existing, ec)) {
            const Facts above = inspect(existing.string(), sourceDevice);
            // The assignment is intended: an empty refusal lets the work go on, a filled one
            // returns with the facts of the folder above.
            if ((p.refusal = alertFor(verdict(above, markedData), above))) {
                p.facts = above;
                return p;
            }
        } else if ((p.refusal = alertFor(samedisk::placeOf(p.folder, sourceDevice)))) {
            return p;
        }
        fs::create_directories(p.folder, ec);
        // A separate code, so that ec still holds what create_directories reported when the
        // message is chosen.
        std::error_code isDirectory;
        if (ec || !fs::is_directory(p.folder, isDirectory)) {
            p.refusal = AlertRequest{"! Can not save",
                                     "The folder %@ could not be made: %@.",
                                     "OK",
                                     std::nullopt,
                                     std::nullopt,
                                     {Value(p.folder), Value(ec ? ec.message() : std::string("a file has that name"))}};
            return p;
        }
    }
    // A folder that was there already is judged here for the first time; a new one is now judged
    // as itself.
    p.facts = inspect(p.folder, sourceDevice);
    p.refusal = alertFor(verdict(p.facts, markedData), p.facts);
    return p;
}

std::optional<AlertRequest> SaveDestinationCheck::alertFor(Verdict verdict) {
    switch (verdict) {
    case Verdict::OnSource:
        return AlertRequest{"! Can not save",
                            "The folder chosen to save data to lies on the drive or volume being recovered. Saving "
                            "there would overwrite the data that is being recovered. Please choose a folder on "
                            "another drive.",
                            "OK", std::nullopt, std::nullopt, {}};
    case Verdict::DiskUnknown:
        return diskUnknownAlert(samedisk::Place(samedisk::Place::Unknown));
    case Verdict::NoRoom:
        return AlertRequest{"! Not enough free disk space",
                            "The volume you have chosen to save data does not have enough free space available.",
                            "OK", std::nullopt, std::nullopt, {}};
    case Verdict::NotWritable:
        return AlertRequest{"! Can not save", "The volume chosen to save data to, is not writable.", "OK",
                            std::nullopt, std::nullopt, {}};
    case Verdict::Go:
        break;
    }
    return std::nullopt;
}

// Judges just where the folder lies; free room and write permission play no part.
std::optional<AlertRequest> SaveDestinationCheck::alertFor(const samedisk::Place& place) {
    switch (place.kind) {
    case samedisk::Place::OnSource:
        return alertFor(Verdict::OnSource);
    case samedisk::Place::Unknown:
        return diskUnknownAlert(place);
    case samedisk::Place::Elsewhere:
        break;
    }
    return std::nullopt;
}

// Whole names are compared, case included: "vfat" matches, "VFAT" does not.
bool SaveDestinationCheck::hasFatNames(const std::string& t) {
    for (const char* fat : {"vfat", "msdos", "fat", "exfat", "ntfs", "ntfs3", "fuseblk", "umsdos"})
        if (t == fat)
            return true;
    return false;
}

bool SaveDestinationCheck::isNative(const std::string& t) {
    for (const char* native : {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "zfs", "jfs", "reiserfs",
                               "bcachefs", "nilfs2", "tmpfs", "overlay", "hfsplus", "apfs"})
        if (t == native)
            return true;
    return false;
}

// An unknown file system keeps the default rules; a known one in neither list, such as nfs, gets
// false for both.
SavedName::Rules SaveDestinationCheck::rulesFor(const std::optional<std::string>& fileSystem) {
    SavedName::Rules r;
    if (!fileSystem)
        return r;
    r.canSaveSlashes = isNative(*fileSystem);
    r.fatNames = hasFatNames(*fileSystem);
    return r;
}
