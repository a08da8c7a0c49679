#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "common/Keys.h"
#include "device/DMedia.h"
#include "device/DeviceIO.h"
#include "support/DiskFixture.h"
#include "support/TestApp.h"

namespace {

using disk::driveDict;

std::vector<uint8_t> patterned(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + i / 512);
    return v;
}

class DMediaTest : public ::testing::Test {
protected:
    TestApp app;
    TempDir dir;
};

TEST_F(DMediaTest, InitWithDictionaryTakesSizesAndTexts) {
    auto m = DMedia::initWithDictionary(driveDict("/dev/sdz", 1000));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->sizeInSect(), 1u);
    EXPECT_EQ(m->u32BytesInSector(), 512);
    EXPECT_EQ(m->path(), "/dev/sdz");
    EXPECT_EQ(m->cPath(), "/dev/sdz");
    EXPECT_EQ(m->model(), "Model");
    EXPECT_FALSE(DMedia::initWithDictionary(driveDict("/dev/sdz", 1000, 0)));
    m->setPath("/dev/other");
    EXPECT_EQ(m->cPath(), "/dev/sdz");
}

TEST_F(DMediaTest, ReadsWholeSectorsShortReadsAndPastTheEnd) {
    auto bytes = patterned(4 * 512);
    auto img = dir / "image.bin";
    writeFile(img, bytes);
    auto m = DMedia::initWithDictionary(driveDict(img, bytes.size()));
    ASSERT_TRUE(m);

    std::vector<uint8_t> buf(2 * 512, 0xEE);
    struct Case {
        uint64_t sector;
        int32_t count;
        size_t expectRead;
    } cases[] = {{0, 0, 0}, {1, 2, 1024}, {3, 2, 512}, {4, 1, 0}, {1000, 2, 0}, {UINT64_MAX / 2, 1, 0}};
    // What a read did not fill is cleared, never left as the buffer held it; bytes past the
    // request stay untouched.
    for (const Case& c : cases) {
        std::fill(buf.begin(), buf.end(), 0xEE);
        EXPECT_TRUE(m->readSector(c.sector, c.count, buf.data())) << c.sector;
        const size_t requested = static_cast<size_t>(c.count) * 512;
        for (size_t i = 0; i < buf.size(); ++i) {
            uint8_t want = i < c.expectRead ? bytes[c.sector * 512 + i] : i < requested ? 0 : 0xEE;
            ASSERT_EQ(buf[i], want) << "sector " << c.sector << " byte " << i;
        }
    }
    EXPECT_TRUE(app.controller.alerts().empty());
}

TEST_F(DMediaTest, LongAndNonAsciiPathsRead) {
    auto sub = dir / std::string(60, 'x') / "é données";
    std::filesystem::create_directories(sub);
    auto img = sub / "disque image ü.bin";
    writeFile(img, patterned(512));
    auto m = DMedia::initWithDictionary(driveDict(img, 512));
    std::vector<uint8_t> buf(512);
    EXPECT_TRUE(m->readSector(0, 1, buf.data()));
    EXPECT_EQ(buf, patterned(512));
    ReadVolume rv;
    std::vector<uint8_t> buf2(512);
    EXPECT_TRUE(rv.readSaveSector(0, 1, 512, buf2.data(), img));
    EXPECT_EQ(buf2, buf);
}

