#include <algorithm>
#include <utility>

#include "signatures/Sig.h"
#include "signatures/validators/SigValidator.h"

namespace {
constexpr uint32_t kIEND = 0x49454E44;
constexpr uint32_t kIENDCrc = 0xAE426082; // of the type alone: IEND holds no data

bool asciiLetter(uint8_t b) {
    return (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A);
}
} // namespace

bool SigValidator::isPngChunkType(uint32_t type) {
    for (int shift = 24; shift >= 0; shift -= 8)
        if (!asciiLetter(static_cast<uint8_t>(type >> shift)))
            return false;
    return true;
}

bool SigValidator::checkPNG_Chunk(const SPNG_Chunk& chunk) {
    return chunk.length < 0x80000000u && isPngChunkType(chunk.type);
}

// Checks the IHDR values, then walks the chunks to the end of IEND.
bool SigValidator::checkPNGFileAtBlock(uint64_t block, Sig& sig) {
    BlockBytes bytes(*this, block, 2);
    if (bytes.be32(8) != 0x0D || bytes.be32(12) != 0x49484452)
        return false;
    const uint32_t width = bytes.be32(16), height = bytes.be32(20);
    if (width < 1 || width >= 0x80000000u || height < 1 || height >= 0x80000000u)
        return false;
    const uint8_t depth = bytes.at(24), colour = bytes.at(25);
    if (!(depth == 1 || (depth >= 2 && depth <= 16 && depth % 2 == 0)))
        return false;
    if (colour != 0 && colour != 2 && colour != 3 && colour != 4 && colour != 6)
        return false;
    if (bytes.at(26) != 0 || bytes.at(27) != 0 || bytes.at(28) > 1)
        return false;

    // Each chunk's length is confirmed by a valid chunk header where it leads; the end is found
    // only at an IEND chunk read whole with its check value. Anything else leaves the length
    // the last good header states a claim, confirmed to that header's end. Another PNG's
    // signature where a chunk header should be (at a sector start the walk lands on) is no
    // chunk: the next file begins there. Where the walk goes from a chunk it stepped over
    // depends on the bytes alone, so the pass's walks share it (pngWalks_).
    const uint64_t limit = walkLimit(block, sig);
    const uint64_t base = SectorNumbering::mul(block, sectorSize());
    const uint64_t bound = SectorNumbering::add(base, limit);
    pngWalks_.startsAt(base);
    crcs_.forgetBefore(block);
    uint64_t pos = 33;
    uint64_t confirmed = 33;
    bool ended = false, iend = false;
    // The chunk stepped over last, whose CRC is checked once the chunk after it is seen to
    // begin where its length leads (a last chunk is only claimed: its CRC matters not).
    std::optional<std::pair<uint64_t, uint64_t>> unchecked; // where, and its length
    const auto check = [&] {
        if (!unchecked)
            return;
        const auto [at, length] = *unchecked;
        unchecked.reset();
        // Bytes at a sector start inside the chunk are the PNG's only where its CRC holds. Every
        // such chunk is checked, past a failed one too: the record keeps, for walks that land
        // behind it, what each vouches for.
        if (!holdsSectorStart(at + 8, at + 12 + length))
            return;
        const std::optional<uint32_t> crc = crcOfSpan(block, bytes, at + 4, at + 8 + length);
        if (!crc || *crc != bytes.be32(at + 8 + length))
            unvouched(at + 8, at + 12 + length, pngWalks_, base);
    };
    while (!stopRequested() && pos < limit) {
        if (const auto known = pngWalks_.from(base + pos, bound)) {
            // An earlier walk went on from here: it checked the chunks from here as this one would.
            check();
            unvouchedFrom(*known, base);
            pos = known->at - base;
            confirmed = known->a - base;
            if (!known->cutBy) {
                iend = known->b != 0;
                ended = true;
                break;
            }
            // Its last chunk, whose header starts 8 bytes before what it confirmed, is checked
            // here once the chunk after it is seen.
            if (confirmed >= 8 && pos >= confirmed + 4)
                unchecked = {confirmed - 8, pos - confirmed - 4};
            continue;
        }
        SPNG_Chunk chunk;
        chunk.length = bytes.be32(pos);
        chunk.type = bytes.be32(pos + 4);
        chunk.position = static_cast<uint32_t>(pos);
        chunk.totalSize = chunk.length + 12;
        ended = true;
        if (!checkPNG_Chunk(chunk))
            break;
        if (chunk.type == kIEND && chunk.length == 0) {
            iend = bytes.be32(pos + 8) == kIENDCrc;
            if (iend)
                check();
            break;
        }
        ended = false;
        check();
        unchecked = {pos, chunk.length};
        pngWalks_.steppedOn(base + pos);
        confirmed = pos + 8;
        pos = SectorNumbering::add(pos, uint64_t{chunk.length} + 12);
    }
    if (ended || pos >= limit)
        pngWalks_.walked(ended ? WalkRecord::endedAt(base + pos, base + confirmed, iend)
                               : WalkRecord::cutAt(base + pos, bound, base + confirmed));
    if (iend)
        acceptWithSkip(sig, pos + 12, block);
    else
        acceptClaim(sig, pos, std::min(confirmed, vouched_));
    return true;
}
