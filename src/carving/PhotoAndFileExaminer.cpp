/*
 * Examines a sector first with the file checkers and, when none of them yields a size, with the
 * signature groups. The constructor works out which photo types the signatures select, makes or
 * reuses a result folder for each, and builds the checkers for just those types. The checkers
 * report through the shared state_, which examine reads after each hit and clears before
 * returning. Files found go into the folders, the filed extents and the checkpoint. The destructor
 * frees new folders that stayed unused.
 */
#include "carving/PhotoAndFileExaminer.h"

#include <algorithm>

#include "carving/PhotoTypeTable.h"
#include "carving/SignatureGroupSearch.h"
#include "core/ScanCheckpoint.h"
#include "core/Volume.h"
#include "device/DeviceIO.h"
#include "signatures/Sig.h"
#include "signatures/SigNode.h"
#include "signatures/SigTypes.h"
#include "tree/CarvedNodes.h"
#include "tree/NewDir.h"

namespace {

// The lower bound is inclusive, so a preview of 1,024 bytes or less is not filed.
constexpr uint64_t kSmallestPreview = 1025;

// An empty prefix accepts any software. rfind with position 0 tests only the start of the string,
// so a prefix found further in does not count.
bool chooses(const PhotoType& row, const Sig& sig) {
    return sig.extension() == row.chosenBy &&
           (row.softwarePrefix.empty() || sig.software().rfind(row.softwarePrefix, 0) == 0);
}

// Rounds up without risking overflow in a + b - 1, and gives 0 for a divisor of 0.
uint64_t ceilDiv(uint64_t a, uint64_t b) {
    return b == 0 ? 0 : a / b + (a % b != 0);
}

} // namespace

// Leaves out the signatures that checkers handle, so the group search does not look for them a
// second time. Entries without a signature are dropped.
std::vector<std::shared_ptr<SigNode>> PhotoAndFileExaminer::otherSignatures(const Volume& volume) {
    std::vector<std::shared_ptr<SigNode>> other;
    for (const auto& node : volume.sigArray)
        if (node && node->sig() && node->sig()->typeOfFile() != SigTypeFileCheck)
            other.push_back(node);
    return other;
}

// In auto-recovery a folder of the same name under the root is reused, so a resumed run adds to it
// instead of making a twin. Only newly made folders enter made_, which keeps the destructor away
// from restored ones.
NewDir* PhotoAndFileExaminer::folderFor(std::u16string_view name, std::u16string_view extensionWithDot,
                                        bool withExtension) {
    NewDir* root = v_.dirRoot.load();
    if (v_.autoCrashRecovery == 1 && root) {
        for (uint32_t i = 0; i < root->childrenArrayCount; ++i) {
            NewDir* child = TreeBuildingOps::childAtIndex_(i, root);
            if (child && TreeBuildingOps::fileNameOfDir(child) == name) {
                child->firstSectorByteOffset = 0;
                // The extension is set without its dot. substr(1) needs a non-empty string; the
                // preview folder passes an empty one with withExtension false and so skips this.
                if (withExtension)
                    TreeBuildingOps::setExtension(extensionWithDot.substr(1), child);
                return child;
            }
        }
    }
    NewDir* folder = newNDir();
    v_.createSignatureSearchFolderNode(folder, name, withExtension ? extensionWithDot : std::u16string_view());
    made_.push_back(folder);
    return folder;
}

