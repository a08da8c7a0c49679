#include <gtest/gtest.h>

#include <set>

#include "CheckerImage.h"
#include "common/SectorNumbering.h"
#include "signatures/checkers/BmpFileCheck.h"
#include "signatures/checkers/FileCheckSet.h"
#include "signatures/checkers/FileCheckTable.h"
#include "signatures/checkers/JpgFileCheck.h"
#include "signatures/checkers/Mp4FileCheck.h"

namespace {

TEST(FileCheckTable, ListsEveryTypeInTheDriversOrder) {
    const auto table = fileCheckTable();
    ASSERT_EQ(table.size(), 39u);
    std::set<std::string_view> keys;
    size_t firstIso = table.size();
    for (size_t i = 0; i < table.size(); ++i) {
        const FileCheckInfo& info = table[i].info;
        EXPECT_TRUE(keys.insert(info.parentKey).second) << info.parentKey;
        EXPECT_TRUE(info.className.ends_with("FileCheck")) << info.className;
        if (info.isoBaseMedia) {
            firstIso = std::min(firstIso, i);
            EXPECT_EQ(info.firstByteOfHeader, 0u) << info.className;
        } else {
            EXPECT_LT(i, firstIso) << info.className << " after an ISO base media type";
            if (i > 0) {
                EXPECT_LE(table[i - 1].info.firstByteOfHeader, info.firstByteOfHeader) << info.className;
            }
        }
    }
    EXPECT_EQ(table.size() - firstIso, 7u);
    // Among the types of first byte 'I', MP3 comes first and the CIFF RAW last.
    EXPECT_EQ(table[11].info.className, "Mp3FileCheck");
    EXPECT_EQ(table[12].info.className, "ArwFileCheck");
    EXPECT_EQ(table[26].info.className, "CrwFileCheck");
    EXPECT_EQ(fileCheckEntry("tiff")->info.className, "TiffFileCheck");
    EXPECT_EQ(fileCheckEntry("lei")->info.className, "LeicaFileCheck");
    EXPECT_EQ(fileCheckEntry("tif"), nullptr);
}

TEST(FileCheckTable, EveryTypeMakesACheckerThatAgreesWithItsRow) {
    TempDir dir;
    const std::string path = CheckerImage(4096).write(dir / "disk.img");
    CarvingState state;
    size_t built = 0;
    for (const FileCheckEntry& e : fileCheckTable()) {
        ASSERT_NE(e.initWithString, nullptr) << e.info.className;
        ++built;
        auto check = e.initWithString(path, state);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->info().className, e.info.className);
        EXPECT_EQ(check->parentKey(), e.info.parentKey);
        EXPECT_EQ(check->firstByteOfHeader(), e.info.firstByteOfHeader);
        EXPECT_EQ(check->mountPath(), path);
        EXPECT_EQ(check->extensionOfFile(), "");
    }
    EXPECT_EQ(built, 39u);
}

// The drivers stop early on firstByteOfHeader: no checker may take a candidate whose first
// byte is lower, whatever follows it.
TEST(FileCheckTable, NoCheckerTakesAFirstByteBelowItsOwn) {
    TempDir dir;
    CheckerImage image(1 << 16);
    image.randomise(0, image.bytes.size(), 7);
    const std::string path = image.write(dir / "disk.img");
    CarvingState state;
    FileCheckSet set(path, state);
    // Real headers with the first byte lowered, and random candidates.
    const std::vector<std::vector<uint8_t>> headers = {
        Bytes().text("ID3").u8(4).padTo(25),
        Bytes().be32(0xFFFB9064).padTo(25),
        Bytes().be32(0xFFD8FFE0).padTo(25),
        Bytes().text("BM").be32(1000).be32(0).padTo(25),
        Bytes().text("GIF89a").padTo(25),
        Bytes().u8(0x89).text("PNG").be32(0x0D0A1A0A).be32(13).text("IHDR").padTo(25),
        Bytes().text("8BPS").be32(0x00010000).be32(0).padTo(25),
    };
    std::mt19937 rng(3);
    for (const auto& check : set.checkers()) {
        const uint32_t first = check->firstByteOfHeader();
        for (uint32_t lower = 0; lower < first; lower += 7) {
            for (auto h : headers) {
                h[0] = static_cast<uint8_t>(lower);
                EXPECT_FALSE(check->isFile(FileCheck::Candidate(h.data(), 25), 0))
                    << check->info().className << " took first byte " << lower;
            }
            std::array<uint8_t, 25> c;
            for (int n = 0; n < 50; ++n) {
                for (auto& b : c)
                    b = static_cast<uint8_t>(rng());
                c[0] = static_cast<uint8_t>(lower);
                EXPECT_FALSE(check->isFile(c, 0)) << check->info().className;
            }
        }
    }
}

