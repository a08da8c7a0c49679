#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Value.h"

// The texts of the rows of the drive list, the partition-map list and the found-volume list,
// from the row's dictionary. A missing text counts as empty, a missing number as 0.
namespace drivecell {

enum class Kind { Drive, PTList, ScanPTList };

bool isVolumeRow(const Value& d);
// "Size: 1.00 MB" (0 bytes: "Size: 0.00 KB").
std::string sizeLine(uint64_t bytes);
// "Start Sector: 2048 (1.05 MB in disk)".
std::string startSectorLine(const Value& d);
// "File System: ..." by "Content" and "journaled", as each kind of row knows them.
std::string fileSystemLine(Kind kind, const Value& d);
// A disk: model, serial and revision joined by blanks; a volume: its name.
std::string title(const Value& d);
// "Volumes Contained: 2"; a disk whose partitions the kernel did not make devices of counts
// the volumes of its map: "Volumes Contained: 2 (in the partition map)".
std::string volumeCountLine(const Value& d);
// "Mount Point: /media/alice/CARD", or "Mount Point: Not mounted".
std::string mountPointLine(const Value& d);
// "Device: /dev/sdb1".
std::string deviceLine(const Value& d);
// The most detail lines a row of the kind has.
size_t maxDetailLines(Kind kind);
// The detail lines under the title, top to bottom.
std::vector<std::string> detailLines(Kind kind, const Value& d);
// The rating picture of a validity percentage, in steps of 10 ("0_5" below 11, ... "5_").
const char* ratingImageName(int64_t validity);
int ratingImageIndex(int64_t validity);

} // namespace drivecell
