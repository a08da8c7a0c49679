/*
 * Each check reads a candidate through BlockBytes and either returns false or records an end in
 * sig: acceptWithSkip takes one reached by reading, acceptClaim one that is only stated, with the
 * position up to which it is confirmed. WAVE files holding Layer III audio go from the WAVE check
 * to the MP3 check; other RIFF files and AIFF share riffWalk. The MP3 check finds a first frame,
 * then follows frame lengths, and notes sectors in the scan's mp3DoneArray so that a later call on
 * one of them ends at once.
 */
#include <algorithm>
#include <array>

#include "common/ByteOrder.h"
#include "signatures/Sig.h"
#include "signatures/checkers/FileCheck.h"
#include "signatures/validators/SigValidator.h"

// MPEG audio (also inside ID3v2 tags and RIFF/WAVE wrappers), WAVE, MIDI and AIFF.

namespace {

// Eleven set bits on top of zeros, so h >= kFrameSync holds exactly when h has all eleven.
constexpr uint32_t kFrameSync = 0xFFE00000;
constexpr uint32_t kRIFF = 0x52494646;
constexpr uint32_t kData = 0x64617461;
constexpr uint16_t kWaveFormatMPEGLayer3 = 0x55;
constexpr int kMinFrames = 10;
constexpr uint32_t kSyncSearchSectors = 100;

// One MPEG audio frame header, as far as the frame test reads it.
struct Frame {
    uint32_t version = 0; // 1 MPEG-1, 2 MPEG-2, 4 MPEG-2.5
    uint32_t layer = 0;   // 1 to 3
    uint32_t protection = 0;
    uint32_t space = 0; // bytes the frame takes in the stream
};

// The frame test: none when h is not a frame header this validator accepts.
std::optional<Frame> frameOf(uint32_t h) {
    if (h < kFrameSync)
        return std::nullopt;
    Frame f;
    // The start bit names a field's highest bit: version is bits 20 and 19, layer 18 and 17, bit
    // rate 15 to 12.
    switch (SigValidator::mp3BitCheck(h, 20, 2)) {
    case 3:
        f.version = 1;
        break;
    case 2:
        f.version = 2;
        break;
    case 0:
        f.version = 4;
        break;
    default:
        return std::nullopt;
    }
    switch (SigValidator::mp3BitCheck(h, 18, 2)) {
    case 3:
        f.layer = 1;
        break;
    case 2:
        f.layer = 2;
        break;
    case 1:
        f.layer = 3;
        break;
    default:
        return std::nullopt;
    }
    const uint32_t bitrateIndex = SigValidator::mp3BitCheck(h, 15, 4);
    const uint32_t samplingIndex = SigValidator::mp3BitCheck(h, 11, 2);
    if (bitrateIndex == 15 || samplingIndex == 3)
        return std::nullopt;
    const uint32_t kbps = SigValidator::getMP3BitRateIndexValueForVersion(f.version, f.layer, bitrateIndex);
    const uint32_t hz = SigValidator::getMP3SampleRateFreqForVersion(f.version, samplingIndex);
    // Bit rate index 0 names no rate, so a length cannot be worked out and the header is refused.
    if (kbps == 0 || hz == 0)
        return std::nullopt;
    f.protection = SigValidator::mp3BitCheck(h, 16, 1);
    const uint32_t padding = SigValidator::mp3BitCheck(h, 9, 1);
    uint32_t length;
    if (f.layer == 1)
        length = (12000 * kbps / hz + padding) * 4;
    else if (f.layer == 3 && f.version != 1)
        length = 72000 * kbps / hz + padding; // a Layer III frame of MPEG-2 and 2.5 holds 576 samples
    else
        length = 144000 * kbps / hz + padding;
    if (length == 0)
        return std::nullopt;
    f.space = length + (f.protection == 0 ? 2 : 0);
    return f;
}

// Walks the chunks of a RIFF header from `from` until a "data" chunk; gives the position of
// its bytes, or none when a step reaches beyond `last`.
std::optional<uint64_t> riffDataStart(BlockBytes& bytes, uint64_t from, uint64_t last) {
    uint64_t chunk = from;
    for (;;) {
        if (bytes.be32(chunk) == kData)
            return chunk + 8;
        // 8 bytes of chunk header plus its length: a 30-byte chunk at 12 leads to 50. Each step
        // gains at least 8, so zero lengths cannot hold the loop.
        chunk = SectorNumbering::add(chunk, 8 + uint64_t{bytes.le32(chunk + 4)});
        if (chunk > last)
            return std::nullopt;
    }
}

} // namespace

uint32_t SigValidator::mp3BitCheck(uint32_t header, uint32_t startBit, uint32_t numBits) {
    return FileCheck::bitCheck(header, startBit, numBits);
}

uint32_t SigValidator::mp3BitShredder(uint32_t value) {
    // Seven bits count in each byte: 0x00000201 gives 2 * 128 + 1 = 257.
    return (value & 0x7F) | (value >> 8 & 0x7F) << 7 | (value >> 16 & 0x7F) << 14 |
           (value >> 24 & 0x7F) << 21;
}