TEST(FileCheckSet, AsksTheChosenTypesInOrderAndStopsEarly) {
    TempDir dir;
    CheckerImage image(1 << 16);
    // A JPEG in sector 0, an MP4 box in sector 8.
    image.put(0, Bytes().be32(0xFFD8FFE0).be16(16).text("JFIF"));
    image.put(8 * 512, Bytes().be32(24).text("ftypisom").padTo(24).be32(100).text("mdat"));
    const std::string path = image.write(dir / "disk.img");
    CarvingState state;

    FileCheckSet all(path, state);
    ASSERT_NE(all.firstAccepting(image.candidate(0), 0), nullptr);
    EXPECT_EQ(all.firstAccepting(image.candidate(0), 0)->parentKey(), "jpg");
    ASSERT_NE(all.firstAccepting(image.candidate(8), 8), nullptr);
    EXPECT_EQ(all.firstAccepting(image.candidate(8), 8)->parentKey(), "mp4");

    FileCheckSet photos(path, state, {"jpg", "png", "nothing"});
    EXPECT_EQ(photos.checkers().size(), 2u);
    EXPECT_EQ(photos.firstAccepting(image.candidate(8), 8), nullptr);
    // Without ISO base media types a zero first byte ends the search before any checker.
    FileCheckSet noIso(path, state, {"mp3"});
    EXPECT_EQ(noIso.firstAccepting(image.candidate(8), 8), nullptr);
}

TEST(FileCheck, BitFieldsAndTiffTypeSizes) {
    EXPECT_EQ(FileCheck::bitCheck(0xFFFB9064, 20, 2), 3u); // MPEG-1
    EXPECT_EQ(FileCheck::bitCheck(0xFFFB9064, 18, 2), 1u); // Layer III
    EXPECT_EQ(FileCheck::bitCheck(0xFFFB9064, 15, 4), 9u); // 128 kbit/s
    EXPECT_EQ(FileCheck::bitCheck(0xFFFB9064, 11, 2), 0u); // 44.1 kHz
    EXPECT_EQ(FileCheck::bitCheck(0xFFFB9264, 9, 1), 1u);  // padding
    EXPECT_EQ(FileCheck::bitCheck(0xFFFB9064, 31, 0), 0u);
    EXPECT_EQ(FileCheck::bitCheck(0x80000001, 31, 32), 0x80000001u);
    EXPECT_EQ(FileCheck::bitCheck(0xFFFFFFFF, 2, 8), 7u); // a field reaching below bit 0 is cut
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1},  {2, 1},  {3, 2},  {4, 4}, {5, 8},
                                                   {6, 1},  {7, 1},  {8, 2},  {9, 4}, {10, 8},
                                                   {11, 4}, {12, 8}, {13, 1}, {0, 1}};
    for (auto [type, size] : sizes)
        EXPECT_EQ(FileCheck::scalarDataTypeValue(type), size) << type;
}

TEST(CarvingState, DriverClearsWhatEachCandidateLeaves) {
    CarvingState state;
    state.tiffSelected = true;
    state.rawMakeFlags[CarvingState::kCanonCiff] = 1;
    state.tiffLittleEndian = state.tiffBigEndian = true;
    state.rawJpgFound = true;
    state.rawJpgStartSector = 9;
    state.rawJpgSize = 2000;
    state.rawJpgExtraBytes = 12;
    state.clearAfterCandidate();
    EXPECT_TRUE(state.tiffSelected);
    EXPECT_EQ(state.rawMakeFlags, (std::array<uint8_t, 16>{}));
    EXPECT_FALSE(state.tiffLittleEndian || state.tiffBigEndian || state.rawJpgFound);
    // Filed or not, no preview outlives its candidate.
    EXPECT_EQ(state.rawJpgStartSector, 0u);
    EXPECT_EQ(state.rawJpgSize, 0u);
    EXPECT_EQ(state.rawJpgExtraBytes, 0u);
    state.clearSelection();
    EXPECT_FALSE(state.tiffSelected);

    std::atomic<bool> stop{false};
    state.stopFlag = &stop;
    EXPECT_FALSE(state.stopRequested());
    stop = true;
    EXPECT_TRUE(state.stopRequested());
}

