/*
 * Builds damaged variants of an HFS+ volume image in memory and writes them out as disk images.
 * staleHeaderDisks and headerCopyDisks both start from a volume without its main header and plant
 * copies of the intact first block in blocks the volume leaves free. unconfirmedVolume does the
 * heavier damage and supplies the volume for headerCopyDisks. An image below the size checks gives
 * an empty result, not an error.
 */
#include "support/LostVolumeDisks.h"

#include <algorithm>
#include <fstream>

#include "common/ByteOrder.h"

#include "support/TestApp.h"

namespace lostvolumes {
namespace {

constexpr size_t kBlock = 4096;
constexpr size_t kHeader = 1024;       // the main header's byte in the volume
constexpr size_t kFreeBlock = 300;     // unused by the corpus volumes
constexpr size_t kCountsInHeader = 32; // fileCount, then folderCount
constexpr size_t kLargeDisk = 8 << 20;
constexpr size_t kOffsetInLargeDisk = 1 << 20;
constexpr size_t kCatalogStartBlock = 272 + 16; // the catalog fork's first extent in the header
constexpr uint64_t kSpaceAfter = 80 << 20;

} // namespace

std::vector<Disk> staleHeaderDisks(const std::filesystem::path& volumeImage,
                                   const std::filesystem::path& folder) {
    std::vector<uint8_t> volume = readFile(volumeImage);
    if (volume.size() < 4 * kBlock)
        return {};
    // Copied before the fills below, so it still holds the main header at byte 1024.
    const std::vector<uint8_t> firstBlock(volume.begin(), volume.begin() + kBlock);
    // The alternate header starts 1024 bytes before the volume's end; eight bytes from its byte 32
    // cover the two 32-bit counts.
    std::fill_n(volume.end() - kHeader + kCountsInHeader, 8, 0);
    std::fill_n(volume.begin() + kHeader, 512, 0);
    std::vector<Disk> disks;
    for (const bool copy : {false, true}) {
        std::vector<uint8_t> v = volume;
        if (copy)
            std::copy(firstBlock.begin(), firstBlock.end(), v.begin() + kFreeBlock * kBlock);
        for (const bool large : {false, true}) {
            Disk d;
            d.what = std::string(large ? "1 MiB into an 8 MiB disk" : "filling the disk") +
                     (copy ? ", a copy of its first block in a free block" : "");
            d.path = folder / ("lost-" + std::to_string(disks.size()) + ".img");
            d.volumeOffset = large ? kOffsetInLargeDisk : 0;
            std::vector<uint8_t> disk(large ? kLargeDisk : v.size(), 0);
            std::copy(v.begin(), v.end(), disk.begin() + static_cast<ptrdiff_t>(d.volumeOffset));
            writeFile(d.path, disk);
            disks.push_back(d);
        }
    }
    return disks;
}

std::vector<uint8_t> unconfirmedVolume(const std::filesystem::path& volumeImage) {
    std::vector<uint8_t> volume = readFile(volumeImage);
    if (volume.size() < 64 * kBlock)
        return {};
    // Must be read before the main header is zeroed below. The field is a big-endian block number:
    // 10 would give byte 40,960.
    const size_t catalog = size_t{loadBE32(volume.data() + kHeader + kCatalogStartBlock)} * kBlock;
    if (catalog + 512 > volume.size())
        return {};
    std::fill_n(volume.begin() + static_cast<ptrdiff_t>(catalog), 512, 0);
    std::fill_n(volume.begin() + kHeader, 512, 0);
    return volume;
}

std::vector<Disk> headerCopyDisks(const std::filesystem::path& volumeImage, const std::filesystem::path& folder) {
    const std::vector<uint8_t> firstBlock = readFile(volumeImage);
    const std::vector<uint8_t> volume = unconfirmedVolume(volumeImage);
    if (volume.empty())
        return {};
    const size_t blocks = volume.size() / kBlock;
    std::vector<Disk> disks;
    // A 2 MiB volume has 512 blocks, so the copies start at block 256; 20 of them fill blocks 256
    // to 275.
    for (const size_t copies : {0, 8, 20}) {
        std::vector<uint8_t> v = volume;
        for (size_t i = 0; i < copies; ++i) // blocks from the half on are free in the corpus volumes
            std::copy_n(firstBlock.begin(), kBlock, v.begin() + static_cast<ptrdiff_t>((blocks / 2 + i) * kBlock));
        Disk d;
        d.what = std::to_string(copies) + " copies of the first block";
        d.path = folder / ("copies-" + std::to_string(copies) + ".img");
        d.volumeOffset = kOffsetInLargeDisk;
        d.catalogHeaderGone = true;
        {
            std::ofstream out(d.path, std::ios::binary | std::ios::trunc);
            out.seekp(static_cast<std::streamoff>(d.volumeOffset));
            out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
        }
        // The stream went out of scope above, so its buffered bytes are in the file by now. A 2
        // MiB volume makes a disk of 1 + 2 + 80 = 83 MiB.
        std::filesystem::resize_file(d.path, d.volumeOffset + v.size() + kSpaceAfter);
        disks.push_back(d);
    }
    return disks;
}

} // namespace lostvolumes
