#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "signatures/RiffChunks.h"
#include "signatures/WalkRecord.h"
#include "signatures/checkers/CarvingState.h"
#include "signatures/checkers/DeviceWindow.h"

// What the drivers know of a checker class without making one.
struct FileCheckInfo {
    std::string_view className;
    std::string_view parentKey;     // key of the type's result folder
    uint32_t firstByteOfHeader = 0; // no candidate whose first byte is lower is accepted
    bool isoBaseMedia = false;      // told by the box type at bytes 4 to 7, not by byte 0
};

// One media type of photo-and-file carving. A driver makes one checker per chosen type for
// the device it carves, shows it the first bytes of each candidate sector and, on a YES,
// asks how long the file is; the checker reads the device itself for that.
//
// Sector numbers are device sectors (common/SectorNumbering.h): counted from sector 0 of
// the device whose path the checker was made with, in the pass's bytesPerSector.
class FileCheck {
public:
    static constexpr size_t kCandidateBytes = 25;
    using Candidate = std::span<const uint8_t, kCandidateBytes>;

    virtual ~FileCheck() = default;
    FileCheck(const FileCheck&) = delete;
    FileCheck& operator=(const FileCheck&) = delete;

    // Whether a file of this type starts at byte 0 of sectorNumber; bytes are that sector's
    // first 25 bytes. May note what it found for the size calculation that follows.
    virtual bool isFile(Candidate bytes, uint64_t sectorNumber) = 0;
    // The file's length in bytes from its first byte, 0 to reject it after all. Called
    // right after a YES of isFile with the same arguments. Never reaches past the device's
    // end.
    uint64_t fileSizeCalculation(Candidate bytes, uint64_t sectorNumber);
    uint32_t firstByteOfHeader() const { return info_.firstByteOfHeader; }
    virtual std::string_view parentKey() { return info_.parentKey; }
    // Whether the file sized last was read to the end its structure sets (a JPEG's end of
    // image, a PNG's IEND, a movie whose last box its children fill), not a length it states.
    bool endConfirmed() const { return endConfirmed_; }
    // The extension of the file sized last, for the types whose files carry one of several.
    virtual std::string extensionOfFile() const { return {}; }

    const FileCheckInfo& info() const { return info_; }
    const std::string& mountPath() const { return window_.path(); }

    // The numberOfBits-bit field of value whose most significant bit is startBit (bit 0 the
    // least significant).
    static uint32_t bitCheck(uint32_t value, uint32_t startBit, uint32_t numberOfBits);
    // Byte size of one value of a TIFF field type.
    static uint32_t scalarDataTypeValue(uint32_t type);

protected:
    FileCheck(const FileCheckInfo& info, std::string path, CarvingState& state);

    // The size as the type's rules give it, before it is cut at the device's end.
    virtual uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) = 0;

    // A size the type's rules give a file whose end was not found.
    uint64_t guessed(uint64_t size) {
        state_.sizeGuessed = true;
        return size;
    }
    FileBytes fileAt(uint64_t sectorNumber) {
        return FileBytes(window_, sectorNumber, state_.bytesPerSector);
    }
    bool stopRequested() const { return state_.stopRequested(); }
    // The RIFF or FORM file at sectorNumber by its top-level chunks, sharing the checker's records
    // (positions in bytes from the device's first byte): the end its header states, confirmed
    // when the chunks lead there; for one whose lengths were never written, where its chain
    // breaks (confirmed), or, where its samples' end is unknown, kUnfinishedSamples (claimed).
    // 0 when the device could not be read, or, with onlyUnfinished, for a finished file.
    uint64_t chunkedLength(uint64_t sectorNumber, RiffChunks::Kind kind, WalkRecord& record,
                           WalkRecord* parts = nullptr, bool onlyUnfinished = false);
    static constexpr uint64_t kUnfinishedSamples = 100ull << 20; // the media default
    uint32_t bytesPerSector() const { return state_.bytesPerSector; }

    CarvingState& state_;
    DeviceWindow window_;
    bool endConfirmed_ = false; // set by calculateFileSize where the structure's end was read

private:
    const FileCheckInfo& info_;
};
