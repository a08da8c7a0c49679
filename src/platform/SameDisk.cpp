#include "platform/SameDisk.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "platform/DeviceRegistry.h"
#include "platform/ServedMount.h"

namespace samedisk {

namespace {

namespace fs = std::filesystem;

// Loop devices, overlays' folders, FUSE files and passed-on folders followed one behind the
// other: this many, no more. A longer chain is Unknown.
constexpr int kMaxHops = 8;

std::string devText(uint64_t dev) {
    return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

template <typename T> bool parseNumber(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

std::optional<uint64_t> parseDev(std::string_view text) {
    const size_t colon = text.find(':');
    unsigned int maj = 0, min = 0;
    if (colon == std::string_view::npos || !parseNumber(text.substr(0, colon), maj) ||
        !parseNumber(text.substr(colon + 1), min))
        return std::nullopt;
    return makedev(maj, min);
}

std::optional<uint64_t> readDev(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text))
        return std::nullopt;
    return parseDev(text);
}

// The mount table writes space, tab, newline and backslash (and, in options, "," and "=") as a
// backslash and three octal digits.
std::string unescape(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

using MountTable = std::vector<MountEntry>;

std::optional<MountTable> readMountTable(const std::string& mountInfo) {
    std::ifstream in(mountInfo);
    if (!in)
        return std::nullopt;
    MountTable table;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, mountPoint, word;
        MountEntry m;
        if (!(fields >> id >> parent >> dev >> root >> mountPoint) || !parseNumber(id, m.id) ||
            !parseNumber(parent, m.parentId))
            continue;
        // Options and optional fields up to the " - " separator; then type, source, options.
        while (fields >> word && word != "-") {
        }
        if (!(fields >> m.type))
            continue;
        fields >> m.source >> m.superOptions;
        m.device = parseDev(dev).value_or(0);
        m.root = unescape(root);
        m.mountPoint = unescape(mountPoint);
        m.source = unescape(m.source);
        table.push_back(std::move(m));
    }
    if (table.empty())
        return std::nullopt;
    return table;
}

std::optional<uint64_t> statxMountId(const std::string& path) {
    struct statx stx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &stx) != 0 ||
        !(stx.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    return stx.stx_mnt_id;
}

std::optional<uint64_t> blockDeviceNode(const std::string& path) {
    struct stat st {};
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return std::nullopt;
    return st.st_rdev;
}

std::optional<uint64_t> blockDeviceOf(const std::string& path, const System& system) {
    return system.blockDeviceOf ? system.blockDeviceOf(path) : blockDeviceNode(path);
}

// A regular file as stat names it; none for anything else, and then error holds why stat
// failed (0 when it did not).
std::optional<FileId> regularFile(const std::string& path, int* error = nullptr) {
    struct stat st {};
    const bool looked = !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0;
    if (error)
        *error = looked || path.empty() ? 0 : path[0] != '/' ? ENOENT : errno;
    if (!looked || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The kernel name of a block device ("loop0", "sda1"); empty when sysfs does not hold it.
std::string kernelName(uint64_t dev, const std::string& sysRoot) {
    std::error_code ec;
    const fs::path node = fs::canonical(fs::path(sysRoot) / "dev/block" / devText(dev), ec);
    return ec ? std::string() : node.filename().string();
}

// The loop driver's own record of the file it reads; the device is opened read-only.
std::optional<FileId> loopStatusFile(uint64_t loop, const std::string& sysRoot) {
    const std::string name = kernelName(loop, sysRoot);
    if (name.empty())
        return std::nullopt;
    const int fd = ::open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    loop_info64 info{};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == loop &&
                    ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
    ::close(fd);
    if (!ok)
        return std::nullopt;
    // The kernel's encoding of a device number, as huge_encode_dev writes it.
    const uint64_t d = info.lo_device;
    const auto maj = static_cast<unsigned>((d & 0xfff00) >> 8);
    const auto min = static_cast<unsigned>((d & 0xff) | ((d >> 12) & 0xfff00));
    return FileId{makedev(maj, min), info.lo_inode};
}

bool under(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/")
        return true;
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// The nearest path at or above an absolute one that exists; none when a path cannot be looked at
// for any reason but its absence.
std::optional<fs::path> existingAbove(fs::path p) {
    for (;;) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0)
            return p;
        if ((errno != ENOENT && errno != ENOTDIR) || !p.has_relative_path())
            return std::nullopt;
        p = p.has_filename() ? p.parent_path() : p.parent_path().parent_path();
    }
}

std::optional<MountEntry> mountIn(const MountTable& table, const std::string& path, const System& system) {
    const std::optional<uint64_t> id = system.mountIdOf ? system.mountIdOf(path) : statxMountId(path);
    if (id)
        for (const MountEntry& m : table)
            if (m.id == *id)
                return m;
    // Without the kernel's answer: the deepest mount point above the path; of one mounted over,
    // the later line.
    std::error_code ec;
    const std::string canonical = fs::canonical(path, ec).string();
    if (ec)
        return std::nullopt;
    const MountEntry* best = nullptr;
    for (const MountEntry& m : table)
        if (under(canonical, m.mountPoint) && (!best || m.mountPoint.size() >= best->mountPoint.size()))
            best = &m;
    if (!best)
        return std::nullopt;
    return *best;
}

// The block device under a mount: its source when that is a device node, else the table's
// device number when that is a block device (a root mounted from "/dev/root"); none for file
// systems without one (tmpfs, overlay, FUSE, a network mount).
std::optional<uint64_t> deviceOfMount(const MountEntry& m, const System& system) {
    if (std::optional<uint64_t> dev = blockDeviceOf(m.source, system))
        return dev;
    std::error_code ec;
    if (m.device != 0 && fs::exists(fs::path(system.sysRoot) / "dev/block" / devText(m.device), ec))
        return m.device;
    return std::nullopt;
}

// The whole disks under a block device: a partition's parent, a mapped device's slaves (and
// theirs, a bounded number of steps down).
std::set<uint64_t> disksUnder(uint64_t dev, const std::string& sysRoot) {
    std::set<uint64_t> disks;
    std::vector<uint64_t> pending{dev};
    std::set<uint64_t> seen;
    for (int steps = 0; !pending.empty() && steps < 64; ++steps) {
        const uint64_t d = pending.back();
        pending.pop_back();
        if (!seen.insert(d).second)
            continue;
        std::error_code ec;
        const fs::path node = fs::canonical(fs::path(sysRoot) / "dev/block" / devText(d), ec);
        if (ec) {
            disks.insert(d);
            continue;
        }
        fs::path disk = node;
        if (fs::exists(node / "partition", ec))
            disk = node.parent_path();
        bool lower = false;
        for (const auto& slave : fs::directory_iterator(disk / "slaves", ec)) {
            if (auto sd = readDev(slave.path() / "dev")) {
                pending.push_back(*sd);
                lower = true;
            }
        }
        if (!lower) {
            if (auto dd = readDev(disk / "dev"))
                disks.insert(*dd);
            else
                disks.insert(d);
        }
    }
    return disks;
}

// Every device of the btrfs file system that has dev among its devices; none when sysfs lists
// no such file system.
std::set<uint64_t> btrfsMembers(uint64_t dev, const std::string& sysRoot) {
    std::error_code ec;
    for (const auto& fsid : fs::directory_iterator(fs::path(sysRoot) / "fs/btrfs", ec)) {
        std::set<uint64_t> members;
        std::error_code ignored;
        for (const auto& member : fs::directory_iterator(fsid.path() / "devices", ignored))
            if (auto d = readDev(member.path() / "dev"))
                members.insert(*d);
        if (members.count(dev))
            return members;
    }
    return {};
}

// The file a loop device reads, as sysfs names it; none for a device that is not a loop.
struct Backing {
    std::string name;
    bool deleted = false; // the name is gone: only the loop driver still knows the file
};

std::optional<Backing> loopBacking(uint64_t disk, const std::string& sysRoot) {
    std::ifstream in(fs::path(sysRoot) / "dev/block" / devText(disk) / "loop/backing_file");
    Backing b;
    if (!std::getline(in, b.name) || b.name.empty())
        return std::nullopt;
    const std::string deleted = " (deleted)";
    if (b.name.size() > deleted.size() &&
        b.name.compare(b.name.size() - deleted.size(), deleted.size(), deleted) == 0) {
        b.name.resize(b.name.size() - deleted.size());
        b.deleted = true;
    }
    return b;
}

bool isFuse(const std::string& type) {
    return type == "fuse" || type == "fuseblk" || type.rfind("fuse.", 0) == 0;
}

bool oneOf(const std::string& type, std::initializer_list<const char*> types) {
    for (const char* t : types)
        if (type == t)
            return true;
    return false;
}

// A source such as "https://host/share": a network address, not a file here ("file://" is).
bool namesANetworkAddress(const std::string& source) {
    const size_t colon = source.find("://");
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(source[0])))
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = source[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return source.compare(0, colon, "file") != 0;
}

// File systems without a device that keep nothing on a disk here: memory, the kernel's own
// tables, network file systems (one this machine serves is judged by its folder before), remote
// FUSE file systems (rclone's local remotes included), and the desktop's portal and gvfs (the
// portal passes on folders of this machine, an exception made knowingly: it is the only way a
// sandboxed desktop program reaches them).
bool storesNothingHere(const MountEntry& m) {
    return oneOf(m.type,
                 {"tmpfs",       "ramfs",          "devtmpfs",   "proc",        "sysfs",       "devpts",
                  "cgroup",      "cgroup2",        "securityfs", "debugfs",     "tracefs",     "configfs",
                  "bpf",         "mqueue",         "hugetlbfs",  "autofs",      "binfmt_misc", "fusectl",
                  "efivarfs",    "rpc_pipefs",     "nfsd",       "nsfs",        "selinuxfs",   "nfs",
                  "nfs4",        "cifs",           "smb3",       "9p",          "virtiofs",    "ceph",
                  "glusterfs",   "fuse.glusterfs", "fuse.sshfs", "fuse.rclone", "fuse.s3fs",   "fuse.gcsfuse",
                  "fuse.portal", "fuse.gvfsd-fuse"}) ||
           namesANetworkAddress(m.source);
}

// The block devices that stand on a device's disks: the disk, its partitions, and what is built
// on either (device-mapper, RAID), a bounded number of steps up.
std::set<uint64_t> devicesOnDisk(uint64_t disk, const std::string& sysRoot) {
    std::set<uint64_t> found;
    std::error_code ec;
    const fs::path node = fs::canonical(fs::path(sysRoot) / "dev/block" / devText(disk), ec);
    if (ec)
        return found;
    std::vector<fs::path> pending{node};
    for (const auto& entry : fs::directory_iterator(node, ec)) {
        std::error_code ignored;
        if (fs::exists(entry.path() / "partition", ignored))
            pending.push_back(entry.path());
    }
    std::set<fs::path> seen;
    for (int steps = 0; !pending.empty() && steps < 64; ++steps) {
        const fs::path at = pending.back();
        pending.pop_back();
        if (!seen.insert(at).second)
            continue;
        if (const std::optional<uint64_t> d = readDev(at / "dev"))
            found.insert(*d);
        std::error_code ignored;
        for (const auto& holder : fs::directory_iterator(at / "holders", ignored)) {
            std::error_code bad;
            const fs::path up = fs::canonical(holder.path(), bad);
            if (!bad)
                pending.push_back(up);
        }
    }
    return found;
}

// Whether a file name ends in an extension ("disk.img"; not ".hidden" nor "name.").
bool hasExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 && dot + 1 < name.size();
}

// FUSE programs that join folders and choose which one a write goes to.
bool joinsFolders(const std::string& type) {
    return oneOf(type, {"fuse.mergerfs", "fuse.unionfs", "fuse.unionfs-fuse", "fuse.mhddfs"});
}

// FUSE programs that always read an image or a device: whatever their source names is storage.
bool readsImageOrDevice(const std::string& type) {
    return oneOf(type, {"fuse.ext2", "fuse.ext3", "fuse.ext4", "fuseblk", "fuse.exfat", "fuse.ntfs-3g"});
}

// Whether a FUSE source that is not an absolute path names a file or folder relative to where
// its program was started ("disk.img", "images/disk.img", ".."), rather than the program's own
// name, which stands as the source where a program names none ("encfs", "squashfuse" under
// "fuse.squashfuse"). A name with a folder in it is a path; a bare name is a file's when it is
// not the program's and has an extension or its program always reads an image or a device
// ("otherdisk" under "fuse.ext4"). Joined folders and remote names ("a:b", "host:p") are neither.
bool namesRelativePath(const MountEntry& m) {
    const std::string& s = m.source;
    if (s.empty() || s[0] == '/' || s.find(':') != std::string::npos || joinsFolders(m.type))
        return false;
    if (s == "." || s == "..")
        return true;
    const std::string program = m.type.rfind("fuse.", 0) == 0 ? m.type.substr(5) : std::string();
    if (s == program || s == m.type)
        return false;
    if (s.find('/') != std::string::npos)
        return true;
    return hasExtension(s) || readsImageOrDevice(m.type);
}

// Whether the source a FUSE program or ecryptfs was mounted from, now gone, was a folder: the
// types that pass folders on say so, those that read an image say file; plain "fuse" serves both
// (bindfs and ntfs-3g over an image alike), and there a name with an extension is taken as a
// file's.
bool wasFolder(const MountEntry& m) {
    if (oneOf(m.type, {"ecryptfs", "fuse.bindfs", "fuse.gocryptfs", "fuse.cryfs", "fuse.securefs"}))
        return true;
    if (m.type != "fuse")
        return false;
    return !hasExtension(fs::path(m.source).filename().string());
}

// What one side stands on: the whole disks and the files (loop backing files, a FUSE file system's
// image, an image file read directly) it reads or writes, and every block device met on the way.
struct Reach {
    std::set<uint64_t> disks;
    std::set<FileId> files;
    std::set<uint64_t> devices;
    Place unknown; // Unknown from the first step that could not be told

