#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/AppController.h"
#include "device/DriveList.h"
#include "platform/SameDisk.h"

class Volume;

// What the application delegate asks of the rest of the program: the drive list, the results
// screen, sessions, auto-recovery, preview and the update check. Each one left empty is
// replaced by a stub that logs that the service is not there and does nothing.
struct ShellServices {
    // Builds the disk and volume lists (null lists count as empty) on the drive-list worker;
    // the machine's own devices when left empty.
    std::function<DriveLists()> buildDriveLists;
    // With buildDriveLists: what the machine shows of its devices, read cheaply, so that a shown
    // list can follow disks that come and go; without it, a shown list is not watched.
    std::function<std::string()> driveListFingerprint;
    std::function<void()> fillCellArray;
    std::function<void()> fillCellArrayPTList;
    // The update check; userAsked is false for the silent check at launch.
    std::function<void(bool userAsked)> checkForUpdate;
    std::function<void(const std::string& path)> openScanInfoFile;
    // Body of the resume thread (started on its own detached thread).
    std::function<void()> openScanInfoAutoRecoveryAndScanThread;
    // Starts saving the recovery session (the save panel and its thread).
    std::function<void()> saveScanInfo;
    // "Tree Complete": drop the derived views and take the selected volume's tree, then show it.
    std::function<void()> treeComplete;
    std::function<void()> showTree;
    std::function<void()> showPTScanList;
    std::function<void()> previewClose;
    std::function<void(Volume*)> rawScanStarted;
    std::function<void()> rawScanCompleted;
    std::function<void()> destroyVolumeAndBackToPartList;
    // End of the drive-loading sheet: its return code and context text.
    std::function<void(int returnCode, const std::string& context)> sheetDidEnd;
    // Reads the first length bytes of a listed disk, to bind an opened session to it (on the
    // opening thread); the devices themselves when left empty.
    std::function<bool(const std::string& path, void* buffer, size_t length)> readDeviceStart;
    // Ends the event loop.
    std::function<void()> quitApplication;
    // Opens a file or web address with the desktop's default program; false when none took it.
    std::function<bool(const std::string& url)> openUrl;
    // Where a folder lies for a scan of a device, so that nothing the program writes for itself
    // lands on the disk being recovered (an Unknown one with what could not be told, for the
    // alerts); samedisk::placeOf when left empty.
    std::function<samedisk::Place(const std::filesystem::path& folder, const std::string& device)> onDiskOf;
};
