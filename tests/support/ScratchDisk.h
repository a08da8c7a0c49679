#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/TestApp.h"

class FolderMount;

// A small file system made for a test on an image file, attached read-write as a loop device
// and mounted in a temporary folder: the disk a scan recovers from, with somewhere on it, or
// reached through it, that the program might be asked to write. Unmounted and detached again
// (only what it made), whatever the test does. Needs root, losetup and the file system's tools
// and kernel support; ready() is false, with the reason, where the machine cannot.
class ScratchDisk {
public:
    enum class Kind {
        BtrfsWhole,          // a btrfs disk mounted whole
        BtrfsSubvolume,      // a subvolume of it mounted alone with -o subvol=
        BtrfsInnerSubvolume, // a subvolume reached inside the whole mount, no mount of its own
        ExFat,               // exFAT, through the kernel or, without it, exfat-fuse
        // The btrfs disk mounted whole, scanned through a read-only loop over its loop device.
        ReadOnlyLoopOverLoop,
        // The btrfs disk mounted whole, scanned through a second (read-only) loop over its image.
        SecondLoopOverImage,
        // An overlay whose upper and work folders lie on the mounted btrfs disk.
        OverlayUpperOnDisk,
        // NTFS through ntfs-3g over an image file kept on the mounted btrfs disk.
        NtfsImageOnDisk,
        // ext4 through fuse2fs over an image kept on the mounted btrfs disk, named by a path
        // relative to fuse2fs's folder: the mount table names no storage the check can follow.
        FuseImageByRelativeName,
        // bindfs over a folder of the mounted btrfs disk.
        BindfsOverFolder,
        // sshfs over a folder of the mounted btrfs disk, served by this machine itself.
        SshfsOverFolder,
        // sshfs over a folder of the mounted btrfs disk named by a relative path ("sub") that
        // lies below the folder its server starts in, which the mount's source does not show:
        // the folder it names, below root's home, is not on this machine.
        SshfsFromStartFolder,
        // sshfs from a server started in a folder of the mounted btrfs disk that holds "missing",
        // naming "missing/..": the server serves its start folder, and below root's home, where
        // the name points here, there is no "missing" to climb out of.
        SshfsUpFromStartFolder,
    };
    static const std::vector<Kind>& allKinds();
    static std::string nameOf(Kind kind);
    // The name as a parameterised test's name: letters and digits only.
    static std::string testNameOf(Kind kind);

    explicit ScratchDisk(Kind kind);
    ~ScratchDisk();
    ScratchDisk(const ScratchDisk&) = delete;
    ScratchDisk& operator=(const ScratchDisk&) = delete;

    bool ready() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    // The loop device a scan reads: the disk being recovered.
    const std::string& device() const { return device_; }
    // The image file under it.
    const std::filesystem::path& image() const { return image_; }
    // Where the program's files would go: a folder on that disk (the subvolume's folder for an
    // inner subvolume, else the mount point), or the overlay or FUSE mount standing on it.
    const std::filesystem::path& place() const { return place_; }
    // Every path below the mount point, relative to it, and below the place when that is a
    // mount of its own (after "place:").
    std::set<std::string> contents() const;
    // The place is a FUSE mount whose storage the mount table does not name (an image named
    // relatively, a served folder not on this machine): the check cannot tell its disk
    // (Unknown), rather than find it on this one.
    bool storageUnnamed() const { return kind_ == Kind::FuseImageByRelativeName || !served_.empty(); }
    // Where the storage is unnamed: the type of the mount the check stops at, and whether
    // mounting it again by full path would let it be told (an image named relatively; a served
    // folder not on this machine leaves only another disk).
    std::string unnamedType() const { return served_.empty() ? "fuse.ext4" : "fuse.sshfs"; }
    bool remountHelps() const { return kind_ == Kind::FuseImageByRelativeName; }
    // A served folder not on this machine, as the check names it (below root's home).
    const std::filesystem::path& servedFolder() const { return served_; }

private:
    bool makeImage(const std::filesystem::path& file, uintmax_t size, std::vector<std::string> mkfs);
    bool attach(const std::vector<std::string>& options, const std::string& what);
    bool mount(const std::vector<std::string>& options, const std::filesystem::path& at);
    bool mountOther(const std::vector<std::string>& command, const std::filesystem::path& at,
                    const std::filesystem::path& folder = {});
    void unmount(const std::filesystem::path& at);
    void standOver(Kind kind);

    Kind kind_;
    TempDir dir_;
    std::filesystem::path image_;
    std::string device_;
    std::vector<std::string> loops_; // attached, in order
    std::vector<std::filesystem::path> mounted_;
    std::filesystem::path mountPoint_;
    std::filesystem::path place_;
    std::unique_ptr<FolderMount> sshfs_;
    std::filesystem::path served_;
    std::string why_;
};

// A folder passed on through FUSE, mounted at another for the length of a test and unmounted
// again: bindfs, or sshfs to this machine (a local sftp-server serving it, with no sshd), naming
// it by full path or by a name relative to the folder the server starts in; ready() is false,
// with the reason, where the machine cannot (not root, no FUSE, the programs missing).
class FolderMount {
public:
    enum class Via { Bindfs, Sshfs };
    FolderMount(Via via, const std::filesystem::path& folder, const std::filesystem::path& at);
    // sshfs naming `name` to a server started in startIn, which the mount's source does not show.
    FolderMount(const std::string& name, const std::filesystem::path& startIn,
                const std::filesystem::path& at);
    ~FolderMount();
    FolderMount(const FolderMount&) = delete;
    FolderMount& operator=(const FolderMount&) = delete;

    bool ready() const { return why_.empty(); }
    const std::string& why() const { return why_; }

private:
    std::filesystem::path at_;
    int client_ = -1; // sshfs's process and the sftp-server's
    int server_ = -1;
    std::string why_;
};