TEST(FileBytes, FieldsAcrossAWindowEndAndBeyondTheDevice) {
    TempDir dir;
    for (uint32_t bps : {512u, 4096u}) {
        CheckerImage image(200000, bps);
        image.randomise(0, image.bytes.size(), bps);
        const std::string path = image.write(dir / ("disk" + std::to_string(bps)));
        DeviceWindow window(path);
        EXPECT_EQ(window.deviceBytes(), 200000u);
        FileBytes file(window, 2, bps); // the file starts at sector 2
        const size_t base = 2 * bps;
        uint32_t v;
        // A field over the end of the first 64 KiB window is read from the next one whole.
        ASSERT_TRUE(file.be32(65534, v));
        EXPECT_EQ(v, loadBE32(&image.bytes[base + 65534]));
        ASSERT_TRUE(file.le32(70001, v));
        EXPECT_EQ(v, loadLE32(&image.bytes[base + 70001]));
        uint8_t b;
        ASSERT_TRUE(file.byte(5, b));
        EXPECT_EQ(b, image.bytes[base + 5]);
        // A window reads 64 KiB whatever the sector size.
        EXPECT_EQ(window.bytes().size(), 65536u);
        // Past the device's end bytes are zero and nothing is read.
        const uint64_t reads = window.reads();
        ASSERT_TRUE(file.be32(400000, v));
        EXPECT_EQ(v, 0u);
        ASSERT_TRUE(file.be32(UINT64_MAX - 3, v));
        EXPECT_EQ(v, 0u);
        EXPECT_EQ(window.reads(), reads);
        // The last bytes of the device, then zeros, in one field.
        ASSERT_TRUE(file.be32(200000 - base - 2, v));
        EXPECT_EQ(v, static_cast<uint32_t>(image.bytes[199998] << 24 | image.bytes[199999] << 16));
        EXPECT_EQ(file.bytesOnDevice(), 200000u - base);
        EXPECT_EQ(FileBytes(window, 200000 / bps + 1, bps).bytesOnDevice(), 0u);
        EXPECT_EQ(FileBytes(window, UINT64_MAX, bps).bytesOnDevice(), 0u);
    }
    // A device whose length is unknown bounds no file.
    DeviceWindow unmeasured((dir / "absent").string());
    EXPECT_EQ(FileBytes(unmeasured, 2, 512).bytesOnDevice(), UINT64_MAX);
}

// A device that cannot be read rejects the candidate with the reader's alert; the checker
// answers again once the device reads.
TEST(FileBytes, FailedReadRejectsTheCandidateNotThePass) {
    TestApp app;
    TempDir dir;
    CheckerImage image(1 << 20);
    std::vector<uint8_t> jpeg = Bytes().be32(0xFFD8FFE0).be16(16).fill(14).be16(0xFFDA).be16(8).fill(6);
    jpeg.resize(1000, 0x11);
    Bytes eoi;
    eoi.v = jpeg;
    eoi.be16(0xFFD9);
    image.put(0, eoi);
    const auto path = dir / "disk.img";
    CarvingState state;
    JpgFileCheck check(path.string(), state); // made before the device exists
    EXPECT_EQ(askChecker(check, image, 0), 0u);
    EXPECT_FALSE(app.controller.alerts().empty());
    image.write(path);
    EXPECT_EQ(askChecker(check, image, 0), 1002u + 512);
}

