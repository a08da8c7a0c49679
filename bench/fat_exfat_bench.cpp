// Scan speed and peak memory of the FAT32 and exFAT passes on generated volumes of 100,000
// files in 100 folders, next to reading the whole image and to reading only the bytes the
// scan needs (the table and the directories); and the peak memory of the exFAT free-cluster
// sweep on a large empty volume.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/Keys.h"
#include "tree/NewDir.h"
#include "device/DMedia.h"
#include "filesystems/exfat/ExFatRecovery.h"
#include "filesystems/fat/FatRecovery.h"

namespace {

// These counts size both generated volumes and are also what scanBenchmark expects back: 100 *
// 1000 = 100,000 files. Changing them moves cluster counts, directory sizes and the check
// together, but the root directories have a fixed size (two clusters in FAT32, three in exFAT) and
// must still hold the folders' entries.
constexpr uint32_t kFolders = 100;
constexpr uint32_t kFilesPerFolder = 1000;
constexpr uint32_t kSector = 512;
constexpr uint32_t kClusterSectors = 8;
constexpr uint32_t kClusterBytes = kSector * kClusterSectors;

// The little-endian writers store byte by byte, so the image does not depend on the host's byte
// order and p needs no alignment. Bits above the low 16 are dropped: le16(p, 512) writes 00 02.
void le16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void le64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A generated image: the file, and the byte ranges a scan has to read.
struct Image {
    // The path and size are what mediaFor hands to the device; the file itself is written once by
    // the generator and afterwards just read.
    std::filesystem::path path;
    uint64_t size = 0;
    // Pairs of byte offset and byte length within the image, not sector or cluster numbers.
    // readRanges walks them in the order they were added.
    std::vector<std::pair<uint64_t, uint64_t>> metadata;
};

// Holds a plain descriptor with no destructor, so each generator closes w.fd itself when its last
// write is done.
struct Writer {
    int fd;
    // A sparse image file of the image's size, written by the generator only.
    static Writer create(const Image& img) {
        // ftruncate gives the file its full length without writing data. Ranges that at() never
        // touches are holes and read back as zeros, which is why the files' data clusters need no
        // writes.
        const int fd = open(img.path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(img.size)) != 0)
            std::abort();
        return Writer{fd};
    }
    // Writes at an absolute byte offset, so the generators may write in any order. A short write
    // aborts just as an error does, since a partly written image would make the figures
    // meaningless.
    void at(uint64_t offset, const std::vector<uint8_t>& bytes) {
        if (pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(bytes.size()))
            std::abort();
    }
};

// Adding 1000000 and cutting the leading 1 pads the number to six digits: 42 becomes "1000042",
// then "000042". Each name is therefore 26 characters long (16 + 6 + 4), and the directory sizes
// in both generators depend on that fixed length.
std::u16string fileName(uint32_t n) {
    std::string s = "document number " + std::to_string(1000000 + n).substr(1) + ".txt";
    return std::u16string(s.begin(), s.end());
}