uint32_t SigValidator::getMP3SampleRateFreqForVersion(uint32_t version, uint32_t samplingRate) {
    static constexpr std::array<uint32_t, 3> kHz{44100, 48000, 32000};
    // Index 3 lies past the table, and version 0 would divide by zero.
    if (samplingRate > 2 || version == 0)
        return 0;
    return kHz[samplingRate] / version;
}

uint32_t SigValidator::getMP3BitRateIndexValueForVersion(uint32_t version, uint32_t layer,
                                                         uint32_t bitrateIndex) {
    using Table = std::array<uint16_t, 15>;
    static constexpr Table kMpeg1Layer2{0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static constexpr Table kMpeg1Layer3{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr Table kMpeg2Layer1{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
    static constexpr Table kMpeg2Layer23{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    if (bitrateIndex > 14 || layer < 1 || layer > 3)
        return 0;
    if (version == 1) {
        if (layer == 1)
            return bitrateIndex * 32;
        return (layer == 2 ? kMpeg1Layer2 : kMpeg1Layer3)[bitrateIndex];
    }
    return (layer == 1 ? kMpeg2Layer1 : kMpeg2Layer23)[bitrateIndex];
}

bool SigValidator::checkMP3FileAtBlock(uint64_t block, Sig& sig) {
    const uint32_t ss = sectorSize();
    if (ss == 0)
        return false;
    DoneSectors& done = scanState().mp3DoneArray;
    if (done.contains(absoluteSector(block)))
        return false;
    const uint64_t limit = volumeLimit(block);
    BlockBytes bytes(*this, block, 64);

    uint64_t pos = 0;
    if (bytes.at(0) == 'I' && bytes.at(1) == 'D') {
        if (bytes.at(2) != '3')
            return false;
        // A tag size keeps the top bit of each byte clear; a set one means this is no ID3v2
        // header.
        for (uint64_t i = 6; i < 10; ++i)
            if (bytes.at(i) & 0x80)
                return false;
        pos = 10 + uint64_t{mp3BitShredder(bytes.be32(6))};
    } else if (bytes.be32(0) == kRIFF) {
        if (stopRequested()) {
            pos = 12;
        } else {
            // With 512-byte sectors 503 is the last start, which keeps a chunk's 8-byte header in
            // the first sector.
            const auto data = riffDataStart(bytes, 12, ss - 9);
            if (!data)
                return false;
            pos = *data;
        }
        if (bytes.le16(20) != kWaveFormatMPEGLayer3)
            return false;
        // Marked before any frame is tested, so a wrapper whose frames fail below is not tried
        // again.
        done.add(absoluteSector(block));
    }
    // A tag's or chunk's stated length can lead past the volume; the search below also counts on
    // pos < limit, or lastStart - pos would wrap.
    if (pos >= limit)
        return false;

    // The first frame (or an inner RIFF wrapper) within 100 sectors.
    const uint32_t h = bytes.be32(pos);
    if (h != kRIFF && h < kFrameSync) {
        const uint64_t lastStart = std::min(limit, (pos / ss + kSyncSearchSectors) * ss) - 1;
        // Four more bytes let a whole word be read at lastStart; i starts at 1 since the word at
        // pos was just tested.
        const std::span<const uint8_t> window = bytes.span(pos, static_cast<size_t>(lastStart - pos) + 4);
        bool found = false;
        for (size_t i = 1; i + 4 <= window.size(); ++i) {
            const uint32_t w = loadBE32(window.data() + i);
            // The bare sync value is passed over: its layer bits are 0, which frameOf refuses.
            if (w == kRIFF || w > kFrameSync) {
                pos += i;
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }

    if (bytes.be32(pos) == kRIFF) {
        if (bytes.le16(pos + 20) != kWaveFormatMPEGLayer3)
            return false;
        if (pos % ss == 0)
            done.add(absoluteSector(block + pos / ss));
        if (stopRequested()) {
            pos += 20;
        } else {
            const uint64_t pair = pos / ss * ss;
            // Chunk headers may lie in the sector of pos and the next: for pos 1000 and 512-byte
            // sectors the last start is 512 + 1024 - 9 = 1527.
            const auto data = riffDataStart(bytes, pos + 12, pair + 2 * uint64_t{ss} - 9);
            if (!data)
                return false;
            pos = *data;
        }
    }

    const uint32_t firstHeader = bytes.be32(pos);
    const std::optional<Frame> first = frameOf(firstHeader);
    if (firstHeader < kFrameSync || mp3BitCheck(firstHeader, 15, 4) == 15 ||
        mp3BitCheck(firstHeader, 20, 2) == 1 || mp3BitCheck(firstHeader, 18, 2) == 0)
        return false;
    // The second header has to stand exactly where the first one's length leads, which a chance
    // sync pattern seldom meets.
    if (stopRequested() || !first || !frameOf(bytes.be32(pos + first->space)))
        return false;

    uint64_t p = pos;
    int frames = 0;
    while (!stopRequested() && p < limit) {
        const std::optional<Frame> f = frameOf(bytes.be32(p));
        if (!f)
            break;
        if (p % ss == 0)
            done.add(absoluteSector(block + p / ss));
        p += f->space;
        ++frames;
        // Bit rate may change from frame to frame and is not compared. The test follows the step,
        // so the differing frame is still within p.
        if (f->version != first->version || f->layer != first->layer || f->protection != first->protection)
            break;
    }
    if (frames < kMinFrames)
        return false;
    acceptWithSkip(sig, p, block);
    return true;
}

bool SigValidator::checkWAVFileAtBlock(uint64_t block, Sig& sig) {
    BlockBytes bytes(*this, block, 1);
    if (!bytes.equals(8, "WAVE"))
        return false;
    if (bytes.le16(20) == kWaveFormatMPEGLayer3)
        return checkMP3FileAtBlock(block, sig);
    // Another mark than RIFF before WAVE is not walked; its stated length is taken, confirmed to
    // 0.
    if (bytes.equals(0, "RIFF"))
        return riffWalk(block, sig, RiffChunks::Kind::riff, false);
    // In 64 bits: a streaming writer's size of 0xFFFFFFFF must not wrap to a few bytes.
    acceptClaim(sig, uint64_t{bytes.le32(4)} + 8, 0);
    return true;
}

// The header states how many tracks follow; each track's length is confirmed by the next
// track's header, the last one's by the end-of-track event that closes it. The end is found
// only when every stated track was read so; otherwise the file is a claim to where the last
// good header's length leads, confirmed to that header's end.
bool SigValidator::checkMIDIFileAtBlock(uint64_t block, Sig& sig) {
    static constexpr uint32_t kMTrk = 0x4D54726B;
    BlockBytes bytes(*this, block, 2);
    const uint64_t limit = volumeLimit(block);
    const uint32_t tracks = bytes.be16(10);
    uint64_t confirmed = 8;
    // A header length of 6 puts the first track at 14; a 100-byte track there leads to 122.
    uint64_t pos = uint64_t{bytes.be32(4)} + 8;
    uint32_t read = 0;
    for (; read < tracks && SectorNumbering::add(pos, 8) <= limit && !stopRequested(); ++read) {
        if (bytes.be32(pos) != kMTrk)
            break;
        confirmed = pos + 8;
        pos = SectorNumbering::add(pos, uint64_t{bytes.be32(pos + 4)} + 8);
    }
    // With no tracks pos would still be the header's end, and the three bytes before it no event.
    const bool closed = read == tracks && tracks != 0 && pos <= limit && bytes.at(pos - 3) == 0xFF &&
                        bytes.at(pos - 2) == 0x2F && bytes.at(pos - 1) == 0x00;
    if (closed)
        acceptWithSkip(sig, pos, block);
    else
        acceptClaim(sig, pos, confirmed);
    return true;
}

bool SigValidator::checkAIFF_FileAtBlock(uint64_t block, Sig& sig) {
    BlockBytes bytes(*this, block, 1);
    if (!bytes.equals(0, "FORM"))
        return false;
    return riffWalk(block, sig, RiffChunks::Kind::form, false);
}

// Adapts this class to RiffChunks::walk for both kinds. The walk works through the callbacks:
// reads go to bytes, and positions passed to unvouched lower vouched_, which then caps the
// confirmed part of a claim.
bool SigValidator::riffWalk(uint64_t block, Sig& sig, RiffChunks::Kind kind, bool openDml) {
    const uint32_t ss = sectorSize();
    if (ss == 0)
        return false;
    BlockBytes bytes(*this, block, 2);
    RiffChunks::Walk w;
    w.kind = kind;
    w.openDml = openDml;
    w.base = SectorNumbering::mul(block, ss);
    w.limit = volumeLimit(block);
    w.sectorSize = ss;
    w.read = [&bytes](uint64_t at, uint8_t* out, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i)
            out[i] = bytes.at(SectorNumbering::add(at, i));
        return true;
    };
    w.unvouched = [this](uint64_t at) { vouched_ = std::min(vouched_, at); };
    w.stop = [this] { return stopRequested(); };
    const bool riff = kind == RiffChunks::Kind::riff;
    const RiffChunks::Result r =
        RiffChunks::walk(w, riff ? riffWalks_ : formWalks_, openDml ? &partWalks_ : nullptr);
    if (r.samples) {
        // Samples to an end nothing states: the row's size, the sample chunk's header read.
        const uint64_t budget = sig.sizeBudget();
        // A budget of 0 sets no bound. The size never falls below what was confirmed: budget 1000,
        // limit 5000, confirmed 1200 gives 1200.
        const uint64_t size = std::max(budget != 0 ? std::min(budget, w.limit) : w.limit, r.confirmed);
        acceptClaim(sig, size, std::min(r.confirmed, vouched_));
    } else if (r.reached) {
        acceptWithSkip(sig, r.end, block);
    } else {
        // r.end - 1 keeps the confirmed part short of an end that was not reached.
        acceptClaim(sig, r.end, std::min({r.confirmed, vouched_, r.end - 1}));
    }
    return true;
}