// Checkers that share a scan's tally of failed reads: its first failure shows the alert and
// every one is counted; a checker without one alerts on each failure.
TEST(FileBytes, AScanShowsOnlyItsFirstFailedReadAndCountsTheRest) {
    TempDir dir;
    const auto missing = dir / "gone.img";
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "the scan's tally" : "no tally");
        TestApp app;
        ReadFailures failures;
        CarvingState state;
        state.readFailures = shared ? &failures : nullptr;
        JpgFileCheck first(missing.string(), state), second(missing.string(), state);
        const std::array<uint8_t, FileCheck::kCandidateBytes> jpeg{0xFF, 0xD8, 0xFF, 0xE0};
        for (uint64_t sector = 0; sector < 3; ++sector)
            for (JpgFileCheck* check : {&first, &second})
                EXPECT_EQ(check->fileSizeCalculation(jpeg, sector), 0u);
        EXPECT_EQ(app.controller.alerts().size(), shared ? 1u : 6u);
        EXPECT_EQ(failures.count(), shared ? 6u : 0u);
        failures.reset();
        EXPECT_EQ(failures.count(), 0u);
    }
}

// A stop request ends each walk with the answer its rules give for a stop.
TEST(FileCheck, StopRequestEndsTheWalks) {
    const struct {
        const char* key;
        std::vector<uint8_t> file;
        uint64_t answer;
    } cases[] = {
        {"gif", Bytes().text("GIF87a").fill(7).u8(0x2C).fill(9).u8(2).u8(2).be16(0x4C01).u8(0).u8(0x3B), 0},
        {"png",
         Bytes().u8(0x89).text("PNG").be32(0x0D0A1A0A).be32(13).text("IHDR").fill(17).be32(0).text("IEND"),
         0},
        {"mp3", Bytes().be32(0xFFFB9064).fill(413).be32(0xFFFB9064).fill(413), 512},
        {"mp3", Bytes().text("ID3").u8(4).fill(6).be32(0xFFFB9064).fill(413), 0},
        {"jpg", Bytes().be32(0xFFD8FFE0).be16(4).be16(0).be16(0xFFD9), 4},
        {"psd",
         Bytes().text("8BPS").be16(1).fill(6).be16(3).be32(10).be32(10).be16(8).be16(3).fill(12).fill(99, 9),
         38 + 512},
        {"bmp", Bytes().text("BM").u8(100).fill(3).be32(0).padTo(100), 100},
    };
    TempDir dir;
    std::atomic<bool> stop{true};
    CarvingState state;
    state.stopFlag = &stop;
    for (const auto& c : cases) {
        CheckerImage image(1 << 16);
        image.put(0, c.file);
        const std::string path = image.write(dir / "disk.img");
        auto check = fileCheckEntry(c.key)->initWithString(path, state);
        EXPECT_EQ(askChecker(*check, image, 0), c.answer) << c.key;
    }
}

// A size read from the file never reaches past the device's end.
TEST(FileCheck, SizesStopAtTheDevicesEnd) {
    TempDir dir;
    CheckerImage image(10000);
    image.put(4 * 512, Bytes().text("BM").u8(0xA0).u8(0x86).u8(0x01).u8(0).be32(0)); // 100,000 bytes
    const std::string path = image.write(dir / "disk.img");
    CarvingState state;
    BmpFileCheck bmp(path, state);
    EXPECT_EQ(askChecker(bmp, image, 4), 10000u - 4 * 512);
    // A candidate beyond the end (a stale sector number) has nothing to give.
    EXPECT_EQ(bmp.fileSizeCalculation(image.candidate(4), 40), 0u);
}

// The driver hands a checker device sectors: a file in a partition is sized where the
// partition puts it.
TEST(FileCheck, CountsDeviceSectors) {
    TempDir dir;
    CheckerImage image(1 << 20);
    const SectorNumbering partition{.hPlusVolStart = 63, .blocksStartsAtSector = 32, .bytesPerSector = 512};
    const uint64_t volumeSector = 100;
    const uint64_t device = partition.deviceSectorOfVolumeSector(volumeSector);
    std::vector<uint8_t> mp4 = Bytes().be32(24).text("ftypisom").padTo(24).be32(20000).text("mdat");
    image.put(device * 512, mp4);
    const std::string path = image.write(dir / "disk.img");
    CarvingState state;
    Mp4FileCheck check(path, state);
    EXPECT_EQ(askChecker(check, image, device), 20024u + 512);
    EXPECT_EQ(askChecker(check, image, volumeSector), std::nullopt);
}

} // namespace
