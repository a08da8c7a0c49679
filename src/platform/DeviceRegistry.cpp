/*
 * Builds the lists of disks, partitions and mounts by parsing text that the kernel and udev
 * publish. blockDevices() passes over the whole disks first, taking the bus from the resolved
 * sysfs path and the identity from udev before sysfs, then over the partitions, and joins the two
 * by disk name. mountedFileSystems() parses the mount table independently. A file that cannot be
 * opened reads as empty text, so a missing attribute becomes an empty string or 0. Nothing is
 * cached between calls.
 */
#include "platform/DeviceRegistry.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <system_error>
#include <tuple>

#include "platform/HexDigit.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

// Kernel tables are small; anything longer is not one of them.
constexpr size_t kMaxAttribute = 4096;
constexpr size_t kMaxTable = 4 << 20;

// Reads up to limit bytes without asking for the size first, since sysfs and procfs files do not
// report their true length. Longer text is cut at limit.
std::string readText(const fs::path& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string s(limit, '\0');
    in.read(s.data(), static_cast<std::streamsize>(limit));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

// One sysfs attribute without its line end.
std::string attribute(const fs::path& path) {
    std::string s = readText(path, kMaxAttribute);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\0'))
        s.pop_back();
    return s;
}

// from_chars does not skip blanks, so they are dropped here. Text after the digits is ignored. No
// digits, or a value past 64 bits, gives 0, so callers cannot tell a missing attribute from a
// zero.
uint64_t number(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() ? v : 0;
}

uint64_t numberAttribute(const fs::path& path) {
    return number(attribute(path));
}

// Splits "8:17" into 8 and 17. On failure the outputs may already be partly written.
bool parseDevNumber(std::string_view s, uint32_t& major, uint32_t& minor) {
    size_t colon = s.find(':');
    if (colon == std::string_view::npos)
        return false;
    auto a = std::from_chars(s.data(), s.data() + colon, major);
    auto b = std::from_chars(s.data() + colon + 1, s.data() + s.size(), minor);
    return a.ec == std::errc() && b.ec == std::errc();
}

// Sectors in sysfs always count 512 bytes; past 2^64 bytes a value is nonsense.
uint64_t sectorsToBytes(uint64_t sectors) {
    return sectors > UINT64_MAX / 512 ? 0 : sectors * 512;
}

// The entries of /sys/block and /sys/class/block are links into /sys/devices, and the real path is
// what shows the bus and the parent disk. A path that cannot be resolved is kept as it is.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p : c;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// True for "usb1" but false for "usb" and "usbmisc", so a folder that merely starts with the
// prefix is not taken for a bus.
bool nameWithNumber(std::string_view comp, std::string_view prefix) {
    if (!startsWith(comp, prefix) || comp.size() == prefix.size())
        return false;
    return std::all_of(comp.begin() + static_cast<std::ptrdiff_t>(prefix.size()), comp.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The bus from where the disk sits in the device tree; the nearest bus to the host wins
// (a card reader on USB is a USB disk).
std::string transportFromPath(const fs::path& devicePath) {
    std::vector<std::string> comps;
    for (const auto& c : devicePath)
        comps.push_back(c.string());
    // The order of the tests matters, because one path can match several. A USB stick has both
    // usb1 and host6 above it and an ATA disk both ata1 and host0, so "host" must come after
    // those. A virtio SCSI disk has a host folder too and counts as scsi, not virtio.
    auto any = [&](auto pred) { return std::any_of(comps.begin(), comps.end(), pred); };
    if (any([](const std::string& c) { return nameWithNumber(c, "usb"); }))
        return "usb";
    if (any([](const std::string& c) { return c == "nvme" || startsWith(c, "nvme-subsys"); }))
        return "nvme";
    if (any([](const std::string& c) { return c == "mmc_host"; }))
        return "mmc";
    if (any([](const std::string& c) { return nameWithNumber(c, "ata"); }))
        return "ata";
    if (any([](const std::string& c) { return nameWithNumber(c, "host"); }))
        return "scsi";
    if (any([](const std::string& c) { return nameWithNumber(c, "virtio"); }))
        return "virtio";
    return {};
}

// The views given to fn point into text and must not outlive it. A last line without a newline is
// still passed on, and a final newline adds no empty line.
template <typename Fn>
void forEachLine(std::string_view text, Fn&& fn) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        fn(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

using UdevProperties = std::map<std::string, std::string, std::less<>>;

// udev names a block device's file by its number, as in "b8:1". Only "E:KEY=value" lines are kept.
// The split is at the first '=', so a value may contain more of them, and the first of duplicate
// keys wins.
UdevProperties udevProperties(const fs::path& udevData, uint32_t major, uint32_t minor) {
    UdevProperties props;
    std::string text =
        readText(udevData / ("b" + std::to_string(major) + ":" + std::to_string(minor)), kMaxTable);
    forEachLine(text, [&](std::string_view line) {
        if (!startsWith(line, "E:"))
            return;
        line.remove_prefix(2);
        size_t eq = line.find('=');
        if (eq != std::string_view::npos)
            props.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    });
    return props;
}

// The encoded form comes first because it keeps the blanks that udev turns into underscores in the
// plain one.
std::string udevText(const UdevProperties& props, const std::string& key) {
    if (auto it = props.find(key + "_ENC"); it != props.end() && !it->second.empty())
        return DeviceRegistry::decodeUdevValue(it->second);
    if (auto it = props.find(key); it != props.end())
        return it->second;
    return {};
}

std::string firstOf(std::initializer_list<std::string> texts) {
    for (const std::string& t : texts)
        if (!t.empty())
            return t;
    return {};
}

// Needs the device number and transport filled in already: the number picks udev's file, and the
// transport decides which sysfs attributes are used. The vendor attribute, for one, can be a
// numeric ID on other buses.
void readIdentity(BlockDevice& d, const fs::path& dir, const fs::path& udevData) {
    const UdevProperties u = udevProperties(udevData, d.major, d.minor);
    const fs::path dev = dir / "device";
    const bool scsiLike = d.transport == "usb" || d.transport == "ata" || d.transport == "scsi";
    d.vendor = firstOf({udevText(u, "ID_VENDOR"), scsiLike ? attribute(dev / "vendor") : std::string(),
                        d.transport == "mmc" ? attribute(dev / "manfid") : std::string()});
    d.model = firstOf({udevText(u, "ID_MODEL"), attribute(dev / "model"),
                       d.transport == "mmc" ? attribute(dev / "name") : std::string()});
    d.revision = firstOf({udevText(u, "ID_REVISION"), attribute(dev / "rev"), attribute(dev / "firmware_rev"),
                          attribute(dev / "fwrev")});
    d.serial =
        firstOf({udevText(u, "ID_SERIAL_SHORT"), attribute(dir / "serial"), attribute(dev / "serial")});
    // The path showed no known bus, so udev's answer is used, but only for these three names.
    if (d.transport.empty()) {
        std::string bus = udevText(u, "ID_BUS");
        if (bus == "usb" || bus == "ata" || bus == "scsi")
            d.transport = bus;
    }
}

struct Candidate {
    BlockDevice device;
    fs::path dir;
};

} // namespace

std::string DeviceRegistry::udevProperty(const fs::path& udevData, uint32_t major, uint32_t minor,
                                         const std::string& key) {
    return udevText(udevProperties(udevData, major, minor), key);
}

std::vector<BlockDevice> DeviceRegistry::blockDevices() const {
    // The root is resolved too; a link inside it would otherwise spoil the relative paths taken
    // below.
    const fs::path sysRoot = resolved(roots_.sys);
    std::vector<Candidate> disks;
    std::error_code ec;
    fs::directory_iterator blocks(roots_.sys / "block", ec);
    if (ec)
        logging::logf("cannot list the block devices in %s: %s", (roots_.sys / "block").c_str(),
                      ec.message().c_str());
    // ec stops the loop when the folder cannot be opened or a step fails; disks found before that
    // are kept.
    for (fs::directory_iterator it = blocks, end; !ec && it != end; it.increment(ec)) {
        Candidate c;
        BlockDevice& d = c.device;
        d.name = it->path().filename().string();
        c.dir = resolved(it->path());
        if (!parseDevNumber(attribute(c.dir / "dev"), d.major, d.minor))
            continue;
        d.sizeInBytes = sectorsToBytes(numberAttribute(c.dir / "size"));
        const uint64_t lbs = numberAttribute(c.dir / "queue" / "logical_block_size");
        d.logicalBlockSize = lbs >= 512 && lbs <= (1u << 20) ? static_cast<uint32_t>(lbs) : 512;
        d.readOnly = numberAttribute(c.dir / "ro") != 0;
        d.removable = numberAttribute(c.dir / "removable") != 0;

        const fs::path rel = c.dir.lexically_relative(sysRoot);
        const bool isVirtual = startsWith(rel.generic_string(), "devices/virtual/");
        // An attached loop device has a loop folder. Major number 7 is Linux's loop driver and
        // also catches devices with nothing attached, which the empty backing file then drops.
        const bool isLoop = fs::is_directory(c.dir / "loop") || (isVirtual && d.major == 7);
        if (isLoop) {
            d.transport = "loop";
            d.backingFile = attribute(c.dir / "loop" / "backing_file");
            if (d.backingFile.empty())
                continue; // nothing attached
        } else if (isVirtual && (startsWith(d.name, "ram") || startsWith(d.name, "zram"))) {
            continue; // memory, not a disk
        } else {
            d.transport = transportFromPath(rel);
        }
        if (d.sizeInBytes == 0 || numberAttribute(c.dir / "hidden") != 0)
            continue; // no medium in the drive, or a path of a multipath disk
        readIdentity(d, c.dir, roots_.udevData);
        d.devicePath = "/dev/" + d.name;
        d.nodePath = roots_.dev / d.name;
        disks.push_back(std::move(c));
    }
    // Directory order is arbitrary. As numbers, 8:0 and 8:16 come before 259:0.
    std::sort(disks.begin(), disks.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.device.major, a.device.minor) < std::tie(b.device.major, b.device.minor);
    });

    // Partitions, each under the disk whose folder holds it.
    std::map<std::string, std::vector<BlockDevice>> partitions;
    // The constructor sets ec anew, so an earlier failure does not carry over. Whole disks are
    // listed here too; the partition attribute tells them apart.
    for (fs::directory_iterator it(roots_.sys / "class" / "block", ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path dir = resolved(it->path());
        if (!fs::exists(dir / "partition"))
            continue;
        BlockDevice p;
        p.name = it->path().filename().string();
        // A folder ending in sda/sda1 gives sda, the key that joins the partition to its disk. No
        // name is cut up, which would need different rules for sda1 and nvme0n1p2.
        p.parent = dir.parent_path().filename().string();
        p.isPartition = true;
        if (!parseDevNumber(attribute(dir / "dev"), p.major, p.minor))
            continue;
        p.partitionNumber = static_cast<uint32_t>(numberAttribute(dir / "partition"));
        // Counted in 512-byte units even when the disk's blocks are 4096 bytes: 2048 means byte
        // 1,048,576.
        p.startByte = sectorsToBytes(numberAttribute(dir / "start"));
        p.sizeInBytes = sectorsToBytes(numberAttribute(dir / "size"));
        p.readOnly = numberAttribute(dir / "ro") != 0;
        p.devicePath = "/dev/" + p.name;
        p.nodePath = roots_.dev / p.name;
        partitions[p.parent].push_back(std::move(p));
    }

    std::vector<BlockDevice> out;
    for (Candidate& c : disks) {
        const BlockDevice& disk = c.device;
        out.push_back(disk);
        // Partitions of a disk that was skipped above are never looked up, so they are left out
        // with it.
        auto it = partitions.find(disk.name);
        if (it == partitions.end())
            continue;
        std::sort(it->second.begin(), it->second.end(), [](const BlockDevice& a, const BlockDevice& b) {
            return a.partitionNumber < b.partitionNumber;
        });
        // These properties are taken from the whole disk; a partition is read-only when either it
        // or its disk is.
        for (BlockDevice& p : it->second) {
            p.logicalBlockSize = disk.logicalBlockSize;
            p.removable = disk.removable;
            p.transport = disk.transport;
            p.readOnly = p.readOnly || disk.readOnly;
            out.push_back(std::move(p));
        }
    }
    return out;
}

std::vector<MountedFileSystem> DeviceRegistry::mountedFileSystems() const {
    std::vector<MountedFileSystem> out;
    const std::string text = readText(roots_.mountInfo, kMaxTable);
    forEachLine(text, [&](std::string_view line) {
        std::vector<std::string_view> fields;
        for (size_t i = 0; i <= line.size();) {
            size_t sp = line.find(' ', i);
            if (sp == std::string_view::npos)
                sp = line.size();
            if (sp > i)
                fields.push_back(line.substr(i, sp - i));
            i = sp + 1;
        }
        // id parent major:minor root mount-point options [optional...] - type source options
        auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        // The optional fields vary in number, so type and source are found from the dash. In "29 1
        // 8:2 / /home rw shared:5 - ext4 /dev/sda2 rw" the dash is field 7, counted from 0, with
        // ext4 and /dev/sda2 after it. Lines with too few fields on either side are skipped.
        if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3)
            return;
        MountedFileSystem m;
        if (!parseDevNumber(fields[2], m.major, m.minor))
            return;
        // Decoded only after the split, since a decoded blank would have passed for a separator.
        m.root = decodeMountField(fields[3]);
        m.mountPoint = decodeMountField(fields[4]);
        m.fsType = decodeMountField(dash[1]);
        m.source = decodeMountField(dash[2]);
        out.push_back(std::move(m));
    });
    return out;
}

// Only success counts; the figures are discarded. The call can block while a network file system
// does not answer.
bool DeviceRegistry::inspectMountPoint(const std::string& mountPoint) {
    struct statvfs st {};
    return ::statvfs(mountPoint.c_str(), &st) == 0;
}

std::string DeviceRegistry::owningGroup(const BlockDevice& device) const {
    struct stat st {};
    if (::stat(device.nodePath.c_str(), &st) != 0)
        return {};
    std::vector<char> buf(16384);
    struct group gr {};
    struct group* found = nullptr;
    // For an unknown group the call can return 0 and leave found null, so both are tested. The
    // name lies in buf, and the returned string copies it before buf goes.
    if (::getgrgid_r(st.st_gid, &gr, buf.data(), buf.size(), &found) != 0 || !found)
        return {};
    return found->gr_name;
}

// \040 gives 0 << 6 | 4 << 3 | 0 = 32, a blank. An incomplete escape stays as written. The output
// is not scanned again, so \134040 yields the text \040 and not a blank.
std::string DeviceRegistry::decodeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        auto octal = [](char c) { return c >= '0' && c <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out.push_back(static_cast<char>((field[i + 1] - '0') << 6 | (field[i + 2] - '0') << 3 |
                                            (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

// \x20 gives 2 << 4 | 0 = 32, a blank. A backslash without x and two hex digits after it is kept
// as text.
std::string DeviceRegistry::decodeUdevValue(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 3 < value.size() && value[i + 1] == 'x' && hexDigit(value[i + 2]) >= 0 &&
            hexDigit(value[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(value[i + 2]) << 4 | hexDigit(value[i + 3])));
            i += 3;
            continue;
        }
        out.push_back(value[i]);
    }
    return out;
}
