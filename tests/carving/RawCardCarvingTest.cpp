// Whole-disk carving of a photographer's card: camera RAW files at full size as their makers lay
// them out (directories first, previews, the raw data last; DNG also with each directory after
// its data), each at a sector start with random bytes between. Every one is to come out whole
// (its length, at most one sector more) under its own extension, in both methods and with both
// signature sets, and none may hide the files after it.
#include <cstdlib>
#include <vector>

#include "carving/CarvingFixture.h"
#include "support/RawCard.h"

namespace {

using namespace carvetest;

struct Way {
    bool plain;
    const char* table; // "Sig_FR" (files) or "Sig_AL" (all)
    const char* name;
    uint8_t bit; // the way's bit in Pending::ways
};
constexpr uint8_t kPlainFiles = 1, kPlainAll = 2, kPhotoFiles = 4;
// Both methods confirm these with the validators (the photo method too, for a set without
// checker rows).
constexpr uint8_t kValidators = kPlainFiles | kPlainAll | kPhotoFiles;

// Files a way keeps (finds at their sector under their own extension) but does not recover
// whole, with the reason; the test prints them, and fails once one comes out whole (drop it
// from here then).
struct Pending {
    const char* what;
    uint8_t ways;
    const char* why;
};
const std::vector<Pending> kPending = {};

const Pending* pendingFor(const Way& w, const std::string& what) {
    for (const Pending& p : kPending)
        if ((p.ways & w.bit) && what == p.what)
            return &p;
    return nullptr;
}

std::string extensionOf(const NewDir* node) {
    const std::string name = recovered::utf8(TreeBuildingOps::fileNameOfDir(node));
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

class RawCardCarving : public ::testing::TestWithParam<Way> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        // VEMLO_RAW_CARD_IMAGE keeps the card where it names, to run the scan driver on.
        const char* keep = std::getenv("VEMLO_RAW_CARD_IMAGE");
        card_ = new rawcard::Card(
            rawcard::build(keep && *keep ? std::filesystem::path(keep) : *dir_ / "card.img"));
        if (keep && *keep) {
            // and where each file lies, beside it.
            nlohmann::json files = nlohmann::json::array();
            for (const rawcard::Placed& p : card_->files)
                files.push_back({{"what", p.what},
                                 {"extension", p.extension},
                                 {"offset", p.offset},
                                 {"length", p.length}});
            std::ofstream(std::string(keep) + ".json") << files.dump(1);
        }
    }
    static void TearDownTestSuite() {
        delete card_;
        delete dir_;
        card_ = nullptr;
        dir_ = nullptr;
    }
    static TempDir* dir_;
    static rawcard::Card* card_;
};
TempDir* RawCardCarving::dir_ = nullptr;
rawcard::Card* RawCardCarving::card_ = nullptr;

TEST_P(RawCardCarving, EveryFileComesOutWholeUnderItsOwnExtension) {
    const Way w = GetParam();
    const SigNode::List sigs = signatures(w.table);
    ASSERT_FALSE(sigs.empty()) << "the build made no " << w.table;
    DriverRun run(wholeDisk(card_->image, card_->size));
    ASSERT_TRUE(run.v);
    run.run(wholeDiskDriver(w.plain), sigs);
    const auto files = run.files();
    for (const rawcard::Placed& p : card_->files) {
        SCOPED_TRACE(p.what);
        std::string got = "not found";
        bool whole = false, kept = false;
        for (auto [it, end] = files.equal_range(p.offset / 512); it != end && !whole; ++it) {
            const NewDir* node = it->second;
            if (node->firstSectorByteOffset != 0)
                continue;
            const std::string ext = extensionOf(node);
            // Panasonic's row files its RW2s as ".raw".
            const bool named = ext == p.extension || (p.extension == "rw2" && ext == "raw");
            whole = named && node->fileSize >= p.length && node->fileSize <= p.length + 512;
            kept = kept || named;
            got = "." + ext + " of " + std::to_string(node->fileSize) + " bytes";
        }
        const Pending* pending = pendingFor(w, p.what);
        if (pending) {
            EXPECT_FALSE(whole) << "now whole in " << w.name << ": drop it from kPending";
            EXPECT_TRUE(kept) << w.name << ": " << got;
            if (!whole)
                std::printf("pending in %s: %s (%s; %s of %llu)\n", w.name, p.what.c_str(), pending->why,
                            got.c_str(), static_cast<unsigned long long>(p.length));
            continue;
        }
        EXPECT_TRUE(whole) << w.name << ": ." << p.extension << " of " << p.length << " bytes at sector "
                           << p.offset / 512 << "; got " << got;
    }
    // Every preview taken out of a photo begins where its JPEG does (the ORF's lies inside its
    // maker note, at no sector start).
    std::ifstream card(card_->image, std::ios::binary);
    size_t previews = 0;
    if (const NewDir* folder = recovered::child(run.v->dirRoot, u"RAW Jpg Files"))
        for (const NewDir* p : recovered::children(folder)) {
            char soi[3] = {};
            card.seekg(
                static_cast<std::streamoff>(p->extentList->startBlock * 512 + p->firstSectorByteOffset));
            card.read(soi, 3);
            EXPECT_EQ(std::string_view(soi, 3), "\xFF\xD8\xFF")
                << recovered::utf8(TreeBuildingOps::fileNameOfDir(p));
            ++previews;
        }
    if (!w.plain && std::string_view(w.table) == "Sig_AL") {
        EXPECT_GE(previews, 12u) << "a preview of each photo that names one";
    }
}

INSTANTIATE_TEST_SUITE_P(BothMethodsBothSets, RawCardCarving,
                         ::testing::Values(Way{true, "Sig_FR", "plain, files", kPlainFiles},
                                           Way{true, "Sig_AL", "plain, all", kPlainAll},
                                           Way{false, "Sig_FR", "photo, files", kPhotoFiles},
                                           Way{false, "Sig_AL", "photo, all", 8}),
                         [](const auto& info) {
                             return std::string(info.param.plain ? "Plain" : "Photo") +
                                    (std::string_view(info.param.table) == "Sig_FR" ? "Files" : "All");
                         });

// The card's files are laid as their makers write them: what the carving above relies on.
TEST(RawCard, FilesLieWhereTheCardSays) {
    TempDir dir;
    const rawcard::Card card = rawcard::build(dir / "card.img");
    ASSERT_EQ(std::filesystem::file_size(card.image), card.size);
    std::ifstream in(card.image, std::ios::binary);
    uint64_t end = 0;
    for (const rawcard::Placed& p : card.files) {
        EXPECT_EQ(p.offset % 512, 0u) << p.what;
        EXPECT_GT(p.offset, end) << p.what; // random bytes before each
        end = p.offset + p.length;
        char head[4];
        in.seekg(static_cast<std::streamoff>(p.offset));
        in.read(head, 4);
        const std::string_view h(head, 4);
        EXPECT_TRUE(h == std::string_view("II*\0", 4) || h == std::string_view("MM\0*", 4) || h == "IIRO" ||
                    h == std::string_view("IIU\0", 4) || (!p.raw && h.substr(0, 2) == "\xFF\xD8"))
            << p.what;
    }
    EXPECT_LT(end, card.size);
    // Full size: the two big ones past 60 MB, all of it over 400 MB.
    EXPECT_GT(card.files[12].length, 62000000u);
    EXPECT_GT(card.files[13].length, 62000000u);
    EXPECT_GT(card.size, 400000000u);
}

} // namespace
