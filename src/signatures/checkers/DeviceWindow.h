#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/DMedia.h"

// A checker's own reader of its device: always 64 KiB from a sector into a 68 KiB buffer in
// which whatever the read did not fill, and all of it after a failed read, reads as zero.
class DeviceWindow {
public:
    static constexpr uint32_t kWindowBytes = 0x10000;
    static constexpr uint32_t kBufferBytes = 0x11000;

    // failures: the scan's tally of failed reads (its first failure alone is shown), or none.
    explicit DeviceWindow(std::string path, ReadFailures* failures = nullptr);

    const std::string& path() const { return path_; }
    // The device's length in bytes; 0 when it could not be measured (then nothing is cut).
    uint64_t deviceBytes() const { return deviceBytes_; }

    // Reads the 64 KiB from sector on: 0x10000 / bytesPerSector sectors. False when the
    // device could not be read (the reader has shown its alert) or the sector size is no
    // usable one; the buffer then holds zeros.
    bool read(uint64_t sector, uint32_t bytesPerSector);
    // The one sector's bytes, zero past the device's end; empty when it could not be read (the
    // reader has shown its alert). Leaves the window as it was.
    std::vector<uint8_t> readSector(uint64_t sector, uint32_t bytesPerSector);
    // The bytes the last read covered (64 KiB, fewer only for a sector size that does not
    // divide it), zero past the device's end.
    std::span<const uint8_t> bytes() const { return {buffer_.get(), covered_}; }
    uint64_t reads() const { return reads_; }

private:
    std::string path_;
    uint64_t deviceBytes_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t covered_ = 0;
    uint32_t filled_ = 0; // the buffer's bytes a read may have left other than zero
    uint64_t reads_ = 0;
    ReadVolume reader_;
    ReadFailures* failures_ = nullptr;
};

// The bytes of one candidate file at 64-bit offsets from its first byte, as the device
// holds them. A field is always taken from a window that holds all of it: when it would
// reach past the window read last, the window that starts at the field's sector is read.
// Beyond the device's end every byte is zero and nothing is read.
class FileBytes {
public:
    FileBytes(DeviceWindow& window, uint64_t firstSector, uint32_t bytesPerSector);

    uint64_t firstSector() const { return firstSector_; }
    // False once a read has failed; every later access fails too.
    bool ok() const { return !failed_; }
    // How many of the file's bytes lie before the device's end; UINT64_MAX when the device's
    // length is unknown.
    uint64_t bytesOnDevice() const;

    bool byte(uint64_t offset, uint8_t& out);
    bool be16(uint64_t offset, uint16_t& out);
    bool be32(uint64_t offset, uint32_t& out);
    bool le16(uint64_t offset, uint16_t& out);
    bool le32(uint64_t offset, uint32_t& out);
    // In the byte order given (TIFF-based files carry theirs in the header).
    bool u16(uint64_t offset, bool littleEndian, uint16_t& out) {
        return littleEndian ? le16(offset, out) : be16(offset, out);
    }
    bool u32(uint64_t offset, bool littleEndian, uint32_t& out) {
        return littleEndian ? le32(offset, out) : be32(offset, out);
    }
    // length (1 to 16) bytes at offset.
    bool copy(uint64_t offset, uint8_t* out, uint32_t length);
    // The bytes from offset to the end of the window that holds it; empty on a failed read.
    std::span<const uint8_t> from(uint64_t offset);

private:
    bool load(uint64_t offset, uint32_t length);

    DeviceWindow& window_;
    uint64_t firstSector_;
    uint32_t bytesPerSector_;
    bool loaded_ = false;
    bool failed_ = false;
    uint64_t windowStart_ = 0; // file offset of the window's first byte
};
