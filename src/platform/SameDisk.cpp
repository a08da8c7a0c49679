#include "platform/SameDisk.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace samedisk {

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

// The mount table's line for a device number: its type and source.
struct Mount {
    std::string type;
    std::string source;
};

std::optional<Mount> mountOf(uint64_t dev, const std::string& mountInfo) {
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
        Mount m;
        if (fields >> m.type) {
            fields >> m.source;
            return m;
        }
    }
    return std::nullopt;
}

} // namespace

bool sameDisk(uint64_t a, uint64_t b, const std::string& sysRoot) {
    if (a == b)
        return true;
    const std::set<uint64_t> da = disksUnder(a, sysRoot);
    for (const uint64_t d : disksUnder(b, sysRoot))
        if (da.count(d))
            return true;
    return false;
}

std::optional<uint64_t> deviceHolding(const std::string& path, const std::string& mountInfo,
                                      const std::string& sysRoot) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    std::error_code ec;
    if (fs::exists(fs::path(sysRoot) / "dev/block" / devText(st.st_dev), ec))
        return st.st_dev;
    // A number of the file system's own: the device the mount names, when it is one.
    const std::optional<Mount> m = mountOf(st.st_dev, mountInfo);
    struct stat source {};
    if (m && !m->source.empty() && m->source[0] == '/' && ::stat(m->source.c_str(), &source) == 0 &&
        S_ISBLK(source.st_mode))
        return source.st_rdev;
    return std::nullopt;
}

bool onDiskOf(const std::string& path, const std::string& sourceDevice, const std::string& mountInfo,
              const std::string& sysRoot) {
    struct stat src {};
    if (sourceDevice.empty() || ::stat(sourceDevice.c_str(), &src) != 0 || !S_ISBLK(src.st_mode))
        return false;
    fs::path existing = path;
    std::error_code ec;
    while (!existing.empty() && !fs::exists(existing, ec) && existing.has_parent_path() &&
           existing.parent_path() != existing)
        existing = existing.parent_path();
    const std::optional<uint64_t> holder = deviceHolding(existing.string(), mountInfo, sysRoot);
    return holder && sameDisk(*holder, src.st_rdev, sysRoot);
}

std::optional<std::string> mountType(uint64_t device, const std::string& mountInfo) {
    if (std::optional<Mount> m = mountOf(device, mountInfo))
        return m->type;
    return std::nullopt;
}

} // namespace samedisk
