/*
 * Decides from a candidate's first directory whether it belongs to one member of the TIFF raw
 * family, then helps to size it and to report its preview. isFile either answers from flags that
 * an earlier sibling left or runs walkIfd0, which stores the byte order and the camera findings in
 * the shared state_. A refusal can therefore still carry findings that a later member turns into a
 * yes. The sizing helpers depend on the stored byte order, so they must follow the walk of the
 * same candidate. The reporting helpers write the preview's place and size into that state too.
 */
#include "signatures/checkers/TiffRawFileCheck.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

namespace {

using P = TiffRawProfile;
using M = TiffRawMember;

constexpr uint32_t kSonyModelLimit = 104857600;
// Upper bound of a text copy. The longest comparison in the tables takes 30 characters; a row
// longer than this could not match.
constexpr uint32_t kTextChars = 32;
// 5 MiB (5 * 1048576). jpegLength tests it between steps, so the last segment can carry the result
// past it.
constexpr uint64_t kJpegCap = 5242880;

// Model texts: what each sets and which members compare it. A comparison length one more
// than the text's own requires the text to end there.
struct ModelText {
    const char* text;
    // Characters compared: 7 for "DSC-R1" refuses "DSC-R10", while 9 for "DSLR-A100" accepts
    // whatever follows the ninth character.
    uint32_t length;
    int sets; // rawMakeFlags member; -2: the A100 of ARW
    uint16_t members;
    bool anywhere = false; // the text may stand anywhere in the first length characters
};

// Bit n stands for the TiffRawMember of value n, so {Arw, Kdc} gives 1 + 4 = 5. Do not mix these
// masks with the rawMakeFlags masks that clearFlags takes, though both are uint16_t.
constexpr uint16_t members(std::initializer_list<M> list) {
    uint16_t bits = 0;
    for (M m : list)
        bits = static_cast<uint16_t>(bits | (1u << static_cast<int>(m)));
    return bits;
}

// The walk tries all rows without stopping at the first match, so overlapping rows such as "DCS
// PRO" and "DCS" must agree on the flag they set.
const ModelText kModelTexts[] = {
    {"DSC-R1", 7, kSonyR1, members({M::Arw})},
    {"DCS PRO", 8, kKodakDcs, members({M::Arw, M::Sr2, M::Kdc, M::K25})},
    // Every Sony raw is told by its Make and SubIFDs; the A100's own model keeps its own size
    // rule (its SubIFDs entry names the raw data, not a directory).
    {"DSLR-A100", 9, -2, members({M::Arw})},
    {"DCS 669C", 9, kKodakDcs, members({M::Arw, M::Sr2, M::Kdc, M::K25})},
    {"KODAK DC25", 10, kKodakDc25, members({M::Arw, M::Sr2, M::Kdc, M::K25})},
    {"DCS Pro SLR", 11, kKodakDcs, members({M::Arw, M::Sr2, M::Kdc})},
    {"Kodak DC120", 11, kKodakKdc, members({M::Arw, M::Sr2, M::Kdc})},
    {"DCS", 11, kKodakDcs, members({M::Arw, M::Sr2, M::Kdc, M::K25, M::Dcr}), true},
    {"Kodak Digital Science DC50", 26, kKodakKdc, members({M::Arw, M::Sr2, M::Kdc})},
    {"KODAK P880 ZOOM DIGITAL CAMERA", 30, kKodakKdc, members({M::Arw, M::Sr2, M::Kdc})},
};

// Kodak cameras that KDC also knows by their Make.
const ModelText kKodakMakes[] = {
    {"Kodak DC120", 11, kKodakKdc, 0},
    {"Kodak Digital Science DC50", 26, kKodakKdc, 0},
    {"KODAK P880 ZOOM DIGITAL CAMERA", 30, kKodakKdc, 0},
};

// The first length characters of a copied text, read as a zero-terminated text, against s;
// only once length characters have been copied.
bool matches(const char* text, uint32_t copied, const char* s, uint32_t length, bool anywhere = false) {
    // With 8 characters copied, "DCS PRO" can match its own row of length 8 but not the "DCS" row,
    // which needs 11.
    if (copied < length)
        return false;
    const std::string_view head(text, strnlen(text, length));
    return anywhere ? head.find(s) != std::string_view::npos : head == s;
}

// Comparing exactly as many characters as s has makes this a prefix test: "NIKON" accepts "NIKON
// CORPORATION". A copied text shorter than s fails.
bool hasPrefix(const char* text, uint32_t copied, const char* s) {
    return matches(text, copied, s, static_cast<uint32_t>(std::strlen(s)));
}

} // namespace

