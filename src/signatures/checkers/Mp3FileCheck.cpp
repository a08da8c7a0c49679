/*
 * Recognises MPEG audio by an ID3 tag or a frame header and measures it by following the frames.
 * isFile sets bId3File, by which calculateFileSize chooses tagWalk or frameWalk, so isFile must
 * run first on the same candidate. Both walks keep the end of the last frame in lastFrameEnd_,
 * where withTrailingTag then looks for a closing tag. The shared flag skipPastFoundFile is cleared
 * before each walk and set again only for a size that is large enough.
 */
#include "signatures/checkers/Mp3FileCheck.h"

#include <algorithm>
#include <cstring>

#include "common/ByteOrder.h"

namespace {

constexpr uint64_t kSkipThreshold = 10241;
constexpr uint64_t kFrameWalkCap = 10485759;
constexpr uint64_t kTagCap = 10485760;
constexpr uint64_t kTagWalkCap = 2147483639;
constexpr uint32_t kFirstFrameWindow = 2047;
constexpr uint32_t kMaxSkips = 50;
constexpr uint32_t kMaxGap = 6;
constexpr uint64_t kId3v1Bytes = 128;

// Second bytes of a sync pair: set A starts a file and carries the frame walk; the tag
// walk's later frames need set B (A without MPEG-1 Layer II).
bool inSetA(uint8_t b) {
    return b == 0xE3 || b == 0xF3 || b == 0xFA || b == 0xFB || b == 0xFD;
}
bool inSetB(uint8_t b) {
    return b == 0xE3 || b == 0xF3 || b == 0xFA || b == 0xFB;
}

enum Version : uint32_t { kMpeg25 = 0, kReserved = 1, kMpeg2 = 2, kMpeg1 = 3 };
enum Layer : uint32_t { kLayerReserved = 0, kLayer3 = 1, kLayer2 = 2, kLayer1 = 3 };

// bitCheck is given a field's highest bit and its width: the version lies in bits 20 and 19 of the
// header.
uint32_t version(uint32_t h) {
    return FileCheck::bitCheck(h, 20, 2);
}
uint32_t layer(uint32_t h) {
    return FileCheck::bitCheck(h, 18, 2);
}
uint32_t bitRateIndex(uint32_t h) {
    return FileCheck::bitCheck(h, 15, 4);
}
uint32_t sampleRateIndex(uint32_t h) {
    return FileCheck::bitCheck(h, 11, 2);
}

// kbit/s by bit-rate index 1 to 14.
constexpr uint16_t kMpeg1Rates[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // Layer III
};
constexpr uint16_t kMpeg2Rates[2][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}, // Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},      // Layers II and III
};
constexpr uint32_t kSampleRates[4][3] = {
    {11025, 12000, 8000},  // MPEG-2.5
    {0, 0, 0},             // reserved
    {22050, 24000, 16000}, // MPEG-2
    {44100, 48000, 32000}, // MPEG-1
};

} // namespace

Mp3FileCheck::Mp3FileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

uint32_t Mp3FileCheck::frameLength(uint32_t h) {
    const uint32_t v = version(h);
    const uint32_t l = layer(h);
    const uint32_t b = bitRateIndex(h);
    const uint32_t s = sampleRateIndex(h);
    // Sample rate index 3 lies outside the three-entry rows, and the reserved version's row holds
    // zeros, so these tests also guard the divisions below.
    if (v == kReserved || l == kLayerReserved || b == 0 || b == 15 || s == 3)
        return 0;
    uint32_t kbps;
    // kLayer1 - l turns the header's layer code into a table row: Layer I (3) gives row 0, Layer
    // III (1) gives row 2.
    if (v == kMpeg1)
        kbps = kMpeg1Rates[kLayer1 - l][b];
    else
        kbps = kMpeg2Rates[l == kLayer1 ? 0 : 1][b];
    const uint32_t bitRate = kbps * 1000;
    const uint32_t sampleRate = kSampleRates[v][s];
    const uint32_t padding = bitCheck(h, 9, 1);
    if (l == kLayer1)
        return (12 * bitRate / sampleRate + padding) * 4;
    // A Layer III frame of MPEG-2 and 2.5 holds 576 samples, half of MPEG-1's 1,152: with
    // MPEG-1's factor every such frame would measure twice its length and the walk would
    // lose the frames after the first.
    const uint32_t factor = (l == kLayer3 && v != kMpeg1) ? 72 : 144;
    // The division drops the fraction. Header 0xFFFB9064 means MPEG-1 Layer III, 128 kbit/s,
    // 44,100 Hz and no padding: 144 x 128,000 / 44,100 gives 417 bytes.
    return factor * bitRate / sampleRate + padding;
}

bool Mp3FileCheck::isFile(Candidate bytes, uint64_t) {
    bId3File = false;
    if (std::memcmp(bytes.data(), "ID3", 3) == 0) {
        bId3File = true;
        return true;
    }
    const uint32_t h = loadBE32(bytes.data());
    const uint32_t b = bitRateIndex(h);
    return bytes[0] == 0xFF && inSetA(bytes[1]) && b != 0 && b != 15 && sampleRateIndex(h) != 3;
}

uint64_t Mp3FileCheck::found(uint64_t size) {
    if (size < kSkipThreshold)
        return 0;
    state_.skipPastFoundFile = true;
    return size;
}