    bool isUnknown() const { return unknown == Place::Unknown; }
    bool meets(const Reach& other) const {
        for (const uint64_t d : other.disks)
            if (disks.count(d))
                return true;
        for (const FileId& f : other.files)
            if (files.count(f))
                return true;
        return false;
    }
};

// Whether a partition or disk the source stands on (or a device built on one) is a ZFS pool
// member, as udev's database records it: a zfs mount may then store its files there.
bool holdsZfsMember(const Reach& source, const System& system) {
    std::set<uint64_t> devices = source.devices;
    for (const uint64_t disk : source.disks)
        devices.merge(devicesOnDisk(disk, system.sysRoot));
    for (const uint64_t d : devices)
        if (DeviceRegistry::udevProperty(system.udevData, major(d), minor(d), "ID_FS_TYPE") == "zfs_member")
            return true;
    return false;
}

// Follows one side down to its disks and files. A source reads a loop's backing file, not the
// file system that holds it; a destination's writes reach that file system too. Every step is
// entered once: a step met again on the chain that leads to it is a cycle, and a chain longer
// than kMaxHops is not followed; both leave the answer Unknown. The first Unknown is kept with the
// mount it was met in.
class Expansion {
public:
    // A destination is judged against the source's reach (for zfs); a source has none.
    Expansion(const System& system, const MountTable& table, const Reach* source)
        : system_(system), table_(table), source_(source) {}

