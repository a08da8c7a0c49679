/*
 * Connects the Volume to the code that checks file signatures and builds tree nodes for carved
 * files. The methods hold little logic: each builds or calls a helper with the Volume's current
 * fields and passes its arguments through. Helpers for checking and for nodes are made anew on
 * every call, so a change to the sector size or block start takes effect with the next one.
 */
#include "tree/CarvedNodes.h"
#include "tree/NodeRecord.h"
#include "core/Volume.h"
#include "signatures/SigGroups.h"
#include "signatures/validators/SigValidator.h"

// The group table is made on the first call and kept; later calls populate the same object again
// from sigArray.
void Volume::populateBTreeSigArray() {
    if (!btreeSigArray)
        btreeSigArray = std::make_shared<SigGroups>();
    btreeSigArray->populate(sigArray);
}

SigValidator Volume::validator() {
    ValidatorVolume v;
    v.media = this;
    v.numbering = {HPlusVolStart, blocksStartsAtSector, static_cast<uint32_t>(u32BytesInSector())};
    // A negative block size would turn into a huge number when cast to unsigned, so anything below
    // 1 counts as 0.
    const uint64_t unit = blockSize() > 0 ? static_cast<uint64_t>(blockSize()) : 0;
    v.volumeSectors = v.numbering.dataBlocksOfVolume(SectorNumbering::mul(unit, totalBlocks));
    v.stopRequested = [this] { return stopTreeThread() != 0; };
    // The scan data lives in the Volume and is lent by pointer, so it carries over from one
    // short-lived validator to the next. For this reason, and for the captured this, a validator
    // must not outlive its Volume.
    v.scan = &validatorScan;
    return SigValidator(std::move(v));
}

bool Volume::runCheckForSig(Sig& sig, uint16_t wHeaderForMP3, bool* bMP3SkippedOnce, uint64_t block) {
    return validator().runCheckForSig(sig, wHeaderForMP3, bMP3SkippedOnce, block);
}

bool Volume::writeDir(const NewDir* dir, int fileDesc) {
    return node_record::writeDir(dir, fileDesc);
}

void Volume::createSignatureSearchFolderNode(NewDir* dir, std::u16string_view fileName,
                                             std::u16string_view extensionWithDot) {
    CarvedNodes(dirRoot, maxFileID, dirFirstSigFound, static_cast<uint32_t>(u32BytesInSector()))
        .createSignatureSearchFolderNode(dir, fileName, extensionWithDot);
}

NewDir* Volume::addDetailsToNdir(NewDir* folder, uint64_t fileSize, uint64_t blockNumber, int fileDesc,
                                 bool cut, uint8_t carvedEnd) {
    return CarvedNodes(dirRoot, maxFileID, dirFirstSigFound, static_cast<uint32_t>(u32BytesInSector()))
        .addDetailsToNdir(folder, fileSize, blockNumber, fileDesc, cut, carvedEnd);
}

NewDir* Volume::addDetailsOfRawJpgFile(NewDir* folder, uint64_t sectorNumber, uint64_t fileSize,
                                       uint32_t extraBytesToMove, int fileDesc, bool cut,
                                       uint8_t carvedEnd) {
    return CarvedNodes(dirRoot, maxFileID, dirFirstSigFound, static_cast<uint32_t>(u32BytesInSector()))
        .addDetailsOfRawJpgFile(folder, sectorNumber, fileSize, extraBytesToMove, fileDesc, cut, carvedEnd);
}
