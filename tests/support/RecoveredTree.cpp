#include "support/RecoveredTree.h"

#include "core/NewDir.h"
#include "device/DMedia.h"
#include "platform/Sha256.h"

namespace recovered {

std::string utf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | cp >> 18));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string utf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<uint8_t>(s[i]);
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            len = 2;
        }
        for (size_t k = 1; k < len && i + k < s.size(); ++k)
            cp = cp << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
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