    Reach reach;

    void unknown(std::string cause, Place::Remedy remedy = Place::AnotherDisk) {
        if (reach.isUnknown())
            return;
        reach.unknown.kind = Place::Unknown;
        reach.unknown.remedy = remedy;
        if (!mounts_.empty()) {
            reach.unknown.mountPoint = mounts_.back()->mountPoint;
            reach.unknown.type = mounts_.back()->type;
        }
        reach.unknown.cause = std::move(cause);
    }

    void device(uint64_t dev, int hops) {
        const Step step(*this, "d" + devText(dev));
        if (!step.entered)
            return;
        reach.devices.insert(dev);
        for (const uint64_t disk : disksUnder(dev, system_.sysRoot)) {
            reach.disks.insert(disk);
            const std::optional<Backing> backing = loopBacking(disk, system_.sysRoot);
            if (!backing || !nextHop(hops))
                continue;
            if (const std::optional<uint64_t> node = blockDeviceOf(backing->name, system_))
                device(*node, hops + 1);
            else
                loopFile(disk, *backing, hops + 1);
        }
    }

    // The mount that holds a path, as the kernel resolves the path, and what it writes to there.
    void path(const std::string& given, int hops) {
        const std::optional<std::string> resolved = resolvedPath(given);
        const std::optional<fs::path> existing = resolved ? existingAbove(*resolved) : std::nullopt;
        if (!existing)
            return unknown(given + " cannot be looked at");
        if (const std::optional<MountEntry> m = mountIn(table_, existing->string(), system_))
            mount(*m, *resolved, hops);
        else
            unknown("no mount in the mount table holds " + existing->string());
    }

