/*
 * Attaches disk images to real loop devices and checks that the device registry, and the drive
 * list built from it, describe them like disks. Each test has AttachedImage run losetup on a
 * corpus image, then compares what DeviceRegistry and DriveList::build report with the image's
 * manifest. The image must be attached before either is asked, and it stays attached until the
 * AttachedImage goes out of scope. Where the machine lacks root, losetup, a loop device or a
 * mountable file system, the tests skip instead of failing.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include <gtest/gtest.h>

#include "common/Keys.h"
#include "device/DriveList.h"
#include "support/Corpus.h"
#include "support/TestApp.h"

// POSIX leaves this declaration to the program; run() hands it on so the child inherits the
// environment.
extern char** environ;

namespace {

using namespace keys;

struct Run {
    // Stays -1, which no exit code can be, when the pipe or the spawn fails or a signal ends the
    // child.
    int status = -1;
    std::string output;
};

// Runs a program with an argument vector (no shell) and collects what it prints.
Run run(std::vector<std::string> argv) {
    Run r;
    int fds[2];
    if (::pipe(fds) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Errors share the pipe with normal output, so a failed command's output doubles as the reason
    // shown when a test skips.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    // The pointers lead into argv's own strings, so argv must not change until the spawn is done.
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    // Does no PATH search, so args[0] has to be a full path, as program() returns.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buf[512];
    ssize_t n;
    // Ends at end of file, which comes only because the parent closed its own write end first.
    // Reading before waiting also matters: a child that fills the pipe would block and never exit.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        r.output.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    // The spawn result is tested first because pid is meaningless after a failure, and waitpid
    // with 0 would wait for any child of the process group.
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    // Turns "/dev/loop7\n" into "/dev/loop7", which the tests compare with device paths for
    // equality.
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' '))
        r.output.pop_back();
    return r;
}

// Gives the first executable match in directory order, or an empty string, which SetUp takes as
// not installed.
std::string program(const char* name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (::access((std::string(dir) + name).c_str(), X_OK) == 0)
            return std::string(dir) + name;
    return {};
}

// An image attached read-only; detached again by its own name, whatever the test does.
class AttachedImage {
public:
    AttachedImage(const std::filesystem::path& image, bool partitions) : losetup_(program("losetup")) {
        std::vector<std::string> argv = {losetup_, "-r", "-f", "--show", image.string()};
        if (partitions)
            argv.insert(argv.begin() + 1, "-P");
        Run r = run(argv);
        // Exit code 0 is not enough: the text must also start with the device path, since device_
        // being non-empty is what marks a successful attach.
        if (r.status == 0 && r.output.rfind("/dev/loop", 0) == 0)
            device_ = r.output;
        else
            error_ = r.output;
    }
    ~AttachedImage() {
        // Unmounting goes first because a mounted file system keeps the loop device in use.
        if (!mountPoint_.empty())
            run({program("umount"), mountPoint_});
        if (!device_.empty())
            run({losetup_, "-d", device_});
    }
    const std::string& device() const { return device_; }
    const std::string& error() const { return error_; }
    // Drops "/dev/", so "/dev/loop7" gives "loop7", the form BlockDevice::parent uses. With no
    // device attached substr would throw, so check device() first.
    std::string name() const { return device_.substr(5); }
    // Mounts it read-only; false (with the reason) where the kernel cannot.
    bool mount(const std::filesystem::path& at, std::string& why) {
        Run r = run({program("mount"), "-o", "ro,nosuid,nodev,noexec", device_, at.string()});
        if (r.status != 0) {
            why = r.output;
            return false;
        }
        // Set only after success, so the destructor never unmounts something that was not mounted.
        mountPoint_ = at.string();
        return true;
    }

private:
    std::string losetup_;
    std::string device_;
    std::string error_;
    std::string mountPoint_;
};

// Returns the first match or null; the pointer leads into the list, which must outlive it.
const Value* findByPath(const DictList& list, const std::string& path) {
    for (const Value& d : *list)
        if (d[kPath].toString() == path)
            return &d;
    return nullptr;
}

class LoopDeviceTest : public ::testing::Test {
protected:
    // A skip here also keeps the test body from running.
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "attaching a loop device needs root; run the tests as root to include this one";
        if (program("losetup").empty())
            GTEST_SKIP() << "losetup is not installed";
    }
    TestApp app;
};

TEST_F(LoopDeviceTest, AnAttachedImageIsListedLikeADisk) {
    VEMLO_CORPUS_IMAGE(img, "gpt");
    const auto manifest = corpus::fsManifest("gpt");
    AttachedImage loop(img, true);
    if (loop.device().empty())
        GTEST_SKIP() << "no loop device could be attached: " << loop.error();

    const auto devices = DeviceRegistry().blockDevices();
    const BlockDevice* disk = nullptr;
    // These point into devices, which therefore has to stay alive and unchanged for the rest of
    // the test.
    std::vector<const BlockDevice*> partitions;
    for (const BlockDevice& d : devices) {
        if (d.devicePath == loop.device())
            disk = &d;
        if (d.parent == loop.name())
            partitions.push_back(&d);
    }
    ASSERT_TRUE(disk) << loop.device() << " is not in the registry";
    EXPECT_EQ(disk->transport, "loop");
    EXPECT_TRUE(disk->readOnly);
    EXPECT_EQ(std::filesystem::path(disk->backingFile), std::filesystem::canonical(img));
    EXPECT_EQ(disk->sizeInBytes, manifest["image_size"].get<uint64_t>());
    if (partitions.empty()) {
        std::cout << "[   NOTE   ] this kernel shows no partitions of " << loop.device()
                  << " (no partition-table support); the partition readers find them in the map\n";
    } else {
        const auto& entries = manifest["partition_map"]["entries"];
        ASSERT_EQ(partitions.size(), entries.size());
        // The manifest counts 512-byte sectors and the registry bytes: sector 2048 would be byte
        // 1048576. Pairing by index also requires the registry to list partitions in map order.
        for (size_t i = 0; i < partitions.size(); ++i)
            EXPECT_EQ(partitions[i]->startByte, entries[i]["start_sector"].get<uint64_t>() * 512);
    }

    const DriveLists lists = DriveList::build(DeviceRegistry());
    const Value* d = findByPath(lists.driveDictArray, loop.device());
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)[kContent].toString(), "GUID_partition_scheme");
    EXPECT_EQ((*d)[kPhysicalInterconnect].toString(), "Virtual Interface");
    EXPECT_EQ((*d)[kDeviceSerial].toString(), disk->backingFile);
    EXPECT_EQ((*d)[kSize].toUInt64(), manifest["image_size"].get<uint64_t>());
    // Nothing of it is mounted; its partitions the kernel shows are its volumes all the same.
    const auto& volumes = (*d)[kChildrenVolumeArray].arrayRef();
    ASSERT_EQ(volumes.size(), partitions.size());
    for (size_t i = 0; i < volumes.size(); ++i) {
        const auto& v = manifest["volumes"][i];
        EXPECT_EQ(volumes[i][kPath].toString(), partitions[i]->devicePath);
        EXPECT_EQ(volumes[i][kVolumeName].toString(), v["label"].get<std::string>());
        EXPECT_FALSE(volumes[i].contains(kMountedPath));
    }
    const auto& refused = lists.refusedDevices;
    EXPECT_EQ(std::find(refused.begin(), refused.end(), loop.device()), refused.end());
}

TEST_F(LoopDeviceTest, AMountedWholeImageIsItsOwnVolume) {
    VEMLO_CORPUS_IMAGE(img, "fat16");
    AttachedImage loop(img, false);
    if (loop.device().empty())
        GTEST_SKIP() << "no loop device could be attached: " << loop.error();
    TempDir at;
    std::string why;
    if (!loop.mount(at.path(), why))
        GTEST_SKIP() << "the kernel cannot mount the image here: " << why;

    const DriveLists lists = DriveList::build(DeviceRegistry());
    const Value* d = findByPath(lists.driveDictArray, loop.device());
    // The same path is looked up in both lists, because an image without partitions is drive and
    // volume at once.
    const Value* v = findByPath(lists.volumeDictArray, loop.device());
    ASSERT_TRUE(d && v);
    EXPECT_EQ((*v)[kContent].toString(), "FAT16");
    EXPECT_EQ((*v)[kMountedPath].toString(), at.path().string());
    // Named by its label, not by the temporary folder it is mounted on.
    EXPECT_EQ((*v)[kVolumeName].toString(), corpus::fsManifest("fat16")["volumes"][0]["label"].get<std::string>());
    EXPECT_EQ((*v)[kParentDrivePath].toString(), loop.device());
    ASSERT_EQ((*d)[kChildrenVolumeArray].size(), 1u);
    EXPECT_TRUE((*d)[kChildrenVolumeArray].at(0) == *v);
}

TEST_F(LoopDeviceTest, AnImageAttachedWithoutPartitionDevicesCountsTheVolumesOfItsMap) {
    VEMLO_CORPUS_IMAGE(img, "mbr");
    const auto manifest = corpus::fsManifest("mbr");
    AttachedImage loop(img, false);
    if (loop.device().empty())
        GTEST_SKIP() << "no loop device could be attached: " << loop.error();
    // Whether partition devices exist depends on the kernel, so this decides which of two outcomes
    // is expected below.
    bool kernelPartitions = false;
    for (const BlockDevice& d : DeviceRegistry().blockDevices())
        kernelPartitions = kernelPartitions || d.parent == loop.name();

    const DriveLists lists = DriveList::build(DeviceRegistry());
    const Value* d = findByPath(lists.driveDictArray, loop.device());
    ASSERT_TRUE(d);
    if (kernelPartitions) { // a loop driver loaded with max_part makes them even without -P
        std::cout << "[   NOTE   ] this kernel made partition devices of " << loop.device() << " unasked\n";
        EXPECT_EQ((*d)[kChildrenVolumeArray].size(), manifest["volumes"].size());
        return;
    }
    // With no partition devices there are no volume entries to list, so the drive carries only a
    // count taken from the partition map.
    EXPECT_FALSE(d->contains(kChildrenVolumeArray));
    EXPECT_EQ((*d)[DriveList::kVolumesInPartitionMap].toInt64(), static_cast<int64_t>(manifest["volumes"].size()));
}

} // namespace
