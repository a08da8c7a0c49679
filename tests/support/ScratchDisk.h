#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/TestApp.h"

// A small file system made for a test on an image file, attached read-write as a loop device
// and mounted in a temporary folder: the disk a scan recovers from, with somewhere on it that
// the program might be asked to write. Unmounted and detached again (only what it made),
// whatever the test does. Needs root, losetup and the file system's tools and kernel support;
// ready() is false, with the reason, where the machine cannot.
class ScratchDisk {
public:
    enum class Kind {
        BtrfsWhole,          // a btrfs disk mounted whole
        BtrfsSubvolume,      // a subvolume of it mounted alone with -o subvol=
        BtrfsInnerSubvolume, // a subvolume reached inside the whole mount, no mount of its own
        ExFat,               // exFAT, through the kernel or, without it, exfat-fuse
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
    // The loop device: the disk being recovered.
    const std::string& device() const { return device_; }
    // The folder on that disk where the program's files would go (the subvolume's folder for an
    // inner subvolume, else the mount point).
    const std::filesystem::path& place() const { return place_; }
    // Every path below the mount point, relative to it.
    std::set<std::string> contents() const;

private:
    bool attach(const std::filesystem::path& image);
    bool mount(const std::vector<std::string>& options, const std::filesystem::path& at);
    void unmount(const std::filesystem::path& at);

    TempDir dir_;
    std::string device_;
    std::vector<std::filesystem::path> mounted_;
    std::filesystem::path mountPoint_;
    std::filesystem::path place_;
    std::string why_;
};
