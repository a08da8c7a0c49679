/*
 * Builds a btrfs or exFAT file system on an image file, attaches it to a loop device, mounts it,
 * and for some kinds stacks a second loop, an overlay or a FUSE mount over it. External programs
 * are started without a shell, their messages kept in an unnamed file and turned into the reason a
 * step failed. The first step that fails leaves its reason in why_ and the steps depending on it
 * are skipped. Loops and mounts are recorded as they succeed, so the destructors can undo them
 * from the top of the stack down: the sshfs mount, the other mounts, then the loops.
 */
#include "support/ScratchDisk.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The default value stands for a program that was not found: not ok and no output, which
// reasonOf() turns into a bare "... failed".
struct Ran {
    bool ok = false;
    std::string output;
};

// The full path of a tool, looked up in four fixed folders and not through PATH, so the sbin tools
// are found even when PATH omits them. Empty when none of the folders holds it as an executable.
std::string program(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (::access((dir + name).c_str(), X_OK) == 0)
            return dir + name;
    return {};
}

// Starts a system program (args[0] a full path) with the given files as its standard input,
// output and error (-1: /dev/null), in folder when one is given; -1 when it cannot be started.
pid_t start(std::vector<std::string> args, int in, int out, int err, const fs::path& folder = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Passing one descriptor as both out and err is allowed: the two streams then share one file
    // and one offset, so their texts follow each other instead of overwriting.
    const int streams[] = {in, out, err};
    for (int fd = 0; fd < 3; ++fd) {
        // The descriptors handed in are opened close-on-exec. The copy that dup2 makes on 0, 1 or
        // 2 is not, so the child keeps its three streams and none of the originals.
        if (streams[fd] >= 0)
            posix_spawn_file_actions_adddup2(&actions, streams[fd], fd);
        else
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // Only the child moves: this process never changes its own folder.
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // These pointers reach into the strings of args, which is this function's own copy and must
    // stay unchanged until the spawn is done.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, hence the full path in argv[0]. It reports failure by its
    // return value, not by errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Waits for the child and reaps it. The pid > 0 test comes first because start() returns -1 on
// failure, and waitpid(-1) would wait for whichever child ends next, such as a running
// sftp-server.
bool exitedWell(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file for a program's messages, read back whole and trimmed. A file, not a pipe: a program
// that leaves a daemon behind (a FUSE mount) would hold a pipe open.
int messageFile() {
    // O_TMPFILE gives a file without a name, gone once its last descriptor is closed. If it cannot
    // be opened, the -1 still works: start() sends the output to /dev/null and readBack() returns
    // an empty text.
    return ::open(fs::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// Takes over fd and closes it, so the caller must not use it afterwards.
std::string readBack(int fd) {
    std::string text;
    if (fd < 0)
        return text;
    char buffer[512];
    // The child's writes moved the offset it shares with fd to the end, so a plain read would find
    // nothing. pread takes its position from what has been read so far: 1300 bytes come as 512,
    // 512 and 276, then 0 ends the loop.
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    // attach() relies on this: losetup's "/dev/loop7\n" has to become "/dev/loop7" to be usable as
    // a path.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Runs a system program with an argument vector (no shell), in folder when one is given; its
// output, both streams, trimmed.
Ran run(std::vector<std::string> args, const fs::path& folder = {}) {
    Ran r;
    // Callers give the bare name, and args must hold at least that one element. It is resolved
    // before the child changes folder.
    args[0] = program(args[0]);
    if (args[0].empty())
        return r;
    const int out = messageFile();
    // This waits for the started program alone, not for a daemon it leaves behind, so a FUSE tool
    // that goes to the background returns here with its mount in place.
    r.ok = exitedWell(start(args, -1, out, out, folder));
    r.output = readBack(out);
    return r;
}

std::string reasonOf(const std::string& what, const Ran& r) {
    return what + " failed" + (r.output.empty() ? std::string() : ": " + r.output);
}

// A FUSE program leaves after its umount returns, holding what it was mounted from until then:
// the umount of whatever holds that is retried while it is busy.
bool unmountWhenFree(const fs::path& at) {
    // Up to 50 tries with 100 ms between them, about five seconds besides the time umount itself
    // takes. A failure for another reason is retried just the same.
    for (int tries = 0; tries < 50; ++tries) {
        if (run({"umount", at.string()}).ok)
            return true;
        ::usleep(100'000);
    }
    return false;
}

// Stops at the first tool not found and names it in why; why is left untouched when all are there.
bool missing(const std::vector<std::string>& tools, std::string& why) {
    for (const std::string& tool : tools)
        if (program(tool).empty()) {
            why = tool + " is not installed (scripts/setup installs it)";
            return true;
        }
    return false;
}

// The server is installed outside the folders program() searches, and where depends on the
// distribution.
std::string sftpServer() {
    for (const char* path : {"/usr/lib/openssh/sftp-server", "/usr/libexec/openssh/sftp-server",
                             "/usr/libexec/sftp-server", "/usr/lib/ssh/sftp-server"})
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

// The fifth field of a mountinfo line is the mount point: in "36 25 0:50 / /tmp/x/sshfs rw ..." it
// is /tmp/x/sshfs. It is compared as text, so at must be spelled as the kernel lists it.
bool mounted(const fs::path& at) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, mountPoint;
        if (fields >> id >> parent >> dev >> root >> mountPoint && mountPoint == at.string())
            return true;
    }
    return false;
}

// sshfs in passive mode at `at`, speaking SFTP over two pipes with an sftp-server started here:
// this machine serving a folder to itself without sshd, the source named as a user would name it
// over ssh to 127.0.0.1 ("root@127.0.0.1:" and path). With a start folder the server starts there
// (-d), which the mount's source does not show: a relative path is then below it, not below
// root's home. Empty when mounted, else why not. Passive sshfs stays in the foreground: client and
// server are its process and the sftp-server's, which both leave once it is unmounted.
std::string mountSshfs(const std::string& path, const fs::path& startIn, const fs::path& at, int& client,
                       int& server) {
    std::string why;
    if (missing({"sshfs"}, why))
        return why;
    const std::string sftp = sftpServer();
    if (sftp.empty())
        return "sftp-server is not installed (scripts/setup installs openssh-sftp-server)";
    // Each pair is a read end [0] and a write end [1]. Close-on-exec matters here: a child that
    // inherited a spare write end would keep the other from seeing the end of its input.
    int toServer[2], toClient[2];
    if (::pipe2(toServer, O_CLOEXEC) != 0)
        return "pipe2 failed";
    if (::pipe2(toClient, O_CLOEXEC) != 0) {
        ::close(toServer[0]);
        ::close(toServer[1]);
        return "pipe2 failed";
    }
    std::vector<std::string> serverArgs{sftp};
    if (!startIn.empty())
        serverArgs.insert(serverArgs.end(), {"-d", startIn.string()});
    // The server reads what sshfs writes to toServer and answers into toClient; sshfs gets the
    // opposite ends below.
    server = start(serverArgs, toServer[0], toClient[1], -1);
    const int err = messageFile();
    client = start({program("sshfs"), "-o", "passive", "root@127.0.0.1:" + path, at.string()}, toClient[0],
                   toServer[1], err);
    // This process must drop its own copies. While it held toServer[1], the server would not see
    // its input end when sshfs leaves, and waiting for it would hang.
    for (const int fd : {toServer[0], toServer[1], toClient[0], toClient[1]})
        ::close(fd);
    // sshfs stays in the foreground, so no exit status announces success; the mount table is asked
    // instead, up to 200 times at 50 ms, about ten seconds.
    for (int tries = 0; client > 0 && tries < 200; ++tries) {
        if (mounted(at)) {
            ::close(err);
            return {};
        }
        // sshfs ended without mounting and is reaped by this call, so its pid is forgotten: it
        // must be neither signalled nor waited for again.
        if (::waitpid(client, nullptr, WNOHANG) == client) {
            client = -1;
            break;
        }
        ::usleep(50'000);
    }
    // Still running but not mounted in time. It has to be gone before the wait for the server,
    // whose input stays open as long as sshfs lives.
    if (client > 0) {
        ::kill(client, SIGTERM);
        ::waitpid(client, nullptr, 0);
        client = -1;
    }
    if (server > 0)
        ::waitpid(server, nullptr, 0); // its input closed with sshfs
    // Both ids are -1 after a failure, which tells FolderMount's destructor that there is nothing
    // left to reap.
    server = -1;
    const std::string output = readBack(err);
    return "sshfs failed" + (output.empty() ? std::string() : ": " + output);
}

} // namespace

// A new kind has to be entered here as well as in the enum and in nameOf(); nothing derives one
// from the other.
const std::vector<ScratchDisk::Kind>& ScratchDisk::allKinds() {
    static const std::vector<Kind> kinds{Kind::BtrfsWhole,
                                         Kind::BtrfsSubvolume,
                                         Kind::BtrfsInnerSubvolume,
                                         Kind::ExFat,
                                         Kind::ReadOnlyLoopOverLoop,
                                         Kind::SecondLoopOverImage,
                                         Kind::OverlayUpperOnDisk,
                                         Kind::NtfsImageOnDisk,
                                         Kind::FuseImageByRelativeName,
                                         Kind::BindfsOverFolder,
                                         Kind::SshfsOverFolder,
                                         Kind::SshfsFromStartFolder,
                                         Kind::SshfsUpFromStartFolder};
    return kinds;
}

std::string ScratchDisk::nameOf(Kind kind) {
    // There is no default case, so a compiler that warns about unhandled enum values can point out
    // a kind without a name.
    switch (kind) {
    case Kind::BtrfsWhole:
        return "btrfs mounted whole";
    case Kind::BtrfsSubvolume:
        return "btrfs subvolume mounted with subvol=";
    case Kind::BtrfsInnerSubvolume:
        return "btrfs subvolume inside the mount";
    case Kind::ExFat:
        return "exFAT";
    case Kind::ReadOnlyLoopOverLoop:
        return "btrfs read through a read-only loop over its loop";
    case Kind::SecondLoopOverImage:
        return "btrfs read through a second loop over its image";
    case Kind::OverlayUpperOnDisk:
        return "overlay with its upper folder on the disk";
    case Kind::NtfsImageOnDisk:
        return "NTFS over an image kept on the disk";
    case Kind::FuseImageByRelativeName:
        return "fuse2fs over an image on the disk named relatively";
    case Kind::BindfsOverFolder:
        return "bindfs over a folder of the disk";
    case Kind::SshfsOverFolder:
        return "sshfs to this machine over a folder of the disk";
    case Kind::SshfsFromStartFolder:
        return "sshfs from a server started on the disk, by a relative path";
    case Kind::SshfsUpFromStartFolder:
        return "sshfs from a server started on the disk, by a path climbing out of a folder there";
    }
    return {};
}

std::string ScratchDisk::testNameOf(Kind kind) {
    std::string name;
    // "btrfs mounted whole" becomes "btrfsmountedwhole". Two kinds whose names differ in
    // punctuation or spaces alone would end up with the same name. The cast is needed because
    // isalnum is undefined for negative char values.
    for (const char c : nameOf(kind))
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

// Works in stages, each returning early once why_ is set: rights and tools, image, loop device,
// mount, and what stands over it. What was done before a failure stays recorded and is undone by
// the destructor.
ScratchDisk::ScratchDisk(Kind kind) : kind_(kind) {
    if (::geteuid() != 0) {
        why_ = "attaching and mounting a loop device needs root";
        return;
    }
    // All kinds but ExFat start from a btrfs disk, including those whose place is NTFS or ext4.
    const bool btrfs = kind != Kind::ExFat;
    const std::string mkfs = btrfs ? "mkfs.btrfs" : "mkfs.exfat";
    // For exFAT the second entry merely repeats mkfs.exfat, which keeps the list the same length
    // for both.
    std::vector<std::string> tools{mkfs, btrfs ? "btrfs" : "mkfs.exfat", "losetup"};
    if (kind == Kind::NtfsImageOnDisk)
        tools.insert(tools.end(), {"mkntfs", "ntfs-3g"});
    if (kind == Kind::FuseImageByRelativeName)
        tools.insert(tools.end(), {"mkfs.ext4", "fuse2fs"});
    if (kind == Kind::BindfsOverFolder)
        tools.push_back("bindfs");
    if (missing(tools, why_))
        return;
    image_ = dir_ / "disk.img";
    // 256u << 20 is 268435456 bytes (256 MiB) for btrfs; exFAT gets 32 MiB.
    if (!makeImage(image_, btrfs ? 256u << 20 : 32u << 20,
                   btrfs ? std::vector<std::string>{mkfs, "-q", "-f"} : std::vector<std::string>{mkfs}))
        return;
    if (!attach({}, image_.string()))
        return;
    mountPoint_ = dir_ / "mnt";
    // The default place is the mount point itself; kinds that write elsewhere replace it later.
    place_ = mountPoint_;
    fs::create_directory(mountPoint_);
    switch (kind) {
    case Kind::BtrfsWhole:
        mount({}, mountPoint_);
        break;
    case Kind::BtrfsSubvolume: {
        // A subvolume can only be created through a mounted btrfs, so the whole disk is mounted
        // aside first.
        const fs::path whole = dir_ / "whole";
        fs::create_directory(whole);
        if (!mount({}, whole))
            return;
        const Ran sv = run({"btrfs", "subvolume", "create", (whole / "sv").string()});
        // Done before sv.ok is looked at, so the helper mount goes away on failure too, and the
        // disk is then reached through the subvolume alone.
        unmount(whole);
        if (!sv.ok) {
            why_ = reasonOf("btrfs subvolume create", sv);
            return;
        }
        mount({"-o", "subvol=sv"}, mountPoint_);
        break;
    }
    case Kind::BtrfsInnerSubvolume: {
        if (!mount({}, mountPoint_))
            return;
        // The place lies inside the mount point here, so contents() lists it once, without the
        // "place:" prefix.
        place_ = mountPoint_ / "sv";
        const Ran sv = run({"btrfs", "subvolume", "create", place_.string()});
        if (!sv.ok)
            why_ = reasonOf("btrfs subvolume create", sv);
        break;
    }
    case Kind::ExFat: {
        // Kernels without exFAT mount it through FUSE.
        const Ran kernel = run({"mount", "-t", "exfat", device_, mountPoint_.string()});
        if (kernel.ok) {
            mounted_.push_back(mountPoint_);
        } else if (const Ran fuse = run({"mount.exfat-fuse", device_, mountPoint_.string()}); fuse.ok) {
            mounted_.push_back(mountPoint_);
        } else {
            // Both attempts are reported, as either could be the one to put right: the kernel's
            // message, then exfat-fuse's or the fact that it is not installed.
            why_ = reasonOf("mount -t exfat", kernel) + "; " +
                   (program("mount.exfat-fuse").empty() ? "exfat-fuse is not installed"
                                                        : reasonOf("exfat-fuse", fuse));
        }
        break;
    }
    case Kind::ReadOnlyLoopOverLoop:
    case Kind::SecondLoopOverImage:
    case Kind::OverlayUpperOnDisk:
    case Kind::NtfsImageOnDisk:
    case Kind::FuseImageByRelativeName:
    case Kind::BindfsOverFolder:
    case Kind::SshfsOverFolder:
    case Kind::SshfsFromStartFolder:
    case Kind::SshfsUpFromStartFolder:
        // If the disk did not mount, why_ already says so, and the folders made by standOver()
        // would land in the plain temporary folder.
        if (mount({}, mountPoint_))
            standOver(kind);
        break;
    }
}

// What stands over the mounted btrfs disk: the way a scan reads it, or the place written.
void ScratchDisk::standOver(Kind kind) {
    switch (kind) {
    case Kind::ReadOnlyLoopOverLoop:
        // attach() replaces device_, so from here device() is the upper, read-only loop, while the
        // file system stays mounted from the lower one.
        attach({"-r"}, device_);
        break;
    case Kind::SecondLoopOverImage:
        // This loop is backed by the image file, not by the first loop: the two devices are
        // siblings over the same bytes.
        attach({"-r"}, image_.string());
        break;
    case Kind::OverlayUpperOnDisk: {
        // Overlayfs requires the upper and work folders to be on one file system, so both are on
        // the disk; the lower folder and the mount point stay off it.
        for (const fs::path& folder :
             {dir_ / "lower", mountPoint_ / "up", mountPoint_ / "work", dir_ / "overlay"})
            fs::create_directory(folder);
        place_ = dir_ / "overlay";
        mountOther({"mount", "-t", "overlay", "overlay", "-o",
                    "lowerdir=" + (dir_ / "lower").string() + ",upperdir=" + (mountPoint_ / "up").string() +
                        ",workdir=" + (mountPoint_ / "work").string()},
                   place_);
        break;
    }
    case Kind::NtfsImageOnDisk: {
        const fs::path ntfs = mountPoint_ / "ntfs.img";
        // The image is itself a file on the mounted btrfs, so what is written to the NTFS mount
        // ends up on the disk being scanned.
        if (!makeImage(ntfs, 16u << 20, {"mkntfs", "-q", "-F", "-Q"}))
            return;
        place_ = dir_ / "ntfs";
        fs::create_directory(place_);
        mountOther({"ntfs-3g", ntfs.string()}, place_);
        break;
    }
    case Kind::FuseImageByRelativeName: {
        const fs::path ext4 = mountPoint_ / "ext4.img";
        if (!makeImage(ext4, 16u << 20, {"mkfs.ext4", "-q", "-F"}))
            return;
        place_ = dir_ / "ext4";
        fs::create_directory(place_);
        // Only the file's name is passed, "ext4.img", and fuse2fs is started in mountPoint_ so
        // that it resolves there.
        mountOther({"fuse2fs", ext4.filename().string()}, place_, mountPoint_);
        break;
    }
    case Kind::BindfsOverFolder:
        fs::create_directory(mountPoint_ / "dir");
        place_ = dir_ / "bindfs";
        fs::create_directory(place_);
        mountOther({"bindfs", (mountPoint_ / "dir").string()}, place_);
        break;
    case Kind::SshfsOverFolder:
        fs::create_directory(mountPoint_ / "dir");
        place_ = dir_ / "sshfs";
        fs::create_directory(place_);
        // Owned by a FolderMount and not listed in mounted_, because ending it also means reaping
        // two processes.
        sshfs_ = std::make_unique<FolderMount>(FolderMount::Via::Sshfs, mountPoint_ / "dir", place_);
        why_ = sshfs_->why();
        break;
    case Kind::SshfsFromStartFolder:
    case Kind::SshfsUpFromStartFolder: {
        // Named relatively below a server started on the disk ("root@127.0.0.1:sub", or
        // "missing/.." in a start folder holding "missing"): root's home must not hold the
        // name's first folder, or the mount would be judged as a folder there.
        const bool up = kind == Kind::SshfsUpFromStartFolder;
        const fs::path start = up ? mountPoint_ / "start" : mountPoint_;
        const std::string first = up ? "missing" : "sub";
        const passwd* root = ::getpwuid(0);
        std::error_code ec;
        // An unknown root account is refused as well, since the served path could not be worked
        // out. An error while looking counts as the folder not being there.
        if (!root || fs::exists(fs::path(root->pw_dir) / first, ec)) {
            why_ = "root's home holds a folder " + first + ", which the mount's source would name";
            return;
        }
        fs::create_directories(start / first);
        const std::string name = up ? first + "/.." : first;
        // With root's home at /root this is /root/sub or /root/missing/.., which is what the
        // mount's source appears to name. Setting it also makes storageUnnamed() true.
        served_ = fs::path(root->pw_dir) / name;
        place_ = dir_ / "sshfs";
        fs::create_directory(place_);
        sshfs_ = std::make_unique<FolderMount>(name, start, place_);
        why_ = sshfs_->why();
        break;
    }
    default:
        break;
    }
}

ScratchDisk::~ScratchDisk() {
    // The sshfs mount goes first, as its server holds a folder of the disk. The mounts follow
    // newest first, because later ones stand on earlier ones, and the loops once nothing is
    // mounted from them. dir_ is a member, so its folder is removed after this body has run.
    sshfs_.reset();
    for (auto at = mounted_.rbegin(); at != mounted_.rend(); ++at)
        unmountWhenFree(*at);
    for (auto loop = loops_.rbegin(); loop != loops_.rend(); ++loop)
        run({"losetup", "-d", *loop});
}

// An image file of size bytes with a file system made on it by mkfs (the file's name appended).
bool ScratchDisk::makeImage(const fs::path& file, uintmax_t size, std::vector<std::string> mkfs) {
    // resize_file needs an existing file, so an empty one is created first and then grown.
    std::ofstream(file).close();
    std::error_code ec;
    fs::resize_file(file, size, ec);
    const std::string tool = mkfs[0];
    mkfs.push_back(file.string());
    const Ran made = run(mkfs);
    if (ec || !made.ok) {
        why_ = reasonOf(tool, made);
        return false;
    }
    return true;
}

// A new loop device over what (an image or a device); it becomes the device a scan reads.
bool ScratchDisk::attach(const std::vector<std::string>& options, const std::string& what) {
    std::vector<std::string> args{"losetup"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-f", "--show", what});
    const Ran r = run(args);
    // Both output streams land in one text, so it is accepted as the device's name only when it
    // begins with /dev/loop.
    if (!r.ok || r.output.rfind("/dev/loop", 0) != 0) {
        why_ = reasonOf("losetup -f", r);
        return false;
    }
    device_ = r.output;
    // The order matters to the destructor: a loop over another loop comes later here and is
    // detached earlier.
    loops_.push_back(device_);
    return true;
}

// The options go before the current device_: {"-o", "subvol=sv"} gives mount -o subvol=sv
// /dev/loop7 followed by the mount point.
bool ScratchDisk::mount(const std::vector<std::string>& options, const fs::path& at) {
    std::vector<std::string> args{"mount"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(device_);
    return mountOther(args, at);
}

// A mount made by command with at appended, run in folder when one is given.
bool ScratchDisk::mountOther(const std::vector<std::string>& command, const fs::path& at,
                             const fs::path& folder) {
    std::vector<std::string> args = command;
    args.push_back(at.string());
    const Ran r = run(args, folder);
    if (!r.ok) {
        why_ = reasonOf(command[0], r);
        return false;
    }
    // Recorded on success alone, so the destructor does not try to unmount what was never mounted.
    mounted_.push_back(at);
    return true;
}

// When umount fails the entry stays in mounted_, and the destructor tries again with retries.
void ScratchDisk::unmount(const fs::path& at) {
    if (run({"umount", at.string()}).ok)
        std::erase(mounted_, at);
}

std::set<std::string> ScratchDisk::contents() const {
    std::set<std::string> out;
    // A failure to open or advance ends the walk without throwing, keeping the paths found up to
    // then.
    const auto list = [&out](const fs::path& top, const std::string& prefix) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(top, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            out.insert(prefix + fs::relative(it->path(), top).string());
    };
    list(mountPoint_, "");
    // A place whose path begins with the mount point's was listed by the first walk. Another, such
    // as the overlay folder, is walked separately, and the prefix keeps equal relative names apart
    // in the set.
    if (place_.string().rfind(mountPoint_.string(), 0) != 0)
        list(place_, "place:");
    return out;
}

FolderMount::FolderMount(Via via, const fs::path& folder, const fs::path& at) {
    const std::string name = via == Via::Bindfs ? "bindfs" : "sshfs";
    if (::geteuid() != 0) {
        why_ = "mounting " + name + " needs root";
        return;
    }
    if (via == Via::Sshfs) {
        why_ = mountSshfs(folder.string(), {}, at, client_, server_);
    } else if (!missing({"bindfs"}, why_)) {
        // bindfs goes to the background once mounted, so run() returns and both process ids stay
        // -1.
        if (const Ran r = run({"bindfs", folder.string(), at.string()}); !r.ok)
            why_ = reasonOf("bindfs", r);
    }
    // at_ is set for a mount that succeeded; left empty, it keeps the destructor from unmounting a
    // folder this object did not mount.
    if (why_.empty())
        at_ = at;
}

FolderMount::FolderMount(const std::string& name, const fs::path& startIn, const fs::path& at) {
    if (::geteuid() != 0)
        why_ = "mounting sshfs needs root";
    else
        why_ = mountSshfs(name, startIn, at, client_, server_);
    if (why_.empty())
        at_ = at;
}

FolderMount::~FolderMount() {
    // Unmounting makes sshfs leave by itself. The signal is for a mount that stayed busy through
    // all the tries; without it the wait below could last forever.
    if (!at_.empty() && !unmountWhenFree(at_) && client_ > 0)
        ::kill(client_, SIGTERM);
    // sshfs is waited for before the server, whose input closes when sshfs is gone.
    for (const int pid : {client_, server_})
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
}
