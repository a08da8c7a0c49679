/*
 * Builds the strings of a list row from its dictionary. detailLines chooses the lines by kind of
 * row and joins the single-line helpers, while title stands apart from them. maxDetailLines must
 * agree with detailLines, since DriveRowCell.cpp takes its row height from it.
 */
#include "app/DriveCellText.h"

#include "common/DiskTitle.h"
#include "common/Keys.h"
#include "device/ContentProbe.h"
#include "device/DriveList.h"
#include "results/ResultTexts.h"

namespace drivecell {

bool isVolumeRow(const Value& d) {
    // Only the key's presence counts: a row that holds it with a false value is still a volume.
    return d.contains(keys::kWhetherVolume);
}

std::string sizeLine(uint64_t bytes) {
    return "Size: " + decimalSizeText(bytes);
}

std::string startSectorLine(const Value& d) {
    const uint64_t start = d[keys::kVolumeStart].toUInt64();
    const uint64_t bytesPerSector = d[keys::kPreferredBlockSize].toUInt64();
    // Sector 2048 with blocks of 512 bytes starts at byte 1048576. Without a block size the offset
    // shows as 0 bytes.
    return "Start Sector: " + std::to_string(start) + " (" + decimalSizeText(start * bytesPerSector) + " in disk)";
}

std::string fileSystemLine(Kind kind, const Value& d) {
    const std::string& content = d[keys::kContent].stringRef();
    const bool journaled = d[keys::kJournaled].stringRef() == "Yes";
    if (content == keys::kContentAppleHFS)
        return journaled ? "File System: Mac OS Extended (Journaled)" : "File System: Mac OS Extended";
    if (content == keys::kContentAppleHFSX)
        return journaled ? "File System: Mac OS Extended (Case Sensitive, Journaled)"
                         : "File System: Mac OS Extended (Case Sensitive)";
    // A container is named APFS in the drive and partition-map lists; a found volume with this
    // content falls through to "-".
    if (content == keys::kContentAPFSContainer && kind != Kind::ScanPTList)
        return "File System: APFS";
    // Plain APFS content is named only in the drive list; the other two kinds show "-".
    if (content == keys::kContentAPFS && kind == Kind::Drive)
        return "File System: APFS";
    // The content string is itself the name shown, so a change to these keys changes the text on
    // screen.
    if (content == keys::kContentFAT12 || content == keys::kContentFAT16 || content == keys::kContentFAT32)
        return "File System: " + content;
    if (content == keys::kContentExFAT)
        return "File System: ExFAT";
    if (content == ContentProbe::kContentNTFS)
        return "File System: NTFS";
    return "File System: -";
}

std::string title(const Value& d) {
    if (isVolumeRow(d))
        return d[keys::kVolumeName].toString();
    return diskTitle(d);
}

std::string volumeCountLine(const Value& d) {
    // The map's count is used only when the child array is absent; an array that is there but
    // empty shows 0.
    if (!d.contains(keys::kChildrenVolumeArray) && d.contains(DriveList::kVolumesInPartitionMap))
        return "Volumes Contained: " + std::to_string(d[DriveList::kVolumesInPartitionMap].toInt64()) +
               " (in the partition map)";
    return "Volumes Contained: " + std::to_string(d[keys::kChildrenVolumeArray].size());
}

std::string mountPointLine(const Value& d) {
    const std::string mountedAt = d[keys::kMountedPath].toString();
    return "Mount Point: " + (mountedAt.empty() ? std::string("Not mounted") : mountedAt);
}

std::string deviceLine(const Value& d) {
    return "Device: " + d[keys::kPath].toString();
}

std::vector<std::string> detailLines(Kind kind, const Value& d) {
    const std::string size = sizeLine(d[keys::kSize].toUInt64());
    switch (kind) {
    case Kind::Drive: {
        // A disk has no mount point of its own; a volume shows both where it is mounted and
        // which device holds it.
        if (!isVolumeRow(d))
            return {"Type: Disk", deviceLine(d), size, volumeCountLine(d)};
        // This is the longest row of its kind, five lines against a disk's four.
        return {"Type: Volume", mountPointLine(d), deviceLine(d), size, fileSystemLine(kind, d)};
    }
    case Kind::PTList:
        return {"Type: Volume", size, fileSystemLine(kind, d)};
    case Kind::ScanPTList:
        return {"Type: Volume", startSectorLine(d), size, fileSystemLine(kind, d)};
    }
    return {};
}

// Raise these numbers along with detailLines: a row with more lines than counted here can outgrow
// its height and be clipped.
size_t maxDetailLines(Kind kind) {
    switch (kind) {
    case Kind::Drive:
        return 5;
    case Kind::PTList:
        return 3;
    case Kind::ScanPTList:
        return 4;
    }
    return 0;
}

int ratingImageIndex(int64_t validity) {
    // The limits are 11, 21, up to 91. A validity of 55 is not below 51 but is below 61, so it
    // gives index 5, "3_"; 91 and above give 9, and negative values give 0.
    for (int i = 0; i < 9; ++i)
        if (validity < 11 + 10 * i)
            return i;
    return 9;
}

const char* ratingImageName(int64_t validity) {
    // One name for each index from 0 to 9, in the same order.
    static const char* const names[] = {"0_5", "1_", "1_5", "2_", "2_5", "3_", "3_5", "4_", "4_5", "5_"};
    return names[ratingImageIndex(validity)];
}

} // namespace drivecell
