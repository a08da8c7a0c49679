/*
 * Test bytes reach a DMedia by one path: a buffer is filled, written to an image file, and the
 * file's path and size go into a dictionary that DMedia::initWithDictionary takes. The byte
 * writers work on a buffer the caller has already sized. Whole images are changed through a copy
 * and a patch of that copy, which leaves the source image as it was.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Keys.h"
#include "device/DMedia.h"
#include "support/TestApp.h"

// Small disks built byte by byte in a test, and DMedia objects reading them.
namespace disk {

using Bytes = std::vector<uint8_t>;

// Stores the low `width` bytes of v, lowest first: 0x1234 with width 2 gives 34 12. at() throws
// instead of growing the buffer.
inline void le(Bytes& b, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i)
        b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline void be(Bytes& b, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i)
        b.at(at + i) = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
}
// Adds no terminator and checks no bounds, so b must already reach at + s.size().
inline void text(Bytes& b, size_t at, const std::string& s) {
    std::copy(s.begin(), s.end(), b.begin() + static_cast<ptrdiff_t>(at));
}

inline Value driveDict(const std::filesystem::path& path, uint64_t size, int bps = 512) {
    Value d = Value::dictionary();
    d.set(keys::kPath, path.string());
    d.set(keys::kSize, size);
    d.set(keys::kPreferredBlockSize, bps);
    d.set(keys::kDeviceModel, "Model");
    d.set(keys::kDeviceSerial, "Serial");
    d.set(keys::kDeviceRevision, "Rev");
    return d;
}

// A Volume's dictionary for the partition of an image at these bytes.
inline Value partitionDict(const std::filesystem::path& path, uint64_t sectorSize, uint64_t offset,
                           uint64_t size, const std::string& name, const std::string& content) {
    Value d = Value::dictionary();
    d.set(keys::kPath, path.string());
    d.set(keys::kPreferredBlockSize, static_cast<int64_t>(sectorSize));
    d.set(keys::kVolumeName, name);
    // Whole sectors, remainder dropped: offset 1048576 with 512-byte sectors gives start 2048.
    d.set(keys::kVolumeStart, static_cast<unsigned long long>(offset / sectorSize));
    d.set(keys::kVolumeSizeInSectors, static_cast<unsigned long long>(size / sectorSize));
    d.set(keys::kVolumeScanType, 0);
    d.set(keys::kContent, content);
    return d;
}

// A DMedia over an image file; its size is the file's unless given.
inline std::unique_ptr<DMedia> media(const std::filesystem::path& path, int bps = 512, uint64_t size = 0) {
    // Zero stands for "not given"; file_size throws when there is no such file.
    if (size == 0)
        size = std::filesystem::file_size(path);
    return DMedia::initWithDictionary(driveDict(path, size, bps));
}

inline std::unique_ptr<DMedia> media(const TempDir& dir, const Bytes& bytes, int bps = 512) {
    // The name is fixed, so two disks made in one TempDir share a path.
    auto path = dir / "disk.img";
    writeFile(path, bytes);
    return media(path, bps);
}

// A copy of an image in dir, for tests that must change it.
inline std::filesystem::path copyOf(const std::filesystem::path& image, const TempDir& dir) {
    auto out = dir / image.filename().string();
    // Overwriting lets a test call this again to get back an unchanged copy.
    std::filesystem::copy_file(image, out, std::filesystem::copy_options::overwrite_existing);
    return out;
}
// The image's first `length` bytes, copied with its holes (the APFS images are mostly holes).
inline void copyPrefix(const std::filesystem::path& from, const std::filesystem::path& to, uint64_t length) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed ASSERT returns from this function only, which must therefore be void; the calling
    // test goes on, marked as failed.
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    std::vector<uint8_t> buffer(1 << 20);
    off_t at = 0;
    while (static_cast<uint64_t>(at) < length) {
        // Jumps to the next data at or after `at`; the call fails when only a hole is left.
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0 || static_cast<uint64_t>(data) >= length)
            break;
        // The end of the file counts as a hole, so the last run ends too; it is cut at length.
        const off_t hole = std::min<off_t>(::lseek(in, data, SEEK_HOLE), static_cast<off_t>(length));
        for (off_t p = data; p < hole;) {
            const size_t n =
                static_cast<size_t>(std::min<off_t>(hole - p, static_cast<off_t>(buffer.size())));
            ASSERT_EQ(::pread(in, buffer.data(), n, p), static_cast<ssize_t>(n));
            ASSERT_EQ(::pwrite(out, buffer.data(), n, p), static_cast<ssize_t>(n));
            p += static_cast<off_t>(n);
        }
        at = hole;
    }
    // Sets the full size, as a hole at the end was never written and would leave the copy short.
    ASSERT_EQ(::ftruncate(out, static_cast<off_t>(length)), 0);
    ::close(in);
    ::close(out);
}

inline void patch(const std::filesystem::path& file, uint64_t offset, const Bytes& bytes) {
    // Opening with in and out keeps the other bytes, where out alone would empty the file.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace disk
