#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/AlertRequest.h"
#include "common/AppController.h"
#include "platform/DeviceRegistry.h"
#include "platform/Value.h"

// The lists of one rebuild. They never change once built: a reader on any thread keeps the
// lists it was handed for as long as it holds them, whatever later rebuilds do.
struct DriveLists {
    DictList driveDictArray = std::make_shared<const Value::Array>();
    DictList volumeDictArray = std::make_shared<const Value::Array>();
    DictList volumeDictArrayHFSOnly = std::make_shared<const Value::Array>();
    // Devices ("/dev/<name>") that refused read access, and the group that owns the first.
    std::vector<std::string> refusedDevices;
    std::string refusedGroup;
    bool refusedAsRoot = false; // then a security policy refused, not the file modes
};

// The machine's disks (DriveDictionary entries) and their mounted volumes (VolumeDictionary
// entries), built from the device registry, the mount table and the devices' own sectors.
//
// Building reads every device, and a failing disk can take long to answer: the program
// rebuilds on a worker (startRefresh) and swaps the new lists in on the main thread, so the
// interface never waits for a disk. Readers on any thread get the current lists.
class DriveList {
public:
    // On a disk that lists no volumes because the kernel made no devices of its partitions:
    // how many of the partitions in its map hold a recognised file system.
    static constexpr const char* kVolumesInPartitionMap = "Volumes In Partition Map";

    // Makes one set of lists; runs on the refresh worker.
    using Builder = std::function<DriveLists()>;
    // A short text of what the machine shows of its devices and mounts, read without reading
    // any device: it changes when a disk comes, goes, changes size or is mounted.
    using Fingerprint = std::function<std::string()>;

    // The machine's own devices.
    DriveList();
    explicit DriveList(DeviceRegistry registry);
    // Without a fingerprint nothing tells that the machine changed: a check finds no change.
    explicit DriveList(Builder builder, Fingerprint fingerprint = {});

    // The fingerprint of a registry's devices and mounts (sysfs, udev and the mount table).
    static std::string fingerprint(const DeviceRegistry& registry);

    // Rebuilds every list at once on the calling thread and makes the new ones current. When
    // a device refused read access, the user is told how to get it.
    void initialDriveList();

    // Starts a rebuild on a worker thread and returns at once. On the main thread the new
    // lists become current, the user is told of refused devices, and then whenIn runs. Of
    // rebuilds that overlap, an older one never replaces the lists of a newer one (its whenIn
    // still runs). Answers false when no worker could be made: that was reported, the lists
    // stay as they are and whenIn still runs on the main thread.
    bool startRefresh(std::function<void()> whenIn = {});

    // Starts a look at the machine on a worker and returns at once: when its fingerprint
    // differs from that of the current lists, the lists are rebuilt and made current as by
    // startRefresh. Then whenChecked(changed) runs on the main thread. A check asked for while
    // one runs is not started (false).
    bool startRefreshIfChanged(std::function<void(bool changed)> whenChecked);

    // Where the alert about refused devices goes (the AppController's alert when unset); set
    // on the main thread before the first rebuild.
    void setAccessAlertSink(std::function<void(const AlertRequest&)> sink);

    std::shared_ptr<const DriveLists> lists() const;
    DictList driveDictArray() const { return lists()->driveDictArray; }
    DictList volumeDictArray() const { return lists()->volumeDictArray; }
    DictList volumeDictArrayHFSOnly() const { return lists()->volumeDictArrayHFSOnly; }

    // One rebuild, leaving the current lists alone.
    static DriveLists build(const DeviceRegistry& registry);
    static std::optional<AlertRequest> accessAlert(const DriveLists& lists);

    // How a registry property is flattened: 0 ignored, 1 copied, 2 renamed, 3 descended into.
    static int valueRequired(const std::string& key);
    // The key and value a renamed property is stored under; an empty key stores nothing.
    static std::pair<std::string, Value> newKeyForKey(const std::string& key, const Value& value);

private:
    // Shared with refresh workers, which may finish after the DriveList has gone.
    struct State;
    std::shared_ptr<State> state_;
};
