#include <cstdio>

#include "carving/CarvingDriverTable.h"
#include "carving/CarvingFixture.h"

namespace {

using namespace carvetest;

// The corpus samples in shuffled order at sector-aligned places: some adjacent, some with
// zeros between, some with random bytes between, and a tail that ends on a partial chunk.
struct CarveImage {
    std::vector<Laid> laid;
    std::vector<uint8_t> bytes;
};

CarveImage carveImage(uint32_t seed) {
    CarveImage img;
    std::vector<Laid> samples;
    for (const auto& e : corpus::carveManifest()) {
        Laid l;
        l.type = e.at("type");
        l.file = e.at("file");
        l.sha256 = e.at("sha256");
        l.size = e.at("size");
        samples.push_back(l);
    }
    std::mt19937 rng(seed);
    std::shuffle(samples.begin(), samples.end(), rng);
    const auto gap = [&](int kind, uint64_t sectors) {
        const size_t from = img.bytes.size();
        img.bytes.resize(from + sectors * 512, 0);
        if (kind == 2)
            for (size_t i = from; i < img.bytes.size(); ++i)
                img.bytes[i] = static_cast<uint8_t>(rng());
    };
    gap(2, 64);
    for (size_t i = 0; i < samples.size(); ++i) {
        Laid l = samples[i];
        l.sector = img.bytes.size() / 512;
        const auto data = readBytes(corpus::carveSample(l.file));
        img.bytes.insert(img.bytes.end(), data.begin(), data.end());
        img.bytes.resize((img.bytes.size() + 511) / 512 * 512, 0);
        img.laid.push_back(l);
        gap(static_cast<int>(i % 3), i % 3 == 0 ? 0 : 1 + rng() % 24);
    }
    gap(2, 4096 + 17); // not a whole chunk, nor a whole read
    return img;
}

struct Outcome {
    int held = 0, found = 0, exact = 0, complete = 0;
    std::vector<std::string> missed, inexact;
};

Outcome judge(const DriverRun& run, const CarveImage& img, const std::set<std::string>& held) {
    Outcome o;
    const auto files = run.files();
    for (const Laid& l : img.laid) {
        if (!held.count(l.type))
            continue;
        ++o.held;
        auto [from, to] = files.equal_range(l.sector);
        if (from == to) {
            o.missed.push_back(l.file);
            continue;
        }
        ++o.found;
        bool exact = false, complete = false;
        for (auto it = from; it != to && !exact; ++it) {
            // Complete: the sample's bytes lead the carved file (some types are sized with a
            // margin); exact: nothing more either.
            if (it->second->fileSize < l.size)
                continue;
            const auto bytes = recovered::readFile(*run.v, it->second);
            if (!bytes || bytes->size() < l.size)
                continue;
            complete = recovered::sha256({bytes->begin(), bytes->begin() + static_cast<ptrdiff_t>(l.size)}) == l.sha256;
            exact = complete && bytes->size() == l.size;
        }
        o.exact += exact;
        o.complete += complete;
        if (!complete)
            o.inexact.push_back(l.file + "(" + std::to_string(from->second->fileSize) + " for " +
                                std::to_string(l.size) + ")");
    }
    return o;
}

// The types a chosen table holds, as the samples name them.
std::set<std::string> heldTypes(const SigNode::List& sigs) {
    std::set<std::string> held = extensionsOf(sigs);
    if (held.count("raw"))
        held.insert("rw2");
    return held;
}

std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v)
        s += " " + x;
    return s;
}

class CorpusCarving : public ::testing::Test {
protected:
    void SetUp() override {
        if (!corpus::available() || corpus::carveManifest().empty())
            GTEST_SKIP() << "the carve samples of the shared corpus are absent (" << corpus::root() << ")";
    }
    TempDir dir;
};

TEST_F(CorpusCarving, WholeDiskDriversFindTheSamplesTheirTableHolds) {
    const CarveImage img = carveImage(21);
    const auto path = dir / "carve.img";
    writeFile(path, img.bytes);
    struct Case {
        CarvingDriver driver;
        const char* table;
        // The plain driver jumps past every file its validator sized, so one file sized far
        // too long (a cut-down camera RAW) hides the samples behind it.
        int minFoundPercent;
    };
    for (const Case c : {Case{CarvingDriver::signatureSearchDiskStartAt, "Sig_FR", 35},
                         Case{CarvingDriver::signatureSearchDiskPhotoMethodStartAt, "Sig_PR", 85},
                         Case{CarvingDriver::signatureSearchDiskPhotoMethodStartAt, "Sig_AL", 85}}) {
        SCOPED_TRACE(std::string(carvingDriverName(c.driver)) + " " + c.table);
        const SigNode::List sigs = signatures(c.table);
        ASSERT_FALSE(sigs.empty()) << "the build made no " << c.table;
        DriverRun run(wholeDisk(path, img.bytes.size()));
        ASSERT_TRUE(run.v);
        const auto t = run.run(c.driver, sigs);
        EXPECT_EQ(t.endUnit, img.bytes.size() / 512);
        const Outcome o = judge(run, img, heldTypes(sigs));
        std::printf("%s with %s: %d samples of its types, %d found at their sector, %d complete, %d exact\n"
                    "  not found:%s\n  not complete:%s\n",
                    std::string(carvingDriverName(c.driver)).c_str(), c.table, o.held, o.found, o.complete, o.exact,
                    join(o.missed).c_str(), join(o.inexact).c_str());
        // What the validators and checkers size short or miss is theirs; the drivers must
        // bring every sample to them at its own sector.
        EXPECT_GE(o.found * 100, o.held * c.minFoundPercent);
        EXPECT_GE(o.complete * 3, o.found * 2);
        // A preview JPEG found inside a RAW photo keeps the byte offset of its first byte, and
        // its extent reaches its last byte. (The cut-down samples' previews may name bytes
        // their files no longer hold, so their content is not judged here.)
        if (const NewDir* previews = recovered::child(run.v->dirRoot, u"RAW Jpg Files")) {
            int jpegs = 0;
            for (const NewDir* p : recovered::children(previews)) {
                EXPECT_LT(p->firstSectorByteOffset, 512u);
                EXPECT_GE(uint64_t{p->extentList->blockCount} * 512, p->firstSectorByteOffset + p->fileSize);
                const uint64_t at = p->extentList->startBlock * 512 + p->firstSectorByteOffset;
                jpegs += at + 1 < img.bytes.size() && img.bytes[at] == 0xFF && img.bytes[at + 1] == 0xD8;
            }
            std::printf("  %zu preview JPEGs, %d beginning FF D8\n", recovered::children(previews).size(), jpegs);
        }
        // Nothing is filed past the image's end.
        for (const auto& [start, node] : run.files())
            EXPECT_LT(start, img.bytes.size() / 512) << recovered::utf8(TreeBuildingOps::fileNameOfDir(node));
    }
}

} // namespace
