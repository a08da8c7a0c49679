#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <zlib.h>

#include "device/PartitionMapGPT.h"
#include "device/PartitionMapMBR.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"
#include "support/DiskImages.h"

namespace {

using disk::Bytes;

struct Part {
    uint64_t start;
    uint64_t size;
    std::string name;
    std::string content;
    bool operator==(const Part&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Part& p) {
    return os << "{" << p.start << ", " << p.size << ", \"" << p.name << "\", " << p.content << "}";
}

std::vector<Part> parts(const Value::Array& list) {
    std::vector<Part> out;
    for (const Value& d : list)
        out.push_back({d[keys::kVolumeStart].toUInt64(), d[keys::kVolumeSizeInSectors].toUInt64(),
                       d[keys::kVolumeName].toString(), d[keys::kContent].toString()});
    return out;
}

std::vector<Part> initialize(DMedia& m) {
    Value::Array out;
    m.initialize(out);
    EXPECT_EQ(parts(out), parts(m.volumePMArray));
    for (const Value& d : out) {
        EXPECT_EQ(d[keys::kVolumeScanType].toInt64(), 0);
        EXPECT_EQ(d[keys::kPath].toString(), m.path());
        EXPECT_EQ(d[keys::kModel].toString(), "Model");
        EXPECT_EQ(d[keys::kRevision].toString(), "Rev");
    }
    return parts(out);
}

// The manifest's partition with that number.
nlohmann::json manifestEntry(const nlohmann::json& m, int number) {
    for (const auto& e : m["partition_map"]["entries"])
        if (e["number"] == number)
            return e;
    return {};
}

// --- byte fixtures -------------------------------------------------------------------

using images::mbrSlot;

const char* kHFSGuid = "48465300-0000-11AA-AA11-00306543ECAC";
const char* kAPFSGuid = "7C3457EF-0000-11AA-AA11-00306543ECAC";

using Gpt = images::GptImage;

class PartitionMapTest : public ::testing::Test {
protected:
    TestApp app;
    TempDir dir;
};

TEST_F(PartitionMapTest, GuidTextToDiskBytes) {
    auto g = guidBytesFromText("48465300-0000-11AA-AA11-00306543ECAC").value();
    const Bytes want = {0x00, 0x53, 0x46, 0x48, 0x00, 0x00, 0xAA, 0x11,
                        0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};
    EXPECT_EQ(Bytes(g.begin(), g.end()), want);
    EXPECT_FALSE(guidBytesFromText("48465300-0000-11AA-AA11-00306543ECAX"));
    EXPECT_FALSE(guidBytesFromText("48465300"));
}

TEST_F(PartitionMapTest, MbrListsHfsPartitionsOfTheWholeExtendedChain) {
    // Two primary 0xAF partitions, a FAT one, and an extended partition whose chain of
    // three boot records holds three more 0xAF partitions.
    Bytes d(2000 * 512, 0);
    mbrSlot(d, 0, 0, 0xAF, 10, 100);
    mbrSlot(d, 0, 1, 0x0C, 110, 50);
    mbrSlot(d, 0, 2, 0xAF, 160, 40);
    mbrSlot(d, 0, 3, 0x0F, 1000, 900);
    mbrSlot(d, 1000, 0, 0xAF, 2, 98);    // logical: counts from its own record
    mbrSlot(d, 1000, 1, 0x05, 100, 200); // link: counts from the extended start
    mbrSlot(d, 1100, 0, 0xAF, 4, 96);
    mbrSlot(d, 1100, 1, 0x85, 300, 100);
    mbrSlot(d, 1300, 0, 0xAF, 8, 50);
    auto m = disk::media(dir, d);
    const std::vector<Part> want = {{10, 100, "Untitled 1", "Apple_HFS"},
                                    {160, 40, "Untitled 2", "Apple_HFS"},
                                    {1002, 98, "Untitled 3", "Apple_HFS"},
                                    {1104, 96, "Untitled 4", "Apple_HFS"},
                                    {1308, 50, "Untitled 5", "Apple_HFS"}};
    EXPECT_EQ(initialize(*m), want);
}

TEST_F(PartitionMapTest, HostileExtendedChainsEnd) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> build;
        size_t maxHfs;
    } cases[] = {
        {"record links to itself",
         [](Bytes& d) {
             mbrSlot(d, 0, 0, 0x05, 100, 500);
             mbrSlot(d, 100, 0, 0xAF, 1, 10);
             mbrSlot(d, 100, 1, 0x05, 0, 500);
         },
         1},
        {"two records link to each other",
         [](Bytes& d) {
             mbrSlot(d, 0, 0, 0x05, 100, 500);
             mbrSlot(d, 100, 0, 0xAF, 1, 10);
             mbrSlot(d, 100, 1, 0x05, 50, 500);
             mbrSlot(d, 150, 0, 0xAF, 1, 10);
             mbrSlot(d, 150, 1, 0x0F, 0, 500);
         },
         2},
        {"a record links to two earlier records and to itself four times",
         [](Bytes& d) {
             mbrSlot(d, 0, 0, 0x05, 100, 500);
             for (int s = 0; s < 4; ++s)
                 mbrSlot(d, 100, s, 0x05, 0, 500);
         },
         0},
        {"a chain of 1500 records",
         [](Bytes& d) {
             mbrSlot(d, 0, 0, 0x05, 100, 1600);
             for (uint32_t k = 0; k < 1500; ++k) {
                 mbrSlot(d, 100 + k, 0, 0xAF, 0, 1);
                 mbrSlot(d, 100 + k, 1, 0x05, k + 1, 1);
             }
         },
         257},
    };
    for (const Case& c : cases) {
        Bytes d(1700 * 512, 0);
        c.build(d);
        auto m = disk::media(dir, d);
        const auto got = initialize(*m);
        EXPECT_LE(got.size(), c.maxHfs) << c.what;
        EXPECT_LE(m->readMBRChain().size(), 4u * 258) << c.what;
    }
}