// profile_ refers to a row of a static table, so it stays valid for the checker's whole life.
TiffRawFileCheck::TiffRawFileCheck(const FileCheckInfo& info, TiffRawMember member, std::string path,
                                   CarvingState& state)
    : FileCheck(info, std::move(path), state), profile_(tiffRawProfile(member)) {}

// Here members is a mask over rawMakeFlags: bit 13 clears kPlainTiff. Flags outside the mask keep
// their earlier values.
void TiffRawFileCheck::clearFlags(uint16_t members) {
    for (size_t i = 0; i < state_.rawMakeFlags.size(); ++i)
        if (members & (1u << i))
            state_.rawMakeFlags[i] = 0;
}

// With 512-byte sectors, offset 1300 becomes sector sectorNumber + 2 with 276 extra bytes.
void TiffRawFileCheck::reportPreviewStart(uint64_t sectorNumber, uint64_t offset) {
    state_.rawJpgStartSector = sectorNumber + offset / bytesPerSector();
    state_.rawJpgExtraBytes = static_cast<uint32_t>(offset % bytesPerSector());
}

// A selected sibling from the profile's list was asked about this candidate earlier, so the flags
// answer without a read. That holds only while the checkers are asked in the order of
// TiffRawMember. Unused slots are null. ARW has an empty list and verdict -1, so it goes straight
// to the walk.
bool TiffRawFileCheck::isFile(Candidate bytes, uint64_t sectorNumber) {
    for (bool CarvingState::*sibling : profile_.answerFromFlagsAfter)
        if (sibling != nullptr && state_.*sibling)
            return profile_.verdict >= 0 && state_.rawMakeFlags[profile_.verdict] != 0;
    return walkIfd0(bytes, sectorNumber);
}

// text must hold kTextChars + 3 bytes, as all of them are zeroed whatever chars says. At most 32
// are then filled, which leaves a terminating zero. One unreadable byte fails the whole read.
bool TiffRawFileCheck::readText(FileBytes& file, uint32_t offset, uint32_t chars, char* text) {
    std::memset(text, 0, kTextChars + 3);
    chars = std::min(chars, kTextChars);
    for (uint32_t i = 0; i < chars; ++i) {
        uint8_t c;
        if (!file.byte(uint64_t{offset} + i, c))
            return false;
        text[i] = static_cast<char>(c);
    }
    return true;
}

// Entries take 12 bytes each behind a 2-byte count: entry 2 of a directory at 8 starts at 8 + 2 +
// 24 = 34. A big-endian SHORT 5 is stored as 00 05 00 00 and would read as 327680 in 32 bits,
// hence the extra 16-bit read.
bool TiffRawFileCheck::readEntry(FileBytes& file, uint64_t directory, uint32_t index, Entry& e) {
    const uint64_t at = directory + 2 + 12ull * index;
    const bool little = littleEndian();
    uint16_t firstShort;
    if (!file.u16(at, little, e.tag) || !file.u16(at + 2, little, e.type) ||
        !file.u32(at + 4, little, e.count) || !file.u32(at + 8, little, e.value) ||
        !file.u16(at + 8, little, firstShort))
        return false;
    // A single SHORT stands in the field's first two bytes, whatever the byte order.
    if ((e.type == 3 || e.type == 8) && e.count == 1)
        e.value = firstShort;
    return true;
}

