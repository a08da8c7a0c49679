#include <cstdio>
#include <cstring>
#include <functional>

#include "carving/CarvingDriverTable.h"
#include "carving/CarvingFixture.h"
#include "support/CarveDisk.h"
#include "support/ExternalTool.h"

namespace {

using namespace carvetest;

// The sample types whose plain validator sizes the file, by an end its bytes confirm or by the
// length it states: each of them must come out whole (its bytes, at most one sector more). The
// others get their budget, cut where the next file begins.
const std::set<std::string> kEndFound = {"3g2", "3gp", "aif", "bmp", "gif", "icns", "jpg", "m4a", "m4b", "m4v",
                                         "mid", "mov", "mp3", "mp4", "mpg", "mts", "pdf", "png", "rar", "rtf",
                                         "tif", "wav", "zip"};

// The same for the photo-and-file search: its checkers' ends carry a margin of up to a sector
// past the file's last byte. The MIDI checker takes no file under 4 KiB, and the MP4 one no
// fragmented file (its boxes end the walk before the least size).
bool photoEndFound(const carvedisk::Placed& p) {
    return kEndFound.count(p.type) && p.type != "mid" && p.file.find("fragmented") == std::string::npos;
}

struct Verdict {
    size_t files = 0;
    uint64_t bytes = 0;
    std::map<std::string, std::pair<int, int>> perType; // whole, laid
    std::vector<std::string> notWhole;                  // of the types that must be whole
};

std::set<std::string> heldTypes(const SigNode::List& sigs) {
    // With the extensions the validators give a hit.
    std::set<std::string> h = extensionsOf(sigs);
    if (h.count("mp4"))
        h.insert({"m4a", "m4v"});
    if (h.count("doc") || h.count("xls") || h.count("ppt"))
        h.insert({"doc", "xls", "ppt"});
    return h;
}

// Whether any of the chosen signatures' headers lies in the sample where it says.
bool headerMatches(const carvedisk::Placed& p, const SigNode::List& sigs) {
    const std::vector<uint8_t> bytes = carvedisk::bytesOf(p);
    for (const auto& n : sigs) {
        const std::shared_ptr<Sig> s = n->sig();
        if (!s)
            continue;
        const std::vector<uint8_t> h = s->headerBytes();
        if (!h.empty() && s->offset() + h.size() <= bytes.size() &&
            std::equal(h.begin(), h.end(), bytes.begin() + s->offset()))
            return true;
    }
    return false;
}

// Samples lie at byte offsets of the image; the volume's first sector is at volumeByte.
Verdict judge(const DriverRun& run, const std::vector<carvedisk::Placed>& samples, uint64_t volumeByte,
              const SigNode::List& sigs,
              const std::function<bool(const carvedisk::Placed&)>& endFound =
                  [](const carvedisk::Placed& p) { return kEndFound.count(p.type) != 0; },
              uint64_t slack = 512) {
    const std::set<std::string> held = heldTypes(sigs);
    Verdict out;
    const auto files = run.files();
    out.files = files.size();
    for (const auto& [start, node] : files)
        out.bytes += node->fileSize;
    for (const carvedisk::Placed& p : samples) {
        if (!held.count(p.type))
            continue;
        auto& [whole, laid] = out.perType[p.type];
        ++laid;
        const uint64_t sector = (p.offset - volumeByte) / 512;
        bool ok = false;
        std::string got = "none";
        for (auto [it, to] = files.equal_range(sector); it != to && !ok; ++it) {
            got = std::to_string(it->second->fileSize);
            if (it->second->fileSize < p.length || it->second->fileSize > p.length + slack)
                continue;
            const auto bytes = recovered::readFile(*run.v, it->second);
            ok = bytes && bytes->size() >= p.length &&
                 recovered::sha256({bytes->begin(), bytes->begin() + static_cast<ptrdiff_t>(p.length)}) == p.sha256;
        }
        whole += ok;
        // A sample no header of the table matches is met by no validator.
        if (!ok && endFound(p) && headerMatches(p, sigs))
            out.notWhole.push_back(p.file + " (" + got + " for " + std::to_string(p.length) + ")");
    }
    return out;
}

void expectUsable(const Verdict& v, size_t samples, uint64_t diskBytes, uint64_t disksOfBytes = 2) {
    std::string types;
    for (const auto& [type, n] : v.perType)
        types += " " + type + " " + std::to_string(n.first) + "/" + std::to_string(n.second);
    std::printf("%zu files, %llu bytes; whole per type:%s\n", v.files, static_cast<unsigned long long>(v.bytes),
                types.c_str());
    EXPECT_LE(v.files, 2 * samples);
    EXPECT_LE(v.bytes, disksOfBytes * diskBytes);
    std::string missing;
    for (const auto& s : v.notWhole)
        missing += "\n  " + s;
    EXPECT_TRUE(v.notWhole.empty()) << "not whole:" << missing;
}

class PlainCarving : public ::testing::Test {
protected:
    TempDir dir;
};

// The whole disk, and the same bytes as a volume of a file system no pass reads.
TEST_F(PlainCarving, WholeDiskAndVolumeFileEachSampleOnceWithItsSize) {
    VEMLO_CARVE_DISK(disk, layOut, dir / "disk.img");
    const std::vector<uint8_t> bytes = readFile(disk.image);
    const auto part = dir / "part.img";
    std::vector<uint8_t> withMap(2048 * 512, 0);
    withMap.insert(withMap.end(), bytes.begin(), bytes.end());
    writeFile(part, withMap);
    for (const char* table : {"Sig_AL", "Sig_FR"}) {
        const SigNode::List sigs = signatures(table);
        ASSERT_FALSE(sigs.empty()) << "the build made no " << table;
        {
            SCOPED_TRACE(std::string("whole disk, ") + table);
            DriverRun run(wholeDisk(disk.image, disk.size));
            ASSERT_TRUE(run.v);
            run.run(CarvingDriver::signatureSearchDiskStartAt, sigs);
            expectUsable(judge(run, disk.samples, 0, sigs), disk.samples.size(), disk.size);
        }
        {
            SCOPED_TRACE(std::string("volume, ") + table);
            DriverRun run(disk::partitionDict(part, 512, 2048 * 512, disk.size, "Untitled", "Linux"));
            ASSERT_TRUE(run.v);
            run.run(CarvingDriver::signatureSearchVolStartAt, sigs);
            expectUsable(judge(run, disk.samples, 0, sigs), disk.samples.size(), disk.size);
        }
    }
}

// The photo-and-file search of the whole disk: a file whose end no checker or validator found
// ends where the next one begins, and a found end is kept.
TEST_F(PlainCarving, PhotoSearchOfTheWholeDiskFilesEachSampleOnceWithItsSize) {
    VEMLO_CARVE_DISK(disk, layOut, dir / "disk.img");
    const SigNode::List sigs = signatures("Sig_AL");
    ASSERT_FALSE(sigs.empty()) << "the build made no Sig_AL";
    DriverRun run(wholeDisk(disk.image, disk.size));
    ASSERT_TRUE(run.v);
    run.run(CarvingDriver::signatureSearchDiskPhotoMethodStartAt, sigs);
    // The cut-down RAW samples point past their own ends (their raw data were taken out): each
    // keeps what its directories point to, up to the disk's end.
    expectUsable(judge(run, disk.samples, 0, sigs, photoEndFound, 1024), disk.samples.size(), disk.size, 3);
    // The root counts what its files hold after every cut; a preview's bytes are its photo's.
    uint64_t counted = 0;
    for (const auto& [start, node] : run.files())
        if (node->pndirPointer != run.v->carvedFolders.dirRawJpg)
            counted += node->fileSize;
    EXPECT_EQ(run.v->dirRoot.load()->fileSize, counted);
}

// A FAT32 volume whose files were deleted: the free clusters.
TEST_F(PlainCarving, DeletedFilesOfAFat32VolumeComeOutWhole) {
    VEMLO_CARVE_DISK(vol, layOutOnFat32, dir / "fat.img");
    const SigNode::List sigs = signatures("Sig_AL");
    ASSERT_FALSE(sigs.empty());
    DriverRun run(disk::partitionDict(vol.image, 512, 0, vol.size, "FAT", "FAT32"));
    ASSERT_TRUE(run.v);
    run.run(CarvingDriver::signatureSearchFATStartAt, sigs);
    expectUsable(judge(run, vol.samples, 0, sigs), vol.samples.size(), vol.size);
}

// The laid-out disk's bytes in the cluster heap of a fresh exFAT volume, and in the free
// blocks of an HFS+ volume.
TEST_F(PlainCarving, ExFatAndHfsPlusVolumesFileEachSampleOnceWithItsSize) {
    VEMLO_CARVE_DISK(disk, layOut, dir / "disk.img");
    const std::vector<uint8_t> laid = readFile(disk.image);
    const SigNode::List sigs = signatures("Sig_AL");
    ASSERT_FALSE(sigs.empty());
    {
        SCOPED_TRACE("exFAT");
        const auto vol = dir / "exfat.img";
        writeFile(vol, std::vector<uint8_t>(64u << 20, 0));
        if (!runTool({"mkfs.exfat", vol.string()}))
            GTEST_SKIP() << "mkfs.exfat (exfatprogs) is not installed";
        std::vector<uint8_t> bytes = readFile(vol);
        uint32_t heap = 0;
        std::memcpy(&heap, bytes.data() + 88, 4);
        const uint64_t base = (heap + 512ull * (1u << bytes[109])) * 512;
        ASSERT_LE(base + laid.size(), bytes.size());
        std::copy(laid.begin(), laid.end(), bytes.begin() + static_cast<ptrdiff_t>(base));
        writeFile(vol, bytes);
        DriverRun run(disk::partitionDict(vol, 512, 0, bytes.size(), "EXFAT", "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"));
        ASSERT_TRUE(run.v);
        run.run(CarvingDriver::signatureSearchExFATStartAt, sigs);
        std::vector<carvedisk::Placed> at = disk.samples;
        for (auto& p : at)
            p.offset += base;
        expectUsable(judge(run, at, 0, sigs), at.size(), bytes.size());
    }
    {
        SCOPED_TRACE("HFS+");
        const uint32_t blocks = static_cast<uint32_t>(laid.size() / 4096 + 64);
        hfsfixture::Volume hfs(4096, blocks);
        useFirst16Blocks(hfs);
        hfs.put(32, laid);
        hfs.finish();
        const auto vol = dir / "hfs.img";
        hfs.write(vol);
        DriverRun run(disk::partitionDict(vol, 512, 0, hfs.sizeInBytes(), "HFS", "Apple_HFS"));
        ASSERT_TRUE(run.v);
        run.v->fillVIB();
        run.run(CarvingDriver::signatureSearchStartAt, sigs);
        std::vector<carvedisk::Placed> at = disk.samples;
        for (auto& p : at)
            p.offset += 32 * 4096;
        expectUsable(judge(run, at, 0, sigs), at.size(), hfs.sizeInBytes());
    }
}

} // namespace

