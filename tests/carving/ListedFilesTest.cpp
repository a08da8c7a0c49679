// Carving after a file-system pass, through the scan entries the window starts: no carved file
// starts at the first sector of a file the pass listed, whatever the file system, the entry and
// the carving method; and what lies in free space is still carved.
#include <map>
#include <optional>
#include <set>
#include <string>

#include "carving/CarvingDriverTable.h"
#include "carving/CarvingFixture.h"
#include "common/ScanRequest.h"
#include "core/ScanEnvironment.h"
#include "results/ExtentReader.h"

namespace {

namespace fs = std::filesystem;
using namespace carvetest;

constexpr int kPlain = 0; // scan modes: the file task carves plainly, the photo task by photo-and-file
constexpr int kPhoto = 2;

struct Target {
    fs::path image;
    nlohmann::json volume; // the manifest's volume
};

std::string contentOf(const std::string& fsName) {
    if (fsName == "exFAT")
        return keys::kContentExFAT;
    if (fsName == "HFS+")
        return keys::kContentAppleHFS;
    if (fsName == "APFS")
        return keys::kContentAPFS;
    return fsName; // FAT12, FAT16, FAT32
}

// Every file of a scan's tree by path, with the device sector its data begins at, as saving
// reads it.
std::map<std::string, uint64_t> filesOf(const Volume& v) {
    std::map<std::string, uint64_t> out;
    const ExtentReader reader(ExtentAddressing::of(v));
    for (const NewDir* d : recovered::descendants(v.dirRoot)) {
        if (d->fileType != kFileType || !d->extentList)
            continue;
        std::optional<uint64_t> first;
        reader.runs(*d, {}, [] { return false; }, [&](const ExtentRun& r) {
            first = r.sector;
            return false;
        });
        if (first)
            out.emplace(recovered::utf8(NewDirOps::pathNameOfDir(d) + u"/" + NewDirOps::fileNameOfDir(d)), *first);
    }
    return out;
}

// One scan entry on the target with every file type of Sig_AL chosen.
std::map<std::string, uint64_t> scan(const Target& t, int rawSearchMode, int scanMode, int treeScanMode) {
    TestApp app;
    TempDir state;
    const uint64_t bps = t.volume["sector_size"];
    auto v = Volume::initWithDictionary(disk::partitionDict(t.image, bps, t.volume["offset"], t.volume["size"],
                                                            "LISTED", contentOf(t.volume["fs"])));
    if (!v)
        return {};
    v->setRawSearchStart(0, 100);
    const auto request = ScanRequest::forRawSearchMode(rawSearchMode, scanMode, treeScanMode, signatures("Sig_AL"));
    ScanEnvironment env;
    env.drivers = carvingDriverTable();
    env.autoRecoveryFolder = state.path();
    if (request->entry == ScanRequest::Entry::Tree)
        v->startMakingTree(*request, env);
    else
        v->scanForDeletedFiles(*request, env);
    auto files = filesOf(*v);
    NewDir* root = v->dirRoot;
    v->dirRoot = nullptr;
    TreeBuildingOps::freeNDir(root);
    return files;
}

struct Outcome {
    std::set<uint64_t> listed;               // first sectors of the files the pass alone lists
    std::map<std::string, uint64_t> carved;  // what carving added, by path
};

// The pass alone, then the pass with carving: the files the second has and the first has not
// are the carved ones.
Outcome passThenCarving(const Target& t, int rawSearchMode, int scanMode, int treeScanMode) {
    Outcome o;
    const auto pass = scan(t, rawSearchMode == 4 ? 5 : 0, scanMode, treeScanMode);
    for (const auto& [path, sector] : pass)
        o.listed.insert(sector);
    for (const auto& [path, sector] : scan(t, rawSearchMode, scanMode, treeScanMode))
        if (!pass.count(path))
            o.carved.emplace(path, sector);
    return o;
}

std::optional<Target> corpusVolume(const std::string& name, const std::string& fsName) {
    const fs::path image = corpus::fsImage(name);
    if (image.empty())
        return std::nullopt;
    const nlohmann::json manifest = corpus::fsManifest(name);
    for (const auto& v : manifest["volumes"])
        if (v["fs"] == fsName)
            return Target{image, v};
    return std::nullopt;
}

struct Row {
    const char* image;
    const char* fs;
    int rawSearchMode; // 1 deleted-file pass and carving, 4 tree scan and carving
    int scanMode;
    int treeScanMode; // 1 "Advanced Scan"
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.image << " (" << r.fs << ") mode " << r.rawSearchMode << " scan mode " << r.scanMode << " tree mode "
        << r.treeScanMode;
}

class ListedFiles : public ::testing::TestWithParam<Row> {};

TEST_P(ListedFiles, AreNotCarvedAgain) {
    const Row& r = GetParam();
    const std::optional<Target> t = corpusVolume(r.image, r.fs);
    if (!t || signatures("Sig_AL").empty())
        GTEST_SKIP() << "corpus image " << r.image << " or the built signature files are absent (" << corpus::root()
                     << ")";
    const Outcome o = passThenCarving(*t, r.rawSearchMode, r.scanMode, r.treeScanMode);
    ASSERT_FALSE(o.listed.empty());
    for (const auto& [path, sector] : o.carved)
        EXPECT_FALSE(o.listed.count(sector)) << path << " starts at sector " << sector << ", where a listed file starts";
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, ListedFiles,
    ::testing::Values(Row{"exfat", "exFAT", 1, kPlain, 0}, Row{"exfat", "exFAT", 1, kPhoto, 0},
                      Row{"exfat", "exFAT", 4, kPhoto, 0}, Row{"mbr", "exFAT", 1, kPlain, 0},
                      Row{"mbr", "exFAT", 1, kPhoto, 0}, Row{"apfs", "APFS", 1, kPlain, 0},
                      Row{"apfs", "APFS", 1, kPhoto, 0}, Row{"apfs", "APFS", 4, kPhoto, 0},
                      Row{"hfsplus_nocatroot", "HFS+", 4, kPhoto, 1}, Row{"fat16", "FAT16", 1, kPlain, 0},
                      Row{"fat16", "FAT16", 1, kPhoto, 0}, Row{"fat16", "FAT16", 4, kPhoto, 0}));

// Copies of corpus volumes with a JPEG written in: where nothing is listed it is carved, where
// a listed deleted file starts it is not carved again.
struct Entry {
    int rawSearchMode;
    int scanMode;
    const char* name;
};

class WrittenSample : public ::testing::TestWithParam<Entry> {
protected:
    void SetUp() override {
        jpeg_ = readBytes(corpus::carveSample("jpg/j08_320_small.jpg"));
        if (jpeg_.empty() || signatures("Sig_AL").empty())
            GTEST_SKIP() << "the carve samples or the built signature files are absent (" << corpus::root() << ")";
    }
    // The volume's image copied into the test's folder with the sample at byte `at`.
    Target copyWithSample(const Target& t, uint64_t at) {
        Target copy = t;
        copy.image = dir_ / t.image.filename().string();
        disk::copyPrefix(t.image, copy.image, fs::file_size(t.image));
        disk::patch(copy.image, at, jpeg_);
        return copy;
    }
    std::vector<uint8_t> jpeg_;
    TempDir dir_;
};

// The first sector of a run of free FAT16 clusters that holds the sample and no byte of any file
// the manifest knows (deleted ones included), from the volume's end.
std::optional<uint64_t> freeRunOf(const Target& t, uint64_t bytes) {
    const std::vector<uint8_t> image = readBytes(t.image);
    const uint64_t base = t.volume["offset"];
    auto le16 = [&](uint64_t at) { return static_cast<uint32_t>(image.at(base + at) | image.at(base + at + 1) << 8); };
    const uint32_t bps = le16(11), spc = image.at(base + 13), reserved = le16(14), fats = image.at(base + 16);
    const uint32_t rootSectors = (le16(17) * 32 + bps - 1) / bps, fatSectors = le16(22);
    const uint64_t total = le16(19) != 0 ? le16(19) : le16(32) | uint64_t{le16(34)} << 16;
    const uint64_t dataStart = reserved + uint64_t{fats} * fatSectors + rootSectors;
    const uint64_t clusters = (total - dataStart) / spc, clusterBytes = uint64_t{spc} * bps;
    const uint64_t need = (bytes + clusterBytes - 1) / clusterBytes;
    std::vector<std::pair<uint64_t, uint64_t>> used; // byte ranges of the manifest's files
    for (const auto& e : t.volume["entries"])
        if (e.contains("extents"))
            for (const auto& x : e["extents"])
                used.emplace_back(x[0].get<uint64_t>(), x[0].get<uint64_t>() + x[1].get<uint64_t>());
    uint64_t run = 0;
    for (uint64_t c = clusters + 1; c >= 2; --c) {
        const uint64_t at = base + dataStart * bps + (c - 2) * clusterBytes;
        const bool busy = le16(reserved * bps + c * 2) != 0 ||
                          std::any_of(used.begin(), used.end(), [&](const auto& u) {
                              return u.first < at + clusterBytes && at < u.second;
                          });
        run = busy ? 0 : run + 1;
        if (run == need)
            return at / bps;
    }
    return std::nullopt;
}

TEST_P(WrittenSample, InAFreeFatClusterIsCarved) {
    const std::optional<Target> t = corpusVolume("fat16", "FAT16");
    if (!t)
        GTEST_SKIP() << "corpus image fat16 not found under " << corpus::root();
    const std::optional<uint64_t> sector = freeRunOf(*t, jpeg_.size());
    ASSERT_TRUE(sector);
    const Outcome o = passThenCarving(copyWithSample(*t, *sector * 512), GetParam().rawSearchMode, GetParam().scanMode, 0);
    std::set<uint64_t> carved;
    for (const auto& [path, s] : o.carved)
        carved.insert(s);
    EXPECT_TRUE(carved.count(*sector)) << "nothing carved at sector " << *sector;
    for (const auto& [path, s] : o.carved)
        EXPECT_FALSE(o.listed.count(s)) << path << " starts where a listed file starts";
}

TEST_P(WrittenSample, AtAListedDeletedApfsFileIsNotCarvedAgain) {
    const std::optional<Target> t = corpusVolume("apfs", "APFS");
    if (!t)
        GTEST_SKIP() << "corpus image apfs not found under " << corpus::root();
    std::optional<uint64_t> at;
    for (const auto& e : t->volume["entries"])
        if (e["path"] == "/ToDelete/Inner/four.wav")
            at = e["extents"][0][0].get<uint64_t>();
    ASSERT_TRUE(at);
    const Outcome o = passThenCarving(copyWithSample(*t, *at), GetParam().rawSearchMode, GetParam().scanMode, 0);
    ASSERT_TRUE(o.listed.count(*at / 512)) << "four.wav is listed at its first sector";
    for (const auto& [path, s] : o.carved)
        EXPECT_NE(s, *at / 512) << path << " is four.wav's place carved again";
}

// The deleted-file pass with either method, and the tree scan (which carves photos and files).
INSTANTIATE_TEST_SUITE_P(Entries, WrittenSample,
                         ::testing::Values(Entry{1, kPlain, "plain"}, Entry{1, kPhoto, "photo"}, Entry{4, kPhoto, "tree"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
