#include "support/ScratchDisk.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Ran {
    bool ok = false;
    std::string output;
};

std::string program(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (::access((dir + name).c_str(), X_OK) == 0)
            return dir + name;
    return {};
}

// Runs a system program with an argument vector (no shell); its output, both streams, trimmed.
// The output goes through a file, not a pipe: a program that leaves a daemon behind (a FUSE
// mount) would hold a pipe open.
Ran run(std::vector<std::string> args) {
    Ran r;
    args[0] = program(args[0]);
    if (args[0].empty())
        return r;
    const int out = ::open(fs::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        posix_spawn_file_actions_adddup2(&actions, out, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    r.ok = spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (out >= 0) {
        char buffer[512];
        for (ssize_t n; (n = ::pread(out, buffer, sizeof buffer, static_cast<off_t>(r.output.size()))) > 0;)
            r.output.append(buffer, static_cast<size_t>(n));
        ::close(out);
    }
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' '))
        r.output.pop_back();
    return r;
}

std::string reasonOf(const std::string& what, const Ran& r) {
    return what + " failed" + (r.output.empty() ? std::string() : ": " + r.output);
}

} // namespace

const std::vector<ScratchDisk::Kind>& ScratchDisk::allKinds() {
    static const std::vector<Kind> kinds{Kind::BtrfsWhole, Kind::BtrfsSubvolume, Kind::BtrfsInnerSubvolume,
                                         Kind::ExFat};
    return kinds;
}

std::string ScratchDisk::nameOf(Kind kind) {
    switch (kind) {
    case Kind::BtrfsWhole:
        return "btrfs mounted whole";
    case Kind::BtrfsSubvolume:
        return "btrfs subvolume mounted with subvol=";
    case Kind::BtrfsInnerSubvolume:
        return "btrfs subvolume inside the mount";
    case Kind::ExFat:
        return "exFAT";
    }
    return {};
}

std::string ScratchDisk::testNameOf(Kind kind) {
    std::string name;
    for (const char c : nameOf(kind))
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

ScratchDisk::ScratchDisk(Kind kind) {
    if (::geteuid() != 0) {
        why_ = "attaching and mounting a loop device needs root";
        return;
    }
    const bool btrfs = kind != Kind::ExFat;
    const std::string mkfs = btrfs ? "mkfs.btrfs" : "mkfs.exfat";
    for (const std::string& tool :
         {mkfs, std::string(btrfs ? "btrfs" : "mkfs.exfat"), std::string("losetup")})
        if (program(tool).empty()) {
            why_ = tool + " is not installed (scripts/setup installs it)";
            return;
        }
    const fs::path image = dir_ / "disk.img";
    std::ofstream(image).close();
    std::error_code ec;
    fs::resize_file(image, btrfs ? 256u << 20 : 32u << 20, ec);
    const Ran made = btrfs ? run({mkfs, "-q", "-f", image.string()}) : run({mkfs, image.string()});
    if (ec || !made.ok) {
        why_ = reasonOf(mkfs, made);
        return;
    }
    if (!attach(image))
        return;
    mountPoint_ = dir_ / "mnt";
    place_ = mountPoint_;
    fs::create_directory(mountPoint_);
    switch (kind) {
    case Kind::BtrfsWhole:
        mount({}, mountPoint_);
        break;
    case Kind::BtrfsSubvolume: {
        const fs::path whole = dir_ / "whole";
        fs::create_directory(whole);
        if (!mount({}, whole))
            return;
        const Ran sv = run({"btrfs", "subvolume", "create", (whole / "sv").string()});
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
            why_ = reasonOf("mount -t exfat", kernel) + "; " +
                   (program("mount.exfat-fuse").empty() ? "exfat-fuse is not installed"
                                                        : reasonOf("exfat-fuse", fuse));
        }
        break;
    }
    }
}

ScratchDisk::~ScratchDisk() {
    for (auto at = mounted_.rbegin(); at != mounted_.rend(); ++at)
        run({"umount", at->string()});
    if (!device_.empty())
        run({"losetup", "-d", device_});
}

bool ScratchDisk::attach(const fs::path& image) {
    const Ran r = run({"losetup", "-f", "--show", image.string()});
    if (!r.ok || r.output.rfind("/dev/loop", 0) != 0) {
        why_ = reasonOf("losetup -f", r);
        return false;
    }
    device_ = r.output;
    return true;
}

bool ScratchDisk::mount(const std::vector<std::string>& options, const fs::path& at) {
    std::vector<std::string> args{"mount"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(device_);
    args.push_back(at.string());
    const Ran r = run(args);
    if (!r.ok) {
        why_ = reasonOf("mount", r);
        return false;
    }
    mounted_.push_back(at);
    return true;
}

void ScratchDisk::unmount(const fs::path& at) {
    if (run({"umount", at.string()}).ok)
        std::erase(mounted_, at);
}

std::set<std::string> ScratchDisk::contents() const {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(mountPoint_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        out.insert(fs::relative(it->path(), mountPoint_).string());
    return out;
}
