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
        // A length of 1 (a 64-bit length follows) moves one byte, onto no known type.
        {"64-bit length",
         {Bytes(box(1, "mdat")).be32(0).be32(50000), box(20000, "moov")},
         {{"m4b", 512}, {"mp4", 0}}},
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

// Totals beyond 2 and 4 GiB, on a sparse device of 5 GiB: the caps of the answer matrix.
TEST_F(IsoBaseMedia, HugeTotals) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, Bytes>> boxes; // after the class's 24-byte "ftyp"
        std::map<std::string, uint64_t> answers;
    };
    const Case cases[] = {
        // 24 + 2 GiB ends the walk of the common four and MP4; M4A and MOV go on to pass
        // 4 GiB with the third box and drop it.
        {"three boxes",
         {{24, box(0x80000000, "mdat")},
          {0x80000018, box(0x70000000, "free")},
          {0xF0000018, box(0x20000000, "mdat")}},
         {{"m4b", 0x80000018ull + 512},
          {"3gp", 0x80000018ull + 512},
          {"mp4", 0x80000018ull + 512},
          {"m4a", 0xF0000018ull + 512},
          {"mov", 0xF0000018ull}}},
        // One box past 4 GiB: 60 MiB + 512 where the total is capped.
        {"one box",
         {{24, box(0xFFFFFFF0, "mdat")}},
         {{"m4v", 62915072}, {"3g2", 62915072}, {"mp4", 62915072}, {"m4a", 24 + 512}, {"mov", 24}}},
    };
    for (const Case& c : cases) {
        for (const auto& [key, want] : c.answers) {
            SparseImage image;
            image.size = 5ull << 30;
            image.blocks.push_back({0, ftyp(kBrandOf.at(key))});
            for (const auto& [at, b] : c.boxes)
                image.blocks.push_back({at, b});
            ASSERT_TRUE(image.write(path_));
            auto check = make(key);
            EXPECT_EQ(check->fileSizeCalculation(image.candidate(), 0), want) << c.name << ": " << key;
        }
    }
}

} // namespace
