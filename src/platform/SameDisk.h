#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Whether something would be written onto the disk being recovered. Both sides are expanded to
// what they really read or write: a block device stands on its disks (a partition on its disk, a
// mapped device such as LVM or crypt on the devices under it), a loop device on what it reads (the
// block device under it, or its backing file by device and inode); a destination writes to the
// devices of the mount that holds it, every member of a multi-device btrfs, an overlay's upper and
// work folders, the file a FUSE file system is mounted from (where its folder lies, once that name
// is gone), the folder a FUSE file system or
// ecryptfs passes its writes to (the path below that folder, judged again through the mount table,
// so the mounts below it count), and the files and disks under its loop devices. A mount is found
// by the mount itself, never by the device number a file system reports in stat (btrfs reports one
// per subvolume that the mount table does not hold). Mounts without a device are elsewhere only by
// type (memory, kernel tables, network and remote FUSE file systems, the desktop's portal and gvfs,
// zfs while no disk of the source holds a pool member); any other is Unknown. A network mount this
// machine serves itself writes to the folder it serves (ServedMount.h), Unknown where that folder
// is not here: its server sees another tree.
namespace samedisk {

// Where a path lies with respect to the disk being recovered. Unknown when something on the way
// cannot be told (the mount table cannot be read, a folder cannot be looked at, a chain cannot be
// followed to its end, a mount names no storage that can be followed): nothing is written there
// either, and the first such step is named.
struct Place {
    enum Kind { Elsewhere, OnSource, Unknown };
    Place(Kind k = Elsewhere) : kind(k) {}
    Kind kind;
    // Unknown only: the first mount or step that could not be told.
    std::string mountPoint; // empty where no mount is involved (the mount table cannot be read)
    std::string type;       // its file-system type ("fuse.encfs")
    std::string cause;      // why, a short phrase ("its FUSE program names no storage that can be followed")
    // Unknown only: what the user can do. A FUSE mount whose storage is named by a relative path
    // can be followed once it is mounted again naming it by full path; for the rest, only
    // another disk helps.
    enum Remedy { AnotherDisk, RemountByFullPath };
    Remedy remedy = AnotherDisk;
    bool operator==(Kind k) const { return kind == k; }
};

// One phrase that names an Unknown's mount point, type and cause, for messages; empty for the
// other kinds.
std::string describe(const Place& place);

// What the user can do about an Unknown, a phrase to follow a refusal ("choose a folder on
// another disk"); `disk` is the word for a disk where the message is read ("drive").
std::string advice(const Place& place, const std::string& disk = "disk");

// Unknown, for a path whose resolved form cannot be had (resolvedPath gave none).
Place unresolvable(const std::string& path);

// One line of the mount table, its escapes undone (but in superOptions).
struct MountEntry {
    uint64_t id = 0;       // the mount ID (the line's first field)
    uint64_t parentId = 0; // the mount it is mounted on
    uint64_t device = 0;   // the line's major:minor
    std::string root;      // the folder of the file system mounted there ("/" for the whole)
    std::string mountPoint;
    std::string type;
    std::string source;
    // The file system's own options (the last field), as written: a value may hold an escaped
    // ",", so they are split before the escapes are undone.
    std::string superOptions;
};

// The value of key= among a mount's own options, its escapes undone; none when it has none.
std::optional<std::string> superOption(const MountEntry& mount, const std::string& key);

// A file as stat names it.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    auto operator<=>(const FileId&) const = default;
};

// What the answers are read from; every part replaceable so that tests can set up any machine.
struct System {
    std::string mountInfo = "/proc/self/mountinfo";
    std::string sysRoot = "/sys";
    std::string udevData = "/run/udev/data";
    // The mount ID of an existing path (statx); none where the kernel does not give it, and
    // then the mount is the longest mount point above the path.
    std::function<std::optional<uint64_t>(const std::string& path)> mountIdOf;
    // The device number of a block device node; none for anything else (a file, "tmpfs", a
    // network source, a name that is not there).
    std::function<std::optional<uint64_t>(const std::string& path)> blockDeviceOf;
    // The file a loop device reads as the loop driver keeps it (LOOP_GET_STATUS64 on the device
    // opened read-only), asked when the name sysfs gives cannot be looked at; none when it
    // cannot be told.
    std::function<std::optional<FileId>(uint64_t loopDevice)> loopFileOf;
    // This machine, as a network mount it serves itself names it: its node name (uname) and the
    // addresses of its interfaces (getifaddrs), and files read as files, never through a
    // service that may wait on the network: the names it maps to addresses, its users' homes,
    // and its NFS export tables (a folder's *.exports files).
    std::function<std::string()> nodeName;
    std::function<std::vector<std::string>()> interfaceAddresses;
    std::string hostsFile = "/etc/hosts";
    std::string passwdFile = "/etc/passwd";
    std::vector<std::string> exportTables{"/etc/exports", "/etc/exports.d", "/var/lib/nfs/etab"};
};

// Whether two block devices (major:minor) share a disk.
bool sameDisk(uint64_t deviceA, uint64_t deviceB, const std::string& sysRoot = "/sys");

// The mount that holds an existing path; none when the mount table cannot be read or holds no
// mount above it.
std::optional<MountEntry> mountHolding(const std::string& path, const System& system = {});

// The path the kernel resolves for a path, as std::filesystem::weakly_canonical gives it (made
// absolute, the part that exists with its links followed, the part not made yet lexically
// normal), taken again until it no longer changes: a ".." in the part not made yet may lead back
// into folders that exist, or onto a link. This is the path that is judged, made and written;
// none when a part of it cannot be looked at.
std::optional<std::string> resolvedPath(const std::string& path);

// Where a path lies for a scan of source: a block device (a loop device included) or an image
// file; an empty name, or one that is not there, has nothing on it to protect. The path is judged
// as resolvedPath gives it; a part not made yet by the nearest folder above it that exists.
// Writing beside an image file is elsewhere: it cannot change the image's bytes.
Place placeOf(const std::string& path, const std::string& source, const System& system = {});

// The type of the file system that holds a path ("ext4"); none when it cannot be told.
std::optional<std::string> fileSystemOf(const std::string& path, const System& system = {});

} // namespace samedisk
