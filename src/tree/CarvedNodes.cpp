/*
 * Builds tree nodes for carved files and keeps the totals of their folder and of Root in step. A
 * type's folder is first only prepared; the two public adders choose a name and pass to addFile(),
 * which fills the node, gives it an extent, hangs the folder under Root if needed, then records
 * and links the file. Node IDs come from a counter shared with the owner, so each new node must
 * advance it.
 */
#include "tree/CarvedNodes.h"

#include <string>

#include "tree/NodeRecord.h"

namespace {

std::u16string number(uint64_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

} // namespace

bool CarvedNodes::hungUnder(const NewDir* folder, const NewDir* root) {
    uint32_t seen = 0;
    // The walk stops at the stated child count as well as at a null link; a null root has no
    // children.
    for (const NewDirP* c = root ? root->childList : nullptr; c && seen < root->childrenArrayCount;
         c = c->next, ++seen)
        if (c->dir == folder)
            return true;
    return false;
}

void CarvedNodes::createSignatureSearchFolderNode(NewDir* dir, std::u16string_view fileName,
                                                  std::u16string_view extensionWithDot) {
    dir->fileType = kFolderType;
    dir->nodeID = maxFileID_++;
    dir->parentID = kRootNodeID;
    TreeBuildingOps::setFileName(fileName, dir);
    TreeBuildingOps::setPathName(u"/" + TreeBuildingOps::fileNameOfDir(root_), dir);
    // An empty extension is passed as it is, because substr(1) on it would throw.
    TreeBuildingOps::setExtension(extensionWithDot.empty() ? extensionWithDot : extensionWithDot.substr(1),
                                  dir);
    dir->pndirPointer = root_;
}

NewDir* CarvedNodes::addFile(NewDir* folder, std::u16string_view name, uint64_t fileSize, uint64_t sector,
                             uint32_t byteOffset, int fileDesc, bool cut, bool toRoot, uint8_t carvedEnd) {
    NewDir* file = newNDir();
    file->fileType = kFileType;
    file->parentID = folder->nodeID;
    file->nodeID = maxFileID_++;
    TreeBuildingOps::setFileName(name, file);
    file->fileSize = fileSize;
    file->sectorsPerBlock = 1;
    file->deleted = 1;
    file->fileCount = 1;
    file->pndirPointer = folder;
    file->firstSectorByteOffset = byteOffset;
    file->carvedEnd = carvedEnd;
    if (cut)
        file->complete = kCompleteBad;

    folder->fileSize += fileSize;
    folder->fileCount += 1;
    folder->childrenCount += 1;
    folder->deleted = 1;
    folder->pndirPointer = root_;
    // A preview's bytes are its RAW photo's, already counted at the root.
    if (toRoot)
        root_->fileSize += fileSize;
    root_->fileCount += 1;
    root_->childrenCount += 1;

    // Sectors that hold every byte of the file, from its offset in the first one.
    const uint64_t bytes = fileSize > UINT64_MAX - byteOffset ? UINT64_MAX : fileSize + byteOffset;
    // Rounded up through the remainder, since adding to a saturated byte count could wrap. With
    // 512-byte sectors, 1000 bytes at offset 100 need 1100 bytes, so 3 sectors, where the size
    // alone would give 2. A sector size of 0 gives no sectors.
    const uint64_t sectors = bytesPerSector_ ? bytes / bytesPerSector_ + (bytes % bytesPerSector_ != 0) : 0;
    TreeBuildingOps::addDataExtStartBlock(
        sector, sectors > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sectors), file);

    // Hung in and recorded once. A folder restored from the auto-recovery file is under Root
    // already, and may be empty still when its first file's record was lost; so Root decides,
    // not the folder's children (its parent pointer is set when it is made).
    if (folder->childrenArrayCount == 0 && !hungUnder(folder, root_)) {
        // Root's count takes in the folder as well as its files, so a folder's first file can
        // raise it by two.
        root_->childrenCount += 1;
        TreeBuildingOps::addChild(folder, root_);
        node_record::writeDir(folder, fileDesc);
    }
    node_record::writeDir(file, fileDesc);
    TreeBuildingOps::addChild(file, folder);
    // Set through the owner's pointer and kept: later folders do not replace it.
    if (!dirFirstSigFound_)
        dirFirstSigFound_ = folder;
    return file;
}

NewDir* CarvedNodes::addDetailsToNdir(NewDir* folder, uint64_t fileSize, uint64_t blockNumber, int fileDesc,
                                      bool cut, uint8_t carvedEnd) {
    // Read before addFile() raises the count, so an empty folder starts at file1.
    const std::u16string name = u"file" + number(uint64_t{folder->childrenCount} + 1) + u"." +
                                TreeBuildingOps::extensionOfDir(folder);
    return addFile(folder, name, fileSize, blockNumber, 0, fileDesc, cut, true, carvedEnd);
}

NewDir* CarvedNodes::addDetailsOfRawJpgFile(NewDir* folder, uint64_t sectorNumber, uint64_t fileSize,
                                            uint32_t extraBytesToMove, int fileDesc, bool cut,
                                            uint8_t carvedEnd) {
    // Previews share the folder's count with other files: after file1, a preview in the same
    // folder is "file - Raw Jpg2.jpg".
    const std::u16string name = u"file - Raw Jpg" + number(uint64_t{folder->childrenCount} + 1) + u".jpg";
    // The preview's size still goes to its folder, and Root still counts the file.
    return addFile(folder, name, fileSize, sectorNumber, extraBytesToMove, fileDesc, cut, false, carvedEnd);
}