// FAT32, 4 KiB clusters: root (clusters 2-3), then each folder's directory (24 clusters),
// then one cluster per file. Long names throughout.
Image makeFat32(const std::filesystem::path& dir) {
    Image img;
    img.path = dir / "fat32.img";
    // Two slots for the dot entries, then three per file: 26 characters fill two long-name parts
    // of 13, plus the short entry. That makes 3002 slots or 96,064 bytes, rounded up to 24
    // clusters. A longer file name needs a larger factor here, or the entries run past the
    // directory buffer.
    const uint32_t dirSlots = 2 + kFilesPerFolder * 3;
    const uint32_t dirClusters = (dirSlots * 32 + kClusterBytes - 1) / kClusterBytes;
    // Two root clusters, 2400 for the directories, 100,000 for the files and 16 spare give
    // 102,418. That is above the 65,525 clusters from which a FAT volume counts as FAT32, so much
    // smaller file counts would change the volume's type.
    const uint32_t clusters = 2 + kFolders * dirClusters + kFolders * kFilesPerFolder + 16;
    // Cluster numbers start at 2, so the table needs two entries more than there are clusters:
    // 102,420 entries of 4 bytes, rounded up to 801 sectors.
    const uint32_t fatSectors = ((clusters + 2) * 4 + kSector - 1) / kSector;
    const uint32_t reserved = 32;
    // The data area lies behind the reserved sectors and both copies of the table: 32 + 2 * 801 =
    // sector 1634.
    const uint64_t dataStart = reserved + 2ull * fatSectors;
    const uint64_t totalSectors = dataStart + static_cast<uint64_t>(clusters) * kClusterSectors;
    img.size = totalSectors * kSector;
    Writer w = Writer::create(img);

    std::vector<uint8_t> boot(kSector, 0);
    boot[0] = 0xEB;
    boot[2] = 0x90;
    // The fields from here on must agree with the layout computed above, because a reader finds
    // the table, the root and the clusters from them: sector size, sectors per cluster, reserved
    // sectors, number of tables, total sectors, sectors per table and the root's first cluster.
    le16(&boot[11], kSector);
    boot[13] = kClusterSectors;
    le16(&boot[14], reserved);
    boot[16] = 2;
    boot[21] = 0xF8;
    le32(&boot[32], static_cast<uint32_t>(totalSectors));
    le32(&boot[36], fatSectors);
    le32(&boot[44], 2);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    w.at(0, boot);

    std::vector<uint8_t> fat(static_cast<size_t>(fatSectors) * kSector, 0);
    // Sets the table entry of cluster c to the next cluster of its chain. This changes the buffer
    // in memory; the table reaches the image after all the chains are built.
    auto link = [&](uint32_t c, uint32_t next) { le32(&fat[4 * c], next); };
    link(0, 0x0FFFFFF8);
    link(1, 0x0FFFFFFF);
    // Cluster 2 is the first one in the data area, hence c - 2. The product is taken in 64 bits so
    // that it cannot wrap on the way to a byte offset.
    auto clusterOffset = [&](uint32_t c) {
        return (dataStart + static_cast<uint64_t>(c - 2) * kClusterSectors) * kSector;
    };

    // Fills a 32-byte short entry. short11 must be 11 characters, name and extension padded with
    // spaces and without a dot. The first cluster is split, with its high half at offset 20 and
    // its low half at 26.
    auto entry = [](uint8_t* at, const std::string& short11, uint8_t attr, uint32_t first, uint32_t size) {
        std::memcpy(at, short11.data(), 11);
        at[11] = attr;
        le16(at + 20, first >> 16);
        le16(at + 26, first & 0xFFFF);
        le32(at + 28, size);
    };
    // Rotates the sum right by one bit and adds the next character, over the 11 characters of the
    // short name. Each long-name part carries the result, which ties it to the short entry behind
    // it.
    auto checksum = [](const std::string& short11) {
        uint8_t sum = 0;
        for (char c : short11)
            sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(c));
        return sum;
    };
    // Long-name parts, last first, then the short entry; returns slots written.
    auto named = [&](uint8_t* at, const std::u16string& name, const std::string& short11, uint8_t attr,
                     uint32_t first, uint32_t size) {
        const uint32_t parts = static_cast<uint32_t>((name.size() + 12) / 13);
        // Byte offsets of a part's 13 characters. They fall into three runs of 5, 6 and 2, because
        // the attribute, checksum and cluster fields lie between them.
        static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (uint32_t p = 0; p < parts; ++p) {
            // Parts are stored in reverse. For a 26-character name the first slot gets 2 | 0x40 =
            // 0x42 and characters 13 to 25, and the second gets 1 and characters 0 to 12. The 0x40
            // bit marks the last part of the name, which comes first on disk.
            const uint32_t sequence = parts - p;
            uint8_t* e = at + 32 * p;
            e[0] = static_cast<uint8_t>(sequence | (p == 0 ? 0x40 : 0));
            e[11] = 0x0F;
            e[13] = checksum(short11);
            for (int i = 0; i < 13; ++i) {
                const size_t k = (sequence - 1) * 13 + i;
                // A name that ends inside a part gets one zero character and then 0xFFFF as
                // filler: "Folder 7" has a zero at index 8 and filler from 9 to 12. A 26-character
                // name fills its two parts exactly and has neither.
                le16(e + kOffsets[i], k < name.size() ? name[k] : (k == name.size() ? 0 : 0xFFFF));
            }
        }
        entry(at + 32 * parts, short11, attr, first, size);
        return parts + 1;
    };

    // Each folder takes two slots, one name part and the short entry, so 100 folders need 200 of
    // the 256 slots here. One cluster, with 128 slots, would not be enough.
    std::vector<uint8_t> root(2 * kClusterBytes, 0);
    link(2, 3);
    link(3, 0x0FFFFFFF);
    uint32_t nextCluster = 4;
    uint32_t fileNumber = 0;
    uint32_t rootSlot = 0;
    // Just the first copy of the table is listed as needed for a scan, though two are written.
    img.metadata.emplace_back(reserved * kSector, static_cast<uint64_t>(fatSectors) * kSector);
    img.metadata.emplace_back(clusterOffset(2), 2 * kClusterBytes);
    for (uint32_t f = 0; f < kFolders; ++f) {
        const uint32_t first = nextCluster;
        nextCluster += dirClusters;
        // Chains the folder's clusters in order and ends the chain at the last one. The first
        // folder has 4 -> 5 -> ... -> 27, with 27 marked as the end, and the next folder starts at
        // 28.
        for (uint32_t c = first; c < first + dirClusters; ++c)
            link(c, c + 1 < first + dirClusters ? c + 1 : 0x0FFFFFFF);
        char shortName[12];
        // Exactly 11 characters plus the terminator fit in the 12-byte array: five letters, three
        // digits and three spaces. The file names below use 1 + 7 + 3 in the same way.
        std::snprintf(shortName, sizeof shortName, "FOLDE%03u   ", f);
        const std::string folder = "Folder " + std::to_string(f);
        rootSlot += named(&root[32 * rootSlot], std::u16string(folder.begin(), folder.end()), shortName, 0x10,
                          first, 0);
        std::vector<uint8_t> d(static_cast<size_t>(dirClusters) * kClusterBytes, 0);
        entry(&d[0], ".          ", 0x10, first, 0);
        // The parent is the root directory, which a FAT32 ".." entry records as cluster 0 rather
        // than by its real number.
        entry(&d[32], "..         ", 0x10, 0, 0);
        uint32_t slot = 2;
        for (uint32_t i = 0; i < kFilesPerFolder; ++i, ++fileNumber) {
            // File clusters follow all the directories: these occupy 4 to 2403, so file 0 gets
            // 2404 and the last file 102,403. Each file is 1000 bytes, fits one cluster and is a
            // chain of one.
            const uint32_t data = kFolders * dirClusters + 4 + fileNumber;
            link(data, 0x0FFFFFFF);
            char fileShort[12];
            std::snprintf(fileShort, sizeof fileShort, "F%07uDAT", fileNumber);
            slot += named(&d[32 * slot], fileName(fileNumber), fileShort, 0x20, data, 1000);
        }
        w.at(clusterOffset(first), d);
        img.metadata.emplace_back(clusterOffset(first), d.size());
    }
    // The root and the table can be written only now, because the loop above adds to both for each
    // folder. The table goes out twice, matching the count of 2 in the boot sector.
    w.at(clusterOffset(2), root);
    w.at(reserved * kSector, fat);
    w.at((reserved + fatSectors) * kSector, fat);
    close(w.fd);
    return img;
}

