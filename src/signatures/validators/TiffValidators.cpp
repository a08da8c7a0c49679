#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "signatures/Sig.h"
#include "signatures/checkers/FileCheck.h"
#include "signatures/validators/SigValidator.h"
#include "signatures/validators/TiffDirectory.h"

// TIFF and the camera RAWs built on it: walk the chain of image file directories, test each,
// and take as the file's end the furthest byte a directory points to (a value array, or the
// end of the last strip or tile).

namespace {

enum Member { kTIFF, kCR2, kNEF, kSony, kORF };

constexpr uint16_t kTagNewSubfileType = 254;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagTileOffsets = 324;
constexpr uint16_t kTagTileByteCounts = 325;
constexpr uint16_t kTagSubIFDs = 330;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint32_t kMaxEntries = 50;
constexpr size_t kSubIFDPlaces = 32;
// A chain that long is not a real file's; the walk ends there with what it found.
constexpr size_t kMaxDirectories = 4096;
// Maker names are looked for in the first 1,012 byte positions.
constexpr uint64_t kMakerWindow = 1012;

// Whether an entry's values lie outside its value field.
bool outOfLine(const STiff_DE& de) {
    switch (de.type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return de.count >= 5;
    case 3:
    case 8:
        return de.count >= 3;
    case 4:
    case 9:
    case 11:
        return de.count >= 2;
    case 5:
    case 10:
    case 12:
        return true;
    default:
        return false;
    }
}

bool makerNameIn(BlockBytes& bytes, std::string_view name) {
    const std::span<const uint8_t> head = bytes.span(0, kMakerWindow + name.size() - 1);
    const auto it = std::search(head.begin(), head.end(), name.begin(), name.end());
    return it != head.end();
}

bool isCR2Mark(BlockBytes& bytes) {
    return bytes.at(8) == 0x43 && bytes.at(9) == 0x52 && bytes.at(10) == 0x02 && bytes.at(11) == 0x00;
}

// The last value of a SHORT or LONG entry; none for another type.
std::optional<uint64_t> lastValue(const STiff_DE& de, BlockBytes& bytes, bool bigEndian) {
    if (de.type == kTypeShort) {
        if (de.count <= 2) {
            const uint16_t first = static_cast<uint16_t>(bigEndian ? de.value >> 16 : de.value);
            const uint16_t second = static_cast<uint16_t>(bigEndian ? de.value : de.value >> 16);
            return de.count == 2 ? second : first;
        }
        return bytes.u16(uint64_t{de.value} + (uint64_t{de.count} - 1) * 2, bigEndian);
    }
    if (de.type == kTypeLong) {
        if (de.count == 1)
            return de.value;
        return bytes.u32(uint64_t{de.value} + (uint64_t{de.count} - 1) * 4, bigEndian);
    }
    return std::nullopt;
}

} // namespace

bool SigValidator::checkTIFF_DE(const Tiff_DE& de) {
    const STiff_DE& e = de.DE;
    if (e.count == 0 || e.type < 1 || e.type > 12)
        return false;
    const bool wordArray = (e.type == 3 || e.type == 8) && e.count >= 3;
    const bool longArray = (e.type == 4 || e.type == 9) && e.count >= 2;
    return !((wordArray || longArray) && (e.value & 1));
}

bool SigValidator::checkCR2_IFD(const Tiff_IFD& ifd) {
    return std::all_of(ifd.DEArray.begin(), ifd.DEArray.end(), checkTIFF_DE);
}

bool SigValidator::checkTIFF_IFD(const Tiff_IFD& ifd) {
    if ((ifd.IFD.offset & 1) || (ifd.IFD.next & 1))
        return false;
    return checkCR2_IFD(ifd);
}

bool SigValidator::checkNEF_IFD(const Tiff_IFD& ifd) {
    return checkTIFF_IFD(ifd);
}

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

