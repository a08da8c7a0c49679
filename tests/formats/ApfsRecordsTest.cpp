/*
 * Builds APFS blocks in memory, reads them through the record readers and compares the decoded
 * fields, or the refusal, with what was written. B-tree tests mostly let fsNode lay out records
 * and entriesOf parse them; others write little-endian fields at fixed offsets into a zeroed
 * block. The damage tests change bytes in a good node, then check which entries survive and where
 * they lie. An entry's key and value spans point into its block, which has to stay alive while
 * they are compared.
 */
#include <cstring>
#include <functional>
#include <random>
#include <variant>

#include <gtest/gtest.h>

#include "common/ByteOrder.h"
#include "formats/apfs/ApfsBtreeNode.h"
#include "formats/apfs/ApfsCheckpointMap.h"
#include "formats/apfs/ApfsChunkInfo.h"
#include "formats/apfs/ApfsFreeQueue.h"
#include "formats/apfs/ApfsSpacemanPhys.h"
#include "formats/apfs/ApfsObj.h"
#include "formats/apfs/ApfsSuperblock.h"
#include "support/ApfsFixtures.h"

using namespace apfsfixture;

namespace {

// An empty list stands for a refused block, for an object without a body and for a node with no
// readable entry. The list outlives obj, but its spans still refer to block.
std::vector<NodeEntry> entriesOf(const Bytes& block) {
    const auto obj = Obj::initWithObjBlock(block);
    if (!obj || !obj->getBody())
        return {};
    return obj->getBody()->getBtn_Data();
}

} // namespace

TEST(ApfsRecords, ObjectHeaderAndBodyByTypeAndStorage) {
    Bytes b = fsNode(0x404, 77, 2, 0, {folder(20, 2, "Photos")});
    // The type field is 32 bits at offset 24: the low half is the object type, the high half at 26
    // holds the flags getFlags returns.
    putLE16(&b[26], 0x4000); // physical
    auto obj = Obj::initWithObjBlock(b);
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->getHdr().o_oid, 0x404u);
    EXPECT_EQ(obj->getHdr().o_xid, 77u);
    EXPECT_EQ(obj->getHdr().getObjType(), 3);
    EXPECT_EQ(obj->getHdr().getFlags(), 0x4000);
    EXPECT_EQ(obj->getHdr().getSubType(), 0x0E);
    EXPECT_TRUE(obj->getBody());
    // Two storage kinds at once, or another object type: no body.
    putLE16(&b[26], 0xC000);
    // The header is still accepted here, so initWithObjBlock returns an object and it is getBody
    // that comes back empty.
    EXPECT_FALSE(Obj::initWithObjBlock(b)->getBody());
    putLE16(&b[26], 0);
    putLE16(&b[24], 0x0D);
    EXPECT_FALSE(Obj::initWithObjBlock(b)->getBody());
    // Only whole blocks.
    EXPECT_FALSE(Obj::initWithObjBlock(std::span<const uint8_t>(b).first(4095)));
}

TEST(ApfsRecords, KeyHeaderSplitsTypeAndId) {
    Bytes key(8);
    putLE64(key.data(), 0x3000000000000012ull);
    const auto k = JKeyT::initWithJKeyTBlock(key, 0);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->getObj_type(), 3);
    EXPECT_EQ(k->getObj_id(), 0x12u);
    EXPECT_FALSE(JKeyT::initWithJKeyTBlock(key, 1));
}