// Gathers flags from Make, Model, SubIFDs and the DNG tags, then lets the profile's End rule turn
// them into the answer. Some entries settle the answer at once and leave the rest unread, so a
// flag meant for siblings must be set before such a return.
bool TiffRawFileCheck::walkIfd0(Candidate bytes, uint64_t sectorNumber) {
    const P& p = profile_;
    if (p.member == M::Arw) {
        setFlag(kCameraTiff, false);
        state_.arwSony = state_.arwA100 = false;
    } else if (p.member == M::Tiff) {
        setFlag(kCameraTiff, false);
    }
    // Both are cleared before the test, so a candidate with neither mark inherits no byte order
    // from the one before and walkFile yields nothing for it.
    state_.tiffLittleEndian = state_.tiffBigEndian = false;
    if (bytes[0] == 'I' && bytes[1] == 'I')
        state_.tiffLittleEndian = true;
    else if (bytes[0] == 'M' && bytes[1] == 'M')
        state_.tiffBigEndian = true;
    else
        return false;
    clearFlags(p.startList);
    // This signature marks Canon's CIFF format, which has no IFD0 to walk. The flag records the
    // finding before the refusal.
    if (std::memcmp(bytes.data() + 6, "HEAPCCDR", 8) == 0) {
        setFlag(kCanonCiff);
        return false;
    }
    const bool little = littleEndian();
    FileBytes file = fileAt(sectorNumber);
    uint32_t ifd0;
    uint16_t entries;
    // IFD0 may follow the image data (as libtiff writes it), however large the file: only its
    // place on the device bounds it.
    if (!file.u32(4, little, ifd0) || ifd0 < 8 || uint64_t{ifd0} + 2 > file.bytesOnDevice() ||
        !file.u16(ifd0, little, entries) || entries < p.minEntries || entries > 100)
        return false;
    // The number 42 is accepted in either byte order, whatever the II or MM mark says. Files with
    // the header bytes 'U' 0, "RS" or "RO" fail this test and so cannot end as an ordinary TIFF.
    const bool tiffMagic = (bytes[2] == 0 && bytes[3] == 0x2A) || (bytes[2] == 0x2A && bytes[3] == 0);
    const bool cr2Header = bytes[8] == 'C' && bytes[9] == 'R';
    const bool headerU0 = bytes[2] == 'U' && bytes[3] == 0;
    const bool headerOlympus = bytes[2] == 'R' && (bytes[3] == 'S' || bytes[3] == 'O');
    // Set by what shows more than an ordinary TIFF: a SubIFDs entry, a raw header with the
    // matching Make, or a Pentax chain of three directories. The End rules weigh it against the
    // number 42.
    bool rawEvidence = false;
    // True once IFD0 shows a Make, or a Model that the profile tests, even if no known text
    // matched. It separates camera TIFFs from other TIFFs.
    bool makeOrModelTested = false;
    bool sonyMake = false;
    bool subIfds = false;
    char text[kTextChars + 3];

    for (uint32_t i = 0; i < entries; ++i) {
        if (stopRequested())
            return false;
        Entry e;
        if (!readEntry(file, ifd0, i, e))
            return false;
        if (e.tag == 0x0110 && p.modelLimit != 0) {
            if (p.modelLimit != P::kNoLimit && e.value > p.modelLimit)
                return false;
            // A fixed modelChars copies that many characters whatever the entry's count, so a
            // short count does not rule out the longer comparisons.
            const uint32_t chars = p.modelChars != 0 ? p.modelChars : std::min(e.count, kTextChars);
            if (!readText(file, e.value, chars, text))
                return false;
            for (const ModelText& m : kModelTexts) {
                if (!(m.members & (1u << static_cast<int>(p.member))) ||
                    !matches(text, std::min(chars, kTextChars), m.text, m.length, m.anywhere))
                    continue;
                // The A100 has its own state field and no place in rawMakeFlags; -2 must not reach
                // setFlag, which would use it as an index.
                if (m.sets == -2) {
                    state_.arwA100 = true;
                } else {
                    setFlag(static_cast<RawMake>(m.sets));
                }
            }
            makeOrModelTested = true;
        } else if (e.tag == 0x010F) {
            if (p.makeLimit != P::kNoLimit && e.value > p.makeLimit)
                return false;
            // With makeChars 0, a count of 40 copies 32 characters and a count of 60 copies 30.
            const uint32_t chars =
                std::min(p.makeChars != 0 ? p.makeChars : (e.count > 50 ? 30 : e.count), kTextChars);
            if (!readText(file, e.value, chars, text))
                return false;
            // Kept outside the chain below because the ARW profile has sony off, yet its End rule
            // needs this Make.
            sonyMake = sonyMake || hasPrefix(text, chars, "SONY");
            if (hasPrefix(text, chars, "Canon")) {
                if (p.anyCanonAnswersNo)
                    return false;
                if (tiffMagic) {
                    // "CR" at byte 8 tells a CR2 from a Canon TIFF. No refuses before a flag is
                    // set, while SetAndNo refuses only after the finding is stored for the
                    // siblings.
                    const P::Canon outcome = cr2Header ? p.canonCr2File : p.canonTiffFile;
                    if (outcome == P::Canon::No)
                        return false;
                    if (cr2Header) {
                        setFlag(kCanonCr2);
                    } else {
                        setFlag(kCanonTiff);
                        setFlag(kCameraTiff);
                        setFlag(kPlainTiff);
                    }
                    if (outcome == P::Canon::SetAndNo)
                        return false;
                }
            } else if (hasPrefix(text, chars, "NIKON")) {
                if (p.nikon == P::Compare::AnswerNo)
                    return false;
                if (p.nikon == P::Compare::Yes)
                    setFlag(kNikon);
            } else if (hasPrefix(text, chars, "LEICA")) {
                if (p.leica == P::Compare::AnswerNo)
                    return false;
                // The Make alone is not enough: a LEICA file with the number 42 in its header gets
                // no raw flag here.
                if (headerU0) {
                    setFlag(kLeicaRaw);
                    rawEvidence = true;
                }
            } else if (hasPrefix(text, chars, "Phase")) {
                if (p.phase) {
                    setFlag(kPlainTiff);
                    setFlag(kCameraTiff);
                }
            } else if (hasPrefix(text, chars, "PENTAX")) {
                if (p.pentax == P::Pentax::AnswerNo)
                    return false;
                if (p.pentax != P::Pentax::Skip) {
                    if (p.pentax == P::Pentax::P1 || p.pentax == P::Pentax::P2) {
                        // The chain count below can end the walk before the main loop reaches the
                        // DNG tags, so the entries behind Make are searched for them now.
                        for (uint32_t k = i + 1; k < entries; ++k) {
                            if (stopRequested())
                                return false;
                            Entry later;
                            if (!readEntry(file, ifd0, k, later))
                                return false;
                            if (later.tag == 0xC612 || later.tag == 0xC613 || later.tag == 0xC614 ||
                                later.tag == 0xC621)
                                setFlag(kDng);
                        }
                    }
                    if (p.pentax == P::Pentax::P1)
                        setFlag(kPentaxRaw);
                    // Three directories count as raw evidence, one or two as a TIFF. P1 has raised
                    // kPentaxRaw before the count and takes it back in the second case.
                    const int chain = pentaxRawTiffFile(bytes, file);
                    if (chain == 0 || chain == 3)
                        return false;
                    rawEvidence = chain == 2;
                    if (chain == 1) {
                        if (p.pentax == P::Pentax::P1)
                            setFlag(kPentaxRaw, false);
                        if (p.pentax != P::Pentax::P4) {
                            setFlag(kCameraTiff);
                            setFlag(kPlainTiff);
                        }
                    }
                }
            } else if (hasPrefix(text, chars, "OLYMPUS")) {
                if (p.olympus == P::Compare::AnswerNo)
                    return false;
                if (p.olympus == P::Compare::Yes && headerOlympus) {
                    setFlag(kOlympusRaw);
                    rawEvidence = rawEvidence || p.olympusIsEvidence;
                }
            } else if (hasPrefix(text, chars, "Panason")) {
                if (p.panasonic == P::Compare::Yes && headerU0) {
                    setFlag(kPanasonicRaw);
                    rawEvidence = true;
                }
            } else if (hasPrefix(text, chars, "Hasselb")) {
                // Set on the Make alone, without a header test; End::Threefr accepts it only
                // together with raw evidence.
                setFlag(kHasselblad);
            } else if (p.sony && hasPrefix(text, chars, "SONY")) {
                // The DSC-R1 row of kModelTexts serves ARW alone, so SR2 looks for that Model
                // here. Six bytes are compared, so longer names with the same start match too.
                for (uint32_t k = i + 1; k < entries; ++k) {
                    if (stopRequested())
                        return false;
                    Entry later;
                    if (!readEntry(file, ifd0, k, later))
                        return false;
                    if (later.tag != 0x0110)
                        continue;
                    if (later.value > kSonyModelLimit)
                        return false;
                    uint8_t model[6];
                    if (!file.copy(later.value, model, 6))
                        return false;
                    if (std::memcmp(model, "DSC-R1", 6) == 0) {
                        setFlag(kSonyR1);
                        break;
                    }
                }
            } else if (p.kodakMake) {
                for (const ModelText& m : kKodakMakes)
                    if (matches(text, chars, m.text, m.length))
                        setFlag(kKodakKdc);
            }
            makeOrModelTested = true;
        } else if (e.tag == 0xC612 || e.tag == 0xC613) {
            // A DNG tag settles the answer. No profile's dngClear holds the kDng bit, so the
            // clearing that follows cannot undo this flag.
            if (p.dngTag != P::DngTag::ClearAndNo)
                setFlag(kDng);
            clearFlags(p.dngClear);
            return p.dngTag == P::DngTag::SetAndYes;
        } else if (e.tag == 0x014A) {
            rawEvidence = true;
            subIfds = true;
        }
    }

    const bool ordinaryTiff = tiffMagic && !rawEvidence;
    // Raises kCameraTiff but does not lower it; the ARW and SR2 rules therefore set it again to
    // the exact result.
    const auto fileAsOrdinaryTiff = [&](uint16_t clear) {
        clearFlags(clear);
        setFlag(kPlainTiff);
        if (makeOrModelTested)
            setFlag(kCameraTiff);
    };
    switch (p.end) {
    case P::End::Arw:
        if (ordinaryTiff) {
            fileAsOrdinaryTiff(p.ordinaryClear);
            setFlag(kCameraTiff, makeOrModelTested);
            return false;
        }
        // Any Sony raw, whatever its model; the DSC-R1's is an SR2.
        state_.arwSony = sonyMake && subIfds && !flag(kSonyR1);
        return state_.arwA100 || state_.arwSony;
    case P::End::Sr2:
        // Tested before the ordinary case: a DSC-R1 file with the number 42 and no SubIFDs would
        // otherwise be filed as a TIFF and its flag cleared.
        if (flag(kSonyR1))
            return true;
        if (ordinaryTiff) {
            fileAsOrdinaryTiff(p.ordinaryClear);
            setFlag(kCameraTiff, makeOrModelTested);
        }
        return false;
    case P::End::Verdict:
        // The number 42 without raw evidence outweighs the make's flag: NEF refuses a TIFF with
        // Make NIKON and no SubIFDs although kNikon was set.
        if (ordinaryTiff) {
            fileAsOrdinaryTiff(p.ordinaryClear);
            return false;
        }
        return flag(static_cast<RawMake>(p.verdict));
    case P::End::Cr2:
        // A CR2 also carries the number 42, so its flag must be read before the ordinary test can
        // claim the file.
        if (flag(kCanonCr2))
            return true;
        if (ordinaryTiff)
            fileAsOrdinaryTiff(p.ordinaryClear);
        return false;
    case P::End::Tiff:
        if (ordinaryTiff) {
            clearFlags(p.ordinaryClear);
            if (makeOrModelTested)
                setFlag(kCameraTiff);
            return true;
        }
        // Raw evidence does not rule out a TIFF here: the Canon, Phase or Pentax branch may have
        // set kPlainTiff, as for a Canon TIFF with a SubIFDs entry.
        return flag(kPlainTiff);
    case P::End::Orf:
        // Without evidence, the flags of the three members asked after this one are dropped.
        // kOlympusRaw rests on its own header test and is not affected.
        if (!rawEvidence)
            clearFlags(rawMakeBit(kLeicaRaw) | rawMakeBit(kPanasonicRaw) | rawMakeBit(kHasselblad));
        return flag(kOlympusRaw);
    case P::End::Panasonic:
        // This rule and the next two accept only with raw evidence. Otherwise they clear their own
        // flag and those of the members still to be asked.
        if (rawEvidence)
            return flag(kPanasonicRaw);
        clearFlags(rawMakeBit(kLeicaRaw) | rawMakeBit(kPanasonicRaw) | rawMakeBit(kHasselblad));
        return false;
    case P::End::Leica:
        if (rawEvidence)
            return flag(kLeicaRaw);
        clearFlags(rawMakeBit(kLeicaRaw) | rawMakeBit(kHasselblad));
        return false;
    case P::End::Threefr:
        if (rawEvidence)
            return flag(kHasselblad);
        clearFlags(rawMakeBit(kHasselblad));
        return false;
    }
    return false;
}

