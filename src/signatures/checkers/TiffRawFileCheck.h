#pragma once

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

    // IFD0 of the candidate for a size calculation: its offset (8 to 209,715,200) and entry
    // count (minEntries to 100). False when neither byte order is known or either is out.
    bool sizeIfd0(Candidate bytes, FileBytes& file, uint32_t minEntries, uint32_t& ifd0, uint32_t& entries);

    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        uint32_t value = 0;
        uint16_t secondShort = 0; // the second of two SHORTs kept in the value field
    };
    bool readEntry(FileBytes& file, uint64_t directory, uint32_t index, Entry& e);
    // A strip or tile value: the value field itself, or, for a count from 2 to maxArrayCount,
    // the last 32-bit element of the array the field points to (which must lie at most
    // 157,286,400 bytes in). False to reject the file.
    bool lastValue(FileBytes& file, const Entry& e, uint32_t maxArrayCount, uint32_t& out);
    // The length of the JPEG stream at offset of the file, capped a little above 5 MiB;
    // 0 when none starts there.
    uint64_t jpegLength(FileBytes& file, uint64_t offset);
    // The number of directories in the IFD chain (1 or 2: 1; 3: 2; more: 3), 0 on a failed read.
    int pentaxRawTiffFile(Candidate bytes, FileBytes& file);
    // Entries of a directory at offset that lie within the 64 KiB window read at its sector.
    uint32_t entriesInWindow(uint64_t offset, uint32_t entries) const;

    static constexpr uint64_t kMaxEnd = 209715200;
    static constexpr uint32_t kMaxArrayOffset = 157286400;

private:
    bool walkIfd0(Candidate bytes, uint64_t sectorNumber);
    bool readText(FileBytes& file, uint32_t offset, uint32_t chars, char* text);

    const TiffRawProfile& profile_;
};