TEST(ApfsRecords, SlotsAndValuePlacementFollowTheNodeFlags) {
    const std::vector<Record> records{folder(16, 2, "Documents"), file(27, 2, "README.TXT", 600),
                                      extent(27, 0, 4096, 5969)};
    // A root leaf's values end 40 bytes earlier than a non-root leaf's.
    for (const uint16_t flags : {uint16_t{2}, uint16_t{3}}) {
        const Bytes b = fsNode(1027, 5, flags, 0, records);
        const auto entries = entriesOf(b);
        ASSERT_EQ(entries.size(), 3u) << flags;
        const auto* inode = std::get_if<JInodeValT>(&entries[1].getObjectValue());
        ASSERT_TRUE(inode);
        // Value offsets count back from this point, 4096 for flags 2 and 4056 for flags 3. The
        // first record's value sits right against it, so it starts at the end less its own size.
        const size_t valueEnd = 4096 - (flags & 1 ? 40 : 0);
        EXPECT_EQ(static_cast<size_t>(entries[0].value.data() - b.data()),
                  valueEnd - records[0].value.size());
        const auto* ext = std::get_if<JExtentValT>(&entries[2].getObjectValue());
        ASSERT_TRUE(ext);
        EXPECT_EQ(ext->getPhys_block_num(), 5969u);
        EXPECT_EQ(std::get<JExtentKeyT>(entries[2].getObjectKey()).getJExtentKeyTOffset(), 0u);
    }
    // Fixed-size entries (0x4) read 4-byte slots: key offset, value offset.
    Bytes fixed(kBlock, 0);
    // The table starts at 56, after the node header, and its length at offset 42 is 8, two slots
    // of 4 bytes. Keys therefore begin at 56 + 8 = 64, which puts the two keys at 64 and 80.
    putLE16(&fixed[24], 3);
    putLE32(&fixed[28], 0x0B);
    putLE16(&fixed[32], 0x4 | 0x2);
    putLE32(&fixed[36], 2);
    putLE16(&fixed[42], 8);
    putLE16(&fixed[56], 0);  // slot 0: key at 0, value 16 back
    putLE16(&fixed[58], 16);
    putLE16(&fixed[60], 16); // slot 1: key at 16, value 32 back
    putLE16(&fixed[62], 32);
    putLE64(&fixed[64], 0x404);
    putLE64(&fixed[64 + 16], 0x405);
    const auto node = BtreeNodePhysT::initWithBtreeNodePhysTBlock(fixed);
    ASSERT_TRUE(node);
    ASSERT_EQ(node->entryCount(), 2u);
    const auto second = node->entry(1);
    ASSERT_TRUE(second);
    // A fixed-size slot stores no lengths, so the reader has to supply them: 16 bytes for key and
    // value in this tree of subtype 0x0B.
    EXPECT_EQ(second->key_length, 16);
    EXPECT_EQ(second->data_length, 16);
    EXPECT_EQ(second->getJ_Key_t().getObj_id(), 0x405u);
    EXPECT_EQ(second->value.data(), fixed.data() + 4096 - 32);
}

TEST(ApfsRecords, IndexNodeValuesAreChildPointers) {
    // Flags 1 leave out the leaf bit 0x2, so the values are read as child pointers whatever the
    // key says. The second key has type 3, which in a leaf would select an inode value.
    const Bytes b = fsNode(1027, 9, 1, 1, {pointer(idAndType(9, 1), 1124), pointer(idAndType(3, 19), 1125)}, 2);
    const auto entries = entriesOf(b);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(std::get<PointerValT>(entries[1].getObjectValue()).getPointerVal(), 1125u);
}

TEST(ApfsRecords, DirectoryRecordNameOfTheFullTenBitLength) {
    Record r;
    r.idAndType = idAndType(9, 16);
    r.keyBody.assign(4 + 256, 'n');
    // The low ten bits are the length, the rest the hash: 256 | (0x12345 << 10) is 0x48D1500. 256
    // needs the ninth bit, so a reader that kept eight bits would get a length of 0.
    putLE32(r.keyBody.data(), 256 | (0x12345u << 10));
    r.keyBody.back() = 0;
    r.value.assign(18, 0);
    putLE64(r.value.data(), 77);
    // The block is a temporary and is gone after this statement, so the checks below use decoded
    // fields and not the entry's key and value spans.
    const auto entries = entriesOf(fsNode(1, 1, 2, 0, {r}));
    ASSERT_EQ(entries.size(), 1u);
    const auto& key = std::get<JDrecKeyT>(entries[0].getObjectKey());
    EXPECT_EQ(key.name_len, 256u);
    EXPECT_EQ(key.hash, 0x12345u);
    EXPECT_EQ(key.name, std::string(255, 'n'));
    EXPECT_EQ(std::get<JDrecValT>(entries[0].getObjectValue()).file_id, 77u);
}

