// Whole-disk carving, both methods, of RIFF and FORM files that hold whole files of another kind
// at a sector start (an MJPEG film's frame, a WAVE's or AIFF's cover in its ID3 chunk): their
// chunks lead to the end their header states, so they keep that length and the file inside is
// listed beside them. An OpenDML film's AVIX parts are its own. A header whose chunks break
// before its stated end is only a claim: a whole file inside cuts it.
#include <functional>
#include <random>
#include <string_view>

#include "carving/CarvingDriverTable.h"
#include "carving/CarvingFixture.h"
#include "carving/RiffFixtures.h"

namespace {

using namespace carvetest;
using namespace rifffixture;


// Whether node's bytes begin with want.
bool holds(DriverRun& run, const NewDir* node, const Bytes& want) {
    const auto got = node ? recovered::readFile(*run.v, node) : std::nullopt;
    return got && got->size() >= want.size() && std::equal(want.begin(), want.end(), got->begin());
}

// A disk of pieces, each from a sector start, random bytes between.
struct Disk {
    Bytes bytes;
    std::mt19937 rng{75};
    void noise(size_t sectors) {
        for (size_t i = 0; i < sectors * kSector; ++i)
            bytes.push_back(static_cast<uint8_t>(rng()));
    }
    uint64_t put(const Bytes& b) {
        const uint64_t sector = bytes.size() / kSector;
        bytes.insert(bytes.end(), b.begin(), b.end());
        while (bytes.size() % kSector != 0)
            bytes.push_back(static_cast<uint8_t>(rng()));
        return sector;
    }
};

void carveBothWays(const Disk& disk, const std::function<void(DriverRun&, bool plain)>& check) {
    TempDir dir;
    const auto image = dir / "riff.img";
    writeFile(image, disk.bytes);
    const SigNode::List sigs = signatures("Sig_AL");
    ASSERT_FALSE(sigs.empty()) << "the build made no Sig_AL";
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "photo-and-file");
        DriverRun run(wholeDisk(image, disk.bytes.size()));
        ASSERT_TRUE(run.v);
        run.run(wholeDiskDriver(plain), sigs);
        check(run, plain);
    }
}

const NewDir* fileAt(const std::multimap<uint64_t, NewDir*>& files, uint64_t sector, uint64_t size = 0) {
    for (auto [it, end] = files.equal_range(sector); it != end; ++it)
        if (size == 0 || it->second->fileSize == size)
            return it->second;
    return nullptr;
}

