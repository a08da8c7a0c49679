#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "carving/CarvedFirstSectors.h"
#include "carving/FiledExtents.h"
#include "common/SectorNumbering.h"

class CarvedFileRegistration;
class ImageProbe;
class ScanCheckpoint;
class Sig;
class SigGroups;
class SigValidator;
class Volume;
struct NewDir;

// The search of one examined sector in the signature groups: the header of each group looked
// up in order (an MP3 "ID" group tried first as ID3 whatever the bytes say), every signature
// found handed to its validator at the sector's data block, other signatures of the same
// header tried when it is refused, and the accepted file filed: as an RTF document's picture
// when one is expected near enough, else as a file of its type.
//
// One pass never lists a file twice over the same bytes, nor loses one behind a length nothing
// confirmed (FiledExtents): a hit inside a file whose end its bytes confirmed is part of that
// file where the file's own checksums vouch for the bytes there (an RTF document's picture
// excepted); a file with no size of its own, or with one its
// validator only guessed, ends where the next file the pass files begins; one whose length
// only stands in its header hides nothing past what was read of it.
class SignatureGroupSearch {
public:
    struct Settings {
        SectorNumbering numbering;
        // Pictures further than this after their RTF document belong to it no more.
        uint64_t rtfReachBytes = 100000000;
    };

    SignatureGroupSearch(Volume& volume, SigGroups& groups, SigValidator& validator,
                         CarvedFileRegistration& registration, ScanCheckpoint& checkpoint, const ImageProbe& probe,
                         Settings settings);

    struct Found {
        Sig* sig = nullptr;
        // Sectors from the hit on that the file is known to fill (0: none known).
        uint64_t skipSectors = 0;
    };
    // Searches one sector at a volume sector; files what it finds.
    Found search(std::span<const uint8_t> sector, uint64_t volumeSector);
    // At every unit: with no picture pending, no picture is looked for.
    void unitReached();

    uint64_t filesFound() const { return filesFound_; }
    // The pass's filed files, shared with whatever else files in it.
    FiledExtents& extents() { return extents_; }
    // A resumed pass, about to start at a volume sector: the files carved before the
    // interruption are taken where they are found again, and those before the sector are
    // filed again in the extents.
    void resumeAt(uint64_t volumeSector);
    const CarvedFirstSectors& carved() const { return carved_; }

private:
    // The RTF document's picture list as the uninterrupted pass had it at the resume point:
    // the validator run again on the documents it depends on.
    void resumeRtfPictures(uint64_t volumeSector);
    bool validate(Sig& sig, std::span<const uint8_t> sector, uint64_t dataBlock, bool& mp3Examined);
    // False when the hit is no file of its own.
    bool file(Sig& sig, uint64_t volumeSector, bool mayBePicture);
    NewDir* fileAsRtfPicture(Sig& sig, uint64_t volumeSector, uint8_t carvedEnd, uint64_t confirmed);

    Volume& v_;
    SigGroups& groups_;
    SigValidator& validator_;
    CarvedFileRegistration& registration_;
    ScanCheckpoint& checkpoint_;
    const ImageProbe& probe_;
    Settings settings_;
    // The group at offset 0 and length 2 whose index holds "ID", if any.
    std::optional<size_t> idGroup_;
    std::vector<uint8_t> picture_;
    uint64_t filesFound_ = 0;
    // How the last file filed ends.
    FiledExtents::End filedEnd_ = FiledExtents::End::open;
    uint64_t filedConfirmed_ = 0;
    FiledExtents extents_;
    CarvedFirstSectors carved_;
};
