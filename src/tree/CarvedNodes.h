#pragma once

#include <cstdint>
#include <string_view>

#include "tree/NewDir.h"

// How carving puts its finds into the tree: one folder per carved type under Root, the files
// in it named "file1.<ext>", "file2.<ext>"..., and the preview JPEGs found inside RAW photos.
// Every new node is appended to the auto-recovery file as it is linked in, parent first.
// These are Volume operations; the Volume lends them the fields they touch.
class CarvedNodes {
public:
    // root: the tree's Root; maxFileID: the next node ID, which grows; dirFirstSigFound: the
    // first carved-type folder that got a file; bytesPerSector: the extents' sector size.
    CarvedNodes(NewDir* root, uint32_t& maxFileID, NewDir*& dirFirstSigFound, uint32_t bytesPerSector)
        : root_(root), maxFileID_(maxFileID), dirFirstSigFound_(dirFirstSigFound),
          bytesPerSector_(bytesPerSector) {}

    // Makes the zero-filled node a carved-type folder ("JPG Files", ".jpg"). It is hung under
    // Root, and written, when it receives its first file, unless Root holds it already.
    void createSignatureSearchFolderNode(NewDir* dir, std::u16string_view fileName,
                                         std::u16string_view extensionWithDot);
    // A carved file of fileSize bytes from volume sector blockNumber into folder; returns it.
    // cut: the file ran past the end of what is carved and fileSize stops there; the node is
    // marked incomplete. carvedEnd goes into the node (and its record) as it is.
    NewDir* addDetailsToNdir(NewDir* folder, uint64_t fileSize, uint64_t blockNumber, int fileDesc,
                             bool cut = false, uint8_t carvedEnd = 0);
    // A RAW photo's preview JPEG: its first byte lies extraBytesToMove bytes into sectorNumber.
    // The node keeps that offset (firstSectorByteOffset), and its extent covers the preview's
    // last byte.
    NewDir* addDetailsOfRawJpgFile(NewDir* folder, uint64_t sectorNumber, uint64_t fileSize,
                                   uint32_t extraBytesToMove, int fileDesc, bool cut = false,
                                   uint8_t carvedEnd = 0);

    // Whether folder is one of root's children.
    static bool hungUnder(const NewDir* folder, const NewDir* root);

private:
    NewDir* addFile(NewDir* folder, std::u16string_view name, uint64_t fileSize, uint64_t sector,
                    uint32_t byteOffset, int fileDesc, bool cut, bool toRoot, uint8_t carvedEnd);

    NewDir* root_;
    uint32_t& maxFileID_;
    NewDir*& dirFirstSigFound_;
    uint32_t bytesPerSector_;
};
