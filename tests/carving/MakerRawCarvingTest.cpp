// Camera RAW files not built on TIFF, at full size in their makers' layouts, carved whole-disk
// with both methods: each comes out whole under its own extension, and the JPEG after it too.
#include <fstream>

#include "carving/CarvingDriverTable.h"
#include "carving/CarvingFixture.h"
#include "carving/MakerRawFiles.h"

namespace {

using namespace carvetest;
using makerraw::Bytes;

constexpr uint64_t kSector = 512;

// `make` is a plain function pointer, so the lambdas in the table can't capture anything. A file
// is built only when its own test calls `make`.
struct Layout {
    const char* name;
    makerraw::File (*make)();
};

// The X3F versions cover each header size that `makerraw::x3f` writes: 232 bytes for 2.2, 264 for
// 2.3 and 3.0, 768 for 4.1. The two CRW rows differ in record order: the EOS heap starts with the
// raw data, the PowerShot heap with the JPEG.
const Layout kLayouts[] = {
    {"X3F_v2_2_SD14", [] { return makerraw::x3f(0x00020002, 400000, 13600000); }},
    {"X3F_v2_3_DP2", [] { return makerraw::x3f(0x00020003, 500000, 15000000); }},
    {"X3F_v3_0_SD1Merrill", [] { return makerraw::x3f(0x00030000, 1200000, 48000000); }},
    {"X3F_v4_1_sdQuattro", [] { return makerraw::x3f(0x00040001, 1500000, 40000000); }},
    {"CRW_EOS10D", [] { return makerraw::crw(makerraw::Crw::eos, 6100000, 900001); }},
    {"CRW_PowerShotG5", [] { return makerraw::crw(makerraw::Crw::powerShot, 5900000, 5001); }},
};

class MakerRawCarving : public ::testing::TestWithParam<Layout> {};

TEST_P(MakerRawCarving, ComesOutWholeUnderItsOwnExtensionInBothMethods) {
    const makerraw::File raw = GetParam().make();
    const Bytes after = makerraw::jpeg(20000, 99);
    // Random bytes, the file at a sector start, random bytes to a sector start and eight
    // sectors more, the JPEG, random bytes again; the raw data stay holes.
    TempDir dir;
    const auto image = dir / "raw.img";
    std::mt19937 rng(80);
    std::ofstream out(image, std::ios::binary);
    // Fills the half-open byte range from `from` to `to`. `from` must not exceed `to`, or the
    // unsigned difference wraps to a huge size. The fixed seed makes the disk the same in every
    // run.
    const auto noise = [&](uint64_t from, uint64_t to) {
        Bytes b(to - from);
        for (uint8_t& v : b)
            v = static_cast<uint8_t>(rng());
        out.seekp(static_cast<std::streamoff>(from));
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    const uint64_t rawAt = 16;
    noise(0, rawAt * kSector);
    // Only the pieces are written. The gaps skipped by seeking read back as zeros, which is what
    // `whole()` puts there for the comparison below.
    for (const makerraw::Piece& p : raw.pieces) {
        out.seekp(static_cast<std::streamoff>(rawAt * kSector + p.at));
        out.write(reinterpret_cast<const char*>(p.bytes.data()),
                  static_cast<std::streamsize>(p.bytes.size()));
    }
    const uint64_t rawEnd = rawAt * kSector + raw.size;
    // Rounds up to a sector start, then adds eight: a raw file of 1000 bytes would end at byte
    // 9192, which rounds up to sector 18, so the JPEG would go to sector 26.
    const uint64_t afterAt = (rawEnd + kSector - 1) / kSector + 8;
    noise(rawEnd, afterAt * kSector);
    out.seekp(static_cast<std::streamoff>(afterAt * kSector));
    out.write(reinterpret_cast<const char*>(after.data()), static_cast<std::streamsize>(after.size()));
    // Keeps the image a whole number of sectors. A JPEG of 20000 bytes counts as 39 sectors here,
    // so its last 32 bytes come out of the eight extra sectors and 4064 bytes of noise follow it.
    const uint64_t diskBytes = (afterAt + 8) * kSector + after.size() / kSector * kSector;
    noise(afterAt * kSector + after.size(), diskBytes);
    // Closing flushes the stream, so the check after it also catches a write that failed late, and
    // the scans read a finished image.
    out.close();
    ASSERT_TRUE(out) << "could not write " << image;

    const SigNode::List sigs = signatures("Sig_AL");
    ASSERT_FALSE(sigs.empty()) << "the build made no Sig_AL";
    const Bytes want = raw.whole();
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "photo-and-file");
        DriverRun run(wholeDisk(image, diskBytes));
        ASSERT_TRUE(run.v);
        run.run(wholeDiskDriver(plain), sigs);
        const auto files = run.files();
        // Its preview may start in the same sector, some bytes in.
        const NewDir* node = nullptr;
        // Several files can share the first sector as key: in a 2.2 X3F the preview's JPEG begins
        // at byte 260 (232 of header, 28 of section head). Only offset 0 is the RAW file itself.
        for (auto [it, end] = files.equal_range(rawAt); it != end; ++it)
            if (it->second->firstSectorByteOffset == 0)
                node = it->second;
        ASSERT_NE(node, nullptr) << "nothing filed at the file's first byte";
        const std::string name = recovered::utf8(TreeBuildingOps::fileNameOfDir(node));
        EXPECT_TRUE(name.ends_with("." + raw.extension)) << name;
        // A carved file may run up to one sector past the true end, but must not be shorter.
        EXPECT_GE(node->fileSize, raw.size) << name;
        EXPECT_LE(node->fileSize, raw.size + kSector) << name;
        const auto got = recovered::readFile(*run.v, node);
        ASSERT_TRUE(got);
        // The size test must come first, since `std::equal` reads `want.size()` bytes from `got`.
        // Surplus bytes at the end are not compared.
        EXPECT_TRUE(got->size() >= want.size() && std::equal(want.begin(), want.end(), got->begin())) << name;
        // The JPEG after it is found whole.
        const auto next = files.find(afterAt);
        ASSERT_NE(next, files.end()) << "the JPEG after it is lost";
        const auto jpeg = recovered::readFile(*run.v, next->second);
        EXPECT_TRUE(jpeg && jpeg->size() >= after.size() &&
                    std::equal(after.begin(), after.end(), jpeg->begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(FullSize, MakerRawCarving, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

} // namespace