PhotoAndFileExaminer::PhotoAndFileExaminer(Volume& volume, const std::string& checkerPath,
                                           SectorNumbering numbering, uint64_t volumeSectors, uint32_t sectorsPerUnit,
                                           SignatureGroupSearch& groups, ScanCheckpoint& checkpoint)
    : v_(volume), numbering_(numbering), sectorsPerUnit_(std::max<uint32_t>(1, sectorsPerUnit)), groups_(groups),
      checkpoint_(checkpoint) {
    // What is carved ends with the volume, or sooner with the device the checkers read.
    endVolumeSector_ = volumeSectors;
    // A device size of 0 counts as unknown and leaves the volume's end in place. Otherwise the
    // smaller end wins: a 1000-sector device with the volume starting at 200 has room for 800
    // sectors, even if the volume states 900.
    if (const uint64_t deviceBytes = devio::sizeOf(checkerPath); deviceBytes != 0 && numbering.bytesPerSector != 0) {
        const uint64_t deviceSectors = deviceBytes / numbering.bytesPerSector;
        const uint64_t onDevice =
            deviceSectors > numbering.hPlusVolStart ? deviceSectors - numbering.hPlusVolStart : 0;
        endVolumeSector_ = std::min(endVolumeSector_, onDevice);
    }
    state_.bytesPerSector = numbering.bytesPerSector;
    state_.readFailures = &v_.readFailures();
    state_.clearSelection();
    // Cleared first, so types selected by an earlier run on this Volume do not carry over.
    v_.fileSelection = {};
    for (const auto& node : v_.sigArray) {
        if (!node || !node->sig() || node->sig()->typeOfFile() != SigTypeFileCheck)
            continue;
        // No break after a match, since one signature may select several rows.
        for (const PhotoType& row : photoTypeTable())
            if (chooses(row, *node->sig()))
                v_.fileSelection.*row.selectionFlag = 1;
    }
    // The preview folder is wanted only if a selected type can hold a preview; this must be known
    // before the folders are made in table order.
    const bool preview = std::any_of(photoTypeTable().begin(), photoTypeTable().end(), [this](const PhotoType& r) {
        return r.hasPreview && v_.fileSelection.*r.selectionFlag;
    });
    std::vector<std::string_view> keys;
    for (const PhotoType& row : photoTypeTable()) {
        // The preview folder takes its node ID between the CRW and MIDI folders.
        if (preview && !rawJpg_ && row.chosenBy == "mid") {
            rawJpg_ = folderFor(kRawJpgFolderName, {}, false);
            v_.carvedFolders.dirRawJpg = rawJpg_;
        }
        if (!(v_.fileSelection.*row.selectionFlag))
            continue;
        if (row.rawFlag)
            state_.*row.rawFlag = true;
        keys.push_back(row.mapKey);
        NewDir* folder = folderFor(row.folderName, row.extensionWithDot, true);
        v_.carvedFolders.*row.folder = folder;
        // examine looks the folder up by the checker's parentKey, so the table's mapKey has to
        // match it. A repeated key keeps its first folder.
        folders_.emplace(std::string(row.mapKey), folder);
        // Membership here later decides that a file's end counts as pointed.
        if (row.rawFlag || row.hasPreview)
            rawFolders_.push_back(folder);
    }
    // Built last, once the RAW flags in state_ and the list of keys are complete.
    checkers_ = std::make_unique<FileCheckSet>(checkerPath, state_, keys);
}

PhotoAndFileExaminer::~PhotoAndFileExaminer() {
    NewDir* root = v_.dirRoot.load();
    for (NewDir* folder : made_) {
        // A folder with children, or one already hanging in the tree, has to survive this object.
        if (folder->childrenArrayCount != 0 || CarvedNodes::hungUnder(folder, root))
            continue;
        // The Volume's pointers to the folder are cleared before it is freed, or they would
        // dangle.
        for (const PhotoType& row : photoTypeTable())
            if (v_.carvedFolders.*row.folder == folder)
                v_.carvedFolders.*row.folder = nullptr;
        if (v_.carvedFolders.dirRawJpg == folder)
            v_.carvedFolders.dirRawJpg = nullptr;
        TreeBuildingOps::freeNDir(folder);
    }
}

// Limits a file to what lies before the end of the carved area and tells whether it was shortened.
// With the end at sector 1000, a file at sector 990 and byte 100 has 10 * 512 - 100 = 5020 bytes
// of room, so a size of 6000 gives 5020 and cut set. A start outside the area gives size 0.
PhotoAndFileExaminer::Inside PhotoAndFileExaminer::inside(uint64_t volumeSector, uint32_t byteOffset,
                                                           uint64_t size) const {
    const uint32_t bps = numbering_.bytesPerSector;
    if (volumeSector >= endVolumeSector_)
        return {};
    // Bytes from the first byte of the file to the end of what is carved.
    const uint64_t room = SectorNumbering::mul(endVolumeSector_ - volumeSector, bps);
    if (byteOffset >= room)
        return {};
    // Compared by subtraction, which the test above keeps from going below zero; byteOffset + size
    // could overflow.
    if (size <= room - byteOffset)
        return {size, false};
    return {room - byteOffset, true};
}

// Only the group search is told where a resumed pass begins; its carved files are what examine
// consults to avoid filing one twice.
void PhotoAndFileExaminer::resumeAt(uint64_t volumeSector) {
    groups_.resumeAt(volumeSector);
}

void PhotoAndFileExaminer::unitReached() {
    groups_.unitReached();
}