// An exFAT boot sector of 512-byte sectors, 2^clusterShift of them to a cluster.
std::vector<uint8_t> exFatBootSector(uint64_t sectors, uint32_t fatOffset, uint32_t fatLength, uint32_t heap,
                                     uint32_t clusters, uint32_t rootCluster, uint8_t clusterShift) {
    // The shift fields at 108 and 109 are powers of two: 9 stands for 512-byte sectors, and a
    // clusterShift of 3 gives 8 sectors per cluster while 0 gives one. Offsets and lengths are in
    // sectors, and heap is the sector where cluster 2 begins.
    std::vector<uint8_t> boot(kSector, 0);
    boot[0] = 0xEB;
    boot[1] = 0x76;
    boot[2] = 0x90;
    std::memcpy(&boot[3], "EXFAT   ", 8);
    le64(&boot[72], sectors);
    le32(&boot[80], fatOffset);
    le32(&boot[84], fatLength);
    le32(&boot[88], heap);
    le32(&boot[92], clusters);
    le32(&boot[96], rootCluster);
    boot[108] = 9;
    boot[109] = clusterShift;
    boot[110] = 1;
    boot[510] = 0x55;
    boot[511] = 0xAA;
    return boot;
}

// exFAT, 4 KiB clusters: bitmap (clusters 2-5), root (6-8, chained), each folder's directory
// (contiguous), one cluster per file (contiguous).
Image makeExFat(const std::filesystem::path& dir) {
    Image img;
    img.path = dir / "exfat.img";
    // Four slots per file: the file entry, the stream entry and two name parts of up to 15
    // characters. 1000 files take 128,000 bytes, rounded up to 32 clusters. As with FAT32, this
    // relies on the fixed length of fileName.
    const uint32_t dirClusters = (kFilesPerFolder * 4 * 32 + kClusterBytes - 1) / kClusterBytes;
    // Four bitmap clusters and three root clusters make the 7. The directories then start at
    // cluster 9 and the files at 3209, with 16 clusters spare at the end.
    const uint32_t clusters = 7 + kFolders * dirClusters + kFolders * kFilesPerFolder + 16;
    const uint32_t fatOffset = 128;
    const uint32_t fatLength = ((clusters + 2) * 4 + kSector - 1) / kSector;
    // Rounds the start of the heap up to a multiple of the cluster size: 128 + 807 = 935 becomes
    // sector 936.
    const uint32_t heap = (fatOffset + fatLength + kClusterSectors - 1) / kClusterSectors * kClusterSectors;
    img.size = (static_cast<uint64_t>(heap) + static_cast<uint64_t>(clusters) * kClusterSectors) * kSector;
    Writer w = Writer::create(img);

    w.at(0, exFatBootSector(img.size / kSector, fatOffset, fatLength, heap, clusters, 6, 3));
    auto clusterOffset = [&](uint32_t c) {
        return (heap + static_cast<uint64_t>(c - 2) * kClusterSectors) * kSector;
    };

    std::vector<uint8_t> fat(static_cast<size_t>(fatLength) * kSector, 0);
    auto link = [&](uint32_t c, uint32_t next) { le32(&fat[4 * c], next); };
    link(0, 0xFFFFFFF8);
    link(1, 0xFFFFFFFF);
    // The root has to be chained in the table, since the boot sector gives just its first cluster.
    // The folders and files need no links because their stream entries mark them as contiguous.
    link(6, 7);
    link(7, 8);
    link(8, 0xFFFFFFFF);
    const uint32_t bitmapBytes = (clusters + 7) / 8;
    std::vector<uint8_t> bitmap(4 * kClusterBytes, 0);
    // One bit per cluster, starting with cluster 2. All clusters are marked in use, the 16 spare
    // ones included.
    std::memset(bitmap.data(), 0xFF, bitmapBytes);

    // An entry set: file, stream, name parts; returns slots written.
    auto set = [](uint8_t* at, bool folder, const std::u16string& name, uint32_t first, uint64_t length) {
        const uint32_t parts = static_cast<uint32_t>((name.size() + 14) / 15);
        at[0] = 0x85;
        // Counts the entries that follow this one, so a file with two name parts stores 3 here and
        // occupies four slots.
        at[1] = static_cast<uint8_t>(1 + parts);
        le16(at + 4, folder ? 0x10 : 0x20);
        uint8_t* s = at + 32;
        s[0] = 0xC0;
        // The second bit tells a reader that the clusters are contiguous and that the table is not
        // to be followed. Length and first cluster alone then locate the data.
        s[1] = 0x03;
        s[3] = static_cast<uint8_t>(name.size());
        // The length is stored twice: here as the part holding valid data and at offset 24 as the
        // allocated size. They are equal because nothing is left partly written.
        le64(s + 8, length);
        le32(s + 20, first);
        le64(s + 24, length);
        for (uint32_t p = 0; p < parts; ++p) {
            uint8_t* n = at + 64 + 32 * p;
            n[0] = 0xC1;
            // The last part may be partly filled: 26 characters split into 15 and 11. The
            // remainder stays zero because the callers pass zeroed buffers.
            for (uint32_t k = 0; k < 15 && 15 * p + k < name.size(); ++k)
                le16(n + 2 + 2 * k, name[15 * p + k]);
        }
        return 2 + parts;
    };

    std::vector<uint8_t> root(3 * kClusterBytes, 0);
    // The first root slot describes the allocation bitmap by its first cluster and byte length, so
    // the folders start at slot 1. With three slots each they end at slot 301 of 384, which is why
    // the root needs three clusters.
    root[0] = 0x81;
    le32(&root[20], 2);
    le64(&root[24], bitmapBytes);
    uint32_t rootSlot = 1;
    uint32_t nextCluster = 9;
    uint32_t fileNumber = 0;
    img.metadata.emplace_back(static_cast<uint64_t>(fatOffset) * kSector, fat.size());
    img.metadata.emplace_back(clusterOffset(2), bitmapBytes);
    img.metadata.emplace_back(clusterOffset(6), root.size());
    for (uint32_t f = 0; f < kFolders; ++f) {
        const uint32_t first = nextCluster;
        nextCluster += dirClusters;
        const std::string folder = "Folder " + std::to_string(f);
        rootSlot += set(&root[32 * rootSlot], true, std::u16string(folder.begin(), folder.end()), first,
                        static_cast<uint64_t>(dirClusters) * kClusterBytes);
        std::vector<uint8_t> d(static_cast<size_t>(dirClusters) * kClusterBytes, 0);
        uint32_t slot = 0;
        for (uint32_t i = 0; i < kFilesPerFolder; ++i, ++fileNumber)
            slot += set(&d[32 * slot], false, fileName(fileNumber), 9 + kFolders * dirClusters + fileNumber,
                        1000);
        w.at(clusterOffset(first), d);
        img.metadata.emplace_back(clusterOffset(first), d.size());
    }
    w.at(clusterOffset(6), root);
    w.at(clusterOffset(2), bitmap);
    w.at(static_cast<uint64_t>(fatOffset) * kSector, fat);
    close(w.fd);
    return img;
}

