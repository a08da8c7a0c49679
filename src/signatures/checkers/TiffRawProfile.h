#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "signatures/checkers/CarvingState.h"

// What the TIFF-based checkers recognise in a candidate: the members of
// CarvingState::rawMakeFlags.
enum RawMake : uint8_t {
    kCanonCr2 = 0,
    kCanonCiff = 1,
    kKodakDc25 = 2,
    kKodakKdc = 3,
    kKodakDcs = 4,
    kLeicaRaw = 5,
    kNikon = 6,
    kOlympusRaw = 7,
    kPentaxRaw = 8,
    kDng = 9,
    kPanasonicRaw = 10,
    kSonyR1 = 11,
    kHasselblad = 12,
    kPlainTiff = 13,
    kCameraTiff = 14,
    kCanonTiff = 15,
};

// The TIFF-based checkers, in the order the drivers ask them.
enum class TiffRawMember : uint8_t { Arw, Sr2, Kdc, K25, Dcr, Pef, Dng, Cr2, Nef, Tiff, Orf, Panasonic, Leica, Threefr };

constexpr uint16_t rawMakeBits(int from, int to) {
    uint16_t bits = 0;
    for (int i = from; i <= to; ++i)
        bits = static_cast<uint16_t>(bits | (1u << i));
    return bits;
}
constexpr uint16_t rawMakeBit(int member) {
    return static_cast<uint16_t>(1u << member);
}

// How one member of the family walks IFD0 and what it makes of the camera found there. All
// fourteen share one walk (TiffRawFileCheck); everything in which they differ is here.
struct TiffRawProfile {
    enum class Canon : uint8_t { SetAndNo, SetAndContinue, No };
    enum class Compare : uint8_t { Yes, AnswerNo, Skip };
    enum class Pentax : uint8_t { P1, P2, P3, P4, AnswerNo, Skip };
    enum class DngTag : uint8_t { SetAndNo, SetAndYes, ClearAndNo };
    enum class End : uint8_t { Arw, Sr2, Verdict, Cr2, Tiff, Orf, Panasonic, Leica, Threefr };
    static constexpr uint32_t kNoLimit = UINT32_MAX;

    TiffRawMember member;
    std::string_view name;
    bool CarvingState::*selected;
    // Siblings whose selection means one of them walked this candidate already.
    std::array<bool CarvingState::*, 10> answerFromFlagsAfter;
    int verdict; // the rawMakeFlags member the answer from the flags gives (ARW: -1)
    uint16_t startList;
    uint16_t minEntries;
    // Model: largest value offset (0: Model not tested); characters copied (0: the count,
    // at most 32).
    uint32_t modelLimit;
    uint32_t modelChars;
    // Make: largest value offset; characters copied (0: the count, at most 50, else 30).
    uint32_t makeLimit;
    uint32_t makeChars;
    Canon canonCr2File;
    Canon canonTiffFile;
    bool anyCanonAnswersNo;
    Compare nikon;
    bool phase;
    Compare leica;
    Compare olympus;
    bool olympusIsEvidence;
    Compare panasonic;
    bool sony;
    bool kodakMake;
    Pentax pentax;
    DngTag dngTag;
    uint16_t dngClear;
    End end;
    uint16_t ordinaryClear; // what an ordinary TIFF clears under End::Verdict
    bool chainCountsCapped; // the chain count gives up on a directory of over 100 entries
};

const TiffRawProfile& tiffRawProfile(TiffRawMember member);
