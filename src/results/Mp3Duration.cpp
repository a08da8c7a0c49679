/*
 * Estimates the playing time of MPEG audio without decoding it. mp3DurationSeconds skips a leading
 * ID3 tag and a trailing 128-byte "TAG" block, then tries parseHeader at each byte until a header
 * is backed by a second one or by the end of the data. That frame supplies the sample rate, the
 * place of a possible frame count, and the bit rate used when no count is found.
 */
#include "results/Mp3Duration.h"

#include <cstring>

#include "common/ByteOrder.h"
#include "results/Id3Tag.h"

namespace {

struct FrameHeader {
    uint32_t bitrate = 0;    // bits per second
    uint32_t sampleRate = 0; // per second
    uint32_t samples = 0;    // per frame
    uint32_t length = 0;     // bytes
    bool mpeg1 = false;
    bool mono = false;
};

// Reads four bytes at p, which the caller must have checked are there. Reserved versions, layers
// and rates are refused, as are bit rate indexes 0 and 15, which give no length to step by.
std::optional<FrameHeader> parseHeader(const uint8_t* p) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int version = p[1] >> 3 & 3; // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
    const int layer = p[1] >> 1 & 3;   // 1 III, 2 II, 3 I
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = p[2] >> 2 & 3;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    static constexpr uint16_t kBitrates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
    FrameHeader h;
    h.mpeg1 = version == 3;
    const int layerRow = 3 - layer; // 0 I, 1 II, 2 III
    h.bitrate = kBitrates[h.mpeg1 ? 0 : 1][layerRow][bitrateIndex] * 1000u;
    // MPEG 2 halves the MPEG 1 rate and MPEG 2.5 quarters it: 44100, 22050, 11025.
    h.sampleRate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    h.samples = layerRow == 0 ? 384 : (layerRow == 1 || h.mpeg1) ? 1152 : 576;
    const uint32_t padding = p[2] >> 1 & 1;
    h.length = layerRow == 0 ? (12 * h.bitrate / h.sampleRate + padding) * 4
                             : h.samples / 8 * h.bitrate / h.sampleRate + padding;
    h.mono = (p[3] >> 6) == 3;
    return h.length >= 4 ? std::optional(h) : std::nullopt;
}

// How far past the tag a first frame is looked for.
constexpr size_t kSearch = 64 * 1024;

} // namespace

std::optional<double> mp3DurationSeconds(std::span<const uint8_t> data) {
    size_t start = 0;
    if (auto tag = Id3Tag::read(data))
        start = tag->tagEnd();
    size_t end = data.size();
    if (end >= 128 && end - 128 >= start && std::memcmp(data.data() + end - 128, "TAG", 3) == 0)
        end -= 128;
    const size_t searchEnd = start + kSearch < end ? start + kSearch : end;
    for (size_t at = start; at + 4 <= searchEnd; ++at) {
        const auto h = parseHeader(data.data() + at);
        if (!h)
            continue;
        // A frame counts when the next one follows where its length says, or the data ends.
        const size_t next = at + h->length;
        // Two bytes that merely look like a sync inside other data rarely have a header at the
        // computed distance, so the search moves on.
        if (next + 4 <= end && !parseHeader(data.data() + next))
            continue;
        // The Xing or Info tag sits after the side information, whose size depends on version and
        // channels: 4 + 32 = 36 bytes into an MPEG 1 stereo frame.
        const size_t sideInfo = h->mpeg1 ? (h->mono ? 17 : 32) : (h->mono ? 9 : 17);
        const size_t xing = at + 4 + sideInfo;
        if (xing + 12 <= end && (std::memcmp(data.data() + xing, "Xing", 4) == 0 ||
                                 std::memcmp(data.data() + xing, "Info", 4) == 0)) {
            const uint32_t flags = loadBE32(data.data() + xing + 4);
            // Bit 0 of the flags says that a frame count follows. 1000 frames of 1152 samples at
            // 44100 Hz last about 26.1 seconds.
            const uint32_t frames = (flags & 1) ? loadBE32(data.data() + xing + 8) : 0;
            if (frames > 0)
                return static_cast<double>(frames) * h->samples / h->sampleRate;
        }
        const size_t vbri = at + 4 + 32;
        if (vbri + 18 <= end && std::memcmp(data.data() + vbri, "VBRI", 4) == 0) {
            const uint32_t frames = loadBE32(data.data() + vbri + 14);
            if (frames > 0)
                return static_cast<double>(frames) * h->samples / h->sampleRate;
        }
        // Assumes a constant bit rate: 1000000 bytes at 128000 bit/s make 62.5 seconds.
        return static_cast<double>(end - at) * 8.0 / h->bitrate;
    }
    return std::nullopt;
}