// A large exFAT volume of 512-byte clusters that is nothing but free space: the bitmap from
// cluster 2 on and the root behind it are all it holds. A sparse file: only those are written.
Image makeFreeExFat(const std::filesystem::path& dir, uint32_t clusters) {
    Image img;
    img.path = dir / ("free_exfat_" + std::to_string(clusters) + ".img");
    const uint32_t fatOffset = 128;
    // The sum is widened to 64 bits before multiplying so that large cluster counts do not wrap.
    // Adding 1 after the division always leaves enough room: 1 Mi clusters give 8192 + 1 = 8193
    // sectors.
    const uint32_t fatLength = static_cast<uint32_t>((uint64_t{clusters} + 2) * 4 / kSector + 1);
    const uint32_t heap = fatOffset + fatLength;
    img.size = (static_cast<uint64_t>(heap) + clusters) * kSector;
    Writer w = Writer::create(img);
    const uint32_t bitmapBytes = (clusters + 7) / 8;
    // For 1 Mi clusters the bitmap is 131,072 bytes, or 256 clusters. It lies in clusters 2 to 257
    // and the root is cluster 258.
    const uint32_t bitmapClusters = (bitmapBytes + kSector - 1) / kSector;
    const uint32_t rootCluster = 2 + bitmapClusters;
    w.at(0, exFatBootSector(img.size / kSector, fatOffset, fatLength, heap, clusters, rootCluster, 0));
    auto clusterOffset = [&](uint32_t c) { return (heap + static_cast<uint64_t>(c - 2)) * kSector; };
    // The bitmap marks itself and the root used; everything after them is free.
    std::vector<uint8_t> bitmap(static_cast<size_t>(bitmapClusters) * kSector, 0);
    // Bit 0 of byte 0 stands for cluster 2. With the root at 258 this sets 257 bits: 32 full bytes
    // and the lowest bit of the next.
    for (uint32_t c = 2; c <= rootCluster; ++c)
        bitmap[(c - 2) / 8] |= static_cast<uint8_t>(1u << ((c - 2) % 8));
    w.at(clusterOffset(2), bitmap);
    std::vector<uint8_t> root(kSector, 0);
    root[0] = 0x81;
    le32(&root[20], 2);
    le64(&root[24], bitmapBytes);
    w.at(clusterOffset(rootCluster), root);
    std::vector<uint8_t> fat(8, 0xFF); // clusters 0 and 1
    w.at(static_cast<uint64_t>(fatOffset) * kSector, fat);
    close(w.fd);
    return img;
}

