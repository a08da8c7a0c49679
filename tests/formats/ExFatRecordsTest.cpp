/*
 * Checks the exFAT record readers twice: on hand-built entries and sectors for the edge cases,
 * then on whole corpus images whose contents a manifest lists. ExFatImage turns cluster numbers
 * into byte spans and follows FAT links, for which it needs the boot sector's offsets and shift
 * counts, so that sector is read first. checkAgainstManifest walks the directories from the root,
 * gathers entry sets in a map keyed by path, and only then compares the map with the manifest.
 */
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "formats/exfat/AllocationBitMapDirectoryEntry.h"
#include "formats/exfat/FileDirectoryEntry.h"
#include "formats/exfat/FileNameExtensionDirectoryEntry.h"
#include "formats/exfat/MainBootSector.h"
#include "formats/exfat/StreamExtensionDirectoryEntery.h"
#include "formats/exfat/VolumeLabelDirectoryEntry.h"
#include "support/Corpus.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Units are stored low byte first. The caller keeps at + 2 * units.size() within 32; fifteen units
// at offset 2 fill the entry exactly.
Bytes entryWithUnits(uint8_t type, const std::u16string& units, size_t at) {
    Bytes e(32, 0);
    e[0] = type;
    for (size_t i = 0; i < units.size(); ++i) {
        e[at + 2 * i] = static_cast<uint8_t>(units[i]);
        e[at + 2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
    return e;
}

TEST(ExFatRecords, NameAndLabelText) {
    // An absent text and an empty one are different results: nullopt means a low byte outside
    // ASCII, such as 0xE9, while "" means the text ended at its first unit.
    struct Case {
        std::u16string units;
        std::optional<std::string> name;  // file name entry: 15 units at offset 2
        std::optional<std::string> label; // volume label entry: 11 units at offset 2
    } cases[] = {
        {u"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO", "ABCDEFGHIJK"},
        {u"AB\u0100CD", "AB", "AB"},                // a unit whose low byte is 0 ends the text
        {u"a\u4e41b", "aAb", "aAb"},                // high bytes are dropped
        {u"caf\u00e9", std::nullopt, std::nullopt}, // not ASCII: no text
        {u"", "", ""},
    };
    for (const Case& c : cases) {
        auto fne = FileNameExtensionDirectoryEntry::initFNEWithData(entryWithUnits(0xC1, c.units, 2));
        ASSERT_TRUE(fne);
        EXPECT_EQ(fne->file_name_string(), c.name);
        EXPECT_EQ(fne->file_name_string(), c.name); // reading twice changes nothing
        Bytes label = entryWithUnits(0x83, c.units.substr(0, 11), 2);
        auto vld = VolumeLabelDirectoryEntry::initVLDWithData(label);
        ASSERT_TRUE(vld);
        EXPECT_EQ(vld->volume_label(), c.label);
    }
    // Units beyond the label's eleven are not part of it.
    Bytes label = entryWithUnits(0x83, u"ABCDEFGHIJKLMN", 2);
    EXPECT_EQ(VolumeLabelDirectoryEntry::initVLDWithData(label)->volume_label(), "ABCDEFGHIJK");
}

TEST(ExFatRecords, ShortSpansAreRefused) {
    // One byte less than a 32-byte entry; the boot sector below gets 511 of 512.
    Bytes b(31, 0);
    EXPECT_FALSE(FileDirectoryEntry::initFDEWithData(b));
    EXPECT_FALSE(StreamExtensionDirectoryEntery::initSEDWithData(b));
    EXPECT_FALSE(FileNameExtensionDirectoryEntry::initFNEWithData(b));
    EXPECT_FALSE(VolumeLabelDirectoryEntry::initVLDWithData(b));
    EXPECT_FALSE(AllocationBitMapDirectoryEntry::initABMWithData(b));
    EXPECT_FALSE(MainBootSector::initMBSWithData(Bytes(511, 0)));
}

TEST(ExFatRecords, BootSectorNameNeedsZeroAtByteEleven) {
    Bytes s(512, 0);
    std::memcpy(s.data() + 3, "EXFAT   ", 8);
    s[510] = 0x55;
    s[511] = 0xAA;
    EXPECT_TRUE(MainBootSector::initMBSWithData(s)->isExFAT());
    // The name starts at byte 3 and runs to the first zero, so a letter at byte 11 makes it nine
    // characters long and it no longer matches.
    s[11] = 'X';
    EXPECT_EQ(MainBootSector::initMBSWithData(s)->file_system_name(), "EXFAT   X");
    EXPECT_FALSE(MainBootSector::initMBSWithData(s)->isExFAT());
    // No zero byte anywhere: the text stops at the end of the sector, not beyond.
    std::fill(s.begin(), s.end(), 'Z');
    EXPECT_EQ(MainBootSector::initMBSWithData(s)->file_system_name().size(), 509u);
}

// A small walker over a real exFAT image built only from the record readers.
class ExFatImage {
public:
    // A file that cannot be opened leaves bytes_ empty. Later spans are then empty too, and the
    // walk stops at its boot sector check.
    explicit ExFatImage(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::span<const uint8_t> span(uint64_t offset, size_t len) const {
        return offset + len <= bytes_.size() ? std::span<const uint8_t>(bytes_).subspan(offset, len)
                                             : std::span<const uint8_t>();
    }
    // An entry outside the image reads as 0xFFFFFFFF, which lies beyond the valid clusters and so
    // ends a chain.
    uint32_t fatEntry(const MainBootSector& mbs, uint32_t cluster) const {
        auto s = span((uint64_t(mbs.fat_offset()) << mbs.bytes_per_sector()) + 4ull * cluster, 4);
        // The top byte is widened to unsigned first, since shifting it by 24 as an int could reach
        // the sign bit.
        return s.empty() ? 0xFFFFFFFF : uint32_t(s[0] | s[1] << 8 | s[2] << 16 | uint32_t(s[3]) << 24);
    }
    // The heap begins with cluster 2, so cluster must be at least 2 or the subtraction wraps. The
    // boot sector fields are exponents: with 9 and 3 a cluster has 4096 bytes, and cluster 5
    // starts 12288 bytes into the heap.
    uint64_t clusterOffset(const MainBootSector& mbs, uint32_t cluster) const {
        return (uint64_t(mbs.cluster_heap_offset()) << mbs.bytes_per_sector()) +
               (uint64_t(cluster - 2) << (mbs.bytes_per_sector() + mbs.sectors_per_cluster()));
    }
    // The clusters of a chain (or a contiguous run when noFatChain), bounded.
    std::vector<uint32_t> chain(const MainBootSector& mbs, uint32_t first, uint64_t length,
                                bool noFatChain) const {
        std::vector<uint32_t> out;
        const uint64_t clusterBytes = 1ull << (mbs.bytes_per_sector() + mbs.sectors_per_cluster());
        // A contiguous run has no FAT links to end it, so the length decides, rounded up: 9000
        // bytes in 4096-byte clusters take 3. For a linked chain, 1000 is a ceiling that stops a
        // FAT that loops.
        uint64_t count = noFatChain ? (length + clusterBytes - 1) / clusterBytes : 1000;
        for (uint32_t c = first; c >= 2 && c <= mbs.cluster_count() + 1 && out.size() < count;) {
            out.push_back(c);
            c = noFatChain ? c + 1 : fatEntry(mbs, c);
        }
        return out;
    }

private:
    Bytes bytes_;
};

struct Found {
    bool inUse;
    bool isDir;
    uint64_t size;
    // 0 when the entry names no cluster, that is, a first cluster below 2.
    uint64_t dataOffset;
    uint32_t firstCluster;
    uint64_t length;
    bool noFatChain;
};

// Walks one corpus image with the readers and compares what they give with its manifest.
void checkAgainstManifest(const std::string& name, uint64_t bootSector, int minChecked) {
    SCOPED_TRACE(name);
    VEMLO_CORPUS_IMAGE(path, name);
    const auto manifest = corpus::fsManifest(name);
    const auto& volume = manifest["volumes"][0];
    ExFatImage img(path);
    auto mbs = MainBootSector::initMBSWithData(img.span(bootSector * 512, 512));
    ASSERT_TRUE(mbs && mbs->isExFAT());
    ASSERT_EQ(1u << mbs->bytes_per_sector(), volume["sector_size"].get<unsigned>());
    ASSERT_EQ(1u << (mbs->bytes_per_sector() + mbs->sectors_per_cluster()),
              volume["block_size"].get<unsigned>());
    EXPECT_EQ(mbs->number_of_fats(), 1);

    std::optional<std::string> label;
    bool sawBitmap = false;
    std::map<std::string, Found> found;
    // Walk the live directories breadth-first, collecting in-use and deleted entry sets.
    std::vector<std::pair<std::string, Found>> dirs = {
        {"", {true, true, 0, 0, mbs->root_directory_first_cluster(), 0, false}}};
    for (size_t d = 0; d < dirs.size() && d < 100; ++d) {
        // This has to be a copy: emplace_back below can move the vector's storage, and a reference
        // into it would then dangle.
        const auto [dirPath, dir] = dirs[d];
        Bytes entries;
        // The whole directory is joined before parsing because an entry set can cross from one
        // cluster into the next.
        for (uint32_t c : img.chain(*mbs, dir.firstCluster, dir.length, dir.noFatChain)) {
            auto s = img.span(img.clusterOffset(*mbs, c), volume["block_size"].get<size_t>());
            entries.insert(entries.end(), s.begin(), s.end());
        }
        for (size_t at = 0; at + 32 <= entries.size(); at += 32) {
            std::span<const uint8_t> e(entries.data() + at, 32);
            // The type is the first byte of an entry of whatever kind, so this reader can serve to
            // find it out before the matching one is chosen.
            auto fde = FileDirectoryEntry::initFDEWithData(e);
            if (fde->entry_type() == 0x83)
                label = VolumeLabelDirectoryEntry::initVLDWithData(e)->volume_label();
            if (fde->entry_type() == 0x81) {
                auto abm = AllocationBitMapDirectoryEntry::initABMWithData(e);
                sawBitmap = abm->first_cluster() >= 2 && abm->data_length() * 8 >= mbs->cluster_count();
            }
            // Bit 0x80 marks an entry in use. Masking it off finds live sets (0x85) and deleted
            // ones (0x05) alike, and the stream and name entries are matched the same way.
            if ((fde->entry_type() & 0x7F) != 0x05 || at + 64 > entries.size())
                continue;
            const bool inUse = fde->entry_type() == 0x85;
            auto sed = StreamExtensionDirectoryEntery::initSEDWithData({entries.data() + at + 32, 32});
            if ((sed->entry_type() & 0x7F) != 0x40)
                continue;
            std::string name;
            bool ascii = true;
            // secondary_count includes the stream entry at position 1, so with a count of 3 the
            // names are at 2 and 3.
            for (int k = 2; k <= fde->secondary_count() && at + 32 * (k + 1) <= entries.size(); ++k) {
                auto fne =
                    FileNameExtensionDirectoryEntry::initFNEWithData({entries.data() + at + 32 * k, 32});
                if ((fne->entry_type() & 0x7F) != 0x41)
                    break;
                auto part = fne->file_name_string();
                ascii = ascii && part.has_value();
                name += part.value_or("");
            }
            // name_length counts UTF-16 units and a unit gives at most one character, so the name
            // can be shorter, when parts are missing, but not longer.
            ASSERT_EQ(name.size() <= sed->name_length(), true) << name;
            if (!ascii || name.size() != sed->name_length())
                continue;
            Found f{inUse,
                    (fde->file_attributes() & 0x10) != 0,
                    sed->data_length(),
                    sed->first_cluster() >= 2 ? img.clusterOffset(*mbs, sed->first_cluster()) : 0,
                    sed->first_cluster(),
                    sed->data_length(),
                    (sed->general_secondary_flags() & 0x02) != 0};
            found[dirPath + "/" + name] = f;
            // Deleted directories are recorded but not entered, as their clusters may hold other
            // data by now.
            if (inUse && f.isDir)
                dirs.emplace_back(dirPath + "/" + name, f);
        }
    }

    EXPECT_EQ(label, volume["label"].get<std::string>());
    EXPECT_TRUE(sawBitmap);
    int checked = 0;
    for (const auto& entry : volume["entries"]) {
        const std::string p = entry["path"];
        const std::string state = entry["state"];
        auto it = found.find(p);
        if (state == "existing") {
            const bool asciiPath =
                std::all_of(p.begin(), p.end(), [](char ch) { return uint8_t(ch) < 0x80; });
            if (!asciiPath)
                continue;
            ASSERT_NE(it, found.end()) << p;
            EXPECT_TRUE(it->second.inUse) << p;
            EXPECT_EQ(it->second.isDir, entry["type"] == "dir") << p;
            ++checked;
        } else if (state == "deleted" && it != found.end()) {
            // A deleted entry may have been overwritten, so not finding it is no failure.
            EXPECT_FALSE(it->second.inUse) << p;
        }
        if (it == found.end() || entry["type"] != "file")
            continue;
        EXPECT_EQ(it->second.size, entry["size"].get<uint64_t>()) << p;
        if (!entry["extents"].empty() && entry["intact"].get<bool>()) {
            EXPECT_EQ(it->second.dataOffset, entry["extents"][0][0].get<uint64_t>()) << p;
        }
    }
    // Keeps a walk that found next to nothing from passing.
    EXPECT_GE(checked, minChecked);
}

TEST(ExFatRecords, CorpusVolumesLabelsFilesAndStreams) {
    checkAgainstManifest("exfat", 0, 20);
    // The main boot region is zeroed; the backup boot sector (sector 12) reads the same.
    checkAgainstManifest("exfat_noboot", 12, 20);
    // Quick-formatted: only the files written since are reachable.
    checkAgainstManifest("exfat_reformat", 0, 3);
}

} // namespace