    // What a mount writes to for the path at (below its mount point).
    void mount(const MountEntry& m, const std::string& at, int hops) {
        // A FUSE file system or ecryptfs passes its writes to its source: a file, or a folder
        // whose place depends on the path.
        const bool passesOn = isFuse(m.type) || m.type == "ecryptfs";
        struct stat st {};
        const bool absolute = passesOn && !m.source.empty() && m.source[0] == '/';
        const int looked = absolute ? (::stat(m.source.c_str(), &st) == 0 ? 0 : errno) : ENOENT;
        // A network mount this machine serves itself writes to the folder it serves.
        const Served served = servedFrom(m, system_);
        const bool folder = (absolute && looked == 0 && S_ISDIR(st.st_mode)) || served.kind == Served::Folder;
        const Step step(*this, "m" + std::to_string(m.id) + (folder ? ":" + at : std::string()));
        if (!step.entered)
            return;
        mounts_.push_back(&m);
        const Within within{mounts_};
        if (m.type == "overlay") {
            // Writes go to the upper folder (copied up through the work folder). A name that is
            // not an absolute path here (a container's host path) cannot be told.
            for (const auto& [key, what] : {std::pair{"upperdir", "upper"}, std::pair{"workdir", "work"}}) {
                const std::optional<std::string> dir = superOption(m, key);
                if (!dir || !nextHop(hops))
                    continue;
                std::error_code ec;
                if (!fs::path(*dir).is_absolute() || !fs::exists(*dir, ec))
                    unknown(std::string("its ") + what + " folder " + *dir + " is not visible here");
                else
                    path(*dir, hops + 1);
            }
            return;
        }
        if (const std::optional<uint64_t> dev = deviceOfMount(m, system_)) {
            device(*dev, hops);
            if (m.type == "btrfs")
                for (const uint64_t member : btrfsMembers(*dev, system_.sysRoot))
                    device(member, hops);
            return;
        }
        if (served.kind == Served::Folder)
            return servedFolder(m, served.folder, at, hops);
        if (served.kind == Served::Unknown)
            return unknown(served.cause);
        if (storesNothingHere(m))
            return;
        if (m.type == "zfs") {
            if (source_ && holdsZfsMember(*source_, system_))
                unknown("a disk of the source holds a ZFS pool member, which this pool may stand on");
            return;
        }
        if (!passesOn)
            return unknown("it stands on no device, and where this type keeps its files cannot be told");
        // Joined folders ("/a:/b") are not followed: which one a write goes to is the program's choice.
        if (joinsFolders(m.type))
            return unknown("its FUSE program joins folders and chooses which one each write goes to (\"" +
                           m.source + "\")");
        // A relative name is relative to where the program was started, which cannot be told;
        // mounted again by full path it can be followed.
        if (namesRelativePath(m))
            return unknown("its FUSE program names its storage by a relative path (\"" + m.source +
                               "\"), and where that path starts cannot be told",
                           Place::RemountByFullPath);
        if (!absolute)
            return unknown("its FUSE program names no storage that can be followed (\"" + m.source + "\")");
        if (folder)
            return passedTo(m, m.source, at, hops);
        if (looked == 0 && S_ISREG(st.st_mode)) {
            if (nextHop(hops))
                file(FileId{st.st_dev, st.st_ino}, m.source, hops + 1, {});
            return;
        }
        if (looked == ENOENT || looked == ENOTDIR) {
            // Renamed or removed since it was mounted: its blocks lie where its folder is.
            if (nextHop(hops))
                file(std::nullopt, m.source, hops + 1,
                     m.source + " is gone, and which " + (wasFolder(m) ? "folder" : "file") +
                         " it was cannot be told");
            return;
        }
        if (looked != 0)
            return unknown(m.source + " cannot be looked at: " + std::strerror(looked));
        unknown("its FUSE program names no storage that can be followed (\"" + m.source +
                "\" is neither a file nor a folder)");
    }

private:
    struct Step {
        Step(Expansion& e, std::string key) : e_(e), key_(std::move(key)) {
            if (e_.done_.count(key_))
                return;
            if (!e_.chain_.insert(key_).second) {
                e_.unknown("where it stores its files leads back to itself");
                return;
            }
            entered = true;
        }
        ~Step() {
            if (!entered)
                return;
            e_.chain_.erase(key_);
            e_.done_.insert(key_);
        }
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;
        Expansion& e_;
        std::string key_;
        bool entered = false;
    };

