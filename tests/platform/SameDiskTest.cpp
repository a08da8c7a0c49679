#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/SameDisk.h"
#include "platform/ServedMount.h"
#include "support/TestApp.h"

namespace samedisk {
void PrintTo(const Place& p, std::ostream* os) {
    static const char* const kinds[] = {"Elsewhere", "OnSource", "Unknown"};
    *os << kinds[p.kind];
    if (p.kind == Place::Unknown)
        *os << " (" << describe(p) << ")";
}
} // namespace samedisk

namespace {

namespace fs = std::filesystem;
using samedisk::Place;

// A sysfs of sda (8:0) with sda1 (8:1) and sda2 (8:2), sdb (8:16), sdc (8:32), sdd (8:48),
// dm-0 (254:0) over sda2; loop devices (7:n) and btrfs file systems are added as a test needs.
class FakeSys {
public:
    FakeSys() {
        node("devices/sda", "sda", makedev(8, 0), false);
        node("devices/sda/sda1", "sda1", makedev(8, 1), true);
        node("devices/sda/sda2", "sda2", makedev(8, 2), true);
        node("devices/sdb", "sdb", makedev(8, 16), false);
        node("devices/sdc", "sdc", makedev(8, 32), false);
        node("devices/sdd", "sdd", makedev(8, 48), false);
        node("devices/dm-0", "dm-0", makedev(254, 0), false);
        fs::create_directories(sys_ / "devices/dm-0/slaves");
        fs::create_directory_symlink(sys_ / "devices/sda/sda2", sys_ / "devices/dm-0/slaves/sda2");
    }
    std::string root() const { return sys_.path().string(); }

    // loopN reading backing, a file's name or a device node, as sysfs shows it.
    void loop(unsigned n, const std::string& backing) {
        const std::string name = "loop" + std::to_string(n);
        node("devices/virtual/" + name, name, makedev(7, n), false);
        fs::create_directories(sys_ / "devices/virtual" / name / "loop");
        std::ofstream(sys_ / "devices/virtual" / name / "loop/backing_file") << backing << "\n";
    }
    // What the loop driver itself says loopN reads.
    void loopFile(unsigned n, samedisk::FileId file) { loopFiles_[makedev(7, n)] = file; }
    // A device built on another (a crypt or RAID device over a partition), as sysfs links it.
    void holder(const std::string& lower, const std::string& upper) {
        fs::create_directories(at_.at(lower) / "holders");
        fs::create_directory_symlink(at_.at(upper), at_.at(lower) / "holders" / upper);
    }
    // What udev's database records of a device's content ("zfs_member").
    void contentType(const std::string& name, const std::string& type) {
        fs::create_directories(sys_ / "udev");
        std::ofstream(sys_ / "udev" / ("b" + devOf_.at(name)))
            << "S:disk/by-id/x\nE:ID_FS_TYPE=" << type << "\n";
    }
    // One of this machine's files the check reads as a file ("hosts", "passwd", "exports").
    void etc(const std::string& name, const std::string& text) { std::ofstream(sys_ / name) << text; }
    // A btrfs file system over the named devices.
    void btrfs(const std::string& fsid, const std::vector<std::string>& members) {
        fs::create_directories(sys_ / "fs/btrfs" / fsid / "devices");
        for (const std::string& m : members)
            fs::create_directory_symlink(at_.at(m), sys_ / "fs/btrfs" / fsid / "devices" / m);
    }