namespace {

// A header that states more than its file holds hides none of the whole files behind it, on
// either search and with either table; a CR2 photo is found and named as one.
TEST(CutShortCarving, StatedLengthsHideNoWholeFileBehindThem) {
    TempDir dir;
    VEMLO_CARVE_DISK(disk, layOutBehindCutShortFiles, dir / "cut.img");
    const carvedisk::Placed& cr2 = disk.samples.back();
    ASSERT_EQ(cr2.type, "cr2");
    // Where its directories' furthest strip ends (the validator's size); the sample holds a few
    // bytes more.
    constexpr uint64_t kCr2Structure = 8706;
    for (const CarvingDriver driver :
         {CarvingDriver::signatureSearchDiskStartAt, CarvingDriver::signatureSearchDiskPhotoMethodStartAt}) {
        for (const char* table : {"Sig_AL", "Sig_PR"}) {
            SCOPED_TRACE(std::string(carvingDriverName(driver)) + " " + table);
            const SigNode::List sigs = signatures(table);
            ASSERT_FALSE(sigs.empty()) << "the build made no " << table;
            const std::set<std::string> held = heldTypes(sigs);
            DriverRun run(wholeDisk(disk.image, disk.size));
            ASSERT_TRUE(run.v);
            run.run(driver, sigs);
            const auto files = run.files();
            for (const carvedisk::Placed& p : disk.samples) {
                if (!held.count(p.type))
                    continue;
                const auto [from, to] = files.equal_range(p.offset / 512);
                std::string got = "nothing";
                bool whole = false;
                for (auto it = from; it != to && !whole; ++it) {
                    const NewDir* f = it->second;
                    const std::string name = recovered::utf8(TreeBuildingOps::fileNameOfDir(f));
                    got = name + " of " + std::to_string(f->fileSize);
                    // The photo search sizes a CR2 by its checker's rule.
                    if (p.type == "cr2") {
                        whole = name.ends_with(".cr2") &&
                                (driver != CarvingDriver::signatureSearchDiskStartAt || f->fileSize >= kCr2Structure);
                        continue;
                    }
                    const auto bytes = recovered::readFile(*run.v, f);
                    whole = f->fileSize >= p.length && (f->fileSize + 511) / 512 <= (p.length + 511) / 512 + 1 &&
                            bytes && bytes->size() >= p.length &&
                            recovered::sha256({bytes->begin(), bytes->begin() + static_cast<ptrdiff_t>(p.length)}) ==
                                p.sha256;
                }
                EXPECT_TRUE(whole) << p.file << " at sector " << p.offset / 512 << ": " << got;
            }
        }
    }
}

} // namespace
