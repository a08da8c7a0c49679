#include <gtest/gtest.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <fstream>
#include <iterator>
#include <map>

#include "common/ByteOrder.h"
#include "common/Keys.h"
#include "tree/NewDir.h"
#include "core/Volume.h"
#include "platform/Sha256.h"
#include "HFSPlusPartitionVolume.h"
#include "support/Corpus.h"
#include "support/HFSPlusImageBuilder.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"

namespace {

using Ops = TreeBuildingOps;
using Bytes = std::vector<uint8_t>;

// Names on HFS+ are stored decomposed; the manifests give them composed.
std::string composedUtf8(const std::u16string& name) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    std::u16string out(name.size() * 3 + 8, u'\0');
    const int32_t n = unorm2_normalize(nfc, name.data(), static_cast<int32_t>(name.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &status);
    std::string utf8(static_cast<size_t>(n) * 4 + 4, '\0');
    int32_t length = 0;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &length, out.data(), n, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    utf8.resize(static_cast<size_t>(length));
    return utf8;
}

// Every node below Root by its path ("/Documents/notes.txt").
std::map<std::string, NewDir*> pathsOf(NewDir* root) {
    std::map<std::string, NewDir*> out;
    std::vector<std::pair<NewDir*, std::string>> stack{{root, ""}};
    while (!stack.empty()) {
        auto [dir, path] = stack.back();
        stack.pop_back();
        for (NewDirP* c = dir->childList; c; c = c->next) {
            const std::string p = path + "/" + composedUtf8(Ops::fileNameOfDir(c->dir));
            out[p] = c->dir;
            stack.push_back({c->dir, p});
        }
    }
    return out;
}

// A file's bytes, read from the sectors of its extents as saving reads them.
Bytes contentOf(Volume& v, const NewDir* file) {
    Bytes out;
    const uint64_t bps = static_cast<uint64_t>(v.u32BytesInSector());
    for (const ExtP* e = file->extentList; e && out.size() < file->fileSize; e = e->next) {
        Bytes chunk(e->blockCount * file->sectorsPerBlock * bps);
        v.readSector(file->startSectorOffset + v.HPlusVolStart + e->startBlock * file->sectorsPerBlock,
                     static_cast<int32_t>(e->blockCount * file->sectorsPerBlock), chunk.data());
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    out.resize(std::min<size_t>(out.size(), file->fileSize));
    return out;
}

ScanRequest normalScan() {
    return *ScanRequest::forRawSearchMode(5, 4, 0, {});
}

struct CorpusCase {
    const char* image;
    int volume;         // index in the manifest's volumes
    size_t placeBehind; // bytes of something else put before the image (a partition start)
};

class TreeScanOnCorpus : public ::testing::TestWithParam<CorpusCase> {
protected:
    TestApp app;
    TempDir dir;
};

// The tree of a finished scan against the manifest's volume: every existing file at its path
// with its bytes, nothing that the catalog no longer holds.
void expectManifestTree(Volume& v, const nlohmann::json& vol) {
    ASSERT_TRUE(v.dirRoot);
    const auto tree = pathsOf(v.dirRoot);
    // The clean-up drops folders that hold no data.
    std::map<std::string, uint64_t> bytesBelow;
    for (const auto& e : vol["entries"])
        if (e["state"] == "existing" && e["type"] == "file")
            for (std::string p = e["path"]; p.rfind('/') != 0;)
                bytesBelow[p = p.substr(0, p.rfind('/'))] += e["size"].get<uint64_t>();
    uint64_t files = 0, bytes = 0;
    for (const auto& e : vol["entries"]) {
        const std::string p = e["path"].get<std::string>();
        const bool exists = e["state"] == "existing";
        auto it = tree.find(p);
        if (!exists) {
            EXPECT_TRUE(it == tree.end()) << p << " was removed from the catalog";
            continue;
        }
        if (e["type"] == "dir") {
            EXPECT_EQ(it != tree.end(), bytesBelow[p] != 0) << p;
            EXPECT_TRUE(it == tree.end() || it->second->fileType == kFolderType) << p;
            continue;
        }
        ASSERT_TRUE(it != tree.end()) << p;
        const NewDir* node = it->second;
        ASSERT_EQ(node->fileType, kFileType) << p;
        EXPECT_EQ(node->fileSize, e["size"].get<uint64_t>()) << p;
        const Bytes content = contentOf(v, node);
        EXPECT_EQ(Sha256::hex(content.data(), content.size()), e["sha256"].get<std::string>()) << p;
        ++files;
        bytes += node->fileSize;
    }
    EXPECT_GT(files, 10u);
    // The clean-up has summed the tree again: Root holds at least the manifest's files.
    EXPECT_GE(v.dirRoot.load()->fileSize, bytes);
    EXPECT_GE(v.dirRoot.load()->fileCount, files);
    EXPECT_EQ(v.dirRoot.load()->childBTree, nullptr);
    EXPECT_FALSE(v.btree);
}

TEST_P(TreeScanOnCorpus, EveryExistingFileIsAtItsPathWithItsBytes) {
    const CorpusCase c = GetParam();
    VEMLO_CORPUS_IMAGE(image, c.image);
    const nlohmann::json manifest = corpus::fsManifest(c.image);
    const nlohmann::json& vol = manifest["volumes"][c.volume];
    const std::filesystem::path path = placedBehind(image, c.placeBehind, dir.path());
    const uint64_t offset = vol["offset"].get<uint64_t>() + c.placeBehind;
    auto v = partitionVolume(path, offset / 512, vol["size"].get<uint64_t>() / 512);
    ASSERT_TRUE(v);
    v->startMakingTree(normalScan());
    ASSERT_TRUE(v->dirRoot);
    EXPECT_FALSE(app.controller.called("destroyVolumeAndBackToPartList"));
    EXPECT_EQ(v->HPlusVolStart, offset / 512);
    expectManifestTree(*v, vol);
    TreeBuildingOps::freeNDir(v->dirRoot);
}

INSTANTIATE_TEST_SUITE_P(Images, TreeScanOnCorpus,
                         ::testing::Values(CorpusCase{"hfsplus", 0, 0}, CorpusCase{"hfsplus_journaled", 0, 0},
                                           CorpusCase{"hfsx", 0, 0}, CorpusCase{"hfsplus_nohdr", 0, 0},
                                           CorpusCase{"hfsplus", 0, 3 << 20}, CorpusCase{"gpt", 2, 0},
                                           CorpusCase{"apm", 0, 0}),
                         [](const auto& info) {
                             return std::string(info.param.image) +
                                    (info.param.placeBehind ? "_behind" : "") + "_" +
                                    std::to_string(info.param.volume);
                         });

// The volume header lies at byte 1024 of a volume whatever the sector size. On 4096-byte
// sectors, with the alternate header gone, the tree scan still finds it: on the volume chosen
// from the list and on a partition, plain or inside an HFS wrapper.
TEST(TreeScanOnLargeSectors, HeaderAtByte1024ListsEveryFile) {
    VEMLO_CORPUS_IMAGE(image, "hfsplus");
    TestApp app;
    TempDir dir;
    const nlohmann::json manifest = corpus::fsManifest("hfsplus");
    const nlohmann::json& vol = manifest["volumes"][0];
    std::ifstream in(image, std::ios::binary);
    Bytes volume(std::istreambuf_iterator<char>(in), {});
    std::fill_n(volume.end() - 1024, 512, 0); // the alternate header
    // A wrapper whose embedded volume starts 8 units of 512 plus 2 blocks of 4096 in: 12 KiB.
    Bytes wrapper(12288, 0);
    hfsfixture::putBE16(wrapper, 1024, kHFSSigWord);
    hfsfixture::putBE32(wrapper, 1024 + 20, 4096);
    hfsfixture::putBE16(wrapper, 1024 + 28, 8);
    hfsfixture::putBE16(wrapper, 1024 + 124, kHFSPlusSigWord);
    hfsfixture::putBE16(wrapper, 1024 + 126, 2);
    hfsfixture::putBE16(wrapper, 1024 + 128, static_cast<uint16_t>(volume.size() / 4096));
    struct Case {
        bool wrapped;
        bool mounted;
    };
    for (const Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
        SCOPED_TRACE(std::string(c.wrapped ? "wrapped" : "plain") + (c.mounted ? ", mounted" : ", partition"));
        Bytes bytes = c.wrapped ? wrapper : Bytes{};
        bytes.insert(bytes.end(), volume.begin(), volume.end());
        const std::filesystem::path path = dir / "large-sectors.img";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        Value d = Value::dictionary();
        d.set(keys::kPath, path.string());
        d.set(keys::kPreferredBlockSize, 4096);
        d.set(keys::kVolumeName, "HFS");
        d.set(keys::kContent, keys::kContentAppleHFS);
        if (c.mounted) {
            d.set(keys::kWhetherVolume, true);
            d.set(keys::kSize, static_cast<uint64_t>(bytes.size()));
            d.set(keys::kSupportFileSystemRecovery, 1);
        } else {
            d.set(keys::kVolumeStart, uint64_t{0});
            d.set(keys::kVolumeSizeInSectors, static_cast<uint64_t>(bytes.size() / 4096));
            d.set(keys::kVolumeScanType, 0);
        }
        auto v = Volume::initWithDictionary(d);
        ASSERT_TRUE(v);
        v->startMakingTree(normalScan());
        EXPECT_FALSE(app.controller.called("destroyVolumeAndBackToPartList"));
        EXPECT_EQ(v->HPlusVolStart, c.wrapped ? 3u : 0u);
        EXPECT_EQ(v->blockSize(), 1);
        expectManifestTree(*v, vol);
        TreeBuildingOps::freeNDir(v->dirRoot);
    }
}

// An Advanced Scan of a volume whose catalog has lost its header node (the first sector of
// node 0 zeroed) rebuilds the volume as the catalog has it: the root folder's own record is
// passed over, yet the entries that name it as their parent are the volume's top level, not
// lost entries. Also with the main header, or both headers, gone, and 1 MiB into a disk. On a
// journaled volume the journal's two files, whose records lack an access date, stay out and
// hide none of the entries after them in their node.
class AdvancedScanWithoutCatalogHeaderNode : public ::testing::TestWithParam<const char*> {};

TEST_P(AdvancedScanWithoutCatalogHeaderNode, EveryExistingFileIsAtItsPathUnderRoot) {
    VEMLO_CORPUS_IMAGE(image, GetParam());
    TestApp app;
    TempDir dir;
    const nlohmann::json vol = corpus::fsManifest(GetParam())["volumes"][0];
    std::ifstream in(image, std::ios::binary);
    const Bytes original(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(original.size(), vol["size"].get<uint64_t>());
    // The header's catalog fork lies at its byte 272; the first extent's start block 16 bytes in.
    const size_t catalog = size_t{loadBE32(original.data() + 1024 + 272 + 16)} * 4096;
    ASSERT_LT(catalog + 512, original.size());
    struct Case {
        const char* what;
        bool mainHeader, alternateHeader; // zeroed too
        size_t placeBehind;
    };
    for (const Case c : {Case{"catalog header node", false, false, 0},
                         Case{"and main header, 1 MiB into a disk", true, false, 1 << 20},
                         Case{"and both headers", true, true, 0}}) {
        SCOPED_TRACE(c.what);
        Bytes volume = original;
        std::fill_n(volume.begin() + static_cast<std::ptrdiff_t>(catalog), 512, 0);
        if (c.mainHeader)
            std::fill_n(volume.begin() + 1024, 512, 0);
        if (c.alternateHeader)
            std::fill_n(volume.end() - 1024, 512, 0);
        Bytes disk(c.placeBehind, 0);
        disk.insert(disk.end(), volume.begin(), volume.end());
        disk.resize(disk.size() + c.placeBehind, 0);
        const std::filesystem::path path = dir / "no-catalog-header.img";
        writeFile(path, disk);
        auto v = partitionVolume(path, c.placeBehind / 512, volume.size() / 512);
        ASSERT_TRUE(v);
        v->startMakingTree(*ScanRequest::forRawSearchMode(5, 0, 1, {}));
        EXPECT_TRUE(app.controller.alerts().empty());
        ASSERT_TRUE(v->dirRoot);
        EXPECT_EQ(v->hfsPlus.catalogWalked, false);
        for (const NewDir* d : recovered::descendants(v->dirRoot)) {
            const std::u16string name = Ops::fileNameOfDir(d);
            EXPECT_FALSE(d->nodeID == kLostFilesNodeID || d->nodeID == kLostFoldersNodeID || d->deleted)
                << recovered::utf8(name);
            EXPECT_FALSE(name == u".journal" || name == u".journal_info_block");
        }
        expectManifestTree(*v, vol);
        TreeBuildingOps::freeNDir(v->dirRoot);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, AdvancedScanWithoutCatalogHeaderNode,
                         ::testing::Values("hfsplus", "hfsplus_journaled"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