TEST(RiffCarving, FilesWhoseChunksLeadToTheirStatedEndKeepItOverTheFilesInside) {
    const Bytes frame = sample("jpg/j08_320_small.jpg"), cover = sample("jpg/j07_800_gray.jpg"),
                wav = sample("wav/w02_8s_u8_8k.wav"), aif = sample("aif/a02_8s_s8.aif"),
                mp3 = sample("mp3/m01_20s_cbr128_noid3.mp3"), mp4 = sample("mp4/f05_tiny_noaudio.mp4");
    if (frame.empty() || cover.empty() || wav.empty() || aif.empty() || mp3.empty() || mp4.empty())
        GTEST_SKIP() << "the carve samples of the shared corpus are absent (" << corpus::root() << ")";

    struct Whole {
        const char* what;
        Bytes bytes;
        std::vector<uint64_t> inside; // offsets of whole JPEGs at sector starts to be listed beside it
    };
    std::vector<Whole> wholes;
    {
        std::vector<uint64_t> frames;
        Bytes b = mjpegAvi(frame, 8, 5, &frames);
        wholes.push_back({"MJPEG AVI", std::move(b), frames});
    }
    for (const bool aiff : {false, true}) {
        uint64_t at = 0;
        Bytes b = withId3Chunk(aiff ? aif : wav, cover, aiff, &at);
        wholes.push_back({aiff ? "AIFF with a cover" : "WAVE with a cover", std::move(b), {at}});
    }
    {
        std::vector<uint64_t> frames;
        Bytes b = openDmlAvi(frame, {40000, 30000, 9000}, 4, &frames);
        wholes.push_back({"OpenDML AVI", std::move(b), frames});
    }
    // Controls: their covers lie in what their own walks read, or in a movie's media data.
    wholes.push_back({"MP3 with a cover", mp3WithCover(mp3, cover), {}});
    wholes.push_back({"MP4 with a cover", mp4WithCover(mp4, cover), {}});

    Disk disk;
    disk.noise(16);
    std::vector<uint64_t> at;
    for (const Whole& w : wholes) {
        at.push_back(disk.put(w.bytes));
        disk.noise(3 + at.size());
    }
    carveBothWays(disk, [&](DriverRun& run, bool plain) {
        const auto files = run.files();
        for (size_t i = 0; i < wholes.size(); ++i) {
            const Whole& w = wholes[i];
            const NewDir* node = fileAt(files, at[i]);
            EXPECT_TRUE(node && holds(run, node, w.bytes)) << w.what << " whole at sector " << at[i];
            // The controls' checkers give their ends with a margin.
            if (node && (plain || !w.inside.empty())) {
                EXPECT_EQ(node->fileSize, w.bytes.size()) << w.what;
            }
            for (const uint64_t offset : w.inside) {
                ASSERT_EQ(offset % kSector, 0u) << w.what;
                const NewDir* inner = fileAt(files, at[i] + offset / kSector);
                EXPECT_TRUE(inner && holds(run, inner, {w.bytes.begin() + static_cast<ptrdiff_t>(offset),
                                                         w.bytes.begin() + static_cast<ptrdiff_t>(offset) + 2}))
                    << "the picture inside the " << w.what << " is listed beside it";
            }
        }
    });
}

// A stale header: an AVI whose RIFF length reaches over a newer JPEG written where its chunks
// led, and an AVI whose movi list holds a newer JPEG over a frame (its chunks still lead to its
// end).
TEST(RiffCarving, ANewerJpegCutsAStaleAviHeaderAndIsListedInsideAWholeOne) {
    const Bytes frame = sample("jpg/j08_320_small.jpg"), jpeg = sample("jpg/j07_800_gray.jpg");
    if (frame.empty() || jpeg.empty())
        GTEST_SKIP() << "the carve samples of the shared corpus are absent (" << corpus::root() << ")";

    Disk disk;
    disk.noise(16);
    // The stale one: its header, the header list and the chunk after it, then the JPEG where
    // its movi list would begin.
    uint64_t movi = 0;
    const Bytes old = mjpegAvi(frame, 40, 0, nullptr, &movi);
    ASSERT_EQ(movi % kSector, 0u);
    const uint64_t staleAt = disk.put({old.begin(), old.begin() + static_cast<ptrdiff_t>(movi)});
    const uint64_t jpegInStale = disk.put(jpeg);
    disk.noise(8);
    // The whole one, a newer JPEG over its frames from a sector start in the movi list.
    Bytes overwritten = mjpegAvi(frame, 40, 0, nullptr);
    const size_t over = overwritten.size() / 2 / kSector * kSector;
    std::copy(jpeg.begin(), jpeg.end(), overwritten.begin() + static_cast<ptrdiff_t>(over));
    const uint64_t wholeAt = disk.put(overwritten);
    disk.noise(8);

    carveBothWays(disk, [&](DriverRun& run, bool) {
        const auto files = run.files();
        const NewDir* cut = fileAt(files, staleAt);
        ASSERT_NE(cut, nullptr);
        EXPECT_EQ(cut->fileSize, (jpegInStale - staleAt) * kSector);
        EXPECT_TRUE(holds(run, fileAt(files, jpegInStale), jpeg));
        const NewDir* whole = fileAt(files, wholeAt, overwritten.size());
        EXPECT_TRUE(whole && holds(run, whole, overwritten));
        EXPECT_TRUE(holds(run, fileAt(files, wholeAt + over / kSector), jpeg));
    });
}

} // namespace
