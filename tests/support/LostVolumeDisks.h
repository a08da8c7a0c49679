#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Disks that hold a corpus HFS+ volume (2 MiB, 4 KiB blocks) as a lost volume: its main header
// zeroed and its alternate header stale (file and folder counts 0, as a formatter writes them
// and many systems leave them).
namespace lostvolumes {

struct Disk {
    std::string what;
    std::filesystem::path path;
    uint64_t volumeOffset = 0; // bytes
    bool catalogHeaderGone = false; // the volume has no name to show then
};

// Four disks made in folder from the volume image: the volume filling the disk, and 1 MiB into
// an 8 MiB disk; each without and with a copy of the volume's first block (its main header
// still in it, as a journal or a free block keeps one) in a free block of the volume.
std::vector<Disk> staleHeaderDisks(const std::filesystem::path& volumeImage,
                                   const std::filesystem::path& folder);

// The volume image's bytes with its main header and the first sector of its catalog's header
// node zeroed: no reading of its headers can be confirmed. Empty when the image is too small.
std::vector<uint8_t> unconfirmedVolume(const std::filesystem::path& volumeImage);

// Disks that hold such a volume 1 MiB in, with 80 MiB after it, and 0, 8 and 20 copies of its first block in free blocks of its second half, as a journal keeps
// them: each copy reads as the main header and as the alternate header of other volumes, all
// met before the volume's own alternate header. Sparse files.
std::vector<Disk> headerCopyDisks(const std::filesystem::path& volumeImage, const std::filesystem::path& folder);

} // namespace lostvolumes
