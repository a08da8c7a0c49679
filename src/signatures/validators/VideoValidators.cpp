#include <algorithm>
#include <cstring>

#include "common/ByteOrder.h"
#include "signatures/Sig.h"
#include "signatures/validators/SigValidator.h"

// ISO base media and QuickTime (one atom walk), AVI, MPEG program and video streams, and
// MPEG transport streams.

namespace {

constexpr uint32_t kPackStart = 0x000001BA;
constexpr uint32_t kProgramEnd = 0x000001B9;
constexpr uint32_t kSequenceHeader = 0x000001B3;
constexpr uint64_t kMinVideoStream = 10242; // positions walked before a video stream counts
constexpr uint64_t kTsPacket = 188;
constexpr uint64_t kTsTimeCode = 4; // before each packet of a 192-byte-packet stream
constexpr uint8_t kTsSync = 0x47;
constexpr uint8_t kTsAdaptationControl = 0x30; // 00 is reserved: no stream writes it
constexpr uint64_t kTsMinPackets = 5;
constexpr uint64_t kMtsWalkEnd = 5000000001;

bool lowerLetter(uint8_t b) {
    return b >= 0x61 && b <= 0x7A;
}

// Start codes that keep a video stream's walk going: picture, slices' first, user data,
// sequence, extension, group and the like.
bool streamStartCode(uint8_t code) {
    switch (code) {
    case 0x00:
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xB3:
    case 0xB4:
    case 0xB5:
    case 0xB6:
    case 0xB8:
        return true;
    default:
        return false;
    }
}

constexpr uint32_t kFtyp = 0x66747970;

} // namespace

bool SigValidator::checkMP4AtomName(uint32_t type) {
    return lowerLetter(static_cast<uint8_t>(type >> 24)) && lowerLetter(static_cast<uint8_t>(type >> 16)) &&
           lowerLetter(static_cast<uint8_t>(type >> 8)) && lowerLetter(static_cast<uint8_t>(type));
}

// The top-level atoms, while each has a size, a lower-case type and ends inside the volume.
// An atom's length is confirmed by an atom header read where it ends, or, for the last one, by
// its children filling it; a last atom neither confirms (a cut-short movie's media data) is
// only claimed. Another movie's file type box at a sector start the walk lands on begins the
// next file. Where the walk goes from an atom it stepped over depends on the bytes alone, so
// the pass's walks share it (atomWalks_): walks over the same atoms read them once.
bool SigValidator::atomWalk(uint64_t block, Sig& sig, bool skip) {
    const uint32_t ss = sectorSize();
    if (ss == 0)
        return false;
    uint64_t p = 0;
    uint64_t confirmed = 0;
    if (!stopRequested()) {
        const uint64_t sectorsLeft = volumeLimit(block) / ss;
        const uint64_t base = SectorNumbering::mul(block, ss);
        atomWalks_.startsAt(base);
        BlockBytes bytes(*this, block, 2);
        uint64_t lastStart = 0, lastSize = 0;
        uint32_t lastType = 0;
        bool stopped = false;
        for (;;) {
            if (p != 0) {
                if (const auto known = atomWalks_.from(base + p, UINT64_MAX)) {
                    unvouchedFrom(*known, base);
                    p = known->at - base;
                    confirmed = known->a - base;
                    break;
                }
            }
            uint64_t size = bytes.be32(p);
            const uint32_t type = bytes.be32(p + 4);
            if (p != 0 && p % ss == 0 && type == kFtyp) {
                confirmed = p;
                break;
            }
            // Size 1: a 64-bit size follows the type (atoms of 4 GiB and more).
            if (size == 1) {
                const uint64_t large = static_cast<uint64_t>(bytes.be32(p + 8)) << 32 | bytes.be32(p + 12);
                size = large >= 16 ? large : 0;
            }
            const bool named = checkMP4AtomName(type);
            if (!named || size == 0 || size / ss > sectorsLeft || p / ss > sectorsLeft - size / ss) {
                if (p != 0)
                    confirmed = named || atomChildrenFill(block, lastStart, lastSize, lastType)
                                    ? p
                                    : lastStart + std::min<uint64_t>(lastSize, 8);
                break;
            }
            if (p != 0)
                atomWalks_.steppedOn(base + p);
            // No atom carries a checksum: what the walk jumps may be a newer file's.
            unvouched(p + 8, p + size, atomWalks_, base);
            lastStart = p;
            lastSize = size;
            lastType = type;
            p += size;
            if (stopRequested()) {
                confirmed = lastStart;
                stopped = true;
                break;
            }
        }
        if (!stopped)
            atomWalks_.walked(WalkRecord::endedAt(base + p, base + confirmed));
    }
    if (confirmed < p) {
        acceptClaim(sig, p, std::min(confirmed, vouched_));
    } else if (skip) {
        acceptWithSkip(sig, p, block);
    } else {
        acceptWithoutSkip(sig, p);
    }
    return true;
}

