#include <cstdio>

#include "carving/CarvingDriverTable.h"
#include "carving/CarvingFixture.h"
#include "support/CarveDisk.h"

namespace {

using namespace carvetest;

struct Outcome {
    int held = 0, found = 0, exact = 0, complete = 0;
    std::vector<std::string> missed, inexact;
};

Outcome judge(const DriverRun& run, const carvedisk::Layout& img, const std::set<std::string>& held) {
    Outcome o;
    const auto files = run.files();
    for (const carvedisk::Placed& l : img.samples) {
        if (!held.count(l.type))
            continue;
        ++o.held;
        auto [from, to] = files.equal_range(l.offset / 512);
        if (from == to) {
            o.missed.push_back(l.file);
            continue;
        }
        ++o.found;
        bool exact = false, complete = false;
        for (auto it = from; it != to && !exact; ++it) {
            // Complete: the sample's bytes lead the carved file (some types are sized with a
            // margin); exact: nothing more either.
            if (it->second->fileSize < l.length)
                continue;
            const auto bytes = recovered::readFile(*run.v, it->second);
            if (!bytes || bytes->size() < l.length)
                continue;
            complete = recovered::sha256({bytes->begin(), bytes->begin() + static_cast<ptrdiff_t>(l.length)}) == l.sha256;
            exact = complete && bytes->size() == l.length;
        }
        o.exact += exact;
        o.complete += complete;
        if (!complete)
            o.inexact.push_back(l.file + "(" + std::to_string(from->second->fileSize) + " for " +
                                std::to_string(l.length) + ")");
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

// The laid-out disks other tests judge by: every sample once, whole, on a sector boundary,
// none overlapping.
TEST(CorpusCarving, LaidOutDisksHoldEverySampleWhereTheySay) {
    TempDir dir;
    for (const auto how : {&carvedisk::layOut, &carvedisk::layOutOnFat32}) {
        const carvedisk::Layout img = how(dir / "disk.img", 21);
        if (!img.whyNot.empty())
            GTEST_SKIP() << img.whyNot;
        EXPECT_EQ(img.samples.size(), corpus::carveManifest().size());
        const std::vector<uint8_t> bytes = readFile(img.image);
        ASSERT_EQ(bytes.size(), img.size);
        uint64_t end = 0;
        for (const carvedisk::Placed& p : img.samples) {
            EXPECT_EQ(p.offset % 512, 0u) << p.file;
            EXPECT_GE(p.offset, end) << p.file;
            ASSERT_LE(p.offset + p.length, bytes.size()) << p.file;
            const std::vector<uint8_t> at(bytes.begin() + static_cast<ptrdiff_t>(p.offset),
                                          bytes.begin() + static_cast<ptrdiff_t>(p.offset + p.length));
            EXPECT_EQ(recovered::sha256(at), p.sha256) << p.file;
            end = p.offset + p.length;
        }
    }
}

TEST(CorpusCarving, WholeDiskDriversFindTheSamplesTheirTableHolds) {
    TempDir dir;
    VEMLO_CARVE_DISK(img, layOut, dir / "carve.img");
    const auto path = img.image;
    const std::vector<uint8_t> bytes = readFile(path);
    struct Case {
        CarvingDriver driver;
        const char* table;
        // Only an end the bytes confirm hides what follows; a length a header states, or one
        // a RAW photo points to, hides nothing.
        int minFoundPercent;
    };
    for (const Case c : {Case{CarvingDriver::signatureSearchDiskStartAt, "Sig_FR", 95},
                         Case{CarvingDriver::signatureSearchDiskPhotoMethodStartAt, "Sig_PR", 85},
                         Case{CarvingDriver::signatureSearchDiskPhotoMethodStartAt, "Sig_AL", 85}}) {
        SCOPED_TRACE(std::string(carvingDriverName(c.driver)) + " " + c.table);
        const SigNode::List sigs = signatures(c.table);
        ASSERT_FALSE(sigs.empty()) << "the build made no " << c.table;
        DriverRun run(wholeDisk(path, bytes.size()));
        ASSERT_TRUE(run.v);
        const auto t = run.run(c.driver, sigs);
        EXPECT_EQ(t.endUnit, bytes.size() / 512);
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
                jpegs += at + 1 < bytes.size() && bytes[at] == 0xFF && bytes[at + 1] == 0xD8;
            }
            std::printf("  %zu preview JPEGs, %d beginning FF D8\n", recovered::children(previews).size(), jpegs);
        }
        // Nothing is filed past the image's end.
        for (const auto& [start, node] : run.files())
            EXPECT_LT(start, bytes.size() / 512) << recovered::utf8(TreeBuildingOps::fileNameOfDir(node));
    }
}

} // namespace
