/*
 * Turns a signature hit into tree nodes, folder sums and recovery records. Both public ways of
 * filing first ask carvedAt for a node kept from an interrupted pass; only when there is none do
 * they pick a folder, a name and a size and go through addFile. The volume's list of RTF wrappers
 * links the two: a document with pictures pushes an entry, and its pictures go into the folder of
 * the last one. cutFile later takes back part of what addFile counted.
 */
#include "carving/CarvedFileRegistration.h"

#include <algorithm>
#include <string>
#include <vector>

#include "carving/CarvedFirstSectors.h"
#include "common/SectorNumbering.h"
#include "common/Utf16Text.h"
#include "core/Volume.h"
#include "signatures/Sig.h"
#include "tree/NewDir.h"
#include "tree/NodeRecord.h"

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr size_t kMaxNameUnits = 255;

std::u16string ascii(std::string_view s) {
    return std::u16string(s.begin(), s.end());
}

} // namespace

CarvedFileRegistration::CarvedFileRegistration(Volume& volume, int fileDesc, uint64_t volumeBytes)
    : v_(volume), fileDesc_(fileDesc), volumeBytes_(volumeBytes) {}

// The limit is strict: on a 1,000,000-byte target a found size of 1,000,000 fails, and sizeOf
// falls back to the MiB sizes.
bool CarvedFileRegistration::foundSizeHolds(const Sig& sig) const {
    return sig.foundSize() != 0 && sig.foundSize() < volumeBytes_;
}

uint64_t CarvedFileRegistration::sizeOf(const Sig& sig) const {
    if (foundSizeHolds(sig))
        return sig.foundSize();
    if (sig.userSize() != 0)
        return SectorNumbering::mul(sig.userSize(), kMiB);
    return SectorNumbering::mul(sig.defaultSize(), kMiB);
}

// An empty result tells the callers there is no usable name: the folder loop skips such a part,
// and a file gets a numbered name. Text that fails conversion ends the same way.
std::u16string CarvedFileRegistration::plainName(std::string_view text) {
    std::u16string name = utf8ToUtf16(validUtf8(text)).value_or(std::u16string());
    for (char16_t& c : name)
        if (c == u'/' || c < 0x20 || c == 0x7F)
            c = u'_';
    if (name == u"." || name == u"..")
        return {};
    if (name.size() > kMaxNameUnits)
        name.resize(kMaxNameUnits);
    return name;
}

// Only builds the node; the caller still has to add it to the parent, update the sums and write
// its record. The parent must already have its node ID and, for a folder, its name and chain of
// parents, which are read here.
NewDir* CarvedFileRegistration::makeNode(NewDir* parent, std::u16string_view name, bool folder) {
    NewDir* node = newNDir();
    node->fileType = folder ? kFolderType : kFileType;
    node->sectorsPerBlock = 1;
    node->startSectorOffset = 0;
    node->deleted = 1;
    node->nodeID = v_.maxFileID++;
    node->parentID = parent->nodeID;
    node->pndirPointer = parent;
    TreeBuildingOps::setFileName(name, node);
    if (folder) {
        // "/Root", then the names of the folders above it.
        std::vector<std::u16string> names;
        // Walking up yields the innermost name first, so the names are joined in reverse. The path
        // ends at the parent, without the folder's own name.
        for (const NewDir* d = parent; d; d = d->pndirPointer)
            names.push_back(TreeBuildingOps::fileNameOfDir(d));
        std::u16string path;
        for (auto it = names.rbegin(); it != names.rend(); ++it)
            path.append(u"/").append(*it);
        TreeBuildingOps::setPathName(path, node);
    }
    return node;
}

// Reuses a direct child folder whose name matches exactly, so later hits of one type land in the
// folder the first one made.
NewDir* CarvedFileRegistration::folderNamed(NewDir* parent, std::u16string_view name) {
    for (uint32_t i = 0; i < parent->childrenArrayCount; ++i) {
        NewDir* child = TreeBuildingOps::childAtIndex_(i, parent);
        if (child && child->fileType == kFolderType && TreeBuildingOps::fileNameOfDir(child) == name)
            return child;
    }
    NewDir* folder = makeNode(parent, name, true);
    TreeBuildingOps::addChild(folder, parent);
    addToFolderSums(parent, 0, 0, 1);
    parent->deleted = 1;
    node_record::writeDir(folder, fileDesc_);
    v_.folderCount += 1;
    v_.entryCount += 1;
    return folder;
}

// Numbers by the count of children, subfolders included: a folder with 4 children gives
// "File5.jpg".
std::u16string CarvedFileRegistration::nextName(const NewDir* folder, std::u16string_view extension) const {
    return u"File" + ascii(std::to_string(uint64_t{folder->childrenArrayCount} + 1)) + u"." +
           std::u16string(extension);
}

// Each lookup overwrites taken_, so taken() speaks of the latest request only and has to be read
// before the next one.
NewDir* CarvedFileRegistration::carvedAt(uint64_t block) {
    NewDir* node = carved_ ? carved_->filedAt(block) : nullptr;
    taken_ = node != nullptr;
    return node;
}