bool SigValidator::atomChildrenFill(uint64_t block, uint64_t start, uint64_t size, uint32_t type) {
    static constexpr uint32_t kMoov = 0x6D6F6F76, kMoof = 0x6D6F6F66, kMfra = 0x6D667261;
    static constexpr int kMostChildren = 4096;
    if ((type != kMoov && type != kMoof && type != kMfra) || size < 8)
        return false;
    BlockBytes bytes(*this, block, 2);
    const uint64_t end = start + size;
    uint64_t q = start + 8;
    for (int n = 0; n < kMostChildren && q < end && !stopRequested(); ++n) {
        const uint64_t child = bytes.be32(q);
        if (child < 8 || child > end - q || !checkMP4AtomName(bytes.be32(q + 4)))
            return false;
        q += child;
    }
    return q == end;
}

bool SigValidator::checkMP4FileAtBlock(uint64_t block, Sig& sig) {
    sig.setExtension("mp4");
    BlockBytes bytes(*this, block, 1);
    if (bytes.at(8) == 'M' && bytes.at(9) == '4') {
        if (bytes.at(10) == 'A')
            sig.setExtension("m4a");
        else if (bytes.at(10) == 'V')
            sig.setExtension("m4v");
    } else if (bytes.at(8) == '3' && bytes.at(9) == 'g') {
        return false; // 3GPP files have validators of their own
    }
    return atomWalk(block, sig, true);
}

bool SigValidator::checkMOVFileAtBlock(uint64_t block, Sig& sig) {
    return atomWalk(block, sig, false);
}

bool SigValidator::check3GPP_FileAtBlock(uint64_t block, Sig& sig) {
    return atomWalk(block, sig, true);
}

bool SigValidator::check3GPP2_FileAtBlock(uint64_t block, Sig& sig) {
    return atomWalk(block, sig, true);
}

bool SigValidator::checkAVIFileAtBlock(uint64_t block, Sig& sig) {
    BlockBytes bytes(*this, block, 1);
    if (!bytes.equals(0, "RIFF"))
        return false;
    return riffWalk(block, sig, RiffChunks::Kind::riff, true);
}

bool SigValidator::checkMPGFileAtBlock(uint64_t block, Sig& sig) {
    if (sectorSize() == 0 || scanState().mpgDoneArray.contains(absoluteSector(block)))
        return false;
    BlockBytes bytes(*this, block, 1);
    const uint32_t head = bytes.be32(0);
    if (head == kPackStart)
        return checkMPGProgramStream(block, sig);
    if (head == kSequenceHeader)
        return checkMPGVideoStream(block, sig);
    acceptWithSkip(sig, 0, block);
    return true;
}

// Packs of one length, the distance to the second pack header, up to the program end.
bool SigValidator::checkMPGProgramStream(uint64_t block, Sig& sig) {
    const uint32_t ss = sectorSize();
    BlockBytes bytes(*this, block, 64);
    const std::span<const uint8_t> first = bytes.span(0, 63 * size_t{ss});
    uint64_t L = 0;
    for (size_t i = 4; i + 4 <= first.size(); ++i) {
        if (first[i] == 0 && loadBE32(first.data() + i) == kPackStart) {
            L = i;
            break;
        }
    }
    if (L == 0)
        return false;

    const uint64_t limit = volumeLimit(block);
    DoneSectors& done = scanState().mpgDoneArray;
    uint64_t p = L;
    while (!stopRequested() && p < limit) {
        if (bytes.be32(p) != kPackStart)
            break;
        if (p % ss == 0)
            done.add(absoluteSector(block + p / ss));
        p += L;
        if (bytes.be32(p - 4) == kProgramEnd)
            break;
    }
    acceptWithSkip(sig, bytes.be32(p) == kProgramEnd ? p + 4 : p, block);
    return true;
}

