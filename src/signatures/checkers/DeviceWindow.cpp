/*
 * Reads a device in 64 KiB windows and serves a candidate's fields from them. FileBytes turns a
 * file offset into a sector and an index, and its accessors go through load, which keeps the
 * current window while the field fits and otherwise has DeviceWindow read a new one. Offsets past
 * the device's end succeed with zeros, so callers must tell those from a failed read by the
 * returned bool.
 */
#include "signatures/checkers/DeviceWindow.h"

#include <algorithm>
#include <cstring>

#include "common/ByteOrder.h"
#include "common/SectorNumbering.h"
#include "device/DeviceIO.h"

namespace {

// Offsets this far out lie beyond any device; they read as zero.
constexpr uint64_t kFarOffset = uint64_t{1} << 62;

} // namespace

DeviceWindow::DeviceWindow(std::string path, ReadFailures* failures)
    : path_(std::move(path)), deviceBytes_(devio::sizeOf(path_)), failures_(failures) {}

bool DeviceWindow::read(uint64_t sector, uint32_t bytesPerSector) {
    if (!buffer_)
        buffer_ = std::make_unique<uint8_t[]>(kBufferBytes); // zeros
    // No whole sector would fit the window, or the division below would be by zero. covered_
    // becomes 0, so bytes() is empty too.
    if (bytesPerSector == 0 || bytesPerSector > kWindowBytes) {
        std::memset(buffer_.get(), 0, filled_);
        filled_ = covered_ = 0;
        return false;
    }
    const uint32_t sectors = kWindowBytes / bytesPerSector;
    covered_ = sectors * bytesPerSector;
    // A previous read with another sector size may have covered more; its tail is cleared to keep
    // the rest of the buffer zero.
    if (filled_ > covered_)
        std::memset(buffer_.get() + covered_, 0, filled_ - covered_);
    // Saturates instead of wrapping round, so a huge sector number lands in the branch below and
    // not at the device's start.
    const uint64_t at = sector > UINT64_MAX / bytesPerSector ? UINT64_MAX : sector * bytesPerSector;
    // Past the end nothing is read, and only bytes an earlier read filled need clearing. An
    // unknown device length (0) leaves just the far limit.
    if ((deviceBytes_ != 0 && at >= deviceBytes_) || at >= kFarOffset) {
        std::memset(buffer_.get(), 0, std::min(filled_, covered_));
        filled_ = 0;
        return true;
    }
    ++reads_;
    // The read clears whatever it does not fill, all of it when it fails.
    filled_ = covered_;
    return reader_.readSaveSector(sector, sectors, bytesPerSector, buffer_.get(), path_, failures_);
}

std::vector<uint8_t> DeviceWindow::readSector(uint64_t sector, uint32_t bytesPerSector) {
    if (bytesPerSector == 0 || bytesPerSector > kWindowBytes)
        return {};
    std::vector<uint8_t> out(bytesPerSector);
    const uint64_t at = sector > UINT64_MAX / bytesPerSector ? UINT64_MAX : sector * bytesPerSector;
    if ((deviceBytes_ != 0 && at >= deviceBytes_) || at >= kFarOffset)
        return out;
    ++reads_;
    if (!reader_.readSaveSector(sector, 1, bytesPerSector, out.data(), path_, failures_))
        return {};
    return out;
}

uint64_t FileBytes::bytesOnDevice() const {
    const uint64_t device = window_.deviceBytes();
    if (device == 0)
        return UINT64_MAX;
    // The division comes first so that the product below cannot overflow. For a device of
    // 1,000,000 bytes and a file at sector 1000 of 512 bytes, 488,000 remain.
    if (bytesPerSector_ == 0 || firstSector_ > device / bytesPerSector_)
        return 0;
    return device - std::min(device, firstSector_ * bytesPerSector_);
}

// Keeps a reference, so the window must outlive it. Where the window stands is remembered here, so
// two of these must not take turns on one window.
FileBytes::FileBytes(DeviceWindow& window, uint64_t firstSector, uint32_t bytesPerSector)
    : window_(window), firstSector_(firstSector), bytesPerSector_(bytesPerSector) {}

// Makes the window hold the whole field. The first failure sticks: later calls return false
// without touching the device.
bool FileBytes::load(uint64_t offset, uint32_t length) {
    if (failed_)
        return false;
    if (loaded_ && offset >= windowStart_ && offset - windowStart_ + length <= window_.bytes().size())
        return true;
    if (bytesPerSector_ == 0 || bytesPerSector_ > DeviceWindow::kWindowBytes) {
        failed_ = true;
        return false;
    }
    // Offset 70000 with 512-byte sectors lies in sector 136 of the file; the window then starts at
    // 69632 and the field at index 368.
    const uint64_t sectorInFile = offset / bytesPerSector_;
    loaded_ = true;
    windowStart_ = sectorInFile * bytesPerSector_;
    // The largest sector number makes read() take its zero-filled branch.
    const uint64_t sector = offset >= kFarOffset ? UINT64_MAX : SectorNumbering::add(firstSector_, sectorInFile);
    if (!window_.read(sector, bytesPerSector_)) {
        failed_ = true;
        return false;
    }
    // A field starts inside its sector, so the new window holds it unless a sector is
    // nearly as long as the window itself.
    if (offset - windowStart_ + length > window_.bytes().size())
        failed_ = true;
    return !failed_;
}

bool FileBytes::byte(uint64_t offset, uint8_t& out) {
    if (!load(offset, 1))
        return false;
    out = window_.bytes()[offset - windowStart_];
    return true;
}

bool FileBytes::be16(uint64_t offset, uint16_t& out) {
    if (!load(offset, 2))
        return false;
    out = loadBE16(window_.bytes().data() + (offset - windowStart_));
    return true;
}

bool FileBytes::be32(uint64_t offset, uint32_t& out) {
    if (!load(offset, 4))
        return false;
    out = loadBE32(window_.bytes().data() + (offset - windowStart_));
    return true;
}

bool FileBytes::le16(uint64_t offset, uint16_t& out) {
    if (!load(offset, 2))
        return false;
    out = loadLE16(window_.bytes().data() + (offset - windowStart_));
    return true;
}

bool FileBytes::le32(uint64_t offset, uint32_t& out) {
    if (!load(offset, 4))
        return false;
    out = loadLE32(window_.bytes().data() + (offset - windowStart_));
    return true;
}

bool FileBytes::copy(uint64_t offset, uint8_t* out, uint32_t length) {
    if (length == 0 || length > 16 || !load(offset, length))
        return false;
    std::memcpy(out, window_.bytes().data() + (offset - windowStart_), length);
    return true;
}

// The span looks into the window's own buffer: the next access that moves the window overwrites
// it.
std::span<const uint8_t> FileBytes::from(uint64_t offset) {
    if (!load(offset, 1))
        return {};
    return window_.bytes().subspan(static_cast<size_t>(offset - windowStart_));
}