    // The mount being followed, for as long as it is.
    struct Within {
        std::vector<const MountEntry*>& mounts;
        ~Within() { mounts.pop_back(); }
    };

    bool nextHop(int hops) {
        if (hops < kMaxHops)
            return true;
        unknown("where it stores its files lies more than " + std::to_string(kMaxHops) +
                " loop devices, overlays and passed-on mounts deep");
        return false;
    }

    // A write at `at` below m's mount point reaches the same path below the folder m passes its
    // writes to (and the mounted subtree, its root): judged again through the mount table, so
    // mounts below the folder count; enciphered names that are not there fall back to the folder.
    // A folder under m's own mount point (bindfs D D) is read from the mount m covers.
    void passedTo(const MountEntry& m, const std::string& folder, const std::string& at, int hops) {
        if (!under(at, m.mountPoint))
            return unknown(at + " does not lie below its mount point");
        fs::path target = folder;
        const std::string below = at.substr(m.mountPoint == "/" ? 0 : m.mountPoint.size());
        for (const fs::path& part : {fs::path(m.root).relative_path(), fs::path(below).relative_path()})
            if (!part.empty())
                target /= part;
        const std::optional<std::string> reached = resolvedPath(target.string());
        const std::optional<fs::path> existing = reached ? existingAbove(*reached) : std::nullopt;
        if (!existing)
            return unknown(target.string() + " cannot be looked at");
        std::optional<MountEntry> next = mountIn(table_, existing->string(), system_);
        if (next && next->id == m.id) {
            next.reset();
            for (const MountEntry& e : table_)
                if (e.id == m.parentId)
                    next = e;
        }
        if (!next)
            return unknown("no mount in the mount table holds " + existing->string());
        if (nextHop(hops))
            mount(*next, *reached, hops + 1);
    }