// The generated images' folder, removed when the program ends.
struct WorkDir {
    // The process id keeps two runs at the same time from sharing a folder.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vemlo_fat_bench_" + std::to_string(getpid()));
    WorkDir() { std::filesystem::create_directories(path); }
    ~WorkDir() {
        std::error_code ec;
        // The error_code form does not throw on a file system error, which matters in a
        // destructor.
        std::filesystem::remove_all(path, ec);
    }
};
const std::filesystem::path& workDir() {
    // Created on the first call, so a run that needs no image makes no folder.
    static const WorkDir dir;
    return dir.path;
}
const Image& fat32Image() {
    // Built on first use and then shared. The benchmark library may call a benchmark function
    // several times while it settles on an iteration count, and the static keeps the image from
    // being generated again each time.
    static const Image img = makeFat32(workDir());
    return img;
}
const Image& exFatImage() {
    static const Image img = makeExFat(workDir());
    return img;
}

std::unique_ptr<DMedia> mediaFor(const Image& img) {
    Value dict = Value::dictionary();
    dict.set(keys::kPath, img.path.string());
    dict.set(keys::kSize, static_cast<unsigned long long>(img.size));
    dict.set(keys::kPreferredBlockSize, static_cast<int64_t>(kSector));
    return DMedia::initWithDictionary(dict);
}