// The offset of the next directory follows the last entry: 10 entries at 8 put it at 8 + 2 + 120 =
// 130, and 0 ends the chain. Ten steps bound the loop, so a chain that leads back into itself ends
// with 3.
int TiffRawFileCheck::pentaxRawTiffFile(Candidate bytes, FileBytes& file) {
    const bool little = bytes[0] == 'I' && bytes[1] == 'I';
    uint32_t offset;
    if (!file.u32(4, little, offset))
        return 0;
    for (int directories = 1; directories <= 10; ++directories) {
        uint16_t entries;
        uint32_t next;
        if (!file.u16(offset, little, entries))
            return 0;
        if (profile_.chainCountsCapped && entries > 100)
            return 0;
        if (!file.u32(uint64_t{offset} + 2 + 12ull * entries, little, next))
            return 0;
        if (next == 0)
            return directories <= 2 ? 1 : directories == 3 ? 2 : 3;
        offset = next;
    }
    return 3;
}

// With 512-byte sectors, a directory at 1000 starts 488 bytes into its window. Behind the count,
// (65536 - 490) / 12 leaves room for 5420 entries, so a count of 20 comes back unchanged.
uint32_t TiffRawFileCheck::entriesInWindow(uint64_t offset, uint32_t entries) const {
    const uint64_t inWindow = offset % bytesPerSector() + 2;
    if (inWindow >= DeviceWindow::kWindowBytes)
        return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(entries, (DeviceWindow::kWindowBytes - inWindow) / 12));
}

