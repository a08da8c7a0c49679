#include <filesystem>

#include "common/Keys.h"
#include "device/ContentProbe.h"
#include "device/FileSystemDetection.h"
#include "scan_image.h"

namespace scanimage {
namespace {

using namespace keys;

// What the volume's own first sectors say it is, with the fields the drive list derives from
// that; an empty content when none of the checks knows it.
struct Detected {
    std::string content;
    bool hfs = false;
    Value journal; // checkForJournal's answer for HFS+ and HFSX
};

Detected detect(const std::string& image, uint32_t bps, uint64_t startByte) {
    Detected d;
    const Value journal = FileSystemDetection::checkForJournal(image, bps, startByte);
    if (!journal.isNull() && journal[kContent].toString() != "-") {
        d.content = journal[kContent].toString();
        d.hfs = true;
        d.journal = journal;
    } else if (FileSystemDetection::isVolumeAPFS(image, bps, startByte)) {
        d.content = kContentAPFS;
    } else if (FileSystemDetection::isVolumeFAT(image, bps, startByte)) {
        const std::string fat = FileSystemDetection::fatFileSystemDetermination(image, bps, startByte);
        if (fat != "-")
            d.content = fat;
    } else if (FileSystemDetection::isVolumeExFAT(image, bps, startByte)) {
        d.content = kContentExFAT;
    }
    return d;
}

// The volume dictionary the drive list makes for a file system mounted from the whole of a
// loop device that holds the image.
Value volumeDictionary(const Options& o, uint64_t imageSize, const Detected& d) {
    Value v = Value::dictionary();
    v.set(kPath, o.image);
    v.set(kSize, imageSize);
    v.set(kPreferredBlockSize, static_cast<int>(o.sectorSize));
    v.set(kWhetherVolume, true);
    v.set(kVolumeName, std::filesystem::path(o.image).filename().string());
    v.set(kParentDrivePath, o.image);
    v.set(kContent, d.content);
    v.set(kJournaled, "-");
    v.set(kHFSVolumeStart, uint64_t{0});
    v.set(kFileSystem, 1);
    v.set(kSupportFileSystemRecovery, 1);
    if (d.hfs) {
        v.set(kFileSystem, 0);
        v.set(kJournaled, d.journal[kJournaled]);
        v.set(kHFSVolumeStart, d.journal[kHFSVolumeStart]);
        v.set(kSupportFileSystemRecovery, d.journal[kSupportFileSystemRecovery].toInt64() != 0 ? 1 : 0);
    }
    return v;
}

// The dictionary the partition readers make for a map entry, whose sectors are read through
// the disk: the image.
Value partitionDictionary(const Options& o, uint64_t imageSize, const Detected& d) {
    const uint64_t start = o.offset / o.sectorSize;
    const uint64_t sectors = (imageSize - o.offset) / o.sectorSize;
    Value v = Value::dictionary();
    v.set(kPath, o.image);
    v.set(kPreferredBlockSize, static_cast<int>(o.sectorSize));
    v.set(kSize, sectors * o.sectorSize);
    v.set(kVolumeStart, start);
    v.set(kVolumeSizeInSectors, sectors);
    v.set(kVolumeScanType, 0);
    v.set(kVolumeName, "Untitled 1");
    // The readers name HFSX "Apple_HFS" too, and an APFS partition by its container type.
    std::string content = d.content;
    if (d.hfs)
        content = kContentAppleHFS;
    else if (content == kContentAPFS)
        content = kContentAPFSContainer;
    v.set(kContent, content);
    return v;
}

std::string partitionOffsets(const ContentProbe::Result& probe) {
    std::string list;
    for (const ContentProbe::Entry& e : probe.entries)
        list += (list.empty() ? "" : ", ") + std::to_string(e.startByte);
    return list;
}

} // namespace

std::optional<Target> describeTarget(const Options& o, uint64_t imageSize, std::string& error) {
    const Detected d = detect(o.image, o.sectorSize, o.offset);
    if (d.content.empty()) {
        error = "no HFS+, HFSX, FAT, exFAT or APFS volume at offset " + std::to_string(o.offset);
        if (o.offset == 0) {
            const ContentProbe::Result probe = ContentProbe::readDisk(o.image, o.sectorSize);
            if (!probe.scheme.empty() && !probe.entries.empty())
                error += "; the image holds a partition map (" + probe.scheme +
                         "): give --offset of a partition: " + partitionOffsets(probe);
        }
        return std::nullopt;
    }
    Target t;
    t.partition = o.offset != 0;
    t.dictionary = t.partition ? partitionDictionary(o, imageSize, d) : volumeDictionary(o, imageSize, d);
    t.content = t.dictionary[kContent].toString();
    // A partition is tree-scanned in the mode chosen, as after the partition list. A volume
    // filling the image gets the deleted-file scan of the fast files task, except HFS+ and
    // HFSX, whose deleted-file scan lists only what the journal still holds of deleted
    // entries: they get the tree scan, the catalog walk that lists what exists. Advanced mode
    // is the advanced tree scan.
    t.treeScan = t.partition || o.advanced || d.hfs;
    Value request = Value::array();
    if (t.treeScan)
        request.append(o.advanced ? kAdvancedScan : kNormalScan);
    else
        request.append(1);
    request.append(0); // no carving
    t.request = request;
    return t;
}

} // namespace scanimage
