#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A disk image laid out from every sample of the corpus's carve folder, and where each lies.
namespace carvedisk {

struct Placed {
    std::string type;   // the manifest's type ("jpg", "mpg", ...)
    std::string file;   // relative to carve/samples/
    std::string sha256; // of the sample's bytes
    uint64_t offset = 0; // first byte, from the image's start; always on a sector boundary
    uint64_t length = 0;
};

struct Layout {
    std::filesystem::path image;
    uint64_t size = 0; // bytes in the image
    std::vector<Placed> samples; // in the order they lie
    std::string whyNot; // set when the image could not be made (the corpus or a tool is absent)
};

// The samples shuffled with the seed, each on a sector boundary: after 64 sectors of random
// bytes, by turns adjacent to the one before, after zeros, and after random bytes (1 to 24
// sectors); then random bytes that end on neither a whole chunk nor a whole read.
Layout layOut(const std::filesystem::path& image, uint32_t seed = 21);

// A FAT32 volume (the whole image, 512-byte clusters, made by mkfs.fat and mtools) that held
// the samples, shuffled with the seed, as files with files of zeros or random bytes between
// them, all of them deleted since. Offsets are from the volume's first byte.
Layout layOutOnFat32(const std::filesystem::path& image, uint32_t seed = 21);

// Files whose headers state more than they hold, each cut short and followed at once by whole
// samples that its stated length reaches over, then a lone CR2 photo; random bytes before,
// between the groups and after. samples lists the whole ones (the CR2 last).
struct CutShort {
    std::string file;          // the sample cut short
    uint64_t sectors;          // of it that are kept
    std::vector<std::string> behind; // whole samples laid after it
};
std::vector<CutShort> cutShortGroups();
Layout layOutBehindCutShortFiles(const std::filesystem::path& image, uint32_t seed = 48);

// A sample's bytes, read from the corpus.
std::vector<uint8_t> bytesOf(const Placed& sample);

} // namespace carvedisk

// Lays out the disk, or skips the test saying why it cannot.
#define VEMLO_CARVE_DISK(var, how, ...)                                                                \
    const carvedisk::Layout var = carvedisk::how(__VA_ARGS__);                                          \
    if (!var.whyNot.empty())                                                                           \
    GTEST_SKIP() << var.whyNot
