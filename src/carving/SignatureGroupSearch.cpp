#include "carving/SignatureGroupSearch.h"

#include <algorithm>
#include <optional>

#include "carving/CarvedFileRegistration.h"
#include "core/ScanCheckpoint.h"
#include "core/Volume.h"
#include "formats/image/ImageProbe.h"
#include "signatures/Sig.h"
#include "signatures/SigGroups.h"
#include "signatures/SigNode.h"
#include "signatures/SigTypes.h"
#include "signatures/validators/RtfAttachments.h"
#include "signatures/validators/SigValidator.h"
#include "tree/NewDir.h"

namespace {

constexpr uint64_t kId = 0x4944;
constexpr uint64_t kLargestPicture = 20000000;

} // namespace

SignatureGroupSearch::SignatureGroupSearch(Volume& volume, SigGroups& groups, SigValidator& validator,
                                           CarvedFileRegistration& registration, ScanCheckpoint& checkpoint,
                                           const ImageProbe& probe, Settings settings)
    : v_(volume), groups_(groups), validator_(validator), registration_(registration), checkpoint_(checkpoint),
      probe_(probe), settings_(settings), extents_(registration, settings.numbering.bytesPerSector) {
    for (size_t g = 0; g < groups_.size(); ++g) {
        const SigGroup& group = groups_.group(g);
        if (group.offset == 0 && group.headerLength == 2 && groups_.lookup(g, kId)) {
            idGroup_ = g;
            break;
        }
    }
}

void SignatureGroupSearch::resumeAt(uint64_t volumeSector) {
    carved_ = CarvedFirstSectors(v_.dirRoot.load(), v_.resumePreviousFormat != 0);
    carved_.refileBefore(volumeSector, extents_);
    registration_.takeCarved(&carved_);
    resumeRtfPictures(volumeSector);
}

void SignatureGroupSearch::resumeRtfPictures(uint64_t volumeSector) {
    const auto rtf = std::find_if(v_.sigArray.begin(), v_.sigArray.end(), [](const std::shared_ptr<SigNode>& n) {
        return n && n->sig() && n->sig()->typeOfFile() == SigTypeRTF;
    });
    if (rtf == v_.sigArray.end())
        return;
    const auto isRtf = [](const NewDir* d) { return TreeBuildingOps::fileNameOfDir(d).ends_with(u".rtf"); };
    // The pictures pending at the resume point are those of the last document that had any
    // (filed in a ".rtfd" folder), as the documents after it left them.
    const auto withPictures = [](const NewDir* d) {
        return d->pndirPointer && TreeBuildingOps::fileNameOfDir(d->pndirPointer).ends_with(u".rtfd");
    };
    v_.rtfdArray.clear();
    v_.lookForRtfAttachments = 0;
    const uint32_t bps = settings_.numbering.bytesPerSector;
    std::vector<uint8_t> sector(bps);
    for (const auto& [at, node] : carved_.filedSince(volumeSector, isRtf, withPictures)) {
        const std::optional<uint64_t> block = settings_.numbering.dataBlockOfVolumeSector(at);
        if (!block || bps == 0 ||
            !v_.readSector(settings_.numbering.deviceSectorOfVolumeSector(at), 1, sector.data()))
            continue;
        bool mp3Examined = false;
        // The validator leaves the list as it was for a text that names no picture.
        if (!validate(*(*rtf)->sig(), sector, *block, mp3Examined) || !withPictures(node) || v_.rtfdArray.empty())
            continue;
        // The pictures found before the resume point were taken off the list as they were filed.
        NewDir* folder = node->pndirPointer;
        std::erase_if(v_.rtfdArray, [folder](const RtfdEntry& e) {
            const std::u16string name = CarvedFileRegistration::plainName(e.fileName);
            uint32_t left = folder->childrenArrayCount;
            for (const NewDirP* c = folder->childList; c && left > 0; c = c->next, --left)
                if (c->dir && c->dir->fileType == kFileType && TreeBuildingOps::fileNameOfDir(c->dir) == name)
                    return true;
            return false;
        });
        RtfdEntry wrapper;
        wrapper.wrapperBlockNumber = at;
        wrapper.parentNDir = folder;
        v_.rtfdArray.push_back(wrapper);
        v_.lookForRtfAttachments = 1;
    }
    if (v_.rtfdArray.empty())
        v_.lookForRtfAttachments = 0;
}

