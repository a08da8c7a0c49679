#include <gtest/gtest.h>

#include <map>

#include "CheckerImage.h"
#include "signatures/checkers/FileCheckTable.h"
#include "signatures/checkers/IsoBaseMediaFileCheck.h"

namespace {

const char* const kIsoKeys[] = {"mov", "mp4", "m4a", "m4b", "m4v", "3gp", "3g2"};

// A first "ftyp" box of the brand each checker takes.
const std::map<std::string, const char*> kBrandOf = {{"mov", "qt  "}, {"mp4", "isom"}, {"m4a", "M4A "},
                                                     {"m4b", "M4B "}, {"m4v", "M4V "}, {"3gp", "3gp4"},
                                                     {"3g2", "3g2a"}};

Bytes box(uint32_t length, const char* type) {
    return Bytes().be32(length).text(type);
}
Bytes ftyp(const char* brand, uint32_t length = 24) {
    return Bytes(box(length, "ftyp")).text(brand).padTo(length);
}

class IsoBaseMedia : public ::testing::Test {
protected:
    std::unique_ptr<FileCheck> make(const std::string& key) {
        return fileCheckEntry(key)->initWithString(path_, state_);
    }
    // Writes the image and asks each checker about sector 0.
    std::map<std::string, std::optional<uint64_t>> askAll(const CheckerImage& image) {
        image.write(path_);
        std::map<std::string, std::optional<uint64_t>> answers;
        for (const char* key : kIsoKeys) {
            auto check = make(key);
            answers[key] = askChecker(*check, image, 0);
        }
        return answers;
    }
    // The keys that take sector 0 of image.
    std::set<std::string> acceptors(const CheckerImage& image) {
        image.write(path_);
        std::set<std::string> keys;
        for (const char* key : kIsoKeys)
            if (make(key)->isFile(image.candidate(0), 0))
                keys.insert(key);
        return keys;
    }

