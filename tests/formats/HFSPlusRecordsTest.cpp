/*
 * Checks the DMedia converters, which turn HFS+ and HFS structures in place from big-endian disk
 * order to host order. The first tests fill records with patterned bytes, convert them once and
 * compare the result with the untouched input, byte by byte. The last test reads corpus images as
 * a volume reader would: volume header, catalog header node, then the chain of leaves, with counts
 * and file positions compared with the manifest. Conversion must come before a field is used and
 * must happen once, since a second pass would turn the bytes back. The expectations hold on a
 * little-endian host, where conversion really moves bytes.
 */
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "device/DMedia.h"
#include "common/RecordCopy.h"
#include "support/Corpus.h"

namespace {

template <class Record> Record fromBytes(const std::vector<uint8_t>& bytes) {
    Record r{};
    // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value; a
    // failed copy is reported and the test runs on.
    EXPECT_TRUE(copyRecord(bytes, 0, r));
    return r;
}

template <class Record> std::vector<uint8_t> bytesOf(const Record& r) {
    std::vector<uint8_t> b(sizeof r);
    std::memcpy(b.data(), &r, sizeof r);
    return b;
}

// A record of the given size whose every byte differs, so a turned field shows.
std::vector<uint8_t> patterned(size_t size) {
    std::vector<uint8_t> b(size);
    // Steps of 7 modulo 256 (1, 8, 15, ...) repeat only after 256 bytes, so two bytes that trade
    // places within a field differ and a turned field shows in each of its bytes.
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

std::vector<uint8_t> readImage(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::u16string nameOf(const HFSPlusCatalogKey_& key) {
    std::u16string s;
    // The key must have been converted already, with success: in disk order the length would be
    // misread, and above 255 the loop would leave the name array. Units are copied with memcpy
    // because the struct is packed and they may be unaligned.
    for (uint16_t i = 0; i < key.nodeName.length; ++i) {
        uint16_t unit;
        std::memcpy(&unit, reinterpret_cast<const uint8_t*>(&key.nodeName.unicode) + 2 * i, 2);
        s.push_back(static_cast<char16_t>(unit));
    }
    return s;
}

// gtest binds references; packed fields are passed on as copies.
template <class T> T val(T x) {
    return x;
}

std::u16string ascii16(const std::string& s) {
    // Widens byte by byte, which is right for ASCII text only; the file comparison below filters
    // its names for that reason.
    return std::u16string(s.begin(), s.end());
}

} // namespace

TEST(HFSPlusRecords, ExtentRecordsStopAtTheFirstZeroStartBlock) {
    // With the zero at 0 no descriptor is converted; with it at 3, descriptors 0 to 2 are.
    for (int zeroAt : {0, 3}) {
        std::vector<uint8_t> raw(64);
        for (int i = 0; i < 8; ++i) {
            storeBE32(&raw[8 * i], i == zeroAt ? 0 : 0x100 + i);
            storeBE32(&raw[8 * i + 4], 0x10 + i); // a count even beside the zero start
        }
        auto rec = fromBytes<HFSPlusExtentRecord_>(raw);
        DMedia::convertHPlusExtRec(&rec);
        const auto after = bytesOf(rec);
        for (int i = 0; i < 8; ++i) {
            if (i < zeroAt) {
                EXPECT_EQ(val(rec.extDesc[i].startBlock), 0x100u + i);
                EXPECT_EQ(val(rec.extDesc[i].blockCount), 0x10u + i);
            } else {
                // From the zero on, even a non-zero count stays in disk order: 0x13 in descriptor
                // 3 would read as 0x13000000 on a little-endian host. Code that walks extents must
                // therefore stop at the first zero start.
                EXPECT_TRUE(std::equal(raw.begin() + 8 * i, raw.begin() + 8 * i + 8, after.begin() + 8 * i))
                    << "descriptor " << i << " with the zero at " << zeroAt;
            }
        }
    }
}

TEST(HFSPlusRecords, CatalogKeyNameLengthDecidesTheNameConversion) {
    struct Case {
        uint16_t length;
        bool result;
    };
    // The name array holds 255 units, so 256 is the first length refused. The refusal comes as a
    // false result with the name left alone, yet key length, parent ID and name length are
    // converted in that case too.
    for (const Case c : {Case{256, false}, Case{255, true}, Case{0, true}}) {
        auto raw = patterned(sizeof(HFSPlusCatalogKey_));
        storeBE16(&raw[0], 516);
        storeBE32(&raw[2], 0x01020304);
        storeBE16(&raw[6], c.length);
        auto key = fromBytes<HFSPlusCatalogKey_>(raw);
        EXPECT_EQ(DMedia::convertHPlusCatalogKey(&key), c.result);
        EXPECT_EQ(val(key.keyLength), 516);
        EXPECT_EQ(val(key.parentID), 0x01020304u);
        EXPECT_EQ(val(key.nodeName.length), c.length);
        const auto after = bytesOf(key);
        // Units past the stated length keep their disk order, so with length 0 the whole array
        // must be unchanged.
        const size_t turned = c.result ? c.length : 0;
        for (size_t u = 0; u < 255; ++u) {
            const size_t at = 8 + 2 * u;
            if (u < turned) {
                EXPECT_EQ(after[at], raw[at + 1]);
                EXPECT_EQ(after[at + 1], raw[at]);
            } else {
                EXPECT_EQ(after[at], raw[at]);
                EXPECT_EQ(after[at + 1], raw[at + 1]);
            }
        }
    }
    std::vector<uint8_t> units{1, 2, 3, 4};
    // Zero and negative counts do nothing, and little-endian units already match the host. The
    // count is in units, not bytes: a count of 1 turns the first pair and leaves 3, 4 alone.
    DMedia::convertDMediaBigUniCharArrayToHost(units.data(), 0);
    DMedia::convertDMediaBigUniCharArrayToHost(units.data(), -3);
    DMedia::convertDMediaLittleUniCharArrayToHost(units.data(), 2);
    EXPECT_EQ(units, (std::vector<uint8_t>{1, 2, 3, 4}));
    DMedia::convertDMediaBigUniCharArrayToHost(units.data(), 1);
    EXPECT_EQ(units, (std::vector<uint8_t>{2, 1, 3, 4}));
}

// The fields each converter leaves in disk order, by byte range; every other byte of the
// record must have moved (the pattern has no equal neighbours), except single bytes.
TEST(HFSPlusRecords, ConvertersLeaveExactlyTheListedFieldsAsRead) {
    struct Range {
        size_t offset, length;
    };
    auto check = [](const char* what, const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                    std::vector<Range> kept) {
        std::vector<bool> same(before.size(), false);
        // Comparing both ways catches a kept field that starts being converted as well as a
        // converted one that is forgotten. Code reading a kept field after conversion still has to
        // treat it as big-endian.
        for (const Range& r : kept)
            for (size_t i = r.offset; i < r.offset + r.length; ++i)
                same[i] = true;
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(before[i] == after[i], same[i]) << what << " byte " << i;
    };
    {
        auto raw = patterned(sizeof(BTHeaderRecord));
        auto h = fromBytes<BTHeaderRecord>(raw);
        DMedia::convertBTHdrRec(&h);
        EXPECT_EQ(val(h.nodeSize), loadBE16(&raw[18]));
        EXPECT_EQ(val(h.rootNode), loadBE32(&raw[2]));
        // lastLeafNode, maxKeyLength, reserved1, clumpSize, the two type bytes, attributes, reserved3
        check("header record", raw, bytesOf(h),
              {{14, 4}, {20, 2}, {30, 2}, {32, 4}, {36, 2}, {38, 4}, {42, 64}});
    }
    {
        auto raw = patterned(sizeof(BTNodeDescriptor_));
        auto d = fromBytes<BTNodeDescriptor_>(raw);
        DMedia::convertBTNodeDesc(&d);
        // Kind and height are single bytes with no order to turn; bytes 12 and 13 are the reserved
        // field.
        check("node descriptor", raw, bytesOf(d), {{8, 2}, {12, 2}});
    }
    {
        auto raw = patterned(sizeof(HFSPlusExtentKey_));
        auto k = fromBytes<HFSPlusExtentKey_>(raw);
        DMedia::convertHPlusExtentKey(&k);
        check("extent key", raw, bytesOf(k), {{2, 2}});
    }
    {
        auto raw = patterned(sizeof(HFSPlusCatalogFolder_));
        auto f = fromBytes<HFSPlusCatalogFolder_>(raw);
        DMedia::convertHPlusCatalogFolder(&f);
        // Bytes 32 to 79 hold the permissions and Finder information. The text encoding at 80 is
        // turned, the last four bytes are not.
        check("folder", raw, bytesOf(f), {{32, 48}, {84, 4}});
    }
    {
        auto raw = patterned(sizeof(HFSPlusCatalogFile_));
        // Every start block non-zero, so the whole extent records turn.
        auto f = fromBytes<HFSPlusCatalogFile_>(raw);
        DMedia::convertHPlusCatalogFile(&f);
        // Unlike the folder, whose bytes 4 to 7 are its item count, the file record has a reserved
        // field there, and it stays as read.
        check("file", raw, bytesOf(f), {{4, 4}, {32, 48}, {84, 4}});
        EXPECT_EQ(val(f.dataFork.logicalSize), loadBE64(&raw[88]));
        // The resource fork starts at 168, after the data fork's 80 bytes at 88. Its extents begin
        // 16 bytes in, and descriptor 7's count lies at 7 * 8 + 4 = 60 within them.
        EXPECT_EQ(val(f.resourceFork.extents.extDesc[7].blockCount), loadBE32(&raw[168 + 16 + 60]));
    }
    {
        auto raw = patterned(sizeof(VolumeInformationBlock));
        auto v = fromBytes<VolumeInformationBlock>(raw);
        DMedia::convertVIB(&v);
        check("volume header", raw, bytesOf(v), {{80, 32}});
        EXPECT_EQ(val(v.encodingsBitmap), loadBE64(&raw[72]));
        // Five forks of 80 bytes follow the first 112 bytes, so the startup file, the fifth, is at
        // 112 + 4 * 80 = 432.
        EXPECT_EQ(val(v.startupFile.totalBlocks), loadBE32(&raw[432 + 12]));
    }
    {
        auto raw = patterned(sizeof(MasterDirectoryBlock));
        auto m = fromBytes<MasterDirectoryBlock>(raw);
        DMedia::convertMDB(&m);
        // The kept ranges are the volume name and the Finder information.
        check("master directory block", raw, bytesOf(m), {{36, 28}, {92, 32}});
        EXPECT_EQ(val(m.drAlBlSt), loadBE16(&raw[28]));
        EXPECT_EQ(val(m.drEmbedExtent.xdrNumABlks), loadBE16(&raw[128]));
        EXPECT_EQ(val(m.drCTExtRec.DescArray[2].xdrStABN), loadBE16(&raw[150 + 8]));
    }
}

// Real volumes made by mkfs.hfsplus and the Linux driver. The expected figures are the
// manifests' and those sleuthkit's fsstat reports for the same images.
TEST(HFSPlusRecords, ReadFromRealVolumes) {
    struct Expected {
        const char* image;
        uint16_t signature;
        uint32_t fileCount, folderCount, freeBlocks, journalInfoBlock;
    };
    const Expected table[] = {
        {"hfsplus", 0x482B, 17, 10, 351, 0},
        {"hfsplus_journaled", 0x482B, 19, 10, 222, 2},
        {"hfsx", 0x4858, 19, 11, 349, 0},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.image);
        VEMLO_CORPUS_IMAGE(path, e.image);
        const auto manifest = corpus::fsManifest(e.image);
        const auto& volume = manifest["volumes"][0];
        const auto image = readImage(path);
        ASSERT_EQ(image.size(), manifest["image_size"].get<size_t>());

        VolumeInformationBlock vib;
        // The volume header lies 1024 bytes into a volume, and these volumes begin at byte 0 of
        // their images.
        ASSERT_TRUE(copyRecord(image, 1024, vib));
        DMedia::convertVIB(&vib);
        EXPECT_EQ(val(vib.signature), e.signature);
        EXPECT_EQ(val(vib.blockSize), volume["block_size"].get<uint32_t>());
        EXPECT_EQ(val(vib.totalBlocks), 512u); // fsstat: block range 0 - 511
        EXPECT_EQ(val(vib.freeBlocks), e.freeBlocks);
        EXPECT_EQ(val(vib.fileCount), e.fileCount);
        EXPECT_EQ(val(vib.folderCount), e.folderCount);
        EXPECT_EQ(val(vib.writeCount), 1u); // fsstat: mount count
        EXPECT_EQ(val(vib.lastMountedVersion), 0x482b4c78u);
        EXPECT_EQ(val(vib.journalInfoBlock), e.journalInfoBlock);
        EXPECT_EQ((vib.attributes & 0x2000) != 0, volume.value("journaled", false));
        // HFS+ keeps the journal and its info block as files in the catalog, where they enter
        // fileCount, so the manifest's count is compared only for volumes without a journal.
        if (!volume.value("journaled", false)) {
            EXPECT_EQ(val(vib.fileCount), manifest["counts"]["file_existing"].get<uint32_t>());
        }

        // Catalog node n, through the catalog's extents.
        auto nodeAt = [&](uint32_t node, uint32_t nodeSize) -> std::span<const uint8_t> {
            // Turns a node number into a byte of the catalog file and takes off extent lengths
            // until it falls inside one. With 4096-byte blocks and extents (100, 4) and (300, 4),
            // node 5 is byte 20480; less 16384 that leaves 4096 in the second extent, block 301. A
            // node is taken to lie whole within one extent, and an empty span means it was not
            // found.
            uint64_t byte = uint64_t{node} * nodeSize;
            for (const auto& d : vib.catalogFile.extents.extDesc) {
                const uint64_t length = uint64_t{d.blockCount} * vib.blockSize;
                if (d.startBlock == 0)
                    break;
                if (byte < length) {
                    const uint64_t at = uint64_t{d.startBlock} * vib.blockSize + byte;
                    return fits(image, at, nodeSize) ? std::span(image).subspan(at, nodeSize)
                                                     : std::span<const uint8_t>();
                }
                byte -= length;
            }
            return {};
        };

        // The real node size is known only from the header record, so 512 bytes are read first.
        // The 14-byte descriptor and the 106-byte header record after it fit in them.
        const auto headerNode = nodeAt(0, 512);
        BTNodeDescriptor_ desc;
        BTHeaderRecord header;
        ASSERT_TRUE(copyRecord(headerNode, 0, desc));
        ASSERT_TRUE(copyRecord(headerNode, sizeof desc, header));
        DMedia::convertBTNodeDesc(&desc);
        DMedia::convertBTHdrRec(&header);
        EXPECT_EQ(val(desc.kind), 1);
        EXPECT_EQ(val(header.nodeSize), 4096);
        EXPECT_EQ(val(header.totalNodes), vib.catalogFile.totalBlocks * vib.blockSize / header.nodeSize);
        EXPECT_LE(val(header.freeNodes), val(header.totalNodes));

        // Walk the leaves: the first record is the root folder, named by the volume's label;
        // the file and folder records agree with the header's counts and the manifest.
        std::map<std::u16string, HFSPlusCatalogFile_> files;
        uint32_t folders = 0, records = 0;
        bool first = true;
        uint32_t node = header.firstLeafNode;
        // The step limit ends the walk if the forward links form a loop; node is then not 0 and
        // the check after the loop fails.
        for (uint32_t steps = 0; node != 0 && steps < header.totalNodes; ++steps) {
            const auto bytes = nodeAt(node, header.nodeSize);
            ASSERT_FALSE(bytes.empty());
            BTNodeDescriptor_ leaf;
            ASSERT_TRUE(copyRecord(bytes, 0, leaf));
            DMedia::convertBTNodeDesc(&leaf);
            ASSERT_EQ(leaf.kind, -1);
            for (uint16_t r = 0; r < leaf.numRecords; ++r) {
                // Record r's offset is the (r + 1)th 16-bit value from the node's end, so record
                // 0's is at 4094 in a 4096-byte node.
                const uint16_t offset = loadBE16(&bytes[header.nodeSize - 2 * (r + 1)]);
                HFSPlusCatalogKey_ key{};
                // The key struct has room for a full name, 520 bytes, but a record near the node's
                // end may have less behind it. The copy is cut there and the rest of the key stays
                // zero.
                std::memcpy(&key, &bytes[offset], std::min<size_t>(sizeof key, header.nodeSize - offset));
                ASSERT_TRUE(DMedia::convertHPlusCatalogKey(&key));
                // The key length leaves out its own two bytes: a one-unit name has length 8 and
                // its record body starts 10 bytes after the offset.
                const size_t body = offset + 2 + key.keyLength;
                ASSERT_TRUE(fits(bytes, body, 2));
                ++records;
                const int16_t type = static_cast<int16_t>(loadBE16(&bytes[body]));
                // Thread records have other types and count towards records only, which is what
                // leafRecords is compared with.
                if (type == 1) {
                    HFSPlusCatalogFolder_ folder;
                    ASSERT_TRUE(copyRecord(bytes, body, folder));
                    DMedia::convertHPlusCatalogFolder(&folder);
                    ++folders;
                    // Catalog keys sort by parent ID first, and the root folder's parent, 1, is
                    // the lowest in use, so its record opens the first leaf.
                    if (first) {
                        EXPECT_EQ(val(key.parentID), 1u);
                        EXPECT_EQ(val(folder.folderID), 2u);
                        EXPECT_EQ(nameOf(key), ascii16(volume["label"].get<std::string>()));
                    }
                } else if (type == 2) {
                    HFSPlusCatalogFile_ file;
                    ASSERT_TRUE(copyRecord(bytes, body, file));
                    DMedia::convertHPlusCatalogFile(&file);
                    // Keyed by name without the folder: two files of one name would overwrite each
                    // other and fail the size check below, so the images need distinct file names.
                    files[nameOf(key)] = file;
                }
                first = false;
            }
            node = leaf.fLink;
        }
        EXPECT_EQ(node, 0u);
        EXPECT_EQ(records, val(header.leafRecords));
        EXPECT_EQ(files.size(), val(vib.fileCount));
        EXPECT_EQ(folders, vib.folderCount + 1); // the root is not counted

        int checked = 0;
        for (const auto& entry : volume["entries"]) {
            // With a single extent, the first descriptor alone gives the file's place in the
            // image.
            if (entry["type"] != "file" || entry["state"] != "existing" || entry["extents"].size() != 1)
                continue;
            const std::string p = entry["path"];
            const std::string name = p.substr(p.rfind('/') + 1);
            if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x80; }))
                continue;
            auto it = files.find(ascii16(name));
            ASSERT_NE(it, files.end()) << name;
            const HFSPlusForkData_& fork = it->second.dataFork;
            EXPECT_EQ(val(fork.logicalSize), entry["size"].get<uint64_t>()) << name;
            EXPECT_EQ(uint64_t{fork.extents.extDesc[0].startBlock} * vib.blockSize,
                      entry["extents"][0][0].get<uint64_t>())
                << name;
            ++checked;
        }
        // Keeps the test from passing when the filters above leave too few files to compare.
        EXPECT_GE(checked, 10);
    }
}