TEST(ApfsRecords, ExtendedFieldsAreFoundBehindEachOther) {
    // A 16-byte name, then a data stream 16 bytes into the data area.
    const Record r = file(30, 16, "fifteen chars!!", 4242);
    auto inode = JInodeValT::initJInodeValTWithBlock(r.value, 0);
    ASSERT_TRUE(inode);
    const XfBlobT& xf = inode->getJInodeValT_xfields();
    ASSERT_EQ(xf.getXfBlobT_xf().size(), 2u);
    EXPECT_EQ(xf.getXfBlobT_xf_data()[0].getX_Size(), 16);
    EXPECT_EQ(std::get<XfName>(xf.getXfBlobT_xf()[0]).getXfName(), "fifteen chars!!");
    EXPECT_EQ(std::get<XfSize>(xf.getXfBlobT_xf()[1]).getXfSize(), 4242u);

    // A 600-byte field is a placeholder, and the field behind it is still found.
    Bytes v(92 + 4 + 8 + 600 + 40, 0);
    // The blob begins behind the 92-byte inode: a count at 92, then from 96 on one 4-byte
    // descriptor per field with its type and, two bytes in, its size. Two descriptors end at 104,
    // where the data starts, so the second field's data is at 104 + 600 = 704.
    putLE16(&v[92], 2);
    v[96] = 0x0C;
    putLE16(&v[98], 600);
    v[100] = 8;
    putLE16(&v[102], 40);
    putLE64(&v[104 + 600], 31337);
    inode = JInodeValT::initJInodeValTWithBlock(v, 0);
    ASSERT_TRUE(inode);
    ASSERT_EQ(inode->xfields.xf.size(), 2u);
    // The placeholder keeps the field's position, so indexes into xf still match the descriptors.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(inode->xfields.xf[0]));
    EXPECT_EQ(std::get<XfSize>(inode->xfields.xf[1]).size, 31337u);
}

TEST(ApfsRecords, ExtentLengthDropsItsFlagBits) {
    Bytes v(24, 0);
    putLE64(&v[0], 0xAB00000000003000ull);
    putLE64(&v[8], 9);
    const auto e = JExtentValT::initJExtentValTWithBlock(v, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getLen(), 0x3000u);
    EXPECT_EQ(e->len, 0xAB00000000003000ull);
}

TEST(ApfsRecords, VolumeSuperblockNamesItsTreeAndVolume) {
    const Bytes b = volumeSuperblock(320, 0xBA, 1, 1027, "DevAPFS");
    const auto sb = ApfsSuperblockT::initWithApfsSuperblockBlock(b);
    ASSERT_TRUE(sb);
    EXPECT_EQ(sb->apfs_root_tree_oid, 1027u);
    EXPECT_EQ(sb->apfs_fs_index, 1u);
    EXPECT_EQ(sb->apfs_volname, "DevAPFS");
    EXPECT_EQ(sb->apfs_vol_uuid[15], 0xBA);
    Bytes wrong = b;
    wrong[32] = 'X';
    EXPECT_FALSE(ApfsSuperblockT::initWithApfsSuperblockBlock(wrong));
}

// Single hostile blocks: each is refused or read partly, never outside its 4096 bytes (the
// sanitizers see to the "never").
TEST(ApfsRecordsHostile, DamagedNodesReadNothingOutsideTheBlock) {
    const std::vector<Record> records{folder(16, 2, "Documents"), file(27, 2, "README.TXT", 600),
                                      extent(27, 0, 4096, 5969)};
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        size_t entries; // readable entries left
    };
    // In this node the table starts at 56 and a slot takes 8 bytes: key offset, key length, value
    // offset, value length. Offsets 56 to 62 thus hit slot 0, and adding 8 hits slot 1; a bad slot
    // costs its own entry and not its neighbours. The fields at 36, 40 and 42 are the entry count,
    // the table offset and the table length.
    const std::vector<Case> cases{
        {"toc count past the block", [](Bytes& b) { putLE32(&b[36], 0xFFFFFFFF); }, 3},
        {"toc past the block", [](Bytes& b) { putLE16(&b[40], 0xFFF0); }, 0},
        {"toc length past the block", [](Bytes& b) { putLE16(&b[42], 0xFFFF); }, 0},
        {"key offset past the end", [](Bytes& b) { putLE16(&b[56], 0xFFF0); }, 2},
        {"key length past the end", [](Bytes& b) { putLE16(&b[58], 0xFFFF); }, 2},
        {"key shorter than its header", [](Bytes& b) { putLE16(&b[58], 4); }, 2},
        {"value offset before the keys", [](Bytes& b) { putLE16(&b[60], 0xFFF0); }, 2},
        {"value length wrapping past the end", [](Bytes& b) { putLE16(&b[62], 0xFFFE); }, 2},
        {"value longer than its offset", [](Bytes& b) { putLE16(&b[8 + 62], 4000); }, 2},
        {"xfield count huge",
         [](Bytes& b) {
             // The second record's value: 92-byte inode, then its blob.
             const uint16_t valueOff = loadLE16(&b[8 + 60]);
             // Flags 2 mean no root information at the end, so the value starts valueOff bytes
             // before 4096. Its extended fields are broken, yet the record still counts as
             // readable.
             putLE16(&b[4096 - valueOff + 92], 0xFFFF);
         },
         3},
        {"xfield size past the value",
         [](Bytes& b) {
             const uint16_t valueOff = loadLE16(&b[8 + 60]);
             putLE16(&b[4096 - valueOff + 92 + 4 + 2], 500);
         },
         3},
    };
    for (const Case& c : cases) {
        Bytes b = fsNode(1124, 300, 2, 0, records);
        c.damage(b);
        const auto entries = entriesOf(b);
        EXPECT_EQ(entries.size(), c.entries) << c.what;
        for (const NodeEntry& e : entries) {
            EXPECT_GE(e.key.data(), b.data()) << c.what;
            EXPECT_LE(e.key.data() + e.key.size(), b.data() + b.size()) << c.what;
            EXPECT_LE(e.value.data() + e.value.size(), b.data() + b.size()) << c.what;
        }
    }
}