    TempDir dir_;
    std::string path_ = (dir_ / "disk.img").string();
    CarvingState state_;
};

TEST_F(IsoBaseMedia, FirstBoxAndBrandDecideTheType) {
    struct Case {
        std::vector<uint8_t> first;
        const char* next;
        std::set<std::string> takenBy;
    };
    const Case cases[] = {
        {ftyp("qt  ", 20), "wide", {"mov"}},
        {ftyp("isom"), "moov", {"mp4"}},
        {ftyp("mp42"), "mdat", {"mp4"}},
        {ftyp("M4A "), "free", {"m4a"}},
        {ftyp("M4B "), "moov", {"m4b"}},
        {ftyp("M4V "), "moov", {"m4v"}},
        {ftyp("3gp4"), "moov", {"3gp"}},
        {ftyp("3g2a"), "moov", {"3g2"}},
        {box(100, "moov").padTo(100), "mdat", {"mov"}},
        {box(100, "free").padTo(100), "mdat", {}}, // "free" first is nobody's
        {ftyp("qxyz"), "moov", {}},                // 'q' first: neither MOV ("qt") nor MP4
        {ftyp("xtab"), "moov", {}},                // 't' second
        {ftyp("M4A "), "junk", {}},                // the next box must be known...
        {ftyp("3gp4"), "junk", {"3gp"}},           // ...except for 3GP and 3G2
        {ftyp("M4A ", 7), "moov", {}},             // first lengths outside 8 to 1 MiB
        {Bytes(box(1048577, "ftyp")).text("M4A "), "moov", {}},
        {Bytes(box(1048577, "ftyp")).text("3g2a"), "moov", {"3g2"}},
        {Bytes(box(7, "ftyp")).text("3gp5"), "moov", {"3gp"}},
        // The walk takes any box, the first two keep to the known types.
        {ftyp("isom"), "moof", {}},
        {box(100, "moof").padTo(100), "mdat", {}},
    };
    for (const Case& c : cases) {
        CheckerImage image(1 << 21);
        image.put(0, c.first);
        image.put(std::max<size_t>(loadBE32(c.first.data()), c.first.size()), box(16, c.next));
        EXPECT_EQ(acceptors(image), c.takenBy) << std::string(c.first.begin() + 4, c.first.begin() + 12);
    }
}

TEST_F(IsoBaseMedia, AnswerMatrix) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> boxes;
        std::map<std::string, uint64_t> answers; // by key; one key "*" for every class
    };
    // The first box is the class's own "ftyp"; "%" in a case stands for it.
    const Case cases[] = {
        {"10,000 bytes",
         {box(9976, "mdat")},
         {{"mov", 0}, {"mp4", 0}, {"m4a", 512}, {"m4b", 512}, {"m4v", 512}, {"3gp", 512}, {"3g2", 512}}},
        {"24 + 30,000 + 1,000,000", {box(30000, "moov"), box(1000000, "mdat")}, {{"*", 1030536}}},
        // The third header straddles the first window's end.
        {"header over 64 KiB", {box(65510, "mdat"), box(1000, "moov")}, {{"*", 66534 + 512}}},
        // A second "ftyp" at a sector start starts the next file for every kind...
        {"second ftyp at 64 KiB",
         {box(65512, "mdat"), Bytes(ftyp("isom")), box(20000, "mdat")},
         {{"*", 65536 + 512}}},
        // ...and elsewhere for MP4 only.
        {"second ftyp at 64 KiB + 100",
         {box(65612, "mdat"), Bytes(ftyp("isom")), box(20000, "mdat")},
         {{"mp4", 65636 + 512}, {"m4b", 85660 + 512}, {"mov", 85660 + 512}}},
        // MOV counts a length of 0 as 8 and goes on; the others stop there.
        {"zero length",
         {box(0, "wide"), box(20000, "mdat")},
         {{"mov", 20032 + 512}, {"m4v", 512}, {"mp4", 0}}},
        // A length of 1: the 64-bit length after the type; one below 16 ends the walk there.
        {"64-bit length",
         {Bytes(box(1, "mdat")).be32(0).be32(50000).padTo(50000, 0x5A), box(20000, "moov")},
         {{"*", 70024 + 512}}},
        {"64-bit length below 16", {Bytes(box(1, "mdat")).be32(0).be32(15), box(20000, "moov")}, {{"m4b", 512}, {"mp4", 0}}},
        // Every type of four lower-case letters is walked; a digit or capital ends the walk.
        {"fragments",
         {box(3000, "moov"), box(600, "moof"), box(9000, "mdat"), box(500, "meta"), box(8, "Moof")},
         {{"*", 13124 + 512}}},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::optional<uint64_t>> got;
        for (const char* key : kIsoKeys) {
            CheckerImage image(1 << 21);
            Bytes file = ftyp(kBrandOf.at(key));
            for (const auto& b : c.boxes) {
                std::vector<uint8_t> block = b;
                block.resize(std::max<size_t>(block.size(), loadBE32(block.data())), 0x5A);
                file.v.insert(file.v.end(), block.begin(), block.end());
            }
            image.put(0, file);
            image.write(path_);
            auto check = make(key);
            got[key] = check->fileSizeCalculation(image.candidate(0), 0);
        }
        for (const auto& [key, want] : c.answers) {
            if (key == "*") {
                for (const char* k : kIsoKeys)
                    EXPECT_EQ(got[k], want) << c.name << ": " << k;
            } else {
                EXPECT_EQ(got[key], want) << c.name << ": " << key;
            }
        }
    }
}

TEST_F(IsoBaseMedia, StopBeforeTheWalk) {
    std::atomic<bool> stop{true};
    state_.stopFlag = &stop;
    const std::map<std::string, uint64_t> want = {{"mov", 0},   {"mp4", 0},   {"m4a", 512}, {"m4b", 512},
                                                  {"m4v", 512}, {"3gp", 512}, {"3g2", 512}};
    for (const char* key : kIsoKeys) {
        CheckerImage image(1 << 20);
        image.put(0, Bytes(ftyp(kBrandOf.at(key))).be32(100000).text("mdat"));
        image.write(path_);
        EXPECT_EQ(make(key)->fileSizeCalculation(image.candidate(0), 0), want.at(key)) << key;
    }
}

TEST_F(IsoBaseMedia, MovLogsTheSectorsItReads) {
    TestApp app;
    CheckerImage image(1 << 20);
    image.put(4 * 512, Bytes(ftyp("qt  ", 20)).be32(200000).text("mdat"));
    image.write(path_);
    auto mov = make("mov");
    EXPECT_EQ(mov->fileSizeCalculation(image.candidate(4), 4), 200020u + 512);
    const auto lines = app.logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "mov size calc started at sect: 4");
    EXPECT_EQ(lines[1], "mov size calc continued at sect: " + std::to_string(4 + 200020 / 512));
}