// The returned function captures this and must not outlive the checker. Sectors are looked up by
// their place on the device, so those read for one candidate can serve the next.
TiffWalk::Bytes TiffRawFileCheck::reader(const FileBytes& file) {
    const uint32_t ss = bytesPerSector();
    std::function<std::vector<uint8_t>(uint64_t)> sectorOf = [this, ss](uint64_t sector) {
        return window_.readSector(sector, ss);
    };
    return [this, first = file.firstSector(), ss, sectorOf = std::move(sectorOf)](
               uint64_t pos, std::span<uint8_t> out) { return sectors_.copy(first, pos, out, ss, sectorOf); };
}

// The margin is added only to a successful walk, so 0 keeps its meaning even for a member with a
// margin.
uint64_t TiffRawFileCheck::walkedEnd(uint64_t sectorNumber, uint64_t margin) {
    FileBytes file = fileAt(sectorNumber);
    const std::optional<TiffWalk::Layout> layout = walkFile(file);
    return layout ? layout->end + margin : 0;
}

bool TiffRawFileCheck::reportLargestJpeg(const TiffWalk::Layout& layout, uint64_t sectorNumber,
                                         std::initializer_list<TiffWalk::Branch> branches) {
    bool found = false;
    for (const TiffWalk::Directory& d : layout.directories) {
        const TiffWalk::Entry* preview = layout.find(d, 0x0201);
        const TiffWalk::Entry* length = layout.find(d, 0x0202);
        // found makes the first match replace a size left by an earlier candidate. After that only
        // a longer JPEG wins: of 8000, 12000 and 12000 the second is kept.
        if (std::find(branches.begin(), branches.end(), d.branch) == branches.end() || !preview || !length ||
            (found && length->value <= state_.rawJpgSize))
            continue;
        reportPreviewStart(sectorNumber, preview->value);
        state_.rawJpgSize = length->value;
        state_.rawJpgFound = found = true;
    }
    return found;
}