TEST_F(PartitionMapTest, GptTypesNamesAndEmptyEntries) {
    // Entries 0, 4 and 6 are empty, as deleting partitions leaves them; the last entry of the
    // array is used.
    Gpt g(400);
    g.add(1, kHFSGuid, 40, 139, u"Mac \u00e9t\u00e9");
    g.add(2, kAPFSGuid, 140, 199, u"apfs");
    g.add(3, "0FC63DAF-8483-4772-8E79-3D69D8477DE4", 200, 209, u"linux"); // not listed
    g.add(5, keys::kContentExFAT, 210, 219, u"ntfs");                     // basic data, not exFAT
    g.add(7, kHFSGuid, 300, 310, u"after empty entries");
    g.add(127, kHFSGuid, 320, 329, u"last");
    auto m = disk::media(dir, g.d);
    const std::vector<Part> want = {{40, 100, "Mac \u00e9t\u00e9", "Apple_HFS"},
                                    {140, 60, "APFS Container", keys::kContentAPFSContainer},
                                    {300, 11, "after empty entries", "Apple_HFS"},
                                    {320, 10, "last", "Apple_HFS"}};
    EXPECT_EQ(initialize(*m), want);
}

TEST_F(PartitionMapTest, GptWithLargeSectorsReadsManyEntriesPerSector) {
    Gpt g(64, 4096);
    for (int i = 0; i < 40; ++i) // 32 entries per sector: the last 8 lie in the next sector
        g.add(i, kHFSGuid, 10 + i, 10 + i, u"p" + std::u16string(1, char16_t('A' + i)));
    auto m = disk::media(dir, g.d, 4096);
    const auto got = initialize(*m);
    ASSERT_EQ(got.size(), 40u);
    EXPECT_EQ(got[39], (Part{49, 1, "p" + std::string(1, char('A' + 39)), "Apple_HFS"}));
}