// Returns how many units the loop may skip, 0 for none. A checker that accepts the sector but
// finds no size leaves taken false, so the signature groups still get their turn.
uint64_t PhotoAndFileExaminer::examine(std::span<const uint8_t> sector, const Position& at) {
    const uint32_t bps = numbering_.bytesPerSector;
    uint64_t span = 0;
    bool taken = false;
    // The checkers look inside files the signature groups found an end for as well: a found
    // end there may be a false one, and it is not to cost a photo behind it.
    if (sector.size() >= FileCheck::kCandidateBytes && checkers_ && !checkers_->checkers().empty()) {
        const FileCheck::Candidate candidate(sector.data(), FileCheck::kCandidateBytes);
        const uint64_t device = numbering_.deviceSectorOfVolumeSector(at.volumeSector);
        if (FileCheck* checker = checkers_->firstAccepting(candidate, device)) {
            const uint64_t size = checker->fileSizeCalculation(candidate, device);
            if (size != 0) {
                taken = true;
                // A resumed pass takes the file it carved here before the interruption.
                NewDir* node = groups_.carved().filedAt(at.volumeSector);
                // A restored file is not added to the totals again.
                if (!node) {
                    v_.dataSize += size;
                    v_.fileCount += 1;
                    v_.entryCount += 1;
                }
                const auto it = folders_.find(std::string(checker->parentKey()));
                NewDir* folder = it != folders_.end() ? it->second : nullptr;
                // The extension for this type comes from the file just found, and is set on the
                // folder before the file's node is made under it.
                if (folder && checker->info().parentKey == "x3f") {
                    std::string ext = checker->extensionOfFile();
                    if (!ext.empty() && ext[0] == '.')
                        ext.erase(0, 1);
                    TreeBuildingOps::setExtension(std::u16string(ext.begin(), ext.end()), folder);
                }
                // A checker's end comes with a margin past it: it hides nothing. A guessed one is
                // cut by the next file; one whose structure was read to its end cuts the claims it
                // begins inside, as a found file does; a stated length is cut by such a file. A
                // RAW photo's end is taken from the lengths it points to, its previews inside: it
                // is kept whole, as plain carving keeps it.
                const bool rawPhoto =
                    folder && std::find(rawFolders_.begin(), rawFolders_.end(), folder) != rawFolders_.end();
                // The guess is tested first, so a RAW photo with a guessed size is open, not
                // pointed.
                const FiledExtents::End end = state_.sizeGuessed ? FiledExtents::End::open
                                              : rawPhoto || checker->endConfirmed()
                                                  ? FiledExtents::End::pointed
                                                  : FiledExtents::End::claimed;
                if (folder && !node) {
                    // Counted when it is hung under Root; a restored folder was counted then.
                    if (folder->childrenArrayCount == 0 &&
                        !CarvedNodes::hungUnder(folder, v_.dirRoot.load())) {
                        v_.folderCount += 1;
                        v_.entryCount += 1;
                    }
                    // The node gets the size that fits the carved area, while the totals above and
                    // the skip below use the checker's full size.
                    const Inside file = inside(at.volumeSector, 0, size);
                    node = v_.addDetailsToNdir(folder, file.size, at.volumeSector, checkpoint_.recordFileDescriptor(),
                                               file.cut, FiledExtents::recorded(end));
                }
                // Runs for a restored or a null node too, since the file's start may still end the
                // open file before it.
                groups_.extents().filed(node, at.volumeSector, end);
                if (state_.rawJpgFound && state_.rawJpgSize >= kSmallestPreview && rawJpg_ &&
                    state_.rawJpgStartSector >= numbering_.hPlusVolStart) {
                    // Turns a device sector into a volume sector: 5000 with the volume at 2048
                    // becomes 2952. The condition above rules out a start before the volume, which
                    // would wrap.
                    const uint64_t sector = state_.rawJpgStartSector - numbering_.hPlusVolStart;
                    const Inside preview = inside(sector, state_.rawJpgExtraBytes, state_.rawJpgSize);
                    if (preview.size != 0 && !groups_.carved().previewAt(sector))
                        v_.addDetailsOfRawJpgFile(rawJpg_, sector, preview.size, state_.rawJpgExtraBytes,
                                                  checkpoint_.recordFileDescriptor(), preview.cut,
                                                  FiledExtents::kPreviewEnd);
                }
                // Reported once per hit, after both the photo and its preview have been added.
                checkpoint_.fileRegistered();
            }
            if (state_.skipPastFoundFile) {
                // Reset even when size is 0, so the request does not carry over to a later sector.
                state_.skipPastFoundFile = false;
                // Rounded up twice: 10,000 bytes at 512 take 20 sectors, which at 8 per unit span
                // 3 units.
                if (size != 0)
                    span = ceilDiv(ceilDiv(size, bps), sectorsPerUnit_);
            }
        }
    }
    if (!taken) {
        const SignatureGroupSearch::Found found = groups_.search(sector, at.volumeSector);
        // Rounded down, unlike the checkers' span: 20 sectors at 8 per unit skip 2 units, so a
        // unit only partly covered is not skipped on its account.
        if (found.skipSectors != 0)
            span = found.skipSectors / sectorsPerUnit_;
    }
    // Done whichever branch ran, so what a checker left for this sector is not taken for the next
    // one's result.
    state_.clearAfterCandidate();
    return span;
}