void SignatureGroupSearch::unitReached() {
    if (v_.rtfdArray.empty())
        v_.lookForRtfAttachments = 0;
}

bool SignatureGroupSearch::validate(Sig& sig, std::span<const uint8_t> sector, uint64_t dataBlock,
                                    bool& mp3Examined) {
    sig.setFoundSize(0);
    sig.setSkipSize(0);
    sig.setSkipFileSize(false);
    v_.foundName.clear();
    v_.foundParentPath.clear();
    const uint16_t firstTwo = static_cast<uint16_t>(sector[0] << 8 | sector[1]);
    validator_.holdSector(dataBlock, sector);
    const bool accepted = validator_.runCheckForSig(sig, firstTwo, &mp3Examined, dataBlock);
    validator_.releaseSector();
    return accepted;
}

SignatureGroupSearch::Found SignatureGroupSearch::search(std::span<const uint8_t> sector, uint64_t volumeSector) {
    Found found;
    if (groups_.empty() || sector.size() < 2)
        return found;
    const std::optional<uint64_t> dataBlock = settings_.numbering.dataBlockOfVolumeSector(volumeSector);
    if (!dataBlock)
        return found; // in front of the data area no validator block names it
    if (extents_.inside(volumeSector) && !(v_.lookForRtfAttachments && !v_.rtfdArray.empty()))
        return found; // inside a file already filed: its bytes, not a file of their own
    bool mp3Examined = false;
    bool idSubstituted = false;
    size_t g = 0;
    while (g < groups_.size() && v_.stopTreeThread() == 0) {
        // The ID3 group is looked up as if the sector began "ID", once; every other lookup,
        // and that group's second one, takes the sector's own bytes.
        const bool idPending = idGroup_ && !idSubstituted && *idGroup_ >= g;
        Sig* sig = nullptr;
        bool substituted = false;
        if (idPending && g == *idGroup_) {
            idSubstituted = substituted = true;
            sig = groups_.lookup(g, kId);
        } else {
            const auto m = groups_.screen(sector, g);
            if (idPending && (!m || m->group > *idGroup_)) {
                g = *idGroup_;
                continue;
            }
            if (!m)
                break;
            g = m->group;
            sig = m->sig;
        }
        if (!sig)
            break;

        if (validate(*sig, sector, *dataBlock, mp3Examined)) {
            if (!file(*sig, volumeSector, true))
                return found;
            found.sig = sig;
        } else if (const auto* extra = sig->extraExts()) {
            // Other signatures of this header are tried next.
            for (const auto& e : *extra) {
                if (v_.stopTreeThread() != 0)
                    return found;
                if (validate(*e, sector, *dataBlock, mp3Examined)) {
                    if (!file(*e, volumeSector, false))
                        return found;
                    found.sig = e.get();
                    break;
                }
            }
            // None of them is the file here: the next group may be (a camera RAW whose
            // header is a TIFF's too).
            if (!found.sig) {
                ++g;
                continue;
            }
        } else {
            // An ID3 guess the MP3 pre-test refused: the same group again with the real bytes.
            if (!(substituted && !mp3Examined && sig->extension() == "mp3"))
                ++g;
            continue;
        }
        // Only an end the bytes confirmed is jumped over, and of it only what the file's own
        // checksums vouch for; past any other end (a length a header states, an end a camera
        // RAW points to, a guess) the search goes on inside.
        if (found.sig->skipFileSize() && found.sig->skipSize() != 0) {
            if (filedEnd_ == FiledExtents::End::found)
                found.skipSectors = found.sig->skipSize();
            else if (filedEnd_ == FiledExtents::End::vouched && settings_.numbering.bytesPerSector != 0)
                found.skipSectors =
                    std::min(found.sig->skipSize(), filedConfirmed_ / settings_.numbering.bytesPerSector);
        }
        return found;
    }
    return found;
}

