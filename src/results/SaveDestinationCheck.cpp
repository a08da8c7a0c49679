#include "results/SaveDestinationCheck.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string devText(uint64_t dev) {
    return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

std::optional<uint64_t> parseDev(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    try {
        return makedev(std::stoul(text.substr(0, colon)), std::stoul(text.substr(colon + 1)));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<uint64_t> readDev(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text))
        return std::nullopt;
    return parseDev(text);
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

std::optional<std::string> mountType(uint64_t dev, const std::string& mountInfo) {
    std::ifstream in(mountInfo);
    std::string line;
    const std::string want = devText(dev);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devField, word;
        if (!(fields >> id >> parent >> devField) || devField != want)
            continue;
        // The fields after the " - " separator: type, source, options.
        while (fields >> word && word != "-") {
        }
        if (fields >> word)
            return word;
    }
    return std::nullopt;
}

} // namespace

bool SaveDestinationCheck::sameDisk(uint64_t a, uint64_t b, const std::string& sysRoot) {
    if (a == b)
        return true;
    const std::set<uint64_t> da = disksUnder(a, sysRoot);
    for (const uint64_t d : disksUnder(b, sysRoot))
        if (da.count(d))
            return true;
    return false;
}

SaveDestinationCheck::Facts SaveDestinationCheck::inspect(const std::string& folder, const std::string& sourceDevice,
                                                          const std::string& mountInfo, const std::string& sysRoot) {
    Facts f;
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) == 0) {
        f.freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        f.writable = (vfs.f_flag & ST_RDONLY) == 0 && ::access(folder.c_str(), W_OK | X_OK) == 0;
    }
    struct stat dest {};
    if (::stat(folder.c_str(), &dest) != 0)
        return f;
    f.fileSystem = mountType(dest.st_dev, mountInfo);
    struct stat src {};
    // Only a device can be overwritten through its file systems; an image file keeps its
    // blocks whatever is written beside it.
    if (!sourceDevice.empty() && ::stat(sourceDevice.c_str(), &src) == 0 && S_ISBLK(src.st_mode))
        f.onSourceDevice = sameDisk(dest.st_dev, src.st_rdev, sysRoot);
    return f;
}

SaveDestinationCheck::Verdict SaveDestinationCheck::verdict(const Facts& facts, uint64_t markedData) {
    if (facts.onSourceDevice)
        return Verdict::OnSource;
    if (facts.freeBytes < markedData)
        return Verdict::NoRoom;
    if (!facts.writable)
        return Verdict::NotWritable;
    return Verdict::Go;
}

std::optional<AlertRequest> SaveDestinationCheck::alertFor(Verdict verdict) {
    switch (verdict) {
    case Verdict::OnSource:
        return AlertRequest{"! Can not save",
                            "The folder chosen to save data to lies on the drive or volume being recovered. Saving "
                            "there would overwrite the data that is being recovered. Please choose a folder on "
                            "another drive.",
                            "OK", std::nullopt, std::nullopt, {}};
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

SavedName::Rules SaveDestinationCheck::rulesFor(const std::optional<std::string>& fileSystem) {
    SavedName::Rules r;
    if (!fileSystem)
        return r;
    r.canSaveSlashes = isNative(*fileSystem);
    r.fatNames = hasFatNames(*fileSystem);
    return r;
}
