#include "support/RecoveredTree.h"

#include "core/NewDir.h"
#include "device/DMedia.h"
#include "device/Utf16Text.h"
#include "platform/Sha256.h"

namespace recovered {

std::string utf8(const std::u16string& s) {
    return utf16ToUtf8(s);
}

std::u16string utf16(const std::string& s) {
    return utf8ToUtf16(s).value_or(std::u16string{});
}

NewDir* makeRoot(BTreeTableClass* btree) {
    NewDir* root = newNDir();
    root->fileType = kFolderType;
    root->parentID = kRootParentID;
    root->nodeID = kRootNodeID;
    NewDirOps::setFileName(u"Root", root);
    NewDirOps::setPathName(u"1", root);
    root->childBTree = btree;
    if (btree)
        btree->insert(ItemType{kRootNodeID, root});
    return root;
}

std::vector<NewDir*> children(const NewDir* dir) {
    std::vector<NewDir*> out;
    for (const NewDirP* cell = dir->childList; cell; cell = cell->next)
        out.push_back(cell->dir);
    return out;
}

NewDir* child(const NewDir* dir, const std::u16string& name) {
    for (NewDir* c : children(dir))
        if (NewDirOps::fileNameOfDir(c) == name)
            return c;
    return nullptr;
}

std::vector<NewDir*> descendants(const NewDir* dir) {
    std::vector<NewDir*> out;
    std::vector<const NewDir*> todo{dir};
    while (!todo.empty()) {
        const NewDir* d = todo.back();
        todo.pop_back();
        for (NewDir* c : children(d)) {
            out.push_back(c);
            todo.push_back(c);
        }
    }
    return out;
}

std::optional<std::vector<uint8_t>> readFile(DMedia& media, const NewDir* file) {
    const uint64_t sectorSize = static_cast<uint64_t>(media.u32BytesInSector());
    std::vector<uint8_t> bytes;
    for (const ExtP* e = file->extentList; e && bytes.size() < file->fileSize; e = e->next) {
        const uint64_t first =
            file->startSectorOffset + media.HPlusVolStart + e->startBlock * file->sectorsPerBlock;
        const uint64_t count = static_cast<uint64_t>(e->blockCount) * file->sectorsPerBlock;
        std::vector<uint8_t> chunk(count * sectorSize);
        if (!media.readSector(first, static_cast<int32_t>(count), chunk.data()))
            return std::nullopt;
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    if (bytes.size() < file->fileSize)
        return std::nullopt;
    bytes.resize(file->fileSize);
    return bytes;
}

std::string sha256(const std::vector<uint8_t>& bytes) {
    return Sha256::hex(bytes.data(), bytes.size());
}

} // namespace recovered