// Totals beyond 2 and 4 GiB, on a sparse device of 5 GiB: every class walks to the last box.
TEST_F(IsoBaseMedia, HugeTotals) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, Bytes>> boxes; // after the class's 24-byte "ftyp"
        uint64_t total;
    };
    const Case cases[] = {
        {"three boxes",
         {{24, box(0x80000000, "mdat")},
          {0x80000018, box(0x70000000, "free")},
          {0xF0000018, box(0x20000000, "mdat")}},
         0x110000018},
        {"one box", {{24, box(0xFFFFFFF0, "mdat")}}, 0x100000008},
        // A 64-bit length over 4 GiB, then the index (a camera's movie).
        {"64-bit media data, index after it",
         {{24, Bytes(box(1, "mdat")).be32(1).be32(0x20000000)}, {0x120000018, box(30000, "moov")}},
         0x120000018 + 30000},
        // A box the device's end cuts ends the walk, counted: the answer stops at the end.
        {"past the end", {{24, Bytes(box(1, "mdat")).be32(0x10).be32(0)}}, 5ull << 30},
    };
    for (const Case& c : cases) {
        for (const char* key : kIsoKeys) {
            SparseImage image;
            image.size = 5ull << 30;
            image.blocks.push_back({0, ftyp(kBrandOf.at(key))});
            for (const auto& [at, b] : c.boxes)
                image.blocks.push_back({at, b});
            ASSERT_TRUE(image.write(path_));
            auto check = make(key);
            EXPECT_EQ(check->fileSizeCalculation(image.candidate(), 0), std::min<uint64_t>(c.total + 512, 5ull << 30))
                << c.name << ": " << key;
        }
    }
}

// A moov box whose children fill it.
Bytes moov(uint32_t length) {
    Bytes b = box(length, "moov");
    const Bytes mvhd = box(108, "mvhd").padTo(108);
    b.v.insert(b.v.end(), mvhd.v.begin(), mvhd.v.end());
    const Bytes trak = box(length - 8 - 108, "trak").padTo(length - 8 - 108, 0x11);
    b.v.insert(b.v.end(), trak.v.begin(), trak.v.end());
    return b;
}

// Movies as current devices write them come out whole, and a last box filled by its children
// says the end was read.
TEST_F(IsoBaseMedia, MoviesOfTodaysDevices) {
    // A fragmented MP4 (screen and stream recorders): segment type, index, fragments and
    // the fragment index last, its children filling it.
    Bytes frag = ftyp("iso6");
    const auto add = [&frag](const Bytes& b, size_t length) {
        Bytes padded = b;
        padded.padTo(length, 0x3C);
        frag.v.insert(frag.v.end(), padded.v.begin(), padded.v.end());
    };
    add(moov(1200), 1200);
    for (int i = 0; i < 3; ++i) {
        add(box(24, "styp"), 24);
        add(box(52, "sidx"), 52);
        add(Bytes(box(300, "moof")).be32(16).text("mfhd"), 300);
        add(box(70000, "mdat"), 70000);
    }
    add(Bytes(box(8 + 40 + 16, "mfra")).be32(40).text("tfra").fill(32, 1).be32(16).text("mfro").be32(0).be32(64),
        64);
    CheckerImage image(1 << 20);
    image.randomise(0, image.bytes.size(), 9);
    image.put(512, frag);
    image.write(path_);
    auto mp4 = make("mp4");
    EXPECT_EQ(askChecker(*mp4, image, 1), frag.size() + 512);
    EXPECT_TRUE(mp4->endConfirmed());

    // Over 2,147,483,640 bytes, the index after the media data (phones write it last); and
    // the same cut before its index, whose end is not read.
    for (const bool whole : {true, false}) {
        SparseImage big;
        big.size = 3ull << 30;
        big.blocks.push_back({0, ftyp("mp42")});
        big.blocks.push_back({24, box(0x96000000, "mdat")});
        if (whole)
            big.blocks.push_back({0x96000018, moov(2000000)});
        ASSERT_TRUE(big.write(path_));
        auto check = make("mp4");
        EXPECT_EQ(check->fileSizeCalculation(big.candidate(), 0), 0x96000018u + (whole ? 2000000 : 0) + 512);
        EXPECT_EQ(check->endConfirmed(), whole);
    }
}

} // namespace
