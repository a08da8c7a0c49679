#include <filesystem>

#include "common/Keys.h"
#include "device/ContentProbe.h"
#include "device/FileSystemDetection.h"
#include "platform/Bundle.h"
#include "signatures/SignatureFile.h"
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
    // A volume no pass reads is one the window carves without a file-system pass.
    v.set(kSupportFileSystemRecovery, d.content.empty() ? 0 : 1);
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

} // namespace

Value diskDictionary(const Options& o, uint64_t imageSize, const std::string& scheme) {
    Value v = Value::dictionary();
    v.set(kWhetherDiskDict, true);
    v.set(kPath, o.image);
    v.set(kSize, imageSize);
    v.set(kPreferredBlockSize, static_cast<int>(o.sectorSize));
    v.set(kContent, scheme);
    v.set(kDeviceModel, std::filesystem::path(o.image).filename().string());
    v.set(kDeviceSerial, "");
    v.set(kDeviceRevision, "");
    return v;
}

namespace {

std::string partitionOffsets(const ContentProbe::Result& probe) {
    std::string list;
    for (const ContentProbe::Entry& e : probe.entries)
        list += (list.empty() ? "" : ", ") + std::to_string(e.startByte);
    return list;
}

} // namespace

std::optional<Target> describeTarget(const Options& o, uint64_t imageSize, std::string& error) {
    Target t;
    if (o.rawSearchMode == 3) {
        t.rawSearchMode = 3;
        t.content = ContentProbe::readDisk(o.image, o.sectorSize).scheme;
        t.dictionary = diskDictionary(o, imageSize, t.content);
        return t;
    }
    const Detected d = detect(o.image, o.sectorSize, o.offset);
    // Carving without a file-system pass is what a volume nothing reads is carved with.
    const bool anyContent = o.rawSearchMode == 2;
    if (d.content.empty() && !o.content && !anyContent) {
        error = "no HFS+, HFSX, FAT, exFAT or APFS volume at offset " + std::to_string(o.offset);
        if (o.offset == 0) {
            const ContentProbe::Result probe = ContentProbe::readDisk(o.image, o.sectorSize);
            if (!probe.scheme.empty() && !probe.entries.empty())
                error += "; the image holds a partition map (" + probe.scheme +
                         "): give --offset of a partition: " + partitionOffsets(probe);
        }
        return std::nullopt;
    }
    const bool partition = o.offset != 0 || o.content;
    t.dictionary = partition ? partitionDictionary(o, imageSize, d) : volumeDictionary(o, imageSize, d);
    if (o.content)
        t.dictionary.set(kContent, *o.content);
    t.content = t.dictionary[kContent].toString();
    // Without a mode: a partition is tree-scanned in the mode chosen, as after the partition
    // list. A volume filling the image gets the deleted-file scan of the fast files task,
    // except HFS+ and HFSX, whose deleted-file scan lists only what the journal still holds of
    // deleted entries: they get the tree scan, the catalog walk that lists what exists.
    // Choosing a tree-scan mode asks for the tree scan.
    t.rawSearchMode = o.rawSearchMode.value_or(partition || o.advanced || d.hfs ? 5 : 0);
    return t;
}

int scanModeFor(const Options& o, const Target& t) {
    // The task the window would be in: files (scan modes 0, 1) carve plainly, photos (2, 3)
    // with the photo-and-file drivers; partitions (4, 5) tree-scan.
    const int method = o.method.value_or(1);
    int scanMode = method == 1 ? 2 : 0;
    if (t.rawSearchMode == 0)
        scanMode = 0;
    else if (t.rawSearchMode >= 4)
        scanMode = o.advanced.value_or(false) ? 5 : 4;
    return scanMode;
}

ScanRequest requestFor(const Options& o, const Target& t, ScanRequest::Signatures signatures) {
    const int treeScanMode = o.advanced.value_or(false) ? 1 : 0;
    return *ScanRequest::forRawSearchMode(t.rawSearchMode, scanModeFor(o, t), treeScanMode, std::move(signatures));
}

std::optional<ScanRequest::Signatures> loadSignatures(const Options& o, std::string& error) {
    // The files the build made, in the bundle beside the driver's own folder.
    const int scanMode = o.signatures == SignatureSet::Files ? 0 : o.signatures == SignatureSet::Photos ? 2 : 4;
    const std::filesystem::path file =
        bundle::executableFolder() / VEMLO_SCAN_IMAGE_RESOURCES / (signatureFileName(scanMode, false) + ".dat");
    const std::optional<SigNode::List> categories = loadSignatureFile(file);
    if (!categories) {
        error = "cannot read the signature file " + file.string();
        return std::nullopt;
    }
    ScanRequest::Signatures chosen;
    for (const std::shared_ptr<SigNode>& category : *categories) {
        if (!category->children())
            continue;
        for (const std::shared_ptr<SigNode>& type : *category->children()) {
            type->setSelected(1);
            chosen.push_back(type);
        }
        category->setSelected(1);
    }
    return chosen;
}

} // namespace scanimage
