#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "carving/UnitExaminer.h"
#include "common/SectorNumbering.h"
#include "signatures/checkers/CarvingState.h"
#include "signatures/checkers/FileCheckSet.h"

class ScanCheckpoint;
class SignatureGroupSearch;
class Volume;
struct NewDir;

// Photo-and-file carving at one sector: the checkers of the chosen media types first (in
// table order, stopping early by first header byte), a find filed as "file<n>.<ext>" in its
// type folder with its preview JPEG when a RAW photo carries one, then the signature groups
// for a sector no checker took. Checkers are given device sectors of the device the Volume
// reads; files are filed under volume sectors.
class PhotoAndFileExaminer final : public UnitExaminer {
public:
    // Chooses the types from the Volume's sigArray, sets its selection flags, and makes or
    // (on a resume) finds their folders; checkers read checkerPath. volumeSectors: the size of
    // what is carved; no file or preview is filed past it, nor past the device's end.
    PhotoAndFileExaminer(Volume& volume, const std::string& checkerPath, SectorNumbering numbering,
                         uint64_t volumeSectors, uint32_t sectorsPerUnit, SignatureGroupSearch& groups,
                         ScanCheckpoint& checkpoint);
    // Folders that never got a file are freed.
    ~PhotoAndFileExaminer() override;

    void resumeAt(uint64_t volumeSector) override;
    void unitReached() override;
    uint64_t examine(std::span<const uint8_t> sector, const Position& at) override;

    // The other signatures chosen, for the signature groups.
    static std::vector<std::shared_ptr<class SigNode>> otherSignatures(const Volume& volume);
    size_t checkerCount() const { return checkers_ ? checkers_->checkers().size() : 0; }

private:
    // The part of a file (its first byte byteOffset into volumeSector) that lies inside what
    // is carved: size 0 when none does, cut when it reaches past the end.
    struct Inside {
        uint64_t size = 0;
        bool cut = false;
    };
    Inside inside(uint64_t volumeSector, uint32_t byteOffset, uint64_t size) const;
    NewDir* folderFor(std::u16string_view name, std::u16string_view extensionWithDot, bool withExtension);

    Volume& v_;
    SectorNumbering numbering_;
    uint32_t sectorsPerUnit_;
    uint64_t endVolumeSector_ = 0;
    SignatureGroupSearch& groups_;
    ScanCheckpoint& checkpoint_;
    CarvingState state_;
    std::unique_ptr<FileCheckSet> checkers_;
    std::unordered_map<std::string, NewDir*> folders_; // by the checkers' parentKey
    NewDir* rawJpg_ = nullptr;
    std::vector<NewDir*> rawFolders_; // of the RAW photo types, whose previews lie inside them
    std::vector<NewDir*> made_;       // folders made by this pass
};
