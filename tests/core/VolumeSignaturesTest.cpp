/*
 * Runs signature validators over small image files and checks what they leave behind. Each test
 * writes known bytes at chosen sectors, makes a Volume over the file and calls runCheckForSig with
 * the first two bytes of the data and its block number. The results come back in two places: the
 * Sig holds the size found, while the Volume holds the done lists, attachments and names. The
 * first test goes on to turn a hit into tree nodes with records in a file.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/Keys.h"
#include "tree/NewDir.h"
#include "tree/NodeRecord.h"
#include "core/Volume.h"
#include "signatures/SigGroups.h"
#include "signatures/SigTypes.h"
#include "signatures/SignatureTable.h"
#include "signatures/validators/SigValidator.h"
#include "support/TestApp.h"

namespace {

// A FAT partition of `sectors` sectors at `start` of an image file, one sector a block.
std::unique_ptr<Volume> partitionVolume(const std::filesystem::path& image, uint64_t start,
                                        uint64_t sectors) {
    Value d = Value::dictionary();
    d.set(keys::kPreferredBlockSize, 512);
    d.set(keys::kPath, image.string());
    d.set(keys::kVolumeSizeInSectors, sectors);
    d.set(keys::kVolumeStart, start);
    d.set(keys::kVolumeScanType, 0);
    d.set(keys::kContent, "DOS_FAT_16");
    auto volume = Volume::initWithDictionary(d);
    // The block layout is set by hand. With one sector a block, the block count equals the sector
    // count.
    if (volume) {
        volume->setBlockSize(1);
        volume->setTotalBlocks(sectors);
    }
    return volume;
}

// A partition 64 sectors into an image, whose data area starts 32 sectors in (as a FAT pass
// leaves it); a JPEG at data block 10 ends at byte 702.
TEST(VolumeSignatures, ValidatorsReadTheVolumesDataBlocksAndCarvedNodesAreRecorded) {
    TestApp app;
    TempDir dir;
    std::vector<uint8_t> image(4096 * 512, 0);
    // Partition start, data area start and block add up to image sector 106, which is byte 54272.
    const size_t at = (64 + 32 + 10) * 512;
    const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00};
    std::copy(std::begin(head), std::end(head), image.begin() + at);
    image[at + 700] = 0xFF;
    image[at + 701] = 0xD9;
    writeFile(dir / "disk.img", image);

    auto volume = partitionVolume(dir / "disk.img", 64, 4000);
    ASSERT_TRUE(volume);
    // Needed before any check: block 10 is counted from the data area, so without the 32 it would
    // not lead to the JPEG.
    volume->setBlocksStartsAtSector(32);

    SigNode::List categories;
    std::string error;
    ASSERT_TRUE(parseSignatureTable("Pictures | JPEG | jpg | FF D8 FF | 0 | SigTypeJPEG | 20\n"
                                    "Pictures | Bitmap | bmp | 42 4D | 0 | SigTypeBMP | 20\n",
                                    categories, error));
    // The index is built from sigArray, so the array has to be filled first. Rows keep the table's
    // order, which puts JPEG at 0.
    volume->sigArray = *categories[0]->children();
    volume->populateBTreeSigArray();
    ASSERT_TRUE(volume->btreeSigArray);
    ASSERT_EQ(volume->btreeSigArray->size(), 2u);
    Sig* jpeg = volume->btreeSigArray->lookup(0, 0xFFD8FF);
    // Compares pointers: the index must lead to the very Sig in sigArray, as the validator writes
    // its result there.
    ASSERT_EQ(jpeg, volume->sigArray[0]->sig().get());
    ASSERT_TRUE(volume->runCheckForSig(*jpeg, 0xFFD8, nullptr, 10));
    EXPECT_EQ(jpeg->foundSize(), 702u);
    EXPECT_TRUE(jpeg->skipFileSize());

    volume->setStopTreeThread(1);
    // Clears the size left by the first check. With the stop raised the hit is still accepted, so
    // the return value alone does not tell a search that was cut short; skipFileSize() does.
    jpeg->setFoundSize(0);
    ASSERT_TRUE(volume->runCheckForSig(*jpeg, 0xFFD8, nullptr, 10));
    EXPECT_FALSE(jpeg->skipFileSize()) << "a raised stop flag ends the search";
    volume->setStopTreeThread(0);

    volume->maxFileID = 9;
    volume->dirRoot = volume->createRoot();
    const int fd = ::open((dir / "auto.dat").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    NewDir* folder = newNDir();
    volume->createSignatureSearchFolderNode(folder, u"JPG Files", u".jpg");
    // The position now includes the 32 sectors before the data area, unlike the plain block 10
    // given to runCheckForSig.
    NewDir* file = volume->addDetailsToNdir(folder, 702, 32 + 10, fd);
    ::close(fd);
    EXPECT_EQ(volume->dirFirstSigFound, folder);
    EXPECT_EQ(volume->maxFileID, 11u);
    EXPECT_EQ(TreeBuildingOps::fileNameOfDir(file), u"file1.jpg");
    // The descriptor was given to addDetailsToNdir alone, so that one call wrote the folder's
    // record as well as the file's.
    EXPECT_EQ(std::filesystem::file_size(dir / "auto.dat"),
              node_record::recordOf(folder).size() + node_record::recordOf(file).size());
    TreeBuildingOps::freeNDir(volume->dirRoot);
    // Cleared so that the volume keeps no pointer to the freed nodes.
    volume->dirRoot = nullptr;
}

// The done lists, the pending attachments and the name a validator gives are the Volume's
// own fields: a resumed scan's lists refuse hits, and what a validator leaves is there.
TEST(VolumeSignatures, ValidatorsShareTheVolumesScanState) {
    TestApp app;
    TempDir dir;
    std::vector<uint8_t> image(256 * 512, 0);
    // Twelve MPEG-1 Layer III frames of 417 bytes at sector 10, an RTFD text at 30, a record at 40.
    for (size_t k = 0; k < 12; ++k) {
        // Only the four header bytes of a frame are set. The next header follows 417 bytes on, so
        // the run covers 12 * 417 = 5004 bytes and ends in sector 19, well before the text at 30.
        const uint8_t frame[] = {0xFF, 0xFB, 0x90, 0x64};
        std::copy(std::begin(frame), std::end(frame), image.begin() + 10 * 512 + 417 * k);
    }
    const std::string rtf = "{\\rtf1 {{\\NeXTGraphic pic.png \\width200 \\height100\n}}}";
    std::copy(rtf.begin(), rtf.end(), image.begin() + 30 * 512);
    // The last two bytes, 0x1267, are 4711 in big-endian order. That number returns in the name
    // "x00_4711", and its thousands give the "4K" folder.
    const uint8_t record[] = {'M', 'e', 's', 'g', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x67};
    std::copy(std::begin(record), std::end(record), image.begin() + 40 * 512);
    writeFile(dir / "disk.img", image);

    // The partition starts at sector 0 and no data area offset is set, so block numbers are also
    // image sectors.
    auto volume = partitionVolume(dir / "disk.img", 0, 256);
    ASSERT_TRUE(volume);

    Sig mp3;
    mp3.setTypeOfFile(SigTypeMP3);
    volume->setMp3DoneArray({10});
    EXPECT_FALSE(volume->runCheckForSig(mp3, 0xFFFB, nullptr, 10)) << "a sector the interrupted scan carved";
    // With the list emptied the same sector is accepted, and the validator then enters 10 itself.
    volume->mp3DoneArray.clear();
    ASSERT_TRUE(volume->runCheckForSig(mp3, 0xFFFB, nullptr, 10));
    EXPECT_EQ(mp3.foundSize(), 12u * 417);
    EXPECT_EQ(volume->mp3DoneArray.values(), (std::vector<uint64_t>{10}));

    Sig text;
    text.setTypeOfFile(SigTypeRTF);
    ASSERT_TRUE(volume->runCheckForSig(text, 0x7B5C, nullptr, 30));
    ASSERT_EQ(volume->rtfdArray.size(), 1u);
    EXPECT_EQ(volume->rtfdArray[0].fileName, "pic.png");
    EXPECT_EQ(volume->lookForRtfAttachments, 1);

    Sig message;
    message.setTypeOfFile(SigTypeOlk14Message);
    ASSERT_TRUE(volume->runCheckForSig(message, 0x4D65, nullptr, 40));
    EXPECT_EQ(volume->foundName, "x00_4711");
    EXPECT_EQ(volume->foundParentPath,
              "Office 2011 Identities/Main Identity/Data Records/Messages/0T/0B/0M/4K");

    // Both lists hold an entry here, so finding them empty afterwards shows that the reset cleared
    // them.
    volume->resetSigArraysAndBtreesAndOthers();
    EXPECT_TRUE(volume->mp3DoneArray.empty());
    EXPECT_TRUE(volume->rtfdArray.empty());
}

} // namespace