// A directory opens but cannot be read (EISDIR): a real read error without fault injection.
struct FailureCase {
    const char* name;
    bool openFails;
    bool listed;
    int reader;             // 0 scan, 1 preview, 2 save
    const char* alertTitle; // nullptr: no alert
    bool terminates;
    bool closesPreview;
    size_t logLines;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class DMediaFailureTest : public DMediaTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DMediaFailureTest, FollowsTheFailureTable) {
    const FailureCase& c = GetParam();
    std::string path = c.openFails ? (dir / "missing").string() : dir.path().string();
    if (c.listed)
        app.controller.setVolumeDictArray({driveDict(path, 512)});
    auto m = DMedia::initWithDictionary(driveDict(path, 4096));
    std::vector<uint8_t> buf(512, 0x11);
    bool ok = c.reader == 0   ? m->readSector(0, 1, buf.data())
              : c.reader == 1 ? m->readPreviewSector(0, 1, buf.data())
                              : m->readSaveSector(0, 1, buf.data());
    EXPECT_FALSE(ok);
    auto alerts = app.controller.alerts();
    if (c.alertTitle) {
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, c.alertTitle);
    } else {
        EXPECT_TRUE(alerts.empty());
    }
    EXPECT_EQ(app.controller.called("terminateApp"), c.terminates);
    EXPECT_EQ(app.controller.called("previewClose"), c.closesPreview);
    EXPECT_EQ(app.logLines().size(), c.logLines);
    // Nothing the buffer held before can be taken for the device's bytes.
    EXPECT_EQ(buf, std::vector<uint8_t>(512, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DMediaFailureTest,
    ::testing::Values(
        FailureCase{"ScanOpenFails", true, false, 0, "! Could not open drive", false, false, 0},
        FailureCase{"ScanOpenFailsListed", true, true, 0, "! Could not open drive", false, false, 0},
        FailureCase{"ScanReadFailsListed", false, true, 0, nullptr, false, false, 2},
        FailureCase{"ScanReadFailsGone", false, false, 0, "! Error", true, false, 2},
        FailureCase{"PreviewOpenFailsGone", true, false, 1, "! Can not show preview", false, true, 2},
        FailureCase{"PreviewReadFailsListed", false, true, 1, nullptr, false, false, 2},
        FailureCase{"SaveReadFailsGone", false, false, 2, "! Can not save files", false, true, 2},
        FailureCase{"SaveOpenFailsListed", true, true, 2, nullptr, false, false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DMediaTest, OpenFailureAlertNamesThePath) {
    auto path = (dir / "gone").string();
    auto m = DMedia::initWithDictionary(driveDict(path, 512));
    std::vector<uint8_t> buf(512);
    m->readSector(0, 1, buf.data());
    ASSERT_EQ(app.controller.alerts().size(), 1u);
    EXPECT_EQ(app.controller.alerts()[0].message(),
              "A valid fileDesc could not be obtained for drive: " + path);
}

TEST_F(DMediaTest, PathReadersAlertOrStaySilent) {
    std::vector<uint8_t> buf(512);
    EXPECT_FALSE(ReadVolume::readSaveSectorSilently(0, 1, 512, buf.data(), (dir / "none").string()));
    EXPECT_TRUE(app.controller.alerts().empty());
    ReadVolume rv;
    EXPECT_FALSE(rv.readSaveSector(0, 1, 512, buf.data(), (dir / "none").string()));
    ASSERT_EQ(app.controller.alerts().size(), 1u);
    EXPECT_EQ(app.controller.alerts()[0].title, "!Error");
    EXPECT_EQ(app.controller.alerts()[0].message(),
              "Drive cannot open or not found, error: " + std::to_string(ENOENT));
}

TEST_F(DMediaTest, ReadsAboveTwoTerabytesOnASparseImage) {
    auto img = dir / "sparse.img";
    const uint64_t sector = (1ull << 32) + 12345; // beyond 2 TiB with 512-byte sectors
    {
        int fd = ::open(img.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        auto pattern = patterned(512);
        ASSERT_EQ(::pwrite(fd, pattern.data(), 512, static_cast<off_t>(sector * 512)), 512);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>((sector + 8) * 512)), 0);
        ::close(fd);
    }
    auto m = DMedia::initWithDictionary(driveDict(img, (sector + 8) * 512));
    std::vector<uint8_t> buf(1024, 0xEE);
    ASSERT_TRUE(m->readSector(sector, 2, buf.data()));
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 512, patterned(512).begin()));
    EXPECT_EQ(buf[600], 0);
}

TEST_F(DMediaTest, DevicePassSharesOneDescriptorAndReadsTheSameBytes) {
    auto img = dir / "pass.bin";
    writeFile(img, patterned(2048));
    auto m = DMedia::initWithDictionary(driveDict(img, 2048));
    std::vector<uint8_t> a(512), b(512);
    ASSERT_TRUE(m->readSector(2, 1, a.data()));
    {
        devio::DevicePass pass(img);
        devio::DevicePass nested(img);
        ASSERT_TRUE(m->readSector(2, 1, b.data()));
    }
    EXPECT_EQ(a, b);
}

TEST(TimeText, WholeSecondsAreNeverLost) {
    struct {
        double s;
        const char* text;
    } cases[] = {{0, "0:00:00:00"},         {59.9, "0:00:00:59"},
                 {61, "0:00:01:01"},        {3601, "0:01:00:01"},
                 {3725, "0:01:02:05"},      {86399, "0:23:59:59"},
                 {86400, "1:00:00:00"},     {-5, "0:00:00:00"},
                 {1.0 / 0.0, "0:00:00:00"}, {864000 * 12.0 + 3, "120:00:00:03"}};
    for (auto& c : cases)
        EXPECT_EQ(DMedia::getTimeFormStringForInterval(c.s), c.text) << c.s;
}

TEST(ByteReaders, OffsetsPickTheMostSignificantByte) {
    const uint8_t b[] = {0xAA, 0x12, 0x34, 0x56, 0x78, 0xBB};
    EXPECT_EQ(DMedia::fourByteRead(b, 1, 0), 0x12345678u);
    EXPECT_EQ(DMedia::fourByteRead(b, 1, 3), 0x78563412u);
    EXPECT_EQ(DMedia::twoByteRead(b, 1, 0), 0x1234);
    EXPECT_EQ(DMedia::twoByteRead(b, 1, 1), 0x3412);
    EXPECT_EQ(DMedia::fourByteRead(b, 0, 0), 0xAA123456u);
    std::span<const uint8_t> s(b, sizeof b);
    EXPECT_EQ(fourByteRead(s, 2, 3), 0xBB785634u);
    EXPECT_EQ(fourByteRead(s, 3, 0), 0u); // runs off the end
    EXPECT_EQ(twoByteRead(s, 5, 1), 0u);
    EXPECT_EQ(twoByteRead(s, 4, 1), 0xBB78);
}

TEST_F(DMediaTest, ProgressHandshakeDropsAnUpdateWhileTheFlagIsUp) {
    auto m = DMedia::initWithDictionary(driveDict("/dev/null", 512));
    Value first = Value::dictionary();
    first.set(keys::kBarDoubleValue, 1);
    Value second = Value::dictionary();
    second.set(keys::kBarDoubleValue, 2);
    EXPECT_TRUE(m->offerProgress(first));
    EXPECT_FALSE(m->offerProgress(second));
    m->myTimerFireMethod();
    m->myTimerFireMethod(); // flag down: nothing
    auto updates = app.controller.volumeScanUpdates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0][keys::kBarDoubleValue].toInt64(), 1);
    EXPECT_FALSE(m->timerFireMethodCanRun());
    EXPECT_TRUE(m->offerProgress(second));
}

} // namespace