bool TiffRawFileCheck::reportStrip(const TiffWalk::Layout& layout, const TiffWalk::Directory& d,
                                   uint64_t sectorNumber) {
    const TiffWalk::Entry* strip = layout.find(d, 0x0111);
    const TiffWalk::Entry* length = layout.find(d, 0x0117);
    // Only with a count of 1 do the entries hold the strip's offset and length themselves; with
    // more strips they lead to arrays.
    if (!strip || !length || strip->count != 1 || length->count != 1)
        return false;
    reportPreviewStart(sectorNumber, strip->value);
    state_.rawJpgSize = length->value;
    state_.rawJpgFound = true;
    return true;
}

std::optional<TiffWalk::Layout> TiffRawFileCheck::walkFile(FileBytes& file, uint16_t minEntries,
                                                           bool rawDataOffset) {
    if (!state_.tiffLittleEndian && !state_.tiffBigEndian)
        return std::nullopt;
    TiffWalk::Options options;
    options.rawDataOffset = rawDataOffset;
    options.stop = [this] { return stopRequested(); };
    std::optional<TiffWalk::Layout> layout = TiffWalk::walk(reader(file), file.bytesOnDevice(), options);
    // A stopped walk is dropped, as its end may fall short of directories not yet reached.
    if (!layout || layout->stopped || layout->ifd0().entryCount < minEntries)
        return std::nullopt;
    return layout;
}

