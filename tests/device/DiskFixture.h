#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/Keys.h"
#include "device/DMedia.h"
#include "support/TestApp.h"

// Small disks built byte by byte in a test, and DMedia objects reading them.
namespace disk {

using Bytes = std::vector<uint8_t>;

inline void le(Bytes& b, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i)
        b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline void be(Bytes& b, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i)
        b.at(at + i) = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
}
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

// A DMedia over an image file; its size is the file's unless given.
inline std::unique_ptr<DMedia> media(const std::filesystem::path& path, int bps = 512, uint64_t size = 0) {
    if (size == 0)
        size = std::filesystem::file_size(path);
    return DMedia::initWithDictionary(driveDict(path, size, bps));
}

inline std::unique_ptr<DMedia> media(const TempDir& dir, const Bytes& bytes, int bps = 512) {
    auto path = dir / "disk.img";
    writeFile(path, bytes);
    return media(path, bps);
}

// A copy of an image in dir, for tests that must change it.
inline std::filesystem::path copyOf(const std::filesystem::path& image, const TempDir& dir) {
    auto out = dir / image.filename().string();
    std::filesystem::copy_file(image, out, std::filesystem::copy_options::overwrite_existing);
    return out;
}
inline void patch(const std::filesystem::path& file, uint64_t offset, const Bytes& bytes) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace disk
