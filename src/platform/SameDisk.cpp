#include "platform/SameDisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace samedisk {

namespace {

namespace fs = std::filesystem;

// A loop device over an image on a loop device over an image...: followed this far, no further.
constexpr int kLoopDepth = 4;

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

// The mount table writes space, tab, newline and backslash as a backslash and three octal digits.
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

std::optional<std::vector<MountEntry>> readMountTable(const std::string& mountInfo) {
    std::ifstream in(mountInfo);
    if (!in)
        return std::nullopt;
    std::vector<MountEntry> table;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, mountPoint, word;
        MountEntry m;
        if (!(fields >> id >> parent >> dev >> root >> mountPoint) || !parseNumber(id, m.id))
            continue;
        // Options and optional fields up to the " - " separator; then type, source, options.
        while (fields >> word && word != "-") {
        }
        if (!(fields >> m.type))
            continue;
        fields >> m.source;
        m.device = parseDev(dev).value_or(0);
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

bool under(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/")
        return true;
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// The nearest path at or above the given one that exists, made absolute first; none when a
// path cannot be looked at for any reason but its absence.
std::optional<fs::path> existingAbove(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path.empty() ? fs::path(".") : fs::path(path), ec);
    if (ec)
        return std::nullopt;
    for (;;) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0)
            return p;
        if ((errno != ENOENT && errno != ENOTDIR) || !p.has_relative_path())
            return std::nullopt;
        p = p.has_filename() ? p.parent_path() : p.parent_path().parent_path();
    }
}

// The block device under a mount: its source when that is a device node, else the table's
// device number when that is a block device (a root mounted from "/dev/root"); none for file
// systems without one (tmpfs, overlay, a network mount).
std::optional<uint64_t> deviceOfMount(const MountEntry& m, const System& system) {
    if (std::optional<uint64_t> dev = blockDeviceOf(m.source, system))
        return dev;
    std::error_code ec;
    if (m.device != 0 && fs::exists(fs::path(system.sysRoot) / "dev/block" / devText(m.device), ec))
        return m.device;
    return std::nullopt;
}

// The block device that holds an existing path. known is false when that cannot be told.
struct Holder {
    bool known = false;
    std::optional<uint64_t> device;
};

Holder holderOf(const fs::path& existing, const System& system) {
    const std::optional<MountEntry> m = mountHolding(existing.string(), system);
    if (!m)
        return {};
    return {true, deviceOfMount(*m, system)};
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

std::optional<std::string> loopBackingFile(uint64_t disk, const std::string& sysRoot) {
    std::ifstream in(fs::path(sysRoot) / "dev/block" / devText(disk) / "loop/backing_file");
    std::string file;
    if (!std::getline(in, file) || file.empty())
        return std::nullopt;
    // A backing file removed since: its blocks still lie where its folder is.
    const std::string deleted = " (deleted)";
    if (file.size() > deleted.size() &&
        file.compare(file.size() - deleted.size(), deleted.size(), deleted) == 0)
        file.resize(file.size() - deleted.size());
    return file;
}

// The disks a destination device writes to: its own, and for a loop device those of the disk
// that holds its backing file.
struct Disks {
    std::set<uint64_t> disks;
    bool unknown = false;
};

void addDestinationDisks(uint64_t dev, const System& system, int depth, Disks& out) {
    for (const uint64_t disk : disksUnder(dev, system.sysRoot)) {
        out.disks.insert(disk);
        if (depth >= kLoopDepth)
            continue;
        const std::optional<std::string> backing = loopBackingFile(disk, system.sysRoot);
        if (!backing)
            continue;
        if (const std::optional<uint64_t> node = blockDeviceOf(*backing, system)) {
            addDestinationDisks(*node, system, depth + 1, out);
            continue;
        }
        const std::optional<fs::path> existing = existingAbove(*backing);
        const Holder h = existing ? holderOf(*existing, system) : Holder{};
        if (!h.known)
            out.unknown = true;
        else if (h.device)
            addDestinationDisks(*h.device, system, depth + 1, out);
    }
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

std::optional<MountEntry> mountHolding(const std::string& path, const System& system) {
    std::optional<std::vector<MountEntry>> table = readMountTable(system.mountInfo);
    if (!table)
        return std::nullopt;
    const std::optional<uint64_t> id = system.mountIdOf ? system.mountIdOf(path) : statxMountId(path);
    if (id)
        for (const MountEntry& m : *table)
            if (m.id == *id)
                return m;
    // Without the kernel's answer: the deepest mount point above the path; of one mounted over,
    // the later line.
    std::error_code ec;
    const std::string canonical = fs::canonical(path, ec).string();
    if (ec)
        return std::nullopt;
    const MountEntry* best = nullptr;
    for (const MountEntry& m : *table)
        if (under(canonical, m.mountPoint) && (!best || m.mountPoint.size() >= best->mountPoint.size()))
            best = &m;
    if (!best)
        return std::nullopt;
    return *best;
}

Place placeOf(const std::string& path, const std::string& sourceDevice, const System& system) {
    const std::optional<uint64_t> source = blockDeviceOf(sourceDevice, system);
    if (!source)
        return Place::Elsewhere;
    const std::optional<fs::path> existing = existingAbove(path);
    if (!existing)
        return Place::Unknown;
    const Holder holder = holderOf(*existing, system);
    if (!holder.known)
        return Place::Unknown;
    if (!holder.device)
        return Place::Elsewhere;
    Disks destination;
    addDestinationDisks(*holder.device, system, 0, destination);
    for (const uint64_t disk : disksUnder(*source, system.sysRoot))
        if (destination.disks.count(disk))
            return Place::OnSource;
    return destination.unknown ? Place::Unknown : Place::Elsewhere;
}

std::optional<std::string> fileSystemOf(const std::string& path, const System& system) {
    const std::optional<fs::path> existing = existingAbove(path);
    if (!existing)
        return std::nullopt;
    if (std::optional<MountEntry> m = mountHolding(existing->string(), system))
        return m->type;
    return std::nullopt;
}

} // namespace samedisk