TEST(ApfsRecordsHostile, RandomlyDamagedNodesStayInsideTheBlock) {
    // The seed is fixed and the standard defines the generator's output, so a failing round can be
    // repeated.
    std::mt19937 random(20);
    const Bytes good = fsNode(1124, 300, 3, 0,
                              {folder(16, 2, "Documents"), file(27, 2, "README.TXT", 600), extent(27, 0, 4096, 5969),
                               file(28, 16, std::string(200, 'x'), 1)});
    size_t read = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes b = good;
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < changes; ++i) {
            // Mostly the header, the table and the value ends, where the lengths live.
            const size_t at = random() % 2 ? random() % 128 : random() % 4096;
            b[at] = static_cast<uint8_t>(random());
        }
        for (const NodeEntry& e : entriesOf(b)) {
            ++read;
            ASSERT_LE(e.value.data() + e.value.size(), b.data() + b.size());
            if (const auto* inode = std::get_if<JInodeValT>(&e.getObjectValue())) {
                // The two lists describe the same fields index by index, so a field that cannot be
                // decoded must still take a place in both.
                ASSERT_EQ(inode->xfields.xf.size(), inode->xfields.xf_data.size());
            }
        }
    }
    // Without this the test would also pass if no damaged block gave a single entry.
    EXPECT_GT(read, 0u);
}