    // The machine's answers: the mount table at mountInfo, device nodes by name, and the mount
    // ID the kernel gives every path (none: the kernel gives none).
    samedisk::System system(const fs::path& mountInfo, std::optional<uint64_t> mountId = std::nullopt) const {
        samedisk::System s;
        s.mountInfo = mountInfo.string();
        s.sysRoot = root();
        s.udevData = (sys_ / "udev").string();
        s.mountIdOf = [mountId](const std::string&) { return mountId; };
        s.blockDeviceOf = [nodes = nodes_](const std::string& path) -> std::optional<uint64_t> {
            const auto it = nodes.find(path);
            return it == nodes.end() ? std::nullopt : std::optional(it->second);
        };
        s.loopFileOf = [files = loopFiles_](uint64_t loop) -> std::optional<samedisk::FileId> {
            const auto it = files.find(loop);
            return it == files.end() ? std::nullopt : std::optional(it->second);
        };
        // This machine: its name, two interface addresses, and its files as etc() writes them.
        s.nodeName = [] { return std::string("vemlo-box.example.org"); };
        s.interfaceAddresses = [] { return std::vector<std::string>{"192.0.2.7", "fe80::7"}; };
        s.hostsFile = (sys_ / "hosts").string();
        s.passwdFile = (sys_ / "passwd").string();
        s.exportTables = {(sys_ / "exports").string()};
        return s;
    }

private:
    void node(const std::string& at, const std::string& name, uint64_t dev, bool partition) {
        const std::string text = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
        fs::create_directories(sys_ / at);
        std::ofstream(sys_ / at / "dev") << text << "\n";
        if (partition)
            std::ofstream(sys_ / at / "partition") << "1\n";
        fs::create_directories(sys_ / "dev/block");
        fs::create_directory_symlink(sys_ / at, sys_ / "dev/block" / text);
        nodes_["/dev/" + name] = dev;
        at_[name] = sys_ / at;
        devOf_[name] = text;
    }
    TempDir sys_;
    std::map<std::string, uint64_t> nodes_;
    std::map<std::string, fs::path> at_;
    std::map<std::string, std::string> devOf_;
    std::map<uint64_t, samedisk::FileId> loopFiles_;
};

samedisk::FileId fileId(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return {st.st_dev, st.st_ino};
}

// A mount table: "/" on sdb, then the given lines.
fs::path mountTable(const TempDir& dir, const std::vector<std::string>& lines) {
    const fs::path file = dir / "mountinfo";
    std::ofstream out(file);
    out << "1 0 8:16 / / rw,relatime shared:1 - ext4 /dev/sdb rw\n";
    for (const std::string& line : lines)
        out << line << "\n";
    return file;
}

TEST(SameDisk, APartitionAndAMappedDeviceShareTheirDisk) {
    const FakeSys sys;
    const std::string root = sys.root();
    EXPECT_TRUE(samedisk::sameDisk(makedev(8, 1), makedev(8, 0), root));
    EXPECT_TRUE(samedisk::sameDisk(makedev(8, 1), makedev(8, 2), root)) << "two partitions of one disk";
    EXPECT_TRUE(samedisk::sameDisk(makedev(254, 0), makedev(8, 0), root)) << "a mapped device over the disk";
    EXPECT_FALSE(samedisk::sameDisk(makedev(8, 16), makedev(8, 1), root));
    EXPECT_FALSE(samedisk::sameDisk(makedev(254, 0), makedev(8, 16), root));
}

// A name that is not there, or none, has nothing on it to protect. Beside an image file is
// elsewhere: writing there cannot change the image's bytes.
TEST(SameDisk, NothingLiesOnANameThatIsNotThereAndBesideAnImageIsElsewhere) {
    TempDir dir;
    std::ofstream(dir / "image.img") << "bytes";
    for (const std::string& source : {(dir / "image.img").string(), (dir / "gone").string(), std::string()})
        EXPECT_EQ(samedisk::placeOf((dir / "not-made-yet" / "x").string(), source), Place::Elsewhere)
            << source;
}

// The mount is found by its ID, or without one by the deepest mount point above the path,
// never by the device number in the table: btrfs reports another in stat (0:41 for 0:40).
TEST(SameDisk, TheMountIsFoundByItselfNotByTheDeviceNumber) {
    TempDir dir;
    fs::create_directories(dir / "mnt" / "sub");
    const std::string mnt = fs::canonical(dir / "mnt").string();
    const FakeSys sys;
    const fs::path table =
        mountTable(dir, {"46 1 0:40 / " + mnt + " rw,relatime - btrfs /dev/sda1 rw,subvol=/",
                         "47 1 0:50 / " + mnt + "/sub rw - tmpfs tmpfs rw"});
    const std::string target = (dir / "mnt" / "out" / "new").string();
    for (const std::optional<uint64_t> id : {std::optional<uint64_t>(46), std::optional<uint64_t>()}) {
        SCOPED_TRACE(id ? "by mount ID" : "by mount point");
        const samedisk::System s = sys.system(table, id);
        EXPECT_EQ(samedisk::placeOf(target, "/dev/sda2", s), Place::OnSource) << "another partition of sda";
        EXPECT_EQ(samedisk::placeOf(target, "/dev/dm-0", s), Place::OnSource) << "a mapped device on sda";
        EXPECT_EQ(samedisk::placeOf(target, "/dev/sdb", s), Place::Elsewhere);
        EXPECT_EQ(samedisk::fileSystemOf(target, s), "btrfs");
    }
    // Below the tmpfs mounted inside, nothing lies on a disk.
    EXPECT_EQ(samedisk::placeOf((dir / "mnt" / "sub" / "x").string(), "/dev/sda1", sys.system(table)),
              Place::Elsewhere);
    // An ID the table does not hold falls back to the mount points.
    EXPECT_EQ(samedisk::placeOf(target, "/dev/sda1", sys.system(table, 999)), Place::OnSource);
}

// Without an ID: a mount point mounted over is the last line's; escaped names are undone and a
// mount point counts only whole components ("mnt with" is not above "mnt with space").
TEST(SameDisk, MountedOverAndEscapedMountPoints) {
    TempDir dir;
    fs::create_directories(dir / "mnt with space" / "in");
    const std::string base = fs::canonical(dir.path()).string();
    const FakeSys sys;
    const fs::path table =
        mountTable(dir, {"50 1 8:16 / " + base + "/mnt\\040with\\040space rw - ext4 /dev/sdb rw",
                         "51 50 8:1 / " + base + "/mnt\\040with\\040space rw - ext4 /dev/sda1 rw",
                         "52 1 8:2 / " + base + "/mnt\\040with rw - ext4 /dev/sda2 rw"});
    const std::string target = (dir / "mnt with space" / "in").string();
    EXPECT_EQ(samedisk::mountHolding(target, sys.system(table))->id, 51u);
    EXPECT_EQ(samedisk::placeOf(target, "/dev/sda1", sys.system(table)), Place::OnSource);
    EXPECT_EQ(samedisk::placeOf(target, "/dev/sdb", sys.system(table)), Place::Elsewhere);
    // The kernel's ID names the covered mount itself.
    EXPECT_EQ(samedisk::placeOf(target, "/dev/sdb", sys.system(table, 50)), Place::OnSource);
    EXPECT_EQ(samedisk::mountHolding(target, sys.system(table, 50))->mountPoint, base + "/mnt with space");
}

// A destination on a loop device lies on the disk that holds its backing file, and on that
// file; saving beside the image read through another loop is fine.
TEST(SameDisk, ALoopDestinationLiesWhereItsBackingFileLies) {
    TempDir dir;
    fs::create_directories(dir / "images");
    fs::create_directories(dir / "loopmnt");
    std::ofstream(dir / "images" / "disk.img") << "image";
    const std::string base = fs::canonical(dir.path()).string();
    const std::vector<std::string> lines{"60 1 0:41 / " + base + "/images rw - btrfs /dev/sda1 rw",
                                         "61 1 7:0 / " + base + "/loopmnt rw - vfat /dev/loop0 rw"};
    const fs::path table = mountTable(dir, lines);
    const std::string target = (dir / "loopmnt" / "out").string();
    // A removed backing file is known by the loop driver's own record.
    for (const std::string& backing : {base + "/images/disk.img", base + "/images/disk.img (deleted)"}) {
        SCOPED_TRACE(backing);
        FakeSys sys;
        sys.loop(0, backing);
        sys.loop(1, base + "/images/disk.img");
        sys.loopFile(0, fileId(dir / "images" / "disk.img"));
        EXPECT_EQ(samedisk::placeOf(target, "/dev/sda", sys.system(table)), Place::OnSource);
        EXPECT_EQ(samedisk::placeOf(target, "/dev/loop0", sys.system(table)), Place::OnSource);
        EXPECT_EQ(samedisk::placeOf(target, "/dev/loop1", sys.system(table)), Place::OnSource);
        EXPECT_EQ(samedisk::placeOf(target, "/dev/sdb", sys.system(table)), Place::Elsewhere);
        EXPECT_EQ(samedisk::placeOf((dir / "images" / "out").string(), "/dev/loop0", sys.system(table)),
                  Place::Elsewhere);
    }
    // A loop whose backing file lies on itself cannot be followed to its end.
    FakeSys cycle;
    cycle.loop(0, base + "/loopmnt/self.img");
    EXPECT_EQ(samedisk::placeOf(target, "/dev/sdb", cycle.system(table)), Place::Unknown);
    // A backing file on a device node is that device.
    FakeSys onNode;
    onNode.loop(0, "/dev/sda2");
    EXPECT_EQ(samedisk::placeOf(target, "/dev/sda", onNode.system(table)), Place::OnSource);
}

// Where it cannot be told, the answer says so: no mount table, or none that holds the path.
TEST(SameDisk, AnUnreadableMountTableIsUnknown) {
    TempDir dir;
    const FakeSys sys;
    const Place unread =
        samedisk::placeOf(dir.path().string(), "/dev/sda1", sys.system(dir / "no-such-table"));
    EXPECT_EQ(unread, Place::Unknown);
    EXPECT_EQ(samedisk::describe(unread),
              "the mount table " + (dir / "no-such-table").string() + " cannot be read");
    std::ofstream(dir / "empty");
    EXPECT_EQ(samedisk::placeOf(dir.path().string(), "/dev/sda1", sys.system(dir / "empty")), Place::Unknown);
    EXPECT_FALSE(samedisk::fileSystemOf(dir.path().string(), sys.system(dir / "empty")));
    // An image file as the source: whether a loop over it is mounted there cannot be told.
    std::ofstream(dir / "image.img") << "x";
    EXPECT_EQ(samedisk::placeOf(dir.path().string(), (dir / "image.img").string(), sys.system(dir / "empty")),
              Place::Unknown);
}

// A relative destination is judged from the working folder, made or not.
TEST(SameDisk, ARelativePathIsMadeAbsoluteFirst) {
    TempDir dir;
    const FakeSys sys;
    samedisk::System s = sys.system(mountTable(dir, {}));
    std::string asked;
    s.mountIdOf = [&asked](const std::string& path) {
        asked = path;
        return std::nullopt;
    };
    EXPECT_EQ(samedisk::placeOf("not-made-yet/x", "/dev/sdb", s), Place::OnSource);
    EXPECT_EQ(fs::path(asked), fs::current_path());
}

// Both sides expanded to what they read and write, on one machine: loops over devices and over
// files, an image file read directly, btrfs over two disks, overlays, FUSE over an image, a cycle
// and chains at and past the limit; and the mounts that stand on no disk stay elsewhere.
TEST(SameDisk, EachSideIsExpandedToWhatItReadsOrWrites) {
    TempDir dir;
    const std::string base = fs::canonical(dir.path()).string();
    for (const char* folder :
         {"images",        "loopmnt",       "parts/up",  "parts/up,x", "parts/work", "lower",
          "raid1",         "raid2",         "ov",        "ov2",        "ovrel",      "ovhost",
          "fuse",          "fuseimg",       "tmp",       "nfs",        "ssh",        "portal",
          "gvfs",          "cycA",          "cycB",      "fuserel",    "parts/dir",  "bind",
          "bindother",     "parts/self",    "selfother", "holder/src", "bindholder", "parts/cipher",
          "gocrypt/plain", "gone",          "gone2",     "encfs",      "merger",     "rclone",
          "dav",           "parts/private", "ecrypt",    "zfs",        "aufs",       "bindroot"})
        fs::create_directories(dir / folder);
    for (const char* file : {"images/disk.img", "parts/n.img", "parts/deep.img", "cycA/a.img", "cycB/b.img"})
        std::ofstream(dir / file) << "bytes";
    FakeSys sys;
    sys.loop(0, base + "/images/disk.img");
    sys.loop(1, base + "/images/disk.img");
    sys.loop(2, "/dev/sda");
    sys.loop(3, "/dev/loop2");
    sys.loop(5, base + "/images/gone.img (deleted)");
    sys.loopFile(5, fileId(dir / "images" / "disk.img"));
    sys.loop(6, base + "/images/lost.img (deleted)");
    sys.loop(7, base + "/cycA/a.img");
    sys.loop(8, base + "/cycB/b.img");
    sys.btrfs("0f7e5c1a-raid", {"sdc", "sdd"});
    // ZFS pools: one on a crypt device over sda2, one given sdc whole.
    sys.holder("sda2", "dm-0");
    sys.contentType("dm-0", "zfs_member");
    sys.contentType("sdc", "zfs_member");
    std::vector<std::string> lines{
        "61 1 7:1 / " + base + "/loopmnt rw - vfat /dev/loop1 rw",
        "62 1 8:1 / " + base + "/parts rw - ext4 /dev/sda1 rw",
        "63 1 0:50 / " + base + "/raid1 rw - btrfs /dev/sdc rw,subvol=/",
        "64 1 0:50 / " + base + "/raid2 rw - btrfs /dev/sdd rw,subvol=/",
        "65 1 0:51 / " + base + "/ov rw - overlay overlay rw,lowerdir=" + base + "/lower,upperdir=" + base +
            "/parts/up,workdir=" + base + "/parts/work",
        "66 1 0:52 / " + base + "/ov2 rw - overlay overlay rw,lowerdir=" + base + "/lower,upperdir=" + base +
            "/parts/up\\054x,workdir=" + base + "/parts/work",
        "67 1 0:53 / " + base + "/ovrel rw - overlay overlay rw,lowerdir=lower,upperdir=up,workdir=work",
        "68 1 0:54 / " + base + "/ovhost rw - overlay overlay rw,lowerdir=/var/lib/c/l,upperdir=/var/lib/c/" +
            "no-such-upper,workdir=/var/lib/c/no-such-work",
        "69 1 0:55 / " + base + "/fuse rw - fuse " + base + "/parts/n.img rw,user_id=0",
        "70 1 0:56 / " + base + "/fuseimg rw - fuse " + base + "/images/disk.img rw,user_id=0",
        "71 1 0:57 / " + base + "/tmp rw - tmpfs tmpfs rw",
        "72 1 0:58 / " + base + "/nfs rw - nfs4 host:/export rw",
        "73 1 0:59 / " + base + "/ssh rw - fuse.sshfs user@host:/home rw",
        "74 1 0:60 / " + base + "/portal rw - fuse.portal portal rw",
        "75 1 0:61 / " + base + "/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw",
        "76 1 7:8 / " + base + "/cycA rw - vfat /dev/loop8 rw",
        "77 1 7:7 / " + base + "/cycB rw - vfat /dev/loop7 rw",
        // FUSE and ecryptfs: an image named relative to the folder it was mounted from; folders
        // passed on (bindfs over a folder of sda1, of sdb, over itself on either, over a folder
        // holding a mount of sda1; gocryptfs and ecryptfs over folders of sda1); images renamed
        // since; programs that name nothing that can be followed; remote ones.
        "80 1 0:62 / " + base + "/fuserel rw - fuse.ext4 e.img rw",
        "81 1 0:63 / " + base + "/bind rw - fuse " + base + "/parts/dir rw",
        "82 1 0:64 / " + base + "/bindother rw - fuse " + base + "/images rw",
        "83 62 0:65 / " + base + "/parts/self rw - fuse " + base + "/parts/self rw",
        "84 1 0:66 / " + base + "/selfother rw - fuse " + base + "/selfother rw",
        "85 1 8:1 / " + base + "/holder/src rw - ext4 /dev/sda1 rw",
        "86 1 0:67 / " + base + "/bindholder rw - fuse " + base + "/holder rw",
        "97 1 0:67 /src " + base + "/bindroot rw - fuse " + base + "/holder rw", // its src folder bound
        "87 1 0:68 / " + base + "/gocrypt rw - fuse.gocryptfs " + base + "/parts/cipher rw",
        "88 1 0:69 / " + base + "/gone rw - fuse " + base + "/parts/renamed.img rw",
        "89 1 0:70 / " + base + "/gone2 rw - fuse " + base + "/images/moved.img rw",
        "90 1 0:71 / " + base + "/encfs rw - fuse.encfs encfs rw",
        "91 1 0:72 / " + base + "/merger rw - fuse.mergerfs " + base + "/parts:" + base + "/images rw",
        "92 1 0:73 / " + base + "/rclone rw - fuse.rclone remote:p rw",
        "93 1 0:74 / " + base + "/dav rw - fuse https://host/dav rw",
        "94 1 0:75 / " + base + "/ecrypt rw - ecryptfs " + base + "/parts/private rw,ecryptfs_sig=0123",
        "95 1 0:76 / " + base + "/zfs rw - zfs tank/data rw,xattr",
        "96 1 0:77 / " + base + "/aufs rw - aufs none rw,si=1",
    };
    // Chains of loops, each over an image on the next one's mount, the last over one on sda1.
    for (const unsigned length : {8u, 9u}) {
        const std::string chain = base + "/chain" + std::to_string(length);
        for (unsigned k = 0; k < length; ++k) {
            const unsigned minor = 10 * length + k;
            fs::create_directories(chain + "/" + std::to_string(k));
            if (k > 0)
                std::ofstream(chain + "/" + std::to_string(k) + "/img") << "bytes";
            sys.loop(minor, k + 1 < length ? chain + "/" + std::to_string(k + 1) + "/img"
                                           : base + "/parts/deep.img");
            lines.push_back(std::to_string(100 + minor) + " 1 7:" + std::to_string(minor) + " / " + chain +
                            "/" + std::to_string(k) + " rw - vfat /dev/loop" + std::to_string(minor) + " rw");
        }
    }
    const samedisk::System s = sys.system(mountTable(dir, lines));
    const std::string image = base + "/images/disk.img";
    struct Row {
        std::string source;
        const char* destination;
        Place::Kind place;
    };
    const Row rows[] = {
        // The source a loop over a block device (or over a loop over one), the destination on a
        // partition of that device.
        {"/dev/loop2", "parts/out", Place::OnSource},
        {"/dev/loop3", "parts/out", Place::OnSource},
        {"/dev/loop2", "images/out", Place::Elsewhere},
        // Two loops over one file: the source one, the destination mounted from the other; the
        // loop driver's record where the name is gone, and where it cannot be had either.
        {"/dev/loop0", "loopmnt/out", Place::OnSource},
        {"/dev/loop5", "loopmnt/out", Place::OnSource},
        {"/dev/loop6", "loopmnt/out", Place::Unknown},
        {"/dev/loop0", "images/out", Place::Elsewhere},
        // The image file itself: inside its loop's mount, and beside it.
        {image, "loopmnt/out", Place::OnSource},
        {image, "images/out", Place::Elsewhere},
        {image, "parts/out", Place::Elsewhere},
        // btrfs over sdc and sdd, mounted naming either.
        {"/dev/sdd", "raid1/out", Place::OnSource},
        {"/dev/sdc", "raid2/out", Place::OnSource},
        {"/dev/sda", "raid1/out", Place::Elsewhere},
        // Overlays write to their upper folder: one on sda1 (also one whose name holds ","); one
        // named relative, or by a path not there here (a container's host path), cannot be told.
        {"/dev/sda", "ov/out", Place::OnSource},
        {"/dev/sda", "ov2/out", Place::OnSource},
        {"/dev/sdb", "ov/out", Place::Elsewhere},
        {"/dev/sdb", "ovrel/out", Place::Unknown},
        {"/dev/sdb", "ovhost/out", Place::Unknown},
        // FUSE over an image: one kept on sda1, and the scanned image itself.
        {"/dev/sda", "fuse/out", Place::OnSource},
        {"/dev/sdb", "fuse/out", Place::Elsewhere},
        {image, "fuseimg/out", Place::OnSource},
        {"/dev/loop1", "fuseimg/out", Place::OnSource},
        // A cycle, and chains: as long as is followed, and one loop longer.
        {"/dev/sdb", "cycA/out", Place::Unknown},
        {"/dev/sda", "chain8/0/out", Place::OnSource},
        {"/dev/sda", "chain9/0/out", Place::Unknown},
        {"/dev/sdb", "chain9/0/out", Place::Unknown},
        // Mounts on no disk.
        {"/dev/sda", "tmp/out", Place::Elsewhere},
        {"/dev/sda", "nfs/out", Place::Elsewhere},
        {"/dev/sda", "ssh/out", Place::Elsewhere},
        {"/dev/sda", "portal/out", Place::Elsewhere},
        {"/dev/sda", "gvfs/out", Place::Elsewhere},
        {image, "tmp/out", Place::Elsewhere},
        // FUSE by a relative image name: which file cannot be told.
        {"/dev/sda", "fuserel/out", Place::Unknown},
        {"/dev/sdb", "fuserel/out", Place::Unknown},
        // Folders passed on: the path below the folder is where the write lands.
        {"/dev/sda", "bind/out", Place::OnSource},
        {"/dev/sdb", "bind/out", Place::Elsewhere},
        {"/dev/sda", "bindother/out", Place::Elsewhere},
        {"/dev/sdb", "bindother/out", Place::OnSource},
        {"/dev/sda", "parts/self/out", Place::OnSource},
        {"/dev/sdb", "parts/self/out", Place::Elsewhere},
        {"/dev/sda", "selfother/out", Place::Elsewhere},
        {"/dev/sdb", "selfother/out", Place::OnSource},
        {"/dev/sda", "bindholder/src/out", Place::OnSource},
        {"/dev/sda", "bindholder/out", Place::Elsewhere},
        {"/dev/sdb", "bindholder/src/out", Place::Elsewhere},
        {"/dev/sda", "bindroot/out", Place::OnSource},
        {"/dev/sda", "gocrypt/out", Place::OnSource},
        // A name enciphered in the folder is not there as it is shown: the folder itself.
        {"/dev/sda", "gocrypt/plain/out", Place::OnSource},
        {"/dev/sdb", "gocrypt/out", Place::Elsewhere},
        {"/dev/sda", "ecrypt/out", Place::OnSource},
        {"/dev/sdb", "ecrypt/out", Place::Elsewhere},
        // An image renamed since it was mounted: where its folder lies, or Unknown.
        {"/dev/sda", "gone/out", Place::OnSource},
        {"/dev/sdb", "gone/out", Place::Unknown},
        {"/dev/sda", "gone2/out", Place::Unknown},
        // Programs that name nothing to follow; remote ones.
        {"/dev/sdb", "encfs/out", Place::Unknown},
        {"/dev/sdb", "merger/out", Place::Unknown},
        {"/dev/sda", "rclone/out", Place::Elsewhere},
        {"/dev/sda", "dav/out", Place::Elsewhere},
        // zfs: elsewhere unless a disk of the source holds a pool member.
        {"/dev/sda", "zfs/out", Place::Unknown},
        {"/dev/sda1", "zfs/out", Place::Unknown},
        {"/dev/sdc", "zfs/out", Place::Unknown},
        {"/dev/sdb", "zfs/out", Place::Elsewhere},
        {image, "zfs/out", Place::Elsewhere},
        {"/dev/sdb", "aufs/out", Place::Unknown},
    };
    for (const Row& r : rows)
        EXPECT_EQ(samedisk::placeOf((dir / r.destination).string(), r.source, s), r.place)
            << r.source << " -> " << r.destination;

    // An Unknown names the first mount or step that could not be told, and why.
    const std::pair<const char*, std::string> told[] = {
        {"fuserel/out", "the mount " + base +
                            "/fuserel (fuse.ext4): its FUSE program names its storage by a relative path "
                            "(\"e.img\"), and where that path starts cannot be told"},
        {"ovhost/out", "the mount " + base +
                           "/ovhost (overlay): its upper folder /var/lib/c/no-such-upper is not "
                           "visible here"},
        {"encfs/out", "the mount " + base +
                          "/encfs (fuse.encfs): its FUSE program names no storage that can be "
                          "followed (\"encfs\")"},
        {"zfs/out", "the mount " + base +
                        "/zfs (zfs): a disk of the source holds a ZFS pool member, which this "
                        "pool may stand on"},
        {"chain9/0/out", "the mount " + base +
                             "/chain9/8 (vfat): where it stores its files lies more than 8 loop "
                             "devices, overlays and passed-on mounts deep"},
        {"gone2/out", "the mount " + base + "/gone2 (fuse): " + base +
                          "/images/moved.img is gone, and which file it was cannot be told"},
    };
    for (const auto& [destination, text] : told)
        EXPECT_EQ(samedisk::describe(samedisk::placeOf((dir / destination).string(), "/dev/sda", s)), text)
            << destination;
}

// A network mount this machine serves itself writes to the folder it serves: judged as that
// folder, whichever way the source names this machine (read here, never looked up). Other hosts
// stay elsewhere, and a share of this machine, whose folder cannot be told, is Unknown.
TEST(SameDisk, ANetworkMountThisMachineServesIsJudgedByItsFolder) {
    TempDir dir;
    const std::string base = fs::canonical(dir.path()).string();
    for (const char* folder :
         {"parts/served", "other", "parts/home/alice/docs", "parts/home/carol", "home/bob/docs"})
        fs::create_directories(dir / folder);
    std::ofstream(dir / "parts/served/file") << "x";
    fs::create_directory_symlink(base + "/loop", base + "/loop");
    fs::create_directories(dir / "parts/served/inner");
    fs::create_directories(dir / "other/inner");
    fs::create_directory_symlink(base + "/parts/served/inner", dir / "other/toserved");
    fs::create_directory_symlink(base + "/other/inner", dir / "parts/served/away");
    FakeSys sys;
    sys.etc("hosts", "127.0.0.1 localhost\n127.0.1.1 builder.lan builder # this machine\n"
                     "fe80::7%eth0 builder6\n198.51.100.1 remote\n");
    sys.etc("passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1000:1000::" + base +
                          "/parts/home/alice:/bin/sh\nbob:x:1001:1001::" + base + "/home/bob:/bin/sh\n" +
                          "carol:x:1002:1002::" + base +
                          "/parts/home/carol:/bin/sh\nnohome:x:1003:1003::rel:/bin/sh\n");
    std::vector<std::string> lines{"2 1 8:1 / " + base + "/parts rw - ext4 /dev/sda1 rw"};
    struct Row {
        std::string destination;
        Place::Kind place;
        std::string what;
        bool nfs4Here = false; // NFSv4 from this machine
    };
    std::vector<Row> rows;
    // Each source a mount of its own; its folder on the source disk (sda) or on another (sdb).
    const auto mount = [&](const std::string& type, const std::string& source, const std::string& options,
                           Place::Kind place, bool nfs4Here = false) {
        const std::string at = "m" + std::to_string(lines.size());
        fs::create_directory(dir / at);
        lines.push_back(std::to_string(100 + lines.size()) + " 1 0:" + std::to_string(100 + lines.size()) +
                        " / " + base + "/" + at + " rw - " + type + " " + source + " " + options);
        rows.push_back({at + "/out", place, type + " " + source + " " + options, nfs4Here});
    };
    const auto served = [&](const std::string& type, const std::string& hostPart, Place::Kind onSource) {
        const bool nfs4Here = type == "nfs4" && onSource == Place::OnSource;
        mount(type, hostPart + ":" + base + "/parts/served", "rw,user_id=0", onSource, nfs4Here);
        mount(type, hostPart + ":" + base + "/other", "rw,user_id=0", Place::Elsewhere, nfs4Here);
    };
    const char* const here[] = {
        "localhost", "LOCALHOST.", "x.localhost",        "127.0.0.2",     "127.1",
        "0.0.0.0",   "[::1]",      "[::ffff:127.0.0.1]", "vemlo-box",     "VEMLO-BOX.example.org",
        "builder",   "builder6",   "192.0.2.7",          "[fe80::7%eth0]"};
    const char* const elsewhere[] = {"host",
                                     "192.0.2.8",
                                     "[2001:db8::8]",
                                     "remote",
                                     "localhost.example.org",
                                     "vemlo-box.other.org",
                                     "127.0.0.1.example"};
    for (const char* host : here)
        for (const std::string type : {"fuse.sshfs", "nfs4", "nfs"})
            served(type, host, Place::OnSource);
    served("fuse.sshfs", "user@[::1]", Place::OnSource);
    served("fuse.sshfs", "a@b@localhost", Place::OnSource);
    for (const char* host : elsewhere)
        for (const std::string type : {"fuse.sshfs", "nfs4"})
            served(type, host, Place::Elsewhere);
    // A name of this machine the kernel knows by its address.
    mount("nfs", "nas:" + base + "/parts/served", "rw,vers=3,addr=127.0.0.1", Place::OnSource);
    mount("nfs", "nas:" + base + "/parts/served", "rw,vers=3,addr=192.0.2.8", Place::Elsewhere);
    mount("nfs", "localhost:" + base + "/parts/served", "rw,vers=4.2,addr=127.0.0.1", Place::OnSource, true);
    // A path not absolute lies below the home folder of the user sshfs logs in as: user@, or else
    // the user who mounted it; Unknown where the passwd file gives none.
    mount("fuse.sshfs", "alice@localhost:docs", "rw,user_id=0", Place::OnSource);
    mount("fuse.sshfs", "bob@localhost:docs", "rw,user_id=0", Place::Elsewhere);
    mount("fuse.sshfs", "localhost:", "rw,user_id=1002", Place::OnSource);
    mount("fuse.sshfs", "localhost:../../../other", "rw,user_id=1000", Place::Elsewhere);
    mount("fuse.sshfs", "localhost:", "rw,user_id=1001", Place::Elsewhere);
    mount("fuse.sshfs", "nobody@localhost:docs", "rw,user_id=0", Place::Unknown);
    mount("fuse.sshfs", "nohome@localhost:", "rw,user_id=0", Place::Unknown);
    mount("fuse.sshfs", "host:docs", "rw,user_id=0", Place::Elsewhere);
    // Shares: which folder this machine shares only its server's settings tell.
    mount("cifs", "//localhost/share", "rw,addr=127.0.0.1", Place::Unknown);
    mount("smb3", "//builder/share", "rw", Place::Unknown);
    mount("cifs", "//nas/share", "rw,addr=127.0.0.1", Place::Unknown);
    mount("cifs", "//host/share", "rw,addr=192.0.2.8", Place::Elsewhere);
    mount("nfs4", "localhost:relative", "rw", Place::Unknown);
    // A served folder always exists for its server: one not here is another tree's (a chroot, a
    // container behind a forwarded port, a start folder the source does not show), as is a name
    // that is a file here; one that cannot be looked at cannot be told either.
    mount("fuse.sshfs", "localhost:/no-such-dir", "rw,user_id=0", Place::Unknown);
    mount("nfs", "127.0.0.1:/no-such-dir", "rw,vers=3,addr=127.0.0.1", Place::Unknown);
    mount("fuse.sshfs", "localhost:relative/missing", "rw,user_id=1000", Place::Unknown);
    mount("fuse.sshfs", "localhost:" + base + "/parts/served/file", "rw,user_id=0", Place::Unknown);
    mount("nfs", "localhost:" + base + "/loop", "rw,vers=3", Place::Unknown);
    // Looked at as the server's kernel walks it: ".." after a part not here is another tree's;
    // after a folder, or a link to one, it climbs from where that leads.
    mount("fuse.sshfs", "localhost:/missing/..", "rw,user_id=0", Place::Unknown);
    mount("nfs", "localhost:/missing/../home", "rw,vers=3", Place::Unknown);
    for (const std::string type : {"fuse.sshfs", "nfs"}) {
        mount(type, "localhost:" + base + "/other/../parts/served", "rw,user_id=0", Place::OnSource);
        mount(type, "localhost:" + base + "/parts/served/../../other", "rw,user_id=0", Place::Elsewhere);
        mount(type, "localhost:" + base + "/other/toserved/..", "rw,user_id=0", Place::OnSource);
        mount(type, "localhost:" + base + "/parts/served/away/..", "rw,user_id=0", Place::Elsewhere);
    }
    // Several levels not made yet below the mounts named by localhost: judged as at the top,
    // never above the folder.
    for (size_t i = 0, n = rows.size(); i < n; ++i) {
        if (rows[i].what.find(" localhost:") == std::string::npos)
            continue;
        Row deep = rows[i];
        deep.destination = fs::path(deep.destination).parent_path().string() + "/a/b/c/out";
        rows.push_back(deep);
    }
    samedisk::System s = sys.system(mountTable(dir, lines));
    for (const Row& r : rows)
        EXPECT_EQ(samedisk::placeOf((dir / r.destination).string(), "/dev/sda", s), r.place) << r.what;

    // While this machine exports a root for NFSv4's names, an NFSv4 path lies below a folder that
    // cannot be told; NFSv3 paths are still folders.
    sys.etc("exports", "# exports\n/srv/nfs4 192.0.2.0/24(rw,sync,fsid=0,crossmnt) \\\n  *(ro)\n");
    s = sys.system(s.mountInfo);
    for (const Row& r : rows)
        EXPECT_EQ(samedisk::placeOf((dir / r.destination).string(), "/dev/sda", s),
                  r.nfs4Here ? Place::Unknown : r.place)
            << "with an fsid=0 export: " << r.what;

    const std::pair<std::string, std::string> told[] = {
        {"//localhost/share", "it is a share this machine serves, and which folder it shares cannot be told"},
        {"nobody@localhost:docs", "it is served by this machine, below the home folder of nobody, which " +
                                      s.passwdFile + " does not name"},
        {"localhost:/no-such-dir",
         "the folder it serves, /no-such-dir, is not on this machine: the server may see another tree"},
        {"127.0.0.1:/no-such-dir",
         "the folder it serves, /no-such-dir, is not on this machine: the server may see another tree"},
        {"localhost:relative/missing", "the folder it serves, " + base +
                                           "/parts/home/alice/relative/missing, is not on this machine: the "
                                           "server may see another tree"},
        {"localhost:" + base + "/loop", base + "/loop cannot be looked at"},
        {"localhost:/missing/..",
         "the folder it serves, /missing/.., is not on this machine: the server may see another tree"},
        {"localhost:/missing/../home",
         "the folder it serves, /missing/../home, is not on this machine: the server may see another tree"},
    };
    for (const auto& [source, cause] : told)
        for (const Row& r : rows)
            if (r.what.find(" " + source + " ") != std::string::npos) {
                const Place p = samedisk::placeOf((dir / r.destination).string(), "/dev/sda", s);
                EXPECT_EQ(p.cause, cause) << source;
                EXPECT_EQ(p.mountPoint, base + "/" + fs::path(r.destination).begin()->string());
                EXPECT_EQ(samedisk::advice(p), "choose a folder on another disk");
            }
}

// This machine as a host: literals in inet_aton's forms too, never a name that would have to be
// looked up.
TEST(SameDisk, ThisMachineIsToldByItsOwnNamesAndAddresses) {
    FakeSys sys;
    sys.etc("hosts", "127.0.1.1 builder\n192.0.2.7 lan-name\n198.51.100.1 remote localhost-ish\n");
    const samedisk::System s = sys.system("/nonexistent");
    for (const char* host : {"127.0.0.1", "127.255.255.254", "0x7f.1", "2130706433", "0", "::", "::1",
                             "[::1]", "::ffff:127.9.9.9", "0:0:0:0:0:0:0:1", "fe80::7%wlan0", "FE80::7",
                             "Localhost", "vemlo-box.example.org.", "builder", "lan-name"})
        EXPECT_TRUE(samedisk::isThisMachine(host, s)) << host;
    for (const char* host : {"", "128.0.0.1", "::2", "::ffff:10.0.0.1", "fe80::8", "remote", "localhost-ish",
                             "vemlo", "example.org", "127.0.0.1 x", "[::1", "localhostx", ".localhost"})
        EXPECT_FALSE(samedisk::isThisMachine(host, s)) << host;
}

// Every Unknown says what the user can do. A FUSE source that names a file or folder relatively
// can be followed once mounted again by full path; a program's own name, joined folders, a
// source gone since and the rest leave only another disk. A folder gone is told from a file by
// its type, or under plain "fuse" (bindfs and ntfs-3g alike) by its name.
TEST(SameDisk, EveryUnknownSaysWhatCanBeDone) {
    TempDir dir;
    const std::string base = fs::canonical(dir.path()).string();
    const std::string another = "choose a folder on another disk";
    struct Case {
        const char* type;
        std::string source;
        std::string cause;
        bool remount;
    };
    const Case cases[] = {
        {"fuse.ext4", "e.img", "its FUSE program names its storage by a relative path (\"e.img\")", true},
        {"fuse.ext4", "images/e.img", "by a relative path (\"images/e.img\")", true},
        {"fuse", "../x", "by a relative path (\"../x\")", true},
        {"fuse", ".", "by a relative path (\".\")", true},
        {"fuseblk", "disk.vhd", "by a relative path (\"disk.vhd\")", true},
        // Programs that always read an image or a device: a bare name is a file's too, unless it
        // is the program's own.
        {"fuse.ext4", "otherdisk", "by a relative path (\"otherdisk\")", true},
        {"fuse.ext2", "e2", "by a relative path (\"e2\")", true},
        {"fuse.ext3", "e3", "by a relative path (\"e3\")", true},
        {"fuseblk", "sdb1", "by a relative path (\"sdb1\")", true},
        {"fuse.exfat", "card", "by a relative path (\"card\")", true},
        {"fuse.ntfs-3g", "windows", "by a relative path (\"windows\")", true},
        {"fuse.ext4", "ext4", "names no storage that can be followed (\"ext4\")", false},
        {"fuseblk", "fuseblk", "names no storage that can be followed (\"fuseblk\")", false},
        {"fuse.encfs", "encfs", "its FUSE program names no storage that can be followed (\"encfs\")", false},
        {"fuse.squashfuse", "squashfuse", "names no storage that can be followed (\"squashfuse\")", false},
        {"fuse.archivemount", "archivemount", "names no storage that can be followed (\"archivemount\")",
         false},
        {"fuse", "myfs", "names no storage that can be followed (\"myfs\")", false},
        {"fuse", "a/x:b/y", "names no storage that can be followed (\"a/x:b/y\")", false},
        {"fuse.mergerfs", base + "/a:" + base + "/b",
         "its FUSE program joins folders and chooses which one each write goes to", false},
        {"fuse.mergerfs", "a/x:b", "joins folders", false},
        {"fuse", base + "/renamed", base + "/renamed is gone, and which folder it was cannot be told", false},
        {"fuse", base + "/moved.img", base + "/moved.img is gone, and which file it was cannot be told",
         false},
        {"fuse.gocryptfs", base + "/cipher.d", "/cipher.d is gone, and which folder it was", false},
        {"fuse.ext4", base + "/disk", "/disk is gone, and which file it was", false},
        {"aufs", "none", "it stands on no device", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.source);
        const std::string mount = base + "/m";
        fs::create_directories(mount);
        const FakeSys sys;
        const samedisk::System s = sys.system(
            mountTable(dir, {"80 1 0:62 / " + mount + " rw - " + c.type + " " + c.source + " rw"}));
        const Place place = samedisk::placeOf(mount + "/out", "/dev/sda", s);
        ASSERT_EQ(place, Place::Unknown);
        EXPECT_NE(samedisk::describe(place).find("the mount " + mount + " (" + c.type + "): "),
                  std::string::npos);
        EXPECT_NE(place.cause.find(c.cause), std::string::npos) << place.cause;
        EXPECT_EQ(samedisk::advice(place),
                  c.remount ? "mount " + mount + " again naming its storage by full path, or " + another
                            : another);
    }
    // Unknown without a mount, and the other kinds, advise another disk.
    EXPECT_EQ(samedisk::advice(samedisk::unresolvable("x")), another);
    EXPECT_EQ(samedisk::advice(Place::OnSource, "drive"), "choose a folder on another drive");
}

// The path judged is the one the kernel resolves: links followed where the path exists, a part
// not made yet taken lexically, and a ".." back into what exists judged again.
TEST(SameDisk, ThePathIsResolvedAsTheKernelWill) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    fs::create_directories(base / "deep" / "a");
    fs::create_directory_symlink(base / "deep" / "a", base / "link");
    fs::create_symlink(base / "nowhere", base / "dangling");
    std::ofstream(base / "file") << "x";
    const std::pair<const char*, fs::path> cases[] = {
        {"deep/nx/../a/new", base / "deep" / "a" / "new"},
        {"nx/../link/new", base / "deep" / "a" / "new"}, // onto a link once back where it exists
        {"link/../new", base / "deep" / "new"},          // the link's parent, not the text's
        {"nx/../../x", base.parent_path() / "x"},
        {"dangling/x", base / "dangling" / "x"}, // not followed: nothing can be made through it
        {"file/x", base / "file" / "x"},
        {"deep/./a/", base / "deep" / "a"},
    };
    for (const auto& [given, resolved] : cases)
        EXPECT_EQ(samedisk::resolvedPath((base / given).string()), resolved.string()) << given;
    // A relative path from the working folder.
    EXPECT_EQ(samedisk::resolvedPath("nx/../y"), (fs::canonical(fs::current_path()) / "y").string());
}

} // namespace
