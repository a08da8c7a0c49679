#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/ScanRequest.h"
#include "core/CarvingDrivers.h"
#include "core/ScanEnvironment.h"

class ScanPasses;
class Volume;

// The scan entries a worker runs on the selected Volume: each recognises a resume, resets the
// scan state, makes Root, runs the file-system pass of the volume's content, then when asked
// the pause handshake and one carving driver, and ends with the clean-up of the tree and the
// final "Tree Complete" report, posted without waiting. The Volume's entry operations run
// these; one object serves one entry call.
class ScanEntries {
public:
    // The deleted-file bodies, and the whole-disk entry, each with its row of carving drivers.
    enum class Body : uint8_t { HFS, FAT, ExFAT, APFS, Disk, Other };
    // The file-system pass of a tree scan.
    enum class TreePass : uint8_t { HFS, FAT, ExFAT, APFS, None };

    ScanEntries(Volume& volume, const ScanEnvironment& environment);
    ~ScanEntries();

    // Raw-search modes 0 to 2: one body by content. Content no body reads still gets Root, the
    // carving it asks for over the whole volume, and the final report.
    void scanForDeletedFiles(const ScanRequest& request);
    void scanForDeletedFilesHFS(const ScanRequest& request);
    void scanForDeletedFilesFAT(const ScanRequest& request);
    void scanForDeletedFilesExFAT(const ScanRequest& request);
    void scanForDeletedFilesAPFS(const ScanRequest& request);
    // Mode 3.
    void scanForDeletedFilesDisk(const ScanRequest& request);
    // Modes 4 and 5.
    void startMakingTree(const ScanRequest& request);
    // The entry of request.entry.
    void run(const ScanRequest& request);

    // The choices, by content ("Apple..." HFS+, "FAT..." FAT, the basic-data GUID exFAT,
    // "APFS"; a tree scan also takes the APFS container GUID).
    static Body deletedFileBody(const std::string& content);
    static TreePass treePass(const std::string& content);
    // The driver a body runs for a method (0 plain, 1 photo-and-file); none for another method.
    static std::optional<CarvingDriver> carvingDriver(Body body, int64_t method);
    // The photo-and-file driver of a tree scan, by content.
    static CarvingDriver treeScanCarvingDriver(const std::string& content);

private:
    void plainBody(const ScanRequest& request, bool (ScanPasses::*pass)());
    void hfsDeletedFilePass();
    // Stores the request's signatures as the Volume's sigArray (a new list of the same nodes).
    void storeSignatures(const ScanRequest& request);
    uint64_t startPosition(const ScanRequest& request) const;
    // Steps before the handshake, the handshake, the driver, keep-awake around them.
    void carve(CarvingDriver driver, uint64_t startAt);
    void pauseHandshake();
    // Root for a tree that has none (a pass that made none, a resume that restored none).
    void ensureRoot();
    void endOfScan(const char* extraKey, const Value& extraValue);
    void postFinalReport(const char* status, const char* extraKey, const Value& extraValue);

    Volume& v_;
    ScanEnvironment env_;
    std::shared_ptr<ScanPasses> passes_;
};
