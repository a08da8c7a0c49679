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

void carveBothWays(const Disk& disk, const std::function<void(DriverRun&, bool plain)>& check,
                   const char* table = "Sig_AL") {
    TempDir dir;
    const auto image = dir / "riff.img";
    writeFile(image, disk.bytes);
    const SigNode::List sigs = signatures(table);
    ASSERT_FALSE(sigs.empty()) << "the build made no " << table;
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

// Sound as a recorder writes it: a WAVE of 16-bit stereo at 44.1 kHz, or an AIFF (or AIFF-C of
// the given compression) of the same, around the given samples.
Bytes wave(const Bytes& samples) {
    ChunkWriter w;
    w.open("RIFF", "WAVE");
    Bytes fmt = le32Bytes({0x00020001, 44100, 44100 * 4, 0x00100004});
    w.chunk("fmt ", fmt);
    w.chunk("data", samples);
    w.close();
    return w.bytes;
}

Bytes aiff(const Bytes& samples, std::string_view compression = {}) {
    ChunkWriter w(true);
    const bool c = !compression.empty();
    w.open("FORM", c ? "AIFC" : "AIFF");
    if (c)
        w.chunk("FVER", {0xA2, 0x80, 0x51, 0x40});
    const uint32_t bytesPerFrame = compression == "fl32" ? 8 : 4;
    // Two channels, the frame count (put in below), the sample size, 44,100 as an 80-bit float.
    Bytes comm = {0, 2, 0, 0, 0, 0, 0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    if (compression == "fl32")
        comm[7] = 32;
    putBE32(comm, 2, static_cast<uint32_t>(samples.size() / bytesPerFrame));
    if (c) {
        text(comm, compression);
        const std::string_view name = compression == "NONE"   ? "not compressed"
                                      : compression == "sowt" ? ""
                                                              : "32-bit floating point";
        comm.push_back(static_cast<uint8_t>(name.size()));
        text(comm, name);
        if (comm.size() % 2 != 0)
            comm.push_back(0);
    }
    w.chunk("COMM", comm);
    Bytes ssnd(8, 0);
    ssnd.insert(ssnd.end(), samples.begin(), samples.end());
    w.chunk("SSND", ssnd);
    w.close();
    return w.bytes;
}

// Recordings whose lengths were never written (a recorder that lost power, a program writing to
// a pipe) and AIFF-C, each followed at the next sector start by a JPEG: each recording whole, to
// its last byte or the end of its last sector, and each JPEG whole, in both methods; the films
// also with the file-recovery table, whose MPEG rows a start code in their frames matches.
TEST(RiffCarving, RecordingsNeverFinishedAndAiffcAreWhole) {
    const Bytes frame = sample("jpg/j08_320_small.jpg"), jpeg = sample("jpg/j07_800_gray.jpg"),
                wav = sample("wav/w02_8s_u8_8k.wav"), aif = sample("aif/a02_8s_s8.aif");
    if (frame.empty() || jpeg.empty() || wav.empty() || aif.empty())
        GTEST_SKIP() << "the carve samples of the shared corpus are absent (" << corpus::root() << ")";
    // A second and a half of sound from the samples of real files; frames with an MPEG pack
    // start code in their scan data.
    Bytes sound;
    while (sound.size() < 44100 * 4 * 3 / 2)
        sound.insert(sound.end(), (sound.size() / 2 % 2 ? aif : wav).begin() + 60, (sound.size() / 2 % 2 ? aif : wav).end());
    sound.resize(44100 * 4 * 3 / 2);
    Bytes mpegFrame = frame;
    const uint8_t pack[] = {0, 0, 1, 0xBA};
    std::copy(std::begin(pack), std::end(pack), mpegFrame.begin() + static_cast<ptrdiff_t>(mpegFrame.size() / 2));

    const auto setLE = [](Bytes b, std::initializer_list<std::pair<size_t, uint32_t>> at) {
        for (const auto& [offset, v] : at)
            putLE32(b, offset, v);
        return b;
    };
    const auto setBE = [](Bytes b, std::initializer_list<std::pair<size_t, uint32_t>> at) {
        for (const auto& [offset, v] : at)
            putBE32(b, offset, v);
        return b;
    };
    uint64_t movi = 0;
    const Bytes avi = mjpegAvi(mpegFrame, 300, 0, nullptr, &movi);
    const Bytes wave0 = wave(sound), aiff0 = aiff(sound);
    const size_t wavData = 36, ssnd = 12 + 8 + 18;
    struct Recording {
        const char* what;
        Bytes bytes;
        bool film;
    };
    const std::vector<Recording> recordings = {
        {"WAVE, RIFF and data lengths 0", setLE(wave0, {{4, 0}, {wavData + 4, 0}}), false},
        {"MJPEG AVI, RIFF and movi lengths 0", setLE(avi, {{4, 0}, {movi + 4, 0}}), true},
        {"WAVE written to a pipe", setLE(wave0, {{4, 0xFFFFFFFF}, {wavData + 4, 0xFFFFFFFF}}), false},
        {"MJPEG AVI written to a pipe", setLE(avi, {{4, 0xFFFFFFFF}, {movi + 4, 0xFFFFFFFF}}), true},
        {"WAVE, the header of an empty file", setLE(wave0, {{4, 36}, {wavData + 4, 0}}), false},
        {"AIFF, FORM length 0", setBE(aiff0, {{4, 0}}), false},
        {"AIFF, FORM, SSND lengths and frame count 0", setBE(aiff0, {{4, 0}, {ssnd + 4, 0}, {22, 0}}), false},
        {"AIFF-C, not compressed", aiff(sound, "NONE"), false},
        {"AIFF-C, sowt", aiff(sound, "sowt"), false},
        {"AIFF-C, fl32", aiff(Bytes(sound.begin(), sound.begin() + static_cast<ptrdiff_t>(sound.size() / 2)), "fl32"), false},
    };
    Disk disk;
    disk.noise(16);
    std::vector<std::pair<uint64_t, uint64_t>> at; // the recording's sector, its JPEG's
    for (const Recording& r : recordings) {
        const uint64_t sector = disk.put(r.bytes);
        at.emplace_back(sector, disk.put(jpeg));
        disk.noise(5);
    }
    const auto whole = [&](DriverRun& run, bool filmsOnly) {
        const auto files = run.files();
        for (size_t i = 0; i < recordings.size(); ++i) {
            const Recording& r = recordings[i];
            if (filmsOnly && !r.film)
                continue;
            const NewDir* node = fileAt(files, at[i].first);
            EXPECT_TRUE(node && holds(run, node, r.bytes) && node->fileSize < r.bytes.size() + kSector)
                << r.what << ": " << (node ? node->fileSize : 0) << " bytes of " << r.bytes.size();
            EXPECT_TRUE(holds(run, fileAt(files, at[i].second), jpeg)) << "the JPEG after the " << r.what;
        }
    };
    carveBothWays(disk, [&](DriverRun& run, bool) { whole(run, false); });
    carveBothWays(disk, [&](DriverRun& run, bool) { whole(run, true); }, "Sig_FR");
}

} // namespace
