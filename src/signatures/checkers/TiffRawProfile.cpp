/*
 * Holds the table that makes one shared IFD0 walk behave as fourteen different checkers. Each row
 * names the siblings whose flags can replace a walk, the limits for reading Make and Model, the
 * reaction to each camera make, and the flags to clear on the way out. tiffRawProfile hands a row
 * to the checker, which keeps a reference to it. The rows depend on each other: what one member
 * sets or leaves in rawMakeFlags is what later members answer from, so a change to one row's masks
 * can change the answers of the members after it.
 */
#include "signatures/checkers/TiffRawProfile.h"

namespace {

using P = TiffRawProfile;
using M = TiffRawMember;
// 100 MiB, the largest text offset ARW accepts for Make and Model and SR2 for Make. An entry that
// points further ends the walk with a no.
constexpr uint32_t kNear = 104857600;
// 150 MiB, the limit for K25 and DCR on both texts and for the rows from PEF on for Make. Those
// later rows set the Model limit to 0, which skips the Model altogether.
constexpr uint32_t kFar = 157286400;
// Switches the offset test off, as for both texts of KDC. It is the opposite of 0, which in the
// Model column means that the text is not read.
constexpr uint32_t kNone = P::kNoLimit;
// These pointers to members name a selection switch without an object; isFile applies them to its
// own state, so a row follows the user's current selection. A list may hold up to ten, which the
// 3FR row uses in full, and shorter lists are filled up with null.
constexpr auto kArw = &CarvingState::arwSelected;
constexpr auto kSr2 = &CarvingState::sr2Selected;
constexpr auto kKdc = &CarvingState::kdcSelected;
constexpr auto kK25 = &CarvingState::k25Selected;
constexpr auto kDcr = &CarvingState::dcrSelected;
constexpr auto kPef = &CarvingState::pefSelected;
constexpr auto kDngSel = &CarvingState::dngSelected;
constexpr auto kCr2 = &CarvingState::cr2Selected;
constexpr auto kNef = &CarvingState::nefSelected;
constexpr auto kTiff = &CarvingState::tiffSelected;
constexpr auto kOrf = &CarvingState::orfSelected;
constexpr auto kRaw = &CarvingState::rawPanasonicSelected;
constexpr auto kLeica = &CarvingState::leicaSelected;
// Stands in no sibling list, as 3FR is asked last and no member follows that could use its walk.
constexpr auto k3fr = &CarvingState::threeFrSelected;

// One flag as a mask, by its RawMake value: b(13) is 8192, kPlainTiff.
constexpr uint16_t b(int m) {
    return rawMakeBit(m);
}
// Both ends are included: r(5, 7) is 32 + 64 + 128 = 224 and covers kLeicaRaw, kNikon and
// kOlympusRaw. Renumbering RawMake would silently change what these ranges cover.
constexpr uint16_t r(int from, int to) {
    return rawMakeBits(from, to);
}

// One row per member, in the drivers' order. Columns: see TiffRawProfile.
constexpr TiffRawProfile kProfiles[] = {
    {M::Arw, "ARW", kArw, {}, -1, r(0, 1) | r(5, 11) | b(13), 4, kNear, 0, kNear, 8,
     P::Canon::SetAndNo, P::Canon::SetAndContinue, false, P::Compare::Yes, true, P::Compare::Yes,
     P::Compare::Yes, true, P::Compare::Yes, false, false, P::Pentax::P1, P::DngTag::SetAndNo,
     r(0, 8) | r(10, 14), P::End::Arw, r(0, 12), true},
    {M::Sr2, "SR2", kSr2, {kArw}, kSonyR1, b(1), 2, kNone, 32, kNear, 0,
     P::Canon::SetAndNo, P::Canon::SetAndNo, false, P::Compare::Yes, true, P::Compare::Yes,
     P::Compare::Yes, true, P::Compare::Yes, true, false, P::Pentax::P1, P::DngTag::SetAndNo,
     r(0, 8) | r(10, 13), P::End::Sr2, r(0, 12), false},
    {M::Kdc, "KDC", kKdc, {kSr2, kArw}, kKodakKdc, b(1), 2, kNone, 32, kNone, 32,
     P::Canon::SetAndNo, P::Canon::SetAndNo, false, P::Compare::Yes, true, P::Compare::Yes,
     P::Compare::Yes, true, P::Compare::Yes, false, true, P::Pentax::P1, P::DngTag::SetAndNo,
     r(0, 8) | b(10) | b(12) | b(13), P::End::Verdict, r(0, 10) | b(12), false},
    {M::K25, "K25", kK25, {kSr2, kArw, kKdc}, kKodakDc25, b(1), 2, kFar, 0, kFar, 32,
     P::Canon::SetAndNo, P::Canon::SetAndNo, false, P::Compare::Yes, true, P::Compare::Yes,
     P::Compare::Yes, true, P::Compare::Yes, false, false, P::Pentax::P1, P::DngTag::SetAndNo,
     r(0, 2) | r(4, 8) | b(10) | b(12) | b(13), P::End::Verdict, r(0, 2) | r(4, 10) | b(12), false},
    {M::Dcr, "DCR", kDcr, {kSr2, kArw, kKdc, kK25}, kKodakDcs, b(1), 2, kFar, 0, kFar, 32,
     P::Canon::SetAndNo, P::Canon::SetAndNo, false, P::Compare::Yes, true, P::Compare::Yes,
     P::Compare::Yes, true, P::Compare::Yes, false, false, P::Pentax::P1, P::DngTag::SetAndNo,
     r(0, 1) | r(4, 8) | b(10) | b(12) | b(13), P::End::Verdict, r(0, 1) | r(4, 10) | b(12), false},
    {M::Pef, "PEF", kPef, {kSr2, kArw}, kPentaxRaw, r(0, 1) | r(5, 8) | b(10) | b(13), 2, 0, 0, kFar, 8,
     P::Canon::SetAndNo, P::Canon::SetAndContinue, false, P::Compare::Yes, true, P::Compare::Yes,
     P::Compare::Yes, false, P::Compare::Yes, false, false, P::Pentax::P1, P::DngTag::SetAndNo,
     r(0, 1) | r(5, 8) | b(10) | b(12) | b(13), P::End::Verdict, r(0, 1) | r(5, 10) | b(12), false},
    {M::Dng, "DNG", kDngSel, {kSr2, kArw, kPef}, kDng, r(0, 1) | r(5, 7) | b(10) | b(13), 2, 0, 0, kFar, 8,
     P::Canon::SetAndNo, P::Canon::SetAndContinue, false, P::Compare::Yes, true, P::Compare::Yes,
     P::Compare::Yes, false, P::Compare::Yes, false, false, P::Pentax::P2, P::DngTag::SetAndYes,
     r(0, 1) | r(5, 7) | b(10) | b(12) | b(13), P::End::Verdict, r(0, 1) | r(5, 7) | r(9, 10) | b(12), false},
    {M::Cr2, "CR2", kCr2, {kSr2, kArw, kPef, kDngSel}, kCanonCr2, b(1) | r(5, 7) | b(10) | b(13), 2, 0, 0, kFar,
     8, P::Canon::SetAndContinue, P::Canon::SetAndContinue, false, P::Compare::Yes, true, P::Compare::Yes,
     P::Compare::Yes, false, P::Compare::Yes, false, false, P::Pentax::P3, P::DngTag::ClearAndNo,
     r(0, 1) | r(5, 7) | b(10) | b(12) | b(13), P::End::Cr2, r(0, 1) | r(5, 7) | b(10) | b(12), false},
    {M::Nef, "NEF", kNef, {kSr2, kArw, kPef, kDngSel, kCr2}, kNikon, b(1) | b(5) | b(7) | b(10) | b(13), 2, 0, 0,
     kFar, 8, P::Canon::No, P::Canon::SetAndContinue, false, P::Compare::Yes, true, P::Compare::Yes,
     P::Compare::Yes, false, P::Compare::Yes, false, false, P::Pentax::P3, P::DngTag::ClearAndNo,
     b(1) | r(5, 7) | b(10) | b(12) | b(13), P::End::Verdict, b(1) | r(5, 7) | b(10) | b(12), false},
    {M::Tiff, "TIFF", kTiff, {kSr2, kArw, kPef, kDngSel, kCr2, kNef, kKdc, kK25, kDcr}, kPlainTiff,
     b(1) | b(5) | b(7) | b(10), 2, 0, 0, kFar, 8, P::Canon::No, P::Canon::SetAndContinue, false,
     P::Compare::Skip, true, P::Compare::Yes, P::Compare::Yes, false, P::Compare::Yes, false, false,
     P::Pentax::P3, P::DngTag::ClearAndNo, b(1) | b(5) | b(7) | b(10) | b(12) | b(13), P::End::Tiff,
     b(1) | b(5) | b(7) | b(10) | b(12), false},
    {M::Orf, "ORF", kOrf, {kSr2, kArw, kPef, kDngSel, kCr2, kNef, kTiff}, kOlympusRaw, b(1) | b(5) | b(7), 2, 0,
     0, kFar, 8, P::Canon::No, P::Canon::No, true, P::Compare::AnswerNo, false, P::Compare::Yes,
     P::Compare::Yes, false, P::Compare::Yes, false, false, P::Pentax::P4, P::DngTag::ClearAndNo,
     b(1) | b(5) | b(7) | b(10) | b(12), P::End::Orf, 0, false},
    {M::Panasonic, "Panasonic RAW", kRaw, {kSr2, kArw, kPef, kDngSel, kCr2, kNef, kTiff, kOrf}, kPanasonicRaw,
     b(1) | b(10), 2, 0, 0, kFar, 8, P::Canon::No, P::Canon::No, true, P::Compare::AnswerNo, false,
     P::Compare::Yes, P::Compare::AnswerNo, false, P::Compare::Yes, false, false, P::Pentax::AnswerNo,
     P::DngTag::ClearAndNo, b(1) | b(5) | b(10) | b(12), P::End::Panasonic, 0, false},
    {M::Leica, "Leica", kLeica, {kSr2, kArw, kPef, kDngSel, kCr2, kNef, kTiff, kOrf, kRaw}, kLeicaRaw,
     b(1) | b(5), 2, 0, 0, kFar, 8, P::Canon::No, P::Canon::No, true, P::Compare::AnswerNo, false,
     P::Compare::Yes, P::Compare::Skip, false, P::Compare::Skip, false, false, P::Pentax::Skip,
     P::DngTag::ClearAndNo, b(1) | b(5) | b(12), P::End::Leica, 0, false},
    {M::Threefr, "3FR", k3fr, {kSr2, kArw, kPef, kDngSel, kCr2, kNef, kTiff, kOrf, kRaw, kLeica}, kHasselblad,
     b(1), 2, 0, 0, kFar, 8, P::Canon::No, P::Canon::No, true, P::Compare::AnswerNo, false,
     P::Compare::AnswerNo, P::Compare::Skip, false, P::Compare::Skip, false, false, P::Pentax::Skip,
     P::DngTag::ClearAndNo, b(1) | b(12), P::End::Threefr, 0, false},
};

} // namespace

// The enum value is the row index, so the rows must stand in the order of TiffRawMember: Arw is
// row 0 and Threefr row 13. A new member needs its row at the same position, or the members behind
// it get the wrong profile. There is no range check. The table is static, so callers may keep the
// reference.
const TiffRawProfile& tiffRawProfile(TiffRawMember member) {
    return kProfiles[static_cast<size_t>(member)];
}
