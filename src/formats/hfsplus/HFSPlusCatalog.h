/*
 * Describes the keys and the folder and file records of the HFS+ catalog as packed structs that
 * match the disk byte for byte. In a leaf, a key is followed by its record, whose leading
 * recordType tells a folder from a file. Both kinds place the ID, dates and permissions at the
 * same offsets, so one reader can serve both.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/hfsplus/HFSPlusExtents.h"

#pragma pack(push, 1)

struct HFSUniStr255_ {
    // Counts 16-bit units, not bytes.
    uint16_t length;
    uint16_t unicode[255];
};

// This is the longest form, 518 bytes. On disk the name takes only the units it uses, so the
// record begins 2 + keyLength bytes after the key's start, not sizeof later.
struct HFSPlusCatalogKey_ {
    // Leaves out its own two bytes: a name of 5 units gives 4 + 2 + 10 = 16.
    uint16_t keyLength;
    uint32_t parentID;
    HFSUniStr255_ nodeName;
};

// The Finder and BSD records below are never converted: their fields stay big-endian.
struct HFSPlusBSDInfo_ {
    uint32_t ownerID;
    uint32_t groupID;
    uint8_t adminFlags;
    uint8_t ownerFlags;
    uint16_t fileMode;
    uint32_t special; // inode number, link count or raw device
};

struct Point_ {
    int16_t v;
    int16_t h;
};

struct Rect_ {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

struct FileInfo_ {
    uint32_t fileType;
    uint32_t fileCreator;
    uint16_t finderFlags;
    Point_ location;
    uint16_t reservedField;
};

// Keeps finderFlags at byte 8 and location at byte 10, as FileInfo_ does.
struct FolderInfo_ {
    Rect_ windowBounds;
    uint16_t finderFlags;
    Point_ location;
    uint16_t reservedField;
};

struct ExtendedFileInfo_ {
    int16_t reserved1[4];
    uint16_t extendedFinderFlags;
    int16_t reserved2;
    int32_t putAwayFolderID;
};

// Matches ExtendedFileInfo_ from byte 8 on: flags at 8, putAwayFolderID at 12.
struct ExtendedFolderInfo_ {
    Point_ scrollPosition;
    int32_t reserved;
    uint16_t extendedFinderFlags;
    int16_t reserved2;
    int32_t putAwayFolderID;
};

struct HFSPlusCatalogFolder_ {
    int16_t recordType; // 1
    uint16_t flags;
    uint32_t valence;
    uint32_t folderID;
    uint32_t createDate;
    uint32_t contentModDate;
    uint32_t attributeModDate;
    uint32_t accessDate;
    uint32_t backupDate;
    HFSPlusBSDInfo_ permissions;
    FolderInfo_ userInfo;
    ExtendedFolderInfo_ finderInfo;
    uint32_t textEncoding;
    uint32_t reserved;
};

struct HFSPlusCatalogFile_ {
    int16_t recordType; // 2
    uint16_t flags;
    uint32_t reserved1;
    uint32_t fileID;
    uint32_t createDate;
    uint32_t contentModDate;
    uint32_t attributeModDate;
    uint32_t accessDate;
    uint32_t backupDate;
    HFSPlusBSDInfo_ permissions;
    FileInfo_ userInfo;
    ExtendedFileInfo_ finderInfo;
    uint32_t textEncoding;
    uint32_t reserved2;
    // Starts at 88, the length of a whole folder record; each fork takes 80 bytes, which puts the
    // resource fork at 168 and the end at 248.
    HFSPlusForkData_ dataFork;
    HFSPlusForkData_ resourceFork;
};

#pragma pack(pop)

static_assert(sizeof(HFSUniStr255_) == 512);
static_assert(sizeof(HFSPlusCatalogKey_) == 518);
static_assert(sizeof(HFSPlusBSDInfo_) == 16);
static_assert(sizeof(FileInfo_) == 16 && sizeof(FolderInfo_) == 16);
static_assert(sizeof(ExtendedFileInfo_) == 16 && sizeof(ExtendedFolderInfo_) == 16);
static_assert(sizeof(HFSPlusCatalogFolder_) == 88);
static_assert(sizeof(HFSPlusCatalogFile_) == 248);
static_assert(offsetof(HFSPlusCatalogFile_, dataFork) == 88);
static_assert(offsetof(HFSPlusCatalogFile_, resourceFork) == 168);