TEST_F(PartitionMapTest, HostileGptHeadersAndEntriesEndCleanly) {
    struct Case {
        const char* what;
        std::function<void(Gpt&)> damage;
        std::vector<Part> want;
    } cases[] = {
        {"entry size 0", [](Gpt& g) { disk::le(g.d, 512 + 84, 0, 4); }, {}},
        {"entry size not a multiple of 128", [](Gpt& g) { disk::le(g.d, 512 + 84, 100, 4); }, {}},
        {"entry size of one byte", [](Gpt& g) { disk::le(g.d, 512 + 84, 1, 4); }, {}},
        {"entry size larger than a sector", [](Gpt& g) { disk::le(g.d, 512 + 84, 1024, 4); }, {}},
        {"no EFI PART behind a protective MBR", [](Gpt& g) { g.d[512] = 'X'; }, {}},
        {"ending LBA below the starting one",
         [](Gpt& g) { disk::le(g.d, 2 * 512 + 40, 5, 8); },
         {{60, 10, "b", "Apple_HFS"}}},
        {"partition starting past the end of the disk",
         [](Gpt& g) { disk::le(g.d, 2 * 512 + 32, 5000, 8), disk::le(g.d, 2 * 512 + 40, 5100, 8); },
         {{60, 10, "b", "Apple_HFS"}}},
        {"partition running past the end of the disk",
         [](Gpt& g) { disk::le(g.d, 2 * 512 + 40, 1u << 30, 8); },
         {{40, 60, "a", "Apple_HFS"}, {60, 10, "b", "Apple_HFS"}}},
        {"entry array past the end of the disk", [](Gpt& g) { disk::le(g.d, 512 + 72, 1u << 20, 8); }, {}},
        {"entry array LBA that wraps", [](Gpt& g) { disk::le(g.d, 512 + 72, UINT64_MAX, 8); }, {}},
    };
    for (const Case& c : cases) {
        Gpt g(100);
        g.add(0, kHFSGuid, 40, 49, u"a");
        g.add(1, kHFSGuid, 60, 69, u"b");
        c.damage(g);
        auto m = disk::media(dir, g.d);
        EXPECT_EQ(initialize(*m), c.want) << c.what;
    }
}

TEST_F(PartitionMapTest, AbsurdGptEntryCountStaysBounded) {
    // Four billion entries claimed over a disk whose every entry slot holds an APFS type:
    // the walk stops at the disk's end (and at its own bound) instead of reading for hours.
    Gpt g(3000, 512, 0xFFFFFFFF);
    for (int i = 0; i < 4 * 2998; ++i)
        g.add(i, kAPFSGuid, 1, 1, u"x");
    auto m = disk::media(dir, g.d);
    const auto got = initialize(*m);
    EXPECT_EQ(got.size(), 4u * 2998);
}

TEST_F(PartitionMapTest, AppleMapTakesHfsAndHfsxEntriesOnly) {
    Bytes d(400 * 512, 0);
    auto pm = [&](int block, int count, uint32_t start, uint32_t size, const std::string& name,
                  const std::string& type) {
        const size_t at = block * 512;
        disk::be(d, at, 0x504D, 2);
        disk::be(d, at + 4, count, 4);
        disk::be(d, at + 8, start, 4);
        disk::be(d, at + 12, size, 4);
        disk::text(d, at + 16, name);
        disk::text(d, at + 48, type);
    };
    pm(1, 4, 1, 63, "Apple", "Apple_partition_map");
    pm(2, 4, 64, 10, "Driver", "Apple_Driver43");
    pm(3, 4, 100, 50, "Case \xff\xfe", "Apple_HFSX");
    pm(4, 4, 200, 50, std::string(32, 'N'), "Apple_HFS");
    pm(5, 4, 300, 50, "Beyond the count", "Apple_HFS");
    auto m = disk::media(dir, d);
    const std::vector<Part> want = {{100, 50, "Case \ufffd\ufffd", "Apple_HFS"},
                                    {200, 50, std::string(32, 'N'), "Apple_HFS"}};
    EXPECT_EQ(initialize(*m), want);

    // A huge entry count reads no further than the disk.
    disk::be(d, 512 + 4, 0x7FFFFFFF, 4);
    m = disk::media(dir, d);
    EXPECT_EQ(initialize(*m).size(), 3u);
}

// --- the corpus ------------------------------------------------------------------------

// The partitions of a corpus image's map that hold a volume the passes read, each with the
// volume's own label.
std::vector<Part> manifestParts(const nlohmann::json& manifest) {
    std::vector<Part> out;
    for (const auto& v : manifest["volumes"]) {
        const auto e = manifestEntry(manifest, v["partition_number"]);
        const std::string fs = v["fs"];
        out.push_back({e["start_sector"].get<uint64_t>(), e["sectors"].get<uint64_t>(), v["label"].get<std::string>(),
                       fs == "exFAT" ? keys::kContentExFAT : fs == "HFS+" ? keys::kContentAppleHFS : fs});
    }
    return out;
}