    // A served folder always exists for its server (sshfs and NFS refuse to mount one that does
    // not), so one that is not here is another tree's: a chroot, a container behind a forwarded
    // port, a start folder the source does not show. It is looked at as named, as the server's
    // kernel walks it: "missing/.." exists only where "missing" does, and folded first it would
    // be taken for a folder here. Since it exists here, the path below it is climbed no higher
    // than the folder itself.
    void servedFolder(const MountEntry& m, const std::string& folder, const std::string& at, int hops) {
        fs::path served = folder;
        if (const fs::path root = fs::path(m.root).relative_path(); !root.empty())
            served /= root;
        struct stat st {};
        const int looked = ::stat(served.c_str(), &st) == 0 ? 0 : errno;
        if (looked == ENOENT || looked == ENOTDIR || (looked == 0 && !S_ISDIR(st.st_mode)))
            return unknown("the folder it serves, " + served.string() +
                           ", is not on this machine: the server may see another tree");
        if (!resolvedPath(served.string()))
            return unknown(served.string() + " cannot be looked at");
        if (looked != 0)
            return unknown(served.string() + " cannot be looked at: " + std::strerror(looked));
        passedTo(m, folder, at, hops);
    }

    void loopFile(uint64_t loop, const Backing& backing, int hops) {
        std::optional<FileId> id = backing.deleted ? std::nullopt : regularFile(backing.name);
        if (!id)
            id = system_.loopFileOf ? system_.loopFileOf(loop) : loopStatusFile(loop, system_.sysRoot);
        const std::string name = kernelName(loop, system_.sysRoot);
        file(id, backing.name, hops,
             "the file under loop device " + (name.empty() ? devText(loop) : "/dev/" + name) + " (" +
                 backing.name + ") cannot be named");
    }

    // A file read or written whole as a disk; none when which file it is cannot be told, and
    // then whyNot says so.
    void file(const std::optional<FileId>& id, const std::string& name, int hops, const std::string& whyNot) {
        if (!id)
            unknown(whyNot);
        const Step step(*this, id ? "f" + std::to_string(id->device) + ":" + std::to_string(id->inode) : "n" + name);
        if (!step.entered)
            return;
        if (id)
            reach.files.insert(*id);
        if (!source_)
            return;
        // Its blocks lie where its folder is, also after it was removed.
        path(name, hops);
    }