// The space manager's records: a count read from a block never reaches past it, and a block's
// checksum covers every byte after the checksum field.
TEST(ApfsRecords, SpaceManagerRecordsKeepTheirCountsInsideTheirBlocks) {
    Bytes cib(4096, 0);
    putLE16(&cib[24], ChunkInfoBlockT::kObjectType);
    putLE32(&cib[32], 3);  // cib_index
    putLE32(&cib[36], 2);  // two chunks
    // Chunk records are 32 bytes long and start at 40 and 72. Within one, the start address is at
    // 8, the block count at 16, the free count at 20 and the bitmap address at 24.
    putLE64(&cib[40 + 8], 0);
    putLE32(&cib[40 + 16], 32768);
    putLE32(&cib[40 + 20], 100);
    putLE64(&cib[40 + 24], 777);
    putLE64(&cib[72 + 8], 32768);
    putLE32(&cib[72 + 16], 32768);
    putLE32(&cib[72 + 20], 32768);
    auto c = ChunkInfoBlockT::initWithChunkInfoBlockTBlock(cib);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->cib_index, 3u);
    ASSERT_EQ(c->cib_chunk_info.size(), 2u);
    EXPECT_EQ(c->cib_chunk_info[0].ci_bitmap_addr, 777u);
    EXPECT_EQ(c->cib_chunk_info[1].ci_addr, 32768u);
    EXPECT_EQ(c->cib_chunk_info[1].ci_free_count, 32768u);
    // The reserved upper bits of the count are not a count; 127 chunks do not fit a block.
    putLE32(&cib[36], 0xFFF00002);
    EXPECT_EQ(ChunkInfoBlockT::initWithChunkInfoBlockTBlock(cib)->cib_chunk_info.size(), 2u);
    putLE32(&cib[36], 127);
    // 40 + 127 * 32 is 4104, eight bytes too many; 126 is the most that fits.
    EXPECT_FALSE(ChunkInfoBlockT::initWithChunkInfoBlockTBlock(cib));
    putLE32(&cib[36], 2);
    putLE16(&cib[24], CibAddrBlockT::kObjectType);
    EXPECT_FALSE(ChunkInfoBlockT::initWithChunkInfoBlockTBlock(cib));

    Bytes cab(4096, 0);
    putLE16(&cab[24], CibAddrBlockT::kObjectType);
    // Addresses take 8 bytes from offset 40 on, and (4096 - 40) / 8 is exactly 507. One more is
    // refused, not cut off.
    putLE32(&cab[36], 507);
    EXPECT_EQ(CibAddrBlockT::initWithCibAddrBlockTBlock(cab)->cab_cib_addr.size(), 507u);
    putLE32(&cab[36], 508);
    EXPECT_FALSE(CibAddrBlockT::initWithCibAddrBlockTBlock(cab));

    Bytes map(4096, 0);
    putLE16(&map[24], CheckpointMapPhysT::kObjectType);
    putLE32(&map[36], 102); // 101 mappings fit a block
    EXPECT_FALSE(CheckpointMapPhysT::initWithCheckpointMapPhysTBlock(map));
    putLE32(&map[36], 1);
    putLE32(&map[40], 0x80000005);
    putLE64(&map[40 + 24], 1024);
    putLE64(&map[40 + 32], 1466);
    const auto m = CheckpointMapPhysT::initWithCheckpointMapPhysTBlock(map);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->cpm_map.at(0).cpm_oid, 1024u);
    EXPECT_EQ(m->cpm_map.at(0).cpm_paddr, 1466u);

    Bytes sm(4096, 0);
    putLE16(&sm[24], SpacemanPhysT::kObjectType);
    putLE32(&sm[48 + 16], 1);      // one chunk-info block
    putLE32(&sm[48 + 32], 4090);   // its address: 6 bytes short of 8
    EXPECT_FALSE(SpacemanPhysT::initWithSpacemanPhysTBlock(sm));
    putLE32(&sm[48 + 32], 384);
    putLE64(&sm[384], 21027);
    const auto space = SpacemanPhysT::initWithSpacemanPhysTBlock(sm);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->mainAddresses, std::vector<uint64_t>{21027});
    // At 8 bytes an address this comes to 0x7FFFFFFF8 bytes, which does not fit in 32 bits; a
    // product cut to 32 bits would give the bounds check a wrong length.
    putLE32(&sm[48 + 20], 0xFFFFFFFF); // address blocks, as many as a count can say
    EXPECT_FALSE(SpacemanPhysT::initWithSpacemanPhysTBlock(sm));

    // The checksum lives in the first eight bytes and does not cover them, so storing it leaves
    // the computed value unchanged.
    putLE64(sm.data(), *ObjPhys::checksumOf(sm));
    EXPECT_TRUE(ObjPhys::checksumMatches(sm));
    sm[4000] ^= 1;
    EXPECT_FALSE(ObjPhys::checksumMatches(sm));
    EXPECT_FALSE(ObjPhys::checksumOf(std::span<const uint8_t>(sm).first(30)));
}

// A free-queue leaf: a single block has no value, a run has its count, and a slot whose key
// lies outside the key area is left out.
TEST(ApfsRecords, FreeQueueLeafEntries) {
    Bytes node(4096, 0);
    putLE16(&node[24], 0x03);
    putLE16(&node[32], 0x7); // root, leaf, fixed-size entries
    putLE32(&node[36], 3);
    putLE16(&node[40], 0);  // table of contents at the start of the data area,
    putLE16(&node[42], 12); // three slots long
    // Key offsets count from here: 56 bytes of header and 12 of table give 68.
    const size_t keys = 56 + 12;
    // A value offset of 0xFFFF marks a key without a value, which the reader reports as a count of
    // 1.
    putLE16(&node[56], 0), putLE16(&node[58], 0xFFFF);
    putLE16(&node[60], 16), putLE16(&node[62], 8);
    // 68 + 4090 is 4158, past the block's end, so this third slot is dropped and two entries
    // remain.
    putLE16(&node[64], 4090), putLE16(&node[66], 16);
    putLE64(&node[keys], 5), putLE64(&node[keys + 8], 100);
    putLE64(&node[keys + 16], 6), putLE64(&node[keys + 24], 200);
    putLE64(&node[4096 - 40 - 8], 3); // values end where the root's tree information begins
    const auto leaf = SpacemanFreeQueueNodeT::initWithFreeQueueNodeBlock(node);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->btn_level, 0);
    ASSERT_EQ(leaf->entries.size(), 2u);
    EXPECT_EQ(leaf->entries[0].sfqk_paddr, 100u);
    EXPECT_EQ(leaf->entries[0].value, 1u);
    EXPECT_EQ(leaf->entries[1].sfqk_xid, 6u);
    EXPECT_EQ(leaf->entries[1].value, 3u);
    putLE16(&node[32], 0x3); // variable-size entries: not a free-queue node
    EXPECT_FALSE(SpacemanFreeQueueNodeT::initWithFreeQueueNodeBlock(node));
}