TEST_F(PartitionMapTest, CorpusGptMatchesManifest) {
    VEMLO_CORPUS_IMAGE(image, "gpt");
    const auto manifest = corpus::fsManifest("gpt");
    auto m = disk::media(image);
    // The EFI system partition and both basic-data partitions are read to tell FAT from
    // exFAT; each is named from its volume's own structures (FAT and exFAT labels, the HFS+
    // root folder).
    const auto want = manifestParts(manifest);
    ASSERT_EQ(want.size(), 4u);
    EXPECT_EQ(initialize(*m), want);
}

// Empties entry index of both entry arrays of a GPT disk image and writes both headers' CRCs
// anew, as a partitioning tool deletes a partition.
void deleteGptEntry(const std::filesystem::path& image, uint32_t index) {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    auto read = [&](uint64_t at, size_t length) {
        Bytes b(length);
        f.seekg(static_cast<std::streamoff>(at));
        f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(length));
        return b;
    };
    auto crc = [](const Bytes& b, size_t length) {
        return static_cast<uint32_t>(::crc32(0, b.data(), static_cast<uInt>(length)));
    };
    const uint64_t backup = loadLE64(read(512, 512).data() + 32);
    for (const uint64_t lba : {uint64_t{1}, backup}) {
        Bytes header = read(lba * 512, 512);
        const uint64_t entries = loadLE64(&header[72]) * 512;
        const uint32_t count = loadLE32(&header[80]), size = loadLE32(&header[84]);
        Bytes array = read(entries, size_t{count} * size);
        std::fill_n(array.begin() + static_cast<ptrdiff_t>(index * size), size, 0);
        disk::le(header, 88, crc(array, array.size()), 4);
        disk::le(header, 16, 0, 4);
        disk::le(header, 16, crc(header, loadLE32(&header[12])), 4);
        disk::patch(image, entries, array);
        disk::patch(image, lba * 512, header);
    }
}

TEST_F(PartitionMapTest, CorpusGptWithItsFirstPartitionDeleted) {
    VEMLO_CORPUS_IMAGE(image, "gpt");
    const auto manifest = corpus::fsManifest("gpt");
    auto copy = disk::copyOf(image, dir);
    deleteGptEntry(copy, 0);
    // The EFI system partition is gone; the three after its empty entry are listed, each
    // named from its volume.
    auto want = manifestParts(manifest);
    ASSERT_EQ(want.size(), 4u);
    want.erase(want.begin());
    auto m = disk::media(copy);
    EXPECT_EQ(initialize(*m), want);
}

TEST_F(PartitionMapTest, CorpusMbrChainMatchesManifest) {
    VEMLO_CORPUS_IMAGE(image, "mbr");
    const auto manifest = corpus::fsManifest("mbr");
    auto m = disk::media(image);
    // Every entry of the manifest (primary, extended and logical) is in the chain, with its
    // absolute start; the chain also holds the links between boot records.
    const auto chain = m->readMBRChain();
    for (const auto& e : manifest["partition_map"]["entries"]) {
        const auto type =
            static_cast<uint8_t>(std::stoul(e["type"].get<std::string>().substr(2, 2), nullptr, 16));
        const MBRRawEntry want{type, e["start_sector"], e["sectors"]};
        EXPECT_NE(std::find(chain.begin(), chain.end(), want), chain.end()) << e.dump();
    }
    EXPECT_EQ(chain.size(), manifest["partition_map"]["entries"].size() + 2u);
    // Its FAT and exFAT partitions, primary and logical, the types they share told apart by
    // reading them.
    auto want = manifestParts(manifest);
    ASSERT_EQ(want.size(), 4u);
    EXPECT_EQ(initialize(*m), want);

    // The same disk with the primary and the first logical partition typed HFS+.
    auto copy = disk::copyOf(image, dir);
    disk::patch(copy, 446 + 4, {0xAF});
    disk::patch(copy, 22528 * 512 + 446 + 4, {0xAF});
    m = disk::media(copy);
    const auto p1 = manifestEntry(manifest, 1), p5 = manifestEntry(manifest, 5);
    want[0] = {p1["start_sector"].get<uint64_t>(), p1["sectors"].get<uint64_t>(), "Untitled 1", "Apple_HFS"};
    want[1] = {p5["start_sector"].get<uint64_t>(), p5["sectors"].get<uint64_t>(), "Untitled 2", "Apple_HFS"};
    EXPECT_EQ(initialize(*m), want);
}