NewDir* CarvedFileRegistration::addFile(NewDir* parent, std::u16string_view name, uint64_t block, uint64_t size,
                                        uint8_t carvedEnd, uint64_t carvedConfirmed) {
    const uint32_t bps = static_cast<uint32_t>(std::max(v_.u32BytesInSector(), 1));
    // A fallback size near the end would name sectors past the target: cut at its end.
    const uint64_t from = SectorNumbering::mul(block, bps);
    // With 512-byte sectors, block 1000 starts at byte 512,000, so a 600,000-byte target leaves
    // 88,000 bytes. A block at or past the end gives size 0 instead of a wrapped difference.
    size = std::min(size, volumeBytes_ > from ? volumeBytes_ - from : 0);
    NewDir* file = makeNode(parent, name, false);
    file->fileSize = size;
    file->fileCount = 1;
    file->carvedEnd = carvedEnd;
    file->carvedConfirmed = carvedConfirmed;
    // Rounds up for a partial last sector: 88,000 bytes take 172 sectors of 512. The count handed
    // to the extent is 32-bit, hence the cap.
    const uint64_t sectors = size / bps + (size % bps != 0);
    TreeBuildingOps::addDataExtStartBlock(block, sectors > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sectors),
                                          file);
    TreeBuildingOps::addChild(file, parent);
    addToFolderSums(parent, size, 1, 1);
    node_record::writeDir(file, fileDesc_);
    v_.dataSize += size;
    return file;
}

void CarvedFileRegistration::cutFile(NewDir* file, uint64_t bytes) {
    if (!file || bytes >= file->fileSize)
        return;
    // Taken before fileSize is overwritten: the folders above and the volume's total must drop by
    // this same amount.
    const uint64_t less = file->fileSize - bytes;
    file->fileSize = bytes;
    if (file->extentList) {
        const uint32_t bps = static_cast<uint32_t>(std::max(v_.u32BytesInSector(), 1));
        const uint64_t sectors = bytes / bps + (bytes % bps != 0);
        // A cut to 1,025 bytes keeps 3 sectors of 512; the minimum means the extent can only
        // shrink.
        file->extentList->blockCount = static_cast<uint32_t>(std::min<uint64_t>(sectors, file->extentList->blockCount));
    }
    for (NewDir* d = file->pndirPointer; d; d = d->pndirPointer)
        d->fileSize -= std::min(d->fileSize, less);
    v_.dataSize -= std::min<uint64_t>(v_.dataSize, less);
    node_record::append(node_record::cutRecordOf(file), fileDesc_);
}

NewDir* CarvedFileRegistration::addFileToListAtBlock(uint64_t block, Sig& sig, uint8_t carvedEnd,
                                                     uint64_t carvedConfirmed) {
    const bool rtfd = sig.extension() == "rtf" && sig.skipSize() != 0;
    if (NewDir* carved = carvedAt(block)) {
        // The new entry points at the folder the document was filed in, so pictures found after
        // the resume join it there.
        if (rtfd && carved->pndirPointer) {
            RtfdEntry wrapper;
            wrapper.wrapperBlockNumber = block;
            wrapper.parentNDir = carved->pndirPointer;
            v_.rtfdArray.push_back(wrapper);
        }
        return carved;
    }
    NewDir* root = v_.dirRoot.load();
    if (!root)
        return nullptr;
    const std::u16string extension = plainName(sig.extension());
    NewDir* parent = root;
    if (!v_.foundParentPath.empty()) {
        size_t from = 0;
        const std::string& path = v_.foundParentPath;
        // "a//b" gives "a", an empty part that is dropped, and "b", made inside "a". With no
        // further slash, min turns npos into the path's length, and slash + 1 then ends the loop.
        while (from <= path.size()) {
            const size_t slash = std::min(path.find('/', from), path.size());
            const std::u16string part = plainName(std::string_view(path).substr(from, slash - from));
            if (!part.empty())
                parent = folderNamed(parent, part);
            from = slash + 1;
        }
    }
    if (parent == root)
        parent = folderNamed(root, extension + u" files");

    const uint64_t size = sizeOf(sig);
    const std::u16string found = plainName(v_.foundName);
    if (!rtfd)
        return addFile(parent, found.empty() ? nextName(parent, extension) : found + u"." + extension, block, size,
                       carvedEnd, carvedConfirmed);

    // A document with pictures: "File<n>.rtfd" holding "TXT.rtf", and the wrapper that later
    // pictures find it by.
    NewDir* folder = makeNode(parent, nextName(parent, u"rtfd"), true);
    // Made without looking for a folder of that name, unlike folderNamed, because each document
    // needs a wrapper to itself.
    TreeBuildingOps::addChild(folder, parent);
    addToFolderSums(parent, 0, 0, 1);
    node_record::writeDir(folder, fileDesc_);
    v_.folderCount += 1;
    v_.entryCount += 1;
    NewDir* file = addFile(folder, u"TXT.rtf", block, size, carvedEnd, carvedConfirmed);
    RtfdEntry wrapper;
    wrapper.wrapperBlockNumber = block;
    wrapper.parentNDir = folder;
    v_.rtfdArray.push_back(wrapper);
    return file;
}

NewDir* CarvedFileRegistration::addRtfGraphicToListAtBlock(uint64_t block, Sig& sig, const std::string& fileName,
                                                           uint8_t carvedEnd, uint64_t carvedConfirmed) {
    // With no document to belong to, the picture is filed like an ordinary file.
    if (v_.rtfdArray.empty() || !v_.rtfdArray.back().parentNDir)
        return addFileToListAtBlock(block, sig, carvedEnd, carvedConfirmed);
    if (NewDir* carved = carvedAt(block))
        return carved;
    NewDir* folder = v_.rtfdArray.back().parentNDir;
    folder->deleted = 1;
    std::u16string name = plainName(fileName);
    if (name.empty())
        name = nextName(folder, plainName(sig.extension()));
    return addFile(folder, name, block, sizeOf(sig), carvedEnd, carvedConfirmed);
}
