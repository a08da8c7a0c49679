#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The content hints of a disk and its partitions, read from the disk's own first sectors:
// which partition map it carries, and what each partition's map entry says it was made
// for. Only the type of each entry is looked up; the partition readers do the rest.
class ContentProbe {
public:
    // NTFS: listed so that its sectors can be carved; no file-system pass reads it.
    static constexpr const char* kContentNTFS = "Windows_NTFS";

    struct Entry {
        uint64_t startByte = 0;
        std::string content;
    };
    struct Result {
        // "GUID_partition_scheme", "FDisk_partition_scheme", "Apple_partition_scheme", or ""
        // for a disk without a map (a whole-disk file system, or nothing readable).
        std::string scheme;
        std::vector<Entry> entries;
        int openError = 0; // errno when the device could not be opened
    };

    static Result readDisk(const std::string& path, uint32_t bytesPerSector);
    // The hint of the entry that starts at startByte; "" when none does.
    static std::string contentAt(const Result& disk, uint64_t startByte);

    // The file system a volume's first sectors hold, in the texts the drive list classifies
    // on: "FAT32" for any FAT (the boot sector tells which later), exFAT's and the APFS
    // container's texts, "Apple_HFS" for HFS+, HFSX or an HFS wrapper, "Windows_NTFS"; "" for
    // none, or when nothing could be read.
    static std::string fileSystemAt(const std::string& path, uint32_t bytesPerSector, uint64_t startByte = 0);

    // A volume's boot sector (FAT, exFAT, NTFS) also ends in 55 AA; its partition "entries"
    // are code, not a map.
    static bool isVolumeBootSector(const std::vector<uint8_t>& sector0);

    // Hints by map type, in the texts the drive list classifies on.
    static std::string mbrTypeContent(uint8_t systemID);
    static std::string gptTypeContent(const std::string& typeGuid);
};