TEST_F(PartitionMapTest, CorpusAppleMapMatchesManifest) {
    VEMLO_CORPUS_IMAGE(image, "apm");
    const auto manifest = corpus::fsManifest("apm");
    auto m = disk::media(image);
    const auto got = initialize(*m);
    ASSERT_EQ(got.size(), 1u);
    const auto p2 = manifestEntry(manifest, 2);
    EXPECT_EQ(got[0].start, p2["start_sector"].get<uint64_t>());
    EXPECT_EQ(got[0].size, p2["sectors"].get<uint64_t>());
    EXPECT_EQ(got[0].content, keys::kContentAppleHFS);
    EXPECT_EQ(got[0].name, manifest["volumes"][0]["label"].get<std::string>());
}

} // namespace

namespace {

TEST_F(PartitionMapTest, ExFatNameComesFromTheFirstRootEntry) {
    VEMLO_CORPUS_IMAGE(image, "gpt");
    // The exFAT partition starts at sector 69632; its root directory's first entry (the
    // label) lies at byte 37761024 of the disk.
    const uint64_t boot = 69632ull * 512, firstEntry = 37761024;
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, Bytes>> patches;
        std::string name;
    } cases[] = {
        {"label entry", {}, "GPT_EXFAT"},
        {"label entry not in use", {{firstEntry, {0x03}}}, "Unlabel Volume"},
        {"allocation bitmap first", {{firstEntry, {0x81}}}, "Data exFAT"},
        {"label that is not ASCII", {{firstEntry + 2, {0xE9}}}, "Data exFAT"},
        {"cluster shift far too large", {{boot + 109, {200}}}, "Data exFAT"},
        {"sector shift far too large", {{boot + 108, {64}}}, "Data exFAT"},
        {"root cluster below 2", {{boot + 96, {1, 0, 0, 0}}}, "Data exFAT"},
    };
    for (const Case& c : cases) {
        auto copy = disk::copyOf(image, dir);
        for (const auto& [at, bytes] : c.patches)
            disk::patch(copy, at, bytes);
        auto m = disk::media(copy);
        const auto got = initialize(*m); // EFI, exFAT, HFS+, FAT16
        ASSERT_EQ(got.size(), 4u) << c.what;
        EXPECT_EQ(got[1].name, c.name) << c.what;
    }
}

// An MBR card: its FAT partition is told from its type code's other file systems by reading
// it and named by the root directory's label entry, else the boot sector's label; HFS+
// partitions keep their own count.
TEST_F(PartitionMapTest, MbrFatPartitionsAreReadAndNamedByTheirLabel) {
    constexpr uint32_t kFat = 100;                                        // partition start
    constexpr uint64_t kRoot = (kFat + 1 + 2 * 200) * 512ull;            // its root directory
    auto label = [](Bytes& d, uint64_t at, const char* name11, uint8_t attributes) {
        std::memcpy(&d[at], name11, 11);
        d[at + 11] = attributes;
    };
    auto bootLabel = [](Bytes& d, const char* name11) {
        d[kFat * 512 + 38] = 0x29;
        std::memcpy(&d[kFat * 512 + 43], name11, 11);
    };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        std::string name;
    } cases[] = {
        {"label entry after a deleted one and a long name",
         [&](Bytes& d) {
             label(d, kRoot, "\xE5LD LABEL  ", 0x08);
             label(d, kRoot + 32, "xxxxxxxxxxx", 0x0F);
             label(d, kRoot + 64, "CARD LABEL ", 0x08);
             bootLabel(d, "BOOT LABEL ");
         },
         "CARD LABEL"},
        {"boot sector label only", [&](Bytes& d) { bootLabel(d, "BOOT LABEL "); }, "BOOT LABEL"},
        {"label past the end of the directory",
         [&](Bytes& d) { label(d, kRoot + 32, "CARD LABEL ", 0x08); }, "Unlabel Volume"},
        {"boot sector without a name", [&](Bytes& d) { bootLabel(d, "NO NAME    "); }, "Unlabel Volume"},
    };
    for (const Case& c : cases) {
        Bytes d(700 * 512, 0);
        mbrSlot(d, 0, 0, 0xAF, 10, 50);
        mbrSlot(d, 0, 1, 0x0E, kFat, 5433);
        mbrSlot(d, 0, 2, 0x07, 600, 50); // nothing the passes read
        mbrSlot(d, 0, 3, 0xAF, 650, 50);
        const Bytes boot = images::fatBootSector(images::fatWithClusters(5000));
        std::copy(boot.begin(), boot.end(), d.begin() + kFat * 512);
        c.change(d);
        auto m = disk::media(dir, d);
        const std::vector<Part> want = {{10, 50, "Untitled 1", "Apple_HFS"},
                                        {kFat, 600, c.name, "FAT16"},
                                        {650, 50, "Untitled 2", "Apple_HFS"}};
        EXPECT_EQ(initialize(*m), want) << c.what;
    }
}