uint64_t Mp3FileCheck::calculateFileSize(Candidate bytes, uint64_t sectorNumber) {
    state_.skipPastFoundFile = false;
    FileBytes file = fileAt(sectorNumber);
    uint8_t first;
    if (!file.byte(0, first))
        return 0;
    // Without this reset, a walk that meets no frame would look for the tag at the end of an
    // earlier candidate's last frame.
    lastFrameEnd_ = 0;
    return withTrailingTag(file, bId3File ? tagWalk(file, bytes) : frameWalk(file));
}

uint64_t Mp3FileCheck::withTrailingTag(FileBytes& file, uint64_t size) {
    if (size == 0 || lastFrameEnd_ == 0)
        return size;
    uint8_t tag[3];
    if (!file.copy(lastFrameEnd_, tag, 3) || std::memcmp(tag, "TAG", 3) != 0)
        return size;
    // The larger value wins because a walk may already answer with more than the tag's end, as end
    // B does by adding a sector.
    return std::max(size, lastFrameEnd_ + kId3v1Bytes);
}

uint64_t Mp3FileCheck::frameWalk(FileBytes& file) {
    if (stopRequested())
        return 512;
    uint64_t total = 0;
    uint32_t gap = 0;
    for (;;) {
        uint16_t pair;
        if (!file.be16(total, pair))
            return 0;
        if ((pair >> 8) == 0xFF && inSetA(static_cast<uint8_t>(pair))) {
            uint32_t h;
            if (!file.be32(total, h))
                return 0;
            const uint32_t length = frameLength(h);
            if (length == 0)
                return found(total); // end C
            lastFrameEnd_ = total + length;
            // total lands on the frame's last byte, so the next round spends one step of gap to
            // reach the following header. With a frame that ends at 20,000, the misses at 19,999
            // to 20,004 are stepped over and a miss at 20,005 ends the walk.
            total += length - 1;
            gap = 0;
        } else {
            if (gap == kMaxGap)
                return found(total) ? total + bytesPerSector() : 0; // end B
            ++gap;
            ++total;
        }
        if (total > kFrameWalkCap || stopRequested()) { // end A
            // The cap lies far above the threshold, so a smaller total here means a stop request.
            if (total < kSkipThreshold)
                return 512;
            return found(total) + 512;
        }
    }
}

uint64_t Mp3FileCheck::tagWalk(FileBytes& file, Candidate bytes) {
    // An ID3v2 size holds 7 bits in each byte: 00 00 02 01 gives 2 x 128 + 1 = 257.
    uint64_t total = uint64_t{bytes[6] & 0x7Fu} << 21 | uint64_t{bytes[7] & 0x7Fu} << 14 |
                     uint64_t{bytes[8] & 0x7Fu} << 7 | (bytes[9] & 0x7Fu);
    if (total > kTagCap)
        return 0;
    // End G: the cap or a stop request.
    auto endG = [this](uint64_t t) { return found(t > kTagWalkCap + 1 ? 0 : t); };
    // A stop before the first frame leaves only the tag's size to answer with, which found turns
    // into 0 below 10,241.
    if (stopRequested())
        return endG(total);

    // The search starts at the size field's value, not behind the tag's 10-byte header.
    uint16_t pair;
    if (!file.be16(total, pair))
        return 0;
    if (!((pair >> 8) == 0xFF && inSetB(static_cast<uint8_t>(pair)))) {
        // The window of 2,047 bytes also covers the 10 header bytes that the size field leaves
        // out.
        const uint64_t from = total;
        bool hit = false;
        for (uint64_t p = from + 1; p <= from + kFirstFrameWindow && !hit; ++p) {
            if (!file.be16(p, pair))
                return 0;
            if ((pair >> 8) == 0xFF && inSetA(static_cast<uint8_t>(pair))) {
                total = p;
                hit = true;
            }
        }
        if (!hit)
            return 0;
    }
    // This byte carries version and layer; a later sync pair with a different one ends the file.
    const uint8_t reference = static_cast<uint8_t>(pair);

    uint32_t skips = 0;
    for (;;) {
        if (!file.be16(total, pair))
            return 0;
        if ((pair >> 8) == 0xFF && inSetB(static_cast<uint8_t>(pair))) {
            if (static_cast<uint8_t>(pair) != reference)
                return found(total); // end C
            uint32_t h;
            if (!file.be32(total, h))
                return 0;
            if (version(h) == kReserved || layer(h) == kLayerReserved)
                return found(total); // end C
            const uint32_t b = bitRateIndex(h);
            // This end has its own minimum, 4,097 bytes: a total of 5,000 counts as a file here,
            // while found would answer 0.
            if (b == 0 || b == 15) { // end D
                if (total > 15728640)
                    total = guessed(8388608);
                if (total < 4097)
                    return 0;
                state_.skipPastFoundFile = true;
                return total;
            }
            if (sampleRateIndex(h) == 3) // end E
                return found(total >= 8388608 ? guessed(8388608) : total);
            // The checks above have ruled out each header for which frameLength gives 0, so the
            // walk moves on. total goes to the byte behind the frame, so adjoining frames cost no
            // skip.
            total += frameLength(h);
            lastFrameEnd_ = total;
        } else {
            // A frame does not reset skips, unlike gap in frameWalk: the 50 bytes are the
            // allowance for the whole walk.
            if (skips == kMaxSkips)
                return found(total); // end F
            ++skips;
            ++total;
        }
        if (total > kTagWalkCap || stopRequested())
            return endG(total);
    }
}
