/*
 * Walks each partition of a GPT disk sector by sector, carves the photos it meets, reads them back
 * through their extents and compares digests with the manifest. The loop counts in volume sectors,
 * the validator in data blocks and the media in device sectors, with one SectorNumbering per
 * volume converting between them. A wrong base in any conversion would shift the bytes read, and
 * the digest would no longer match. The carved nodes hang in folders under a root made for each
 * volume, and are freed before the next one.
 */
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "common/SectorNumbering.h"
#include "common/Keys.h"
#include "tree/CarvedNodes.h"
#include "common/ByteOrder.h"
#include "device/DMedia.h"
#include "platform/Sha256.h"
#include "signatures/SigGroups.h"
#include "signatures/SignatureTable.h"
#include "signatures/validators/SigValidator.h"
#include "support/Corpus.h"
#include "support/TestApp.h"

namespace {

SigNode::List imageSignatures() {
    SigNode::List categories;
    std::string error;
    EXPECT_TRUE(parseSignatureTable("Pictures | JPEG | jpg | FF D8 FF | 0 | SigTypeJPEG | 20\n"
                                    "Pictures | PNG | png | 89 50 4E 47 0D 0A 1A 0A | 0 | SigTypePNG | 20\n"
                                    "Pictures | BMP | bmp | 42 4D | 0 | SigTypeBMP | 20\n",
                                    categories, error))
        << error;
    // All three rows share the category Pictures, so its children are the three signatures; the
    // list is returned as a copy because categories ends here.
    return *categories[0]->children();
}

// The first sector of a FAT data area, from the boot sector, as the FAT pass finds it.
uint64_t fatDataStart(const std::vector<uint8_t>& boot) {
    const uint32_t bps = loadLE16(boot.data() + 11), reserved = loadLE16(boot.data() + 14);
    const uint32_t fats = boot[16], rootEntries = loadLE16(boot.data() + 17);
    uint32_t fatSize = loadLE16(boot.data() + 22);
    // A zero 16-bit FAT size means FAT32, which keeps the size in the 32-bit field at offset 36.
    if (fatSize == 0)
        fatSize = loadLE32(boot.data() + 36);
    // Root entries take 32 bytes each, rounded up to whole sectors: 512 entries at 512 bytes per
    // sector give (16384 + 511) / 512 = 32. FAT32 has 0 root entries, and the term becomes 511 /
    // 512 = 0.
    return reserved + fats * fatSize + (rootEntries * 32 + bps - 1) / bps;
}

// Carves the photos out of each partition of a GPT disk and saves them again through the
// numbering contract: the validators get data blocks (a FAT data area starts well inside
// its volume), registration gets volume sectors, saving reads device sectors. Every photo
// must come back byte for byte.
TEST(SectorNumbering, CarvedFilesFromPartitionsAreSavedByteExact) {
    TestApp app;
    TempDir dir;
    VEMLO_CORPUS_IMAGE(image, "gpt");
    const nlohmann::json manifest = corpus::fsManifest("gpt");
    Value drive = Value::dictionary();
    drive.set(keys::kPath, image.string());
    drive.set(keys::kSize, static_cast<uint64_t>(std::filesystem::file_size(image)));
    drive.set(keys::kPreferredBlockSize, 512);
    auto disk = DMedia::initWithDictionary(drive);
    ASSERT_TRUE(disk);

    for (const auto& volume : manifest["volumes"]) {
        const std::string fs = volume["fs"];
        SectorNumbering n;
        n.hPlusVolStart = volume["offset"].get<uint64_t>() / 512;
        const uint64_t volumeSectors = volume["size"].get<uint64_t>() / 512;
        std::vector<uint8_t> boot(512);
        disk->readSector(n.hPlusVolStart, 1, boot.data());
        // This is a prefix test, so exFAT does not match and keeps the default start, as do the
        // other file systems.
        if (fs.rfind("FAT", 0) == 0)
            n.blocksStartsAtSector = fatDataStart(boot);

        ValidatorVolume v;
        v.media = disk.get();
        v.numbering = n;
        // The length must be in data blocks too, the unit of the positions given to the validator.
        v.volumeSectors = n.dataBlocksOfVolume(volumeSectors);
        SigValidator validator(v);
        SigGroups groups;
        groups.populate(imageSignatures());

        NewDir* root = newNDir();
        root->fileType = kFolderType;
        root->nodeID = kRootNodeID;
        TreeBuildingOps::setFileName(u"Root", root);
        uint32_t maxFileID = 9;
        NewDir* first = nullptr;
        CarvedNodes carved(root, maxFileID, first, 512);
        std::map<std::string, NewDir*> folders;
        // This descriptor is passed along with every registered file, so it has to stay open until
        // the walk is over.
        const int fd = ::open((dir / (fs + ".auto")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);

        std::vector<uint8_t> sector(512);
        for (uint64_t s = 0; s < volumeSectors;) {
            disk->readSector(n.deviceSectorOfVolumeSector(s), 1, sector.data());
            uint64_t next = s + 1;
            const auto block = n.dataBlockOfVolumeSector(s);
            // A sector with no data block is not screened, so a match implies that block holds a
            // value and may be dereferenced below.
            auto m = block ? groups.screen(sector) : std::nullopt;
            if (m && validator.runCheckForSig(*m->sig, loadBE16(sector.data()), nullptr, *block)) {
                const std::string ext = m->sig->extension();
                // The reference points into the map, so a folder made here is stored for the next
                // file with the same extension.
                NewDir*& folder = folders[ext];
                if (!folder) {
                    folder = newNDir();
                    carved.createSignatureSearchFolderNode(folder,
                                                           std::u16string(ext.begin(), ext.end()) + u" files",
                                                           u"." + std::u16string(ext.begin(), ext.end()));
                }
                // Registration takes the volume sector s, whereas the check above took the data
                // block; on a FAT volume the two differ.
                carved.addDetailsToNdir(folder, m->sig->foundSize(), s, fd);
                // The skip is counted in sectors. A skip of 0 must be left out, since next would
                // equal s and the loop would never advance.
                if (m->sig->skipFileSize() && m->sig->skipSize())
                    next = s + m->sig->skipSize();
            }
            s = next;
        }
        ::close(fd);

        // Save every carved file the way saving reads an extent, and digest it.
        std::set<std::string> saved;
        for (const NewDirP* f = root->childList; f; f = f->next)
            for (const NewDirP* c = f->dir->childList; c; c = c->next) {
                const NewDir* file = c->dir;
                // Only the first extent is read, so this relies on a carved file being one
                // contiguous run.
                const ExtP* e = file->extentList;
                std::vector<uint8_t> bytes(uint64_t{e->blockCount} * 512);
                disk->readSaveSector(
                    n.deviceSectorOfExtent(file->startSectorOffset, e->startBlock, file->sectorsPerBlock),
                    static_cast<int32_t>(e->blockCount), bytes.data());
                // The extent covers whole sectors, so the digest stops at fileSize: a 1000-byte
                // file in two sectors leaves 24 bytes out.
                saved.insert(Sha256::hex(bytes.data(), file->fileSize));
            }
        // Only intact photos are required; extra carved files do not fail the test.
        for (const auto& entry : volume["entries"]) {
            const std::string path = entry["path"];
            const bool photo = path.ends_with(".jpg") || path.ends_with(".png") || path.ends_with(".bmp");
            if (entry["type"] == "file" && photo && entry["intact"] == true) {
                EXPECT_TRUE(saved.count(entry["sha256"])) << fs << ": " << path << " not saved byte-exact";
            }
        }
        // Folders hung under root are freed with it, so only the loose ones are freed here. This
        // has to come first, because it reads the child count of every folder.
        for (auto& [ext, folder] : folders)
            if (folder->childrenArrayCount == 0) // never hung under Root
                TreeBuildingOps::freeNDir(folder);
        TreeBuildingOps::freeNDir(root);
    }
}

} // namespace