TEST_F(PartitionMapTest, AppleMapHfsWrapperIsNamedByTheWrapperWhenItsVolumeIsUnreadable) {
    Bytes d(400 * 512, 0);
    auto pm = [&](int block, uint32_t start, uint32_t size, const std::string& name) {
        const size_t at = block * 512;
        disk::be(d, at, 0x504D, 2);
        disk::be(d, at + 4, 2, 4);
        disk::be(d, at + 8, start, 4);
        disk::be(d, at + 12, size, 4);
        disk::text(d, at + 16, name);
        disk::text(d, at + 48, "Apple_HFS");
    };
    pm(1, 1, 63, "Apple");
    pm(2, 100, 200, "Map name");
    // An HFS wrapper's master directory block 1024 bytes into the partition, naming itself
    // and announcing an embedded HFS+ volume that holds nothing readable.
    const size_t mdb = 100 * 512 + 1024;
    disk::be(d, mdb, 0x4244, 2);
    disk::be(d, mdb + 20, 4096, 4); // drAlBlkSiz
    disk::be(d, mdb + 28, 16, 2);   // drAlBlSt
    d[mdb + 36] = 7;
    disk::text(d, mdb + 37, "Wrapper");
    disk::be(d, mdb + 124, 0x482B, 2);
    disk::be(d, mdb + 126, 2, 2); // the embedded volume from wrapper block 2
    auto m = disk::media(dir, d);
    const std::vector<Part> want = {{100, 200, "Wrapper", "Apple_HFS"}};
    EXPECT_EQ(initialize(*m), want);
    EXPECT_EQ(m->HPlusVolStart, 100u + 16 + 2 * 8);
}

} // namespace

namespace {

struct MmlsRow {
    uint64_t start;
    uint64_t length;
    std::string description;
};

// The rows of The Sleuth Kit's listing of a disk's partitions; nothing when it is not there.
std::optional<std::vector<MmlsRow>> mmls(const std::filesystem::path& image) {
    if (std::system("command -v mmls >/dev/null 2>&1") != 0)
        return std::nullopt;
    FILE* p = ::popen(("mmls '" + image.string() + "' 2>/dev/null").c_str(), "r");
    if (!p)
        return std::nullopt;
    std::vector<MmlsRow> rows;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char slot[32], desc[256] = "";
        unsigned long long start, end, length;
        if (std::sscanf(line, "%*u: %31s %llu %llu %llu %255[^\n]", slot, &start, &end, &length, desc) == 5)
            rows.push_back({start, length, desc});
    }
    ::pclose(p);
    return rows;
}

bool listed(const std::vector<MmlsRow>& rows, uint64_t start, uint64_t length) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const MmlsRow& r) { return r.start == start && r.length == length; });
}

TEST_F(PartitionMapTest, SleuthKitAgreesOnTheCorpusMaps) {
    VEMLO_CORPUS_IMAGE(mbr, "mbr");
    VEMLO_CORPUS_IMAGE(gpt, "gpt");
    VEMLO_CORPUS_IMAGE(apm, "apm");
    if (!mmls(mbr))
        GTEST_SKIP() << "mmls (sleuthkit) is not installed";
    // Every entry of the extended chain, links between boot records included.
    const auto mbrRows = *mmls(mbr);
    for (const MBRRawEntry& e : disk::media(mbr)->readMBRChain())
        EXPECT_TRUE(listed(mbrRows, e.relativeSector, e.numberOfSectors)) << e.relativeSector;
    for (const auto& image : {gpt, apm}) {
        const auto rows = *mmls(image);
        auto m = disk::media(image);
        for (const Part& p : initialize(*m))
            EXPECT_TRUE(listed(rows, p.start, p.size)) << image << " " << p;
    }
}

} // namespace