// Each run gets a fresh root, so no run adds to the tree of an earlier one. The benchmark that
// asked for it releases it with freeNDir.
NewDir* makeRoot() {
    return newRootNDir(nullptr);
}

// Resets the kernel's record of the process's peak resident size, then reads it back later.
void resetPeak() {
    // The temporary stream is closed at the end of this statement, so the value has reached the
    // kernel before the peak is next read.
    std::ofstream("/proc/self/clear_refs") << "5";
}
double peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6));
    return 0;
}

// Drops the image's pages from the page cache, so that the next read comes from the disk.
void dropCache(const Image& img) {
    const int fd = open(img.path.c_str(), O_RDONLY);
    // Dirty pages are not dropped by the advice below, so freshly generated data must be written
    // out first. An offset and length of 0 cover the whole file.
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

// Peak memory is the growth of the resident size over the first run (later runs reuse the
// first run's freed records).
template <typename Scan> void scanBenchmark(benchmark::State& state, const Image& img, bool cold, Scan scan) {
    auto media = mediaFor(img);
    double peak = 0;
    // A negative value means that no baseline has been taken yet. It is set in the first iteration
    // and kept for the rest of this call.
    double base = -1;
    uint32_t files = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            dropCache(img);
            state.ResumeTiming();
        }
        if (base < 0) {
            malloc_trim(0); // the generator's freed buffers would hide the scan's growth
            // The order matters: trimming lowers the resident size, the reset makes that the new
            // peak, and reading it then gives the baseline. The media was opened earlier, so its
            // memory is part of the baseline and not of the scan's growth.
            resetPeak();
            base = peakKiB();
        }
        FileSystemPassState pass;
        pass.dirRoot = makeRoot();
        scan(*media, pass);
        files = pass.fileCount;
        peak = std::max(peak, peakKiB());
        // Freeing the tree happens outside the timed part, so the time covers building it but not
        // tearing it down.
        state.PauseTiming();
        TreeBuildingOps::freeNDir(pass.dirRoot);
        state.ResumeTiming();
    }
    // Guards against a figure that looks fast because the scan missed files. It tests the count of
    // the last run.
    if (files != kFolders * kFilesPerFolder)
        state.SkipWithError("the scan did not list every file");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * files);
    state.counters["scan_peak_KiB"] = peak - base;
}

void readRanges(benchmark::State& state, const Image& img, bool whole, bool cold) {
    // Allocated once, outside the loop, so that the reads are measured and not the allocation.
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            dropCache(img);
            state.ResumeTiming();
        }
        const int fd = open(img.path.c_str(), O_RDONLY);
        if (whole) {
            ssize_t n;
            while ((n = read(fd, buffer.data(), buffer.size())) > 0)
                bytes += static_cast<uint64_t>(n);
        } else {
            // Ranges longer than the 1 MiB buffer are read in pieces, and a short read simply
            // continues from where it stopped. An error or the end of the file ends this range
            // alone, and the next one is still tried.
            for (const auto& [offset, length] : img.metadata)
                for (uint64_t done = 0; done < length;) {
                    const size_t chunk =
                        static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - done));
                    const ssize_t n = pread(fd, buffer.data(), chunk, static_cast<off_t>(offset + done));
                    if (n <= 0)
                        break;
                    done += static_cast<uint64_t>(n);
                    bytes += static_cast<uint64_t>(n);
                }
        }
        close(fd);
    }
    // The byte count has been added up over all iterations, so it is not multiplied by their
    // number as the item count in scanBenchmark is.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void fat32Scan(DMedia& media, FileSystemPassState& pass) {
    FatRecovery(media, pass, "FAT32").startFATFileSystemRecovery();
}
void exFatScan(DMedia& media, FileSystemPassState& pass) {
    ExFatRecovery(media, pass).startExFATFileSystemRecovery();
}

