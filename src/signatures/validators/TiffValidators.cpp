#include <algorithm>
#include <string>
#include <string_view>

#include "signatures/Sig.h"
#include "signatures/SonyA100Raw.h"
#include "signatures/TiffWalk.h"
#include "signatures/validators/SigValidator.h"

// TIFF and the camera RAWs built on it: the shared directory walk gives the file's end, the
// furthest byte its directories occupy or point to. That end is a pointed one: no bytes there
// confirm it, so it is kept whatever the row's default size, never jumped, and hides nothing
// found inside it (a preview, a newer file written over a stale header's far pointers).

namespace {

enum Member { kTIFF, kCR2, kNEF, kSony, kORF, kPanasonic };

// Maker names are looked for in the first 1,012 byte positions.
constexpr uint64_t kMakerWindow = 1012;

bool makerNameIn(BlockBytes& bytes, std::string_view name) {
    const std::span<const uint8_t> head = bytes.span(0, kMakerWindow + name.size() - 1);
    const auto it = std::search(head.begin(), head.end(), name.begin(), name.end());
    return it != head.end();
}

bool isCR2Mark(BlockBytes& bytes) {
    return bytes.at(8) == 0x43 && bytes.at(9) == 0x52 && bytes.at(10) == 0x02 && bytes.at(11) == 0x00;
}

bool makerTestPasses(BlockBytes& bytes, int member) {
    switch (member) {
    case kTIFF:
        return !makerNameIn(bytes, "NIKO") && !makerNameIn(bytes, "SONY") && !isCR2Mark(bytes);
    case kCR2:
        return isCR2Mark(bytes);
    case kNEF:
        return makerNameIn(bytes, "NIKO");
    case kSony:
        return makerNameIn(bytes, "SONY");
    case kPanasonic:
        return bytes.be32(0) == 0x49495500;
    default:
        return true;
    }
}

// What a walked file is, where its directories say more than the row that found it: a DNG
// by its DNGVersion in IFD0, whichever maker or byte order; a Sony RAW by its maker and
// SubIFDs (ARW; the DSC-R1 writes SR2) or by NewSubfileType (SR2, else SRF); a Pentax RAW
// by its maker. Empty keeps the row's name.
std::string textOf(const TiffWalk::Layout& l, const TiffWalk::Bytes& read, uint64_t limit, uint16_t tag) {
    const TiffWalk::Entry* e = l.find(l.ifd0(), tag);
    return e ? TiffWalk::text(read, limit, *e) : std::string();
}

std::string nameOf(const TiffWalk::Layout& l, const TiffWalk::Bytes& read, uint64_t limit, int member) {
    const TiffWalk::Directory& ifd0 = l.ifd0();
    if (l.find(ifd0, TiffWalk::kTagDngVersion))
        return "dng";
    const auto text = [&](uint16_t tag) { return textOf(l, read, limit, tag); };
    if (member == kSony) {
        if (text(TiffWalk::kTagMake).starts_with("SONY") && l.find(ifd0, TiffWalk::kTagSubIFDs) &&
            !text(TiffWalk::kTagModel).starts_with("DSC-R1"))
            return "arw";
        return l.firstWith(254) ? "sr2" : "srf";
    }
    if (member == kTIFF &&
        (text(TiffWalk::kTagMake).starts_with("PENTAX") || text(TiffWalk::kTagModel).starts_with("PENTAX")))
        return "pef";
    return {};
}

} // namespace

bool SigValidator::checkTIFF_FileAtBlock(uint64_t block, Sig& sig) {
    return checkTiffFamily(block, sig, kTIFF);
}
bool SigValidator::checkCR2FileAtBlock(uint64_t block, Sig& sig) {
    return checkTiffFamily(block, sig, kCR2);
}
bool SigValidator::checkNEF_FileAtBlock(uint64_t block, Sig& sig) {
    return checkTiffFamily(block, sig, kNEF);
}
bool SigValidator::checkSONY_RAWFileAtBlock(uint64_t block, Sig& sig) {
    return checkTiffFamily(block, sig, kSony);
}
bool SigValidator::checkORF_FileAtBlock(uint64_t block, Sig& sig) {
    return checkTiffFamily(block, sig, kORF);
}
bool SigValidator::checkPanasonicRAWFileAtBlock(uint64_t block, Sig& sig) {
    return checkTiffFamily(block, sig, kPanasonic);
}

bool SigValidator::checkTiffFamily(uint64_t block, Sig& sig, int member) {
    named_.clear();
    if (sectorSize() == 0)
        return false;
    BlockBytes head(*this, block, 8);
    if (!makerTestPasses(head, member))
        return false;
    // Directories and their arrays lie anywhere in the file, and the walks of files a sector
    // apart read mostly the same ones: a sector at a time, through the pass's recent sectors.
    const uint32_t ss = sectorSize();
    const auto sectorOf = [this](uint64_t b) { return readBlocks(b, 1); };
    const TiffWalk::Bytes read = [&](uint64_t pos, std::span<uint8_t> out) {
        return tiffSectors_.copy(block, pos, out, ss, sectorOf);
    };
    TiffWalk::Options options;
    if (member == kCR2)
        options.test = [](const TiffWalk::Directory& d, std::span<const TiffWalk::Entry> entries) {
            return TiffWalk::directoryPasses(d, entries, false);
        };
    options.rawDataOffset = member == kPanasonic;
    options.stop = [this] { return stopRequested(); };
    const uint64_t limit = volumeLimit(block);
    const std::optional<TiffWalk::Layout> layout = TiffWalk::walk(read, limit, options);
    // A file whose directories point at nothing holds no image.
    if (!layout || layout->dataEnd == 0)
        return false;

    named_ = nameOf(*layout, read, limit, member);
    uint64_t end = layout->end;
    if (member == kSony && named_ == "arw" &&
        textOf(*layout, read, limit, TiffWalk::kTagModel).starts_with("DSLR-A100"))
        end = std::max(end, sonyA100RawEnd(*layout, read, limit));
    // An end past the volume is a damaged or cut-down file's: no size, so that its length
    // hides nothing behind it.
    if (end > limit) {
        acceptWithoutSkip(sig, 0);
        return true;
    }
    pointed_ = true;
    acceptWithSkip(sig, end, block);
    // An SRF is taken to run a fifth longer than its directories point.
    if (named_ == "srf") {
        sig.setFoundSize(end / 10 * 12 + end % 10 * 12 / 10);
        estimated_ = true;
    }
    return true;
}