uint64_t TiffRawFileCheck::jpegLength(FileBytes& file, uint64_t offset) {
    uint16_t soi;
    if (!file.be16(offset, soi) || soi != 0xFFD8)
        return 0;
    if (stopRequested())
        return 4;
    // Counts the start marker and the first segment's marker. From here on pos is offset + length,
    // standing at a segment's length field.
    uint64_t length = 4;
    uint64_t pos = offset + 4;
    bool entropy = false;
    while (length <= kJpegCap) {
        if (stopRequested())
            return length;
        if (!entropy) {
            uint16_t q;
            uint8_t marker[2];
            if (!file.be16(pos, q) || !file.copy(pos + q, marker, 2))
                return 0;
            entropy = marker[0] == 0xFF && marker[1] == 0xDA;
            // q counts its own two bytes but not the marker, so the next length field lies q + 2
            // further: with q = 16, length goes from 4 to 22. After an FF DA marker the byte
            // search starts at that field.
            length += q + 2ull;
            pos += q + 2ull;
            continue;
        }
        const std::span<const uint8_t> run = file.from(pos);
        if (run.empty())
            return 0;
        // Limits the search so that length ends at most one past the cap: at 5242000 no more than
        // 881 bytes are taken. At least one byte remains, so the loop advances.
        const uint64_t n = std::min<uint64_t>(run.size(), kJpegCap + 1 - std::min(length, kJpegCap));
        const auto* ff = static_cast<const uint8_t*>(std::memchr(run.data(), 0xFF, n));
        if (ff == nullptr) {
            length += n;
            pos += n;
            continue;
        }
        const uint64_t before = static_cast<uint64_t>(ff - run.data());
        length += before;
        pos += before;
        uint8_t next;
        if (!file.byte(pos + 1, next))
            return 0;
        if (next == 0xD9)
            return length + 2;
        // Another FF pair, such as a stuffed FF 00 or a restart marker, is stepped over by one
        // byte only, so that FF FF D9 still ends the stream.
        length += 1;
        pos += 1;
    }
    return length;
}