bool SigValidator::checkTiffFamily(uint64_t block, Sig& sig, int member) {
    if (sectorSize() == 0)
        return false;
    BlockBytes bytes(*this, block, 8);
    switch (member) {
    case kTIFF:
        if (makerNameIn(bytes, "NIKO") || makerNameIn(bytes, "SONY") || isCR2Mark(bytes))
            return false;
        break;
    case kCR2:
        if (!isCR2Mark(bytes))
            return false;
        break;
    case kNEF:
        if (!makerNameIn(bytes, "NIKO"))
            return false;
        break;
    case kSony:
        if (!makerNameIn(bytes, "SONY"))
            return false;
        break;
    default:
        break;
    }
    const bool bigEndian = member != kORF && bytes.be32(0) == 0x4D4D002A;
    const uint64_t limit = volumeLimit(block);

    uint32_t offset = bytes.u32(4, bigEndian);
    if (offset & 1)
        return false;

    std::vector<Tiff_IFD> directories;
    std::unordered_set<uint32_t> walked;
    std::array<uint32_t, kSubIFDPlaces> subIFDs{};
    size_t nextSubIFD = 0;
    bool newSubfileType = false;
    while (offset != 0 && !stopRequested()) {
        // A chain that comes back to a directory, runs on without end or leaves the volume ends.
        if (!walked.insert(offset).second || directories.size() >= kMaxDirectories || offset >= limit)
            break;
        Tiff_IFD ifd;
        ifd.IFD.offset = offset;
        ifd.IFD.entryCount = bytes.u16(offset, bigEndian);
        if (ifd.IFD.entryCount > kMaxEntries)
            return false;
        ifd.IFD.size = 2 + 12u * ifd.IFD.entryCount + 4;
        const uint64_t first = uint64_t{offset} + 2;
        ifd.IFD.next = bytes.u32(first + 12u * ifd.IFD.entryCount, bigEndian);
        for (uint32_t i = 0; i < ifd.IFD.entryCount; ++i) {
            const uint64_t at = first + 12u * i;
            Tiff_DE de;
            de.DE.tag = bytes.u16(at, bigEndian);
            de.DE.type = bytes.u16(at + 2, bigEndian);
            de.DE.count = bytes.u32(at + 4, bigEndian);
            de.DE.value = bytes.u32(at + 8, bigEndian);
            ifd.addDE(de);
        }
        const bool passed = member == kCR2                      ? checkCR2_IFD(ifd)
                            : member == kNEF || member == kSony ? checkNEF_IFD(ifd)
                                                                : checkTIFF_IFD(ifd);
        if (!passed) {
            ifd.IFD.bad = 1;
            return false;
        }
        uint32_t next = ifd.IFD.next;
        if (member == kSony) {
            for (const Tiff_DE& de : ifd.DEArray) {
                if (de.DE.tag == kTagNewSubfileType)
                    newSubfileType = true;
                if (de.DE.tag != kTagSubIFDs)
                    continue;
                if (de.DE.count == 1) {
                    subIFDs[0] = de.DE.value;
                } else {
                    // More offsets than the list holds: the first ones are followed.
                    const size_t n = std::min<size_t>(de.DE.count, kSubIFDPlaces);
                    for (size_t k = 0; k < n; ++k)
                        subIFDs[k] = bytes.u32(uint64_t{de.DE.value} + 4 * k, bigEndian);
                }
            }
            if (next == 0 && nextSubIFD < kSubIFDPlaces)
                next = subIFDs[nextSubIFD++];
        }
        directories.push_back(std::move(ifd));
        offset = next;
    }

    uint64_t end = 0;
    for (const Tiff_IFD& ifd : directories) {
        if (stopRequested())
            break;
        uint64_t arrays = 0;
        uint64_t stripStart = 0, stripLength = 0;
        for (const Tiff_DE& de : ifd.DEArray) {
            const STiff_DE& e = de.DE;
            if (outOfLine(e) && e.value >= arrays)
                arrays = uint64_t{e.value} + uint64_t{e.count} * FileCheck::scalarDataTypeValue(e.type);
            if (e.tag == kTagStripOffsets || e.tag == kTagTileOffsets) {
                if (const auto v = lastValue(e, bytes, bigEndian))
                    stripStart = *v;
            } else if (e.tag == kTagStripByteCounts || e.tag == kTagTileByteCounts) {
                if (const auto v = lastValue(e, bytes, bigEndian))
                    stripLength = *v;
            }
        }
        end = std::max({end, arrays, stripStart + stripLength});
    }
    if (end == 0)
        return false;
    // Strip offsets are pointers, not an end the bytes confirm: one past the volume or the
    // signature's budget (a damaged or cut-down file) gives the file no size, so that neither
    // the jump past it nor its length hides the files behind it.
    const uint64_t budget = sig.sizeBudget();
    if (end > volumeLimit(block) || (budget != 0 && end > budget)) {
        acceptWithoutSkip(sig, 0);
        return true;
    }

    pointed_ = true;
    if (member != kSony) {
        acceptWithSkip(sig, end, block);
        return true;
    }
    // A Sony file with NewSubfileType is an SR2; an SRF is taken to run a fifth longer.
    sig.setExtension(newSubfileType ? "sr2" : "srf");
    acceptWithSkip(sig, end, block);
    if (!newSubfileType) {
        sig.setFoundSize(end * 12 / 10);
        estimated_ = true;
    }
    return true;
}
