#pragma once

#include <memory>
#include <mutex>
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
class DriveList {
public:
    DriveList() = default;
    explicit DriveList(DeviceRegistry registry) : registry_(std::move(registry)) {}

    // Rebuilds every list from scratch and makes the new ones current. When a device refused
    // read access, the user is told how to get it.
    void initialDriveList();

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
    DeviceRegistry registry_;
    mutable std::mutex mutex_;
    std::shared_ptr<const DriveLists> current_ = std::make_shared<const DriveLists>();
};