    const System& system_;
    const MountTable& table_;
    const Reach* const source_;
    std::vector<const MountEntry*> mounts_;
    std::set<std::string> chain_;
    std::set<std::string> done_;
};

// What a scan of source reads: a block device and what stands under it, or an image file itself.
// A relative name is the working folder's, as the scan opens it.
Reach sourceReach(std::string source, const System& system, const MountTable& table) {
    Expansion e(system, table, nullptr);
    if (!source.empty()) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(source, ec);
        if (ec) {
            e.unknown("the source " + source + " cannot be looked at");
            return e.reach;
        }
        source = absolute.string();
    }
    int error = 0;
    if (const std::optional<uint64_t> dev = blockDeviceOf(source, system))
        e.device(*dev, 0);
    else if (const std::optional<FileId> id = regularFile(source, &error))
        e.reach.files.insert(*id);
    else if (error != 0 && error != ENOENT && error != ENOTDIR)
        e.unknown("the source " + source + " cannot be looked at: " + std::strerror(error));
    return e.reach;
}

std::optional<fs::path> existingAboveResolved(const std::string& path) {
    const std::optional<std::string> resolved = resolvedPath(path);
    if (!resolved)
        return std::nullopt;
    return existingAbove(*resolved);
}

} // namespace

std::optional<std::string> superOption(const MountEntry& m, const std::string& key) {
    std::istringstream options(m.superOptions);
    std::string option;
    while (std::getline(options, option, ','))
        if (option.size() > key.size() && option.compare(0, key.size(), key) == 0 &&
            option[key.size()] == '=')
            return unescape(option.substr(key.size() + 1));
    return std::nullopt;
}

bool sameDisk(uint64_t a, uint64_t b, const std::string& sysRoot) {
    if (a == b)
        return true;
    const std::set<uint64_t> da = disksUnder(a, sysRoot);
    for (const uint64_t d : disksUnder(b, sysRoot))
        if (da.count(d))
            return true;
    return false;
}

std::optional<MountEntry> mountHolding(const std::string& path, const System& system) {
    const std::optional<MountTable> table = readMountTable(system.mountInfo);
    if (!table)
        return std::nullopt;
    return mountIn(*table, path, system);
}

std::optional<std::string> resolvedPath(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path.empty() ? fs::path(".") : fs::path(path), ec);
    if (ec)
        return std::nullopt;
    // Each round follows at least one more component into what exists: bounded by its length.
    for (int round = 0; round < 256; ++round) {
        fs::path next = fs::weakly_canonical(p, ec);
        if (ec || next.empty())
            return std::nullopt;
        if (next == p)
            return p.string();
        p = std::move(next);
    }
    return std::nullopt;
}

Place placeOf(const std::string& path, const std::string& source, const System& system) {
    const std::optional<MountTable> table = readMountTable(system.mountInfo);
    const Reach from = sourceReach(source, system, table ? *table : MountTable{});
    if (from.disks.empty() && from.files.empty() && !from.isUnknown())
        return Place::Elsewhere; // nothing there to protect
    if (!table) {
        Place p(Place::Unknown);
        p.cause = "the mount table " + system.mountInfo + " cannot be read";
        return p;
    }
    Expansion to(system, *table, &from);
    to.path(path, 0);
    if (to.reach.meets(from))
        return Place::OnSource;
    if (from.isUnknown())
        return from.unknown;
    return to.reach.unknown;
}

std::string describe(const Place& place) {
    if (place.kind != Place::Unknown)
        return {};
    if (place.mountPoint.empty())
        return place.cause;
    return "the mount " + place.mountPoint + " (" + place.type + "): " + place.cause;
}

std::string advice(const Place& place, const std::string& disk) {
    const std::string another = "choose a folder on another " + disk;
    if (place.kind == Place::Unknown && place.remedy == Place::RemountByFullPath && !place.mountPoint.empty())
        return "mount " + place.mountPoint + " again naming its storage by full path, or " + another;
    return another;
}

Place unresolvable(const std::string& path) {
    Place p(Place::Unknown);
    p.cause = "the path " + path + " cannot be resolved";
    return p;
}

std::optional<std::string> fileSystemOf(const std::string& path, const System& system) {
    const std::optional<fs::path> existing = existingAboveResolved(path);
    if (!existing)
        return std::nullopt;
    if (std::optional<MountEntry> m = mountHolding(existing->string(), system))
        return m->type;
    return std::nullopt;
}

} // namespace samedisk