// A video elementary stream: its start codes until they stop (a gap of T positions), until a
// sequence end followed by zeros, or until a new sequence header starts a sector. Positions
// count from 1, so the position of a start code's last byte is the length up to it.
bool SigValidator::checkMPGVideoStream(uint64_t block, Sig& sig) {
    const uint32_t ss = sectorSize();
    BlockBytes head(*this, block, 1);
    const uint64_t width = uint64_t{head.at(4)} << 4 | head.at(5) >> 4;
    const uint64_t height = uint64_t{head.at(5) & 0x0Fu} << 8 | head.at(6);
    // The threshold stays where it starts: a gap of two sectors and three bytes a pixel.
    const uint64_t T = 2 * uint64_t{ss} + 3 * width * height;
    const uint64_t limit = volumeLimit(block);

    uint64_t last = 0, gap = 0;
    bool endCodeSeen = false, newSequence = false;
    bool ended = false;
    uint64_t q = 0; // the last position walked
    const size_t chunk = 64 * size_t{ss};
    BlockBytes bytes(*this, block, 65);
    for (uint64_t from = 0; from < limit && !ended; from += chunk) {
        if (stopRequested()) {
            ended = true;
            break;
        }
        // Each chunk carries 128 bytes of the next one, for start codes and zero runs across it.
        const std::span<const uint8_t> s = bytes.span(from, chunk + 128);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, limit - from));
        for (size_t k = 0; k < n; ++k) {
            // A byte that is not zero starts no code and no zero run: it only lengthens the gap.
            if (s[k] != 0 && !newSequence) {
                const void* zero = std::memchr(s.data() + k, 0, n - k);
                const size_t run =
                    (zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - s.data()) : n) - k;
                if (gap + run >= T) {
                    q = from + k + (T - gap);
                    gap = T;
                    ended = true;
                    break;
                }
                gap += run;
                k += run;
                q = from + k;
                if (k == n)
                    break;
            }
            const uint64_t i = from + k;
            q = i + 1;
            ++gap;
            if (s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1) {
                if (streamStartCode(s[k + 3])) {
                    last = q + 3;
                    gap = 0;
                } else if (s[k + 3] == 0xB7) {
                    last = q + 3;
                    endCodeSeen = true;
                }
            }
            if (endCodeSeen && q % 16 == 0 && s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 0 && s[k + 3] == 0 &&
                s[k + 4] == 0) {
                const size_t run = std::min<uint64_t>(100, limit - i);
                size_t zeros = 5;
                while (zeros < run && s[k + zeros] == 0)
                    ++zeros;
                if (zeros >= 100) {
                    ended = true;
                    break;
                }
            }
            if (newSequence || gap >= T) {
                ended = true;
                break;
            }
            if (i % ss == 0 && i / ss >= 2 && loadBE32(s.data() + k) == kSequenceHeader)
                newSequence = true;
        }
    }
    uint64_t size = 0;
    if (ended && q >= kMinVideoStream)
        size = last + (gap >= T ? 4 : 0);
    acceptWithSkip(sig, size, block);
    return true;
}

// A transport stream is a run of packets that each begin with the sync byte: 188-byte packets
// with the sync byte first, or 192-byte ones led by a 4-byte time code (the signature's
// header offset says which). The stream is taken when its first packets all hold, and it ends
// before the first packet that does not; the walk is bounded by the volume, the signature's
// budget and the stop flag. A walk that reaches its bound found no end, so the scan does not
// skip.
bool SigValidator::checkMTSFileAtBlock(uint64_t block, Sig& sig) {
    const uint64_t syncOffset = sig.offset();
    if (syncOffset != 0 && syncOffset != kTsTimeCode)
        return false;
    const uint64_t packet = kTsPacket + syncOffset;
    const auto headerHolds = [&](BlockBytes& bytes, uint64_t p) {
        return bytes.at(p + syncOffset) == kTsSync && (bytes.at(p + syncOffset + 3) & kTsAdaptationControl) != 0;
    };
    {
        // Random bytes pass the one-byte header once in 256 sectors: turn them away on the
        // packets of the first sector, which the search already holds, before anything else.
        BlockBytes first(*this, block, 1);
        for (uint64_t k = 0; k < kTsMinPackets && k * packet + syncOffset + 4 <= sectorSize(); ++k)
            if (!headerHolds(first, k * packet))
                return false;
    }
    const uint64_t bound = std::min(kMtsWalkEnd, walkLimit(block, sig));
    const auto packetHolds = [&](BlockBytes& bytes, uint64_t p) { return p + packet <= bound && headerHolds(bytes, p); };
    BlockBytes bytes(*this, block, 64);
    uint64_t p = 0;
    bool ended = false;
    for (; p + packet <= bound; p += packet) {
        if (p % (packet << 12) == 0 && p != 0 && stopRequested())
            break;
        if (!packetHolds(bytes, p)) {
            ended = true;
            break;
        }
    }
    if (p < kTsMinPackets * packet)
        return false;
    if (ended)
        acceptWithSkip(sig, p, block);
    else
        acceptWithoutSkip(sig, p);
    return true;
}