bool SignatureGroupSearch::file(Sig& sig, uint64_t volumeSector, bool mayBePicture) {
    // Only an end the bytes confirmed hides what lies inside; an end the file points to is
    // kept but hides nothing, a stated one keeps what was read of it.
    using End = FiledExtents::End;
    const End seen = validator_.endFromPointers()                                       ? End::pointed
                     : !registration_.foundSizeHolds(sig) || validator_.sizeEstimated() ? End::open
                     : validator_.endClaimed()                                          ? End::claimed
                                                                                        : End::found;
    const bool partly = seen == End::found && validator_.vouchedBytes() < sig.foundSize();
    const End end = partly ? End::vouched : seen;
    const uint64_t confirmed = partly ? validator_.vouchedBytes() : validator_.confirmedBytes();
    // A file its own structure names (a DNG a TIFF row found) is filed under that name; the
    // row keeps its own for the hits after.
    const std::string rowName = sig.extension();
    if (!validator_.namedExtension().empty())
        sig.setExtension(validator_.namedExtension());
    NewDir* node =
        mayBePicture ? fileAsRtfPicture(sig, volumeSector, FiledExtents::recorded(end), confirmed) : nullptr;
    const bool inside = !node && extents_.inside(volumeSector);
    if (!node && !inside)
        node = registration_.addFileToListAtBlock(volumeSector, sig, FiledExtents::recorded(end), confirmed);
    sig.setExtension(rowName);
    if (inside)
        return false;
    if (!registration_.taken()) {
        v_.fileCount += 1;
        v_.entryCount += 1;
    }
    ++filesFound_;
    filedEnd_ = end;
    filedConfirmed_ = confirmed;
    extents_.filed(node, volumeSector, end, confirmed);
    checkpoint_.fileRegistered();
    return true;
}

NewDir* SignatureGroupSearch::fileAsRtfPicture(Sig& sig, uint64_t volumeSector, uint8_t carvedEnd,
                                               uint64_t confirmed) {
    if (!v_.lookForRtfAttachments || v_.rtfdArray.empty())
        return nullptr;
    const RtfdEntry& wrapper = v_.rtfdArray.back();
    if (wrapper.wrapperBlockNumber) {
        const uint64_t from = *wrapper.wrapperBlockNumber;
        if (volumeSector < from ||
            SectorNumbering::mul(volumeSector - from, settings_.numbering.bytesPerSector) > settings_.rtfReachBytes) {
            v_.lookForRtfAttachments = 0;
            v_.rtfdArray.clear();
            return nullptr;
        }
    }
    if (!isSupportedRTFGraphic(sig.extension()) || v_.rtfdArray.size() < 2)
        return nullptr;
    const uint64_t size = sig.foundSize();
    if (size == 0 || size >= kLargestPicture)
        return nullptr;
    // The picture's bytes, read once, where the file is filed.
    const uint32_t bps = settings_.numbering.bytesPerSector;
    picture_.assign(static_cast<size_t>((size + bps - 1) / bps * bps), 0);
    const uint64_t device = settings_.numbering.deviceSectorOfVolumeSector(volumeSector);
    if (!v_.readPreviewSector(device, static_cast<int32_t>(picture_.size() / bps), picture_.data()))
        return nullptr;
    const std::span<const uint8_t> image(picture_.data(), static_cast<size_t>(size));
    for (size_t i = 0; i + 1 < v_.rtfdArray.size(); ++i) {
        const RtfdEntry description = v_.rtfdArray[i];
        if (!rtfGraphicMatches(description, sig.extension(), size, image, probe_))
            continue;
        NewDir* node = registration_.addRtfGraphicToListAtBlock(volumeSector, sig, description.fileName, carvedEnd,
                                                                confirmed);
        v_.rtfdArray.erase(v_.rtfdArray.begin() + static_cast<std::ptrdiff_t>(i));
        return node;
    }
    return nullptr;
}
