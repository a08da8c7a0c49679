// --list-drives: the drive list through the code the window builds it with.

#include <cerrno>
#include <cstring>

#include "common/Keys.h"
#include "common/Utf16Text.h"
#include "device/DMedia.h"
#include "device/DriveList.h"
#include "scan_image.h"

namespace scanimage {

namespace {

using namespace keys;

// Starts with a comma, so the line must already hold a first member, here always "type". The key
// goes in unescaped and must be plain text; the value passes through validUtf8 because
// appendJsonString expects valid UTF-8.
void field(std::string& line, const char* key, const std::string& text) {
    line += ",\"";
    line += key;
    line += "\":";
    appendJsonString(line, validUtf8(text));
}

// Writes the number without quotes: key "size" and 512 append ,"size":512 to the line.
void number(std::string& line, const char* key, uint64_t n) {
    line += ",\"";
    line += key;
    line += "\":" + std::to_string(n);
}

// Both keys are always written, so a reader can count on them; mount_point is null when the
// dictionary has no mounted path.
void mountFields(std::string& line, const Value& d) {
    const bool mounted = d.contains(kMountedPath);
    line += std::string(",\"mounted\":") + (mounted ? "true" : "false") + ",\"mount_point\":";
    if (mounted)
        appendJsonString(line, validUtf8(d[kMountedPath].toString()));
    else
        line += "null";
}

// The partitions the partition task lists for the disk, as its map gives them.
void partitionLines(std::string& out, const Value& disk) {
    // Without a media object the disk simply gets no partition lines; its own line is already in
    // the output.
    auto media = DMedia::initWithDictionary(disk);
    if (!media)
        return;
    media->quietReads = true;
    Value::Array partitions;
    media->initialize(partitions);
    // The start stays in sectors, but the size is multiplied into bytes: 2048 sectors of 512 bytes
    // give 1048576.
    const uint64_t bps = disk[kPreferredBlockSize].toUInt64();
    for (const Value& p : partitions) {
        std::string line = "{\"type\":\"partition\"";
        field(line, "device", disk[kPath].toString());
        field(line, "name", p[kVolumeName].toString());
        number(line, "start_sector", p[kVolumeStart].toUInt64());
        number(line, "size", p[kVolumeSizeInSectors].toUInt64() * bps);
        field(line, "content", p[kContent].toString());
        out += line + "}\n";
    }
}

} // namespace

// Gathers all lines in one string and writes them at the end. Each disk line is followed by its
// partitions and then its volumes; refused devices come after all the disks.
int listDrives(std::FILE* out) {
    const DriveLists lists = DriveList::build(DeviceRegistry());
    std::string text;
    for (const Value& disk : *lists.driveDictArray) {
        std::string line = "{\"type\":\"disk\"";
        field(line, "device", disk[kPath].toString());
        field(line, "name", disk[kDeviceModel].toString());
        field(line, "serial", disk[kDeviceSerial].toString());
        number(line, "size", disk[kSize].toUInt64());
        number(line, "sector_size", disk[kPreferredBlockSize].toUInt64());
        field(line, "content", disk[kContent].toString());
        mountFields(line, disk);
        text += line + "}\n";
        partitionLines(text, disk);
        // Volumes come from the disk's own dictionary, not from the partition read above, so one
        // area can appear both as a partition and as a volume.
        for (const Value& v : disk[kChildrenVolumeArray].arrayRef()) {
            line = "{\"type\":\"volume\"";
            field(line, "device", v[kPath].toString());
            // Names the parent disk by the same path as the disk line's "device", which lets a
            // reader join the two.
            field(line, "disk", disk[kPath].toString());
            field(line, "name", v[kVolumeName].toString());
            number(line, "size", v[kSize].toUInt64());
            field(line, "content", v[kContent].toString());
            // Written by hand as a bare true or false, since field would quote it; any nonzero
            // value counts as true.
            line += std::string(",\"file_system_recovery\":") +
                    (v[kSupportFileSystemRecovery].toInt64() != 0 ? "true" : "false");
            mountFields(line, v);
            text += line + "}\n";
        }
    }
    // These devices have only a path to report, so their lines carry no size, name or mount
    // fields.
    for (const std::string& device : lists.refusedDevices) {
        std::string line = "{\"type\":\"refused\"";
        field(line, "device", device);
        text += line + "}\n";
    }
    std::fwrite(text.data(), 1, text.size(), out);
    if (std::fflush(out) != 0) {
        std::fprintf(stderr, "vemlo-scan-image: cannot write the output: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    return 0;
}

} // namespace scanimage