// Warm: everything already in the page cache, so the figures are the scan's own work.
// Cold: the image's pages dropped before every run, as on a disk read the first time.
void BM_Fat32Scan(benchmark::State& s, bool cold) {
    scanBenchmark(s, fat32Image(), cold, fat32Scan);
}
// Reads the listed metadata ranges without interpreting them, a lower bound for the scan's input.
// For FAT32 that is one table copy, the root and 100 directories, 10,248,704 bytes of an image of
// about 420 million.
void BM_Fat32ReadTableAndDirectories(benchmark::State& s, bool cold) {
    readRanges(s, fat32Image(), false, cold);
}
void BM_Fat32CatImage(benchmark::State& s, bool cold) {
    readRanges(s, fat32Image(), true, cold);
}
void BM_ExFatScan(benchmark::State& s, bool cold) {
    scanBenchmark(s, exFatImage(), cold, exFatScan);
}
void BM_ExFatReadTableAndDirectories(benchmark::State& s, bool cold) {
    readRanges(s, exFatImage(), false, cold);
}
void BM_ExFatCatImage(benchmark::State& s, bool cold) {
    readRanges(s, exFatImage(), true, cold);
}

// The formatted-volume pass over a volume of nothing but free clusters: every one is read as
// a directory cluster. Its memory must stay within a small multiple of the allocation
// bitmap's size however many clusters are free ("bitmap_KiB" against "sweep_peak_KiB"). In a
// sanitizer build run it with ASAN_OPTIONS=quarantine_size_mb=0, or the freed blocks the
// sanitizer holds back are counted too.
void BM_ExFatFreeClusterSweep(benchmark::State& state) {
    const auto clusters = static_cast<uint32_t>(state.range(0));
    // Not static, unlike the two shared images: each cluster count needs its own volume, which is
    // removed right after the loop and not at the end of the program.
    const Image img = makeFreeExFat(workDir(), clusters);
    auto media = mediaFor(img);
    double peak = 0;
    uint64_t bitmapBytes = 0;
    for (auto _ : state) {
        malloc_trim(0);
        resetPeak();
        const double base = peakKiB();
        FileSystemPassState pass;
        pass.dirRoot = makeRoot();
        ExFatRecovery recovery(*media, pass);
        recovery.startExFATFormattedFileSystemRecovery();
        // The baseline is taken anew in each iteration, so this keeps the largest growth of any
        // single run.
        peak = std::max(peak, peakKiB() - base);
        // Read while the recovery object still exists, as it goes out of scope at the end of the
        // iteration.
        bitmapBytes = recovery.ABMData().size();
        state.PauseTiming();
        TreeBuildingOps::freeNDir(pass.dirRoot);
        state.ResumeTiming();
    }
    std::filesystem::remove(img.path);
    // Without a bitmap there is nothing to compare the peak with, so the run is reported as failed
    // instead of showing a low memory figure.
    if (bitmapBytes == 0)
        state.SkipWithError("the pass read no allocation bitmap");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * clusters);
    state.counters["sweep_peak_KiB"] = peak;
    state.counters["bitmap_KiB"] = static_cast<double>(bitmapBytes) / 1024;
}

// The word warm or cold just names the variant in the report; the bool behind it is what reaches
// the function and decides whether the page cache is dropped.
BENCHMARK_CAPTURE(BM_Fat32Scan, warm, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fat32ReadTableAndDirectories, warm, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fat32CatImage, warm, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fat32Scan, cold, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fat32ReadTableAndDirectories, cold, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fat32CatImage, cold, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExFatScan, warm, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExFatReadTableAndDirectories, warm, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExFatCatImage, warm, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExFatScan, cold, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExFatReadTableAndDirectories, cold, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExFatCatImage, cold, true)->Unit(benchmark::kMillisecond);
// 1 Mi and 8 Mi free clusters of 512 bytes: 512 MiB and 4 GiB volumes.
BENCHMARK(BM_ExFatFreeClusterSweep)->Arg(1 << 20)->Arg(1 << 23)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
