#pragma once

#include <optional>

#include "signatures/RecentSectors.h"
#include "signatures/TiffWalk.h"
#include "signatures/checkers/FileCheck.h"
#include "signatures/checkers/TiffRawProfile.h"

// The checkers of the TIFF-based RAW family and of TIFF itself. They all see the same
// candidates and tell their cameras apart by what IFD0 says (Make, Model, DNG version,
// SubIFDs, the length of a Pentax chain). The first chosen member to see a candidate walks
// IFD0 and leaves its findings in rawMakeFlags; later members answer from them. One walk
// serves all fourteen; their differences are their profiles.
class TiffRawFileCheck : public FileCheck {
public:
    bool isFile(Candidate bytes, uint64_t sectorNumber) override;
    const TiffRawProfile& profile() const { return profile_; }

protected:
    TiffRawFileCheck(const FileCheckInfo& info, TiffRawMember member, std::string path, CarvingState& state);

    bool flag(RawMake m) const { return state_.rawMakeFlags[m] != 0; }
    void setFlag(RawMake m, bool on = true) { state_.rawMakeFlags[m] = on ? 1 : 0; }
    void clearFlags(uint16_t members);
    bool littleEndian() const { return state_.tiffLittleEndian; }

    // Reports a preview JPEG at byte offset of the file of sectorNumber.
    void reportPreviewStart(uint64_t sectorNumber, uint64_t offset);

    // The candidate's directories as the shared walk finds them, read through the device up to
    // its end. None when neither byte order is known, IFD0 fails or holds fewer than minEntries
    // entries, or a stop request ended the walk. A member's size is the walk's end (the
    // furthest byte the file's directories occupy or point to) and the member's margin.
    std::optional<TiffWalk::Layout> walkFile(FileBytes& file, uint16_t minEntries = 2,
                                             bool rawDataOffset = false);
    // The walk's end plus margin; 0 when the walk finds no file.
    uint64_t walkedEnd(uint64_t sectorNumber, uint64_t margin);
    // The device's bytes of the file, for the walk's readers: a sector at a time through the
    // checker's recent sectors, as walks of files a sector apart read mostly the same ones.
    TiffWalk::Bytes reader(const FileBytes& file);
    // Reports the largest JPEG (513/514) of the walked directories of the given branches as the
    // preview; false when there is none.
    bool reportLargestJpeg(const TiffWalk::Layout& layout, uint64_t sectorNumber,
                           std::initializer_list<TiffWalk::Branch> branches);
    // Reports the single strip of directory d as the preview; false when it has none.
    bool reportStrip(const TiffWalk::Layout& layout, const TiffWalk::Directory& d, uint64_t sectorNumber);

    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        uint32_t value = 0;
    };
    bool readEntry(FileBytes& file, uint64_t directory, uint32_t index, Entry& e);
    // The length of the JPEG stream at offset of the file, capped a little above 5 MiB;
    // 0 when none starts there.
    uint64_t jpegLength(FileBytes& file, uint64_t offset);
    // The number of directories in the IFD chain (1 or 2: 1; 3: 2; more: 3), 0 on a failed read.
    int pentaxRawTiffFile(Candidate bytes, FileBytes& file);
    // Entries of a directory at offset that lie within the 64 KiB window read at its sector.
    uint32_t entriesInWindow(uint64_t offset, uint32_t entries) const;

private:
    bool walkIfd0(Candidate bytes, uint64_t sectorNumber);
    bool readText(FileBytes& file, uint32_t offset, uint32_t chars, char* text);

    const TiffRawProfile& profile_;
    RecentSectors sectors_; // by device sector
};
