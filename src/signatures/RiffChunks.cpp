#include "signatures/RiffChunks.h"

#include <cstring>

#include "common/ByteOrder.h"
#include "common/SectorNumbering.h"

namespace {
constexpr uint32_t kRIFF = 0x52494646;
constexpr uint32_t kFORM = 0x464F524D;
constexpr uint32_t kAVIX = 0x41564958;
} // namespace

bool RiffChunks::isChunkId(uint32_t id) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto b = static_cast<uint8_t>(id >> shift);
        if (b < 0x20 || b > 0x7E)
            return false;
    }
    return true;
}

RiffChunks::Result RiffChunks::walk(const Walk& w, WalkRecord& record) {
    Result r;
    const bool little = w.kind == Kind::riff;
    const uint32_t own = little ? kRIFF : kFORM;
    const auto lengthAt = [little](const uint8_t* p) { return little ? loadLE32(p) : loadBE32(p); };
    const auto at = [&w](uint64_t offset) { return SectorNumbering::add(w.base, offset); };
    uint8_t h[12] = {};
    if (!w.read(0, h, 8)) {
        r.failed = true;
        return r;
    }
    uint64_t end = 8 + uint64_t{lengthAt(h + 4)};
    uint64_t p = 12;
    uint64_t confirmed = 12;
    const uint64_t ss = w.sectorSize;
    record.startsAt(w.base);
    for (;;) {
        if (p >= end) {
            // The part's chain is over: its positions lead here, whatever the bytes here hold.
            record.walked(WalkRecord::cutAt(at(p), at(end), at(confirmed)));
            if (p == end && w.openDml) {
                if (!w.read(p, h, 12)) {
                    r.failed = true;
                    return r;
                }
                const uint64_t part = loadLE32(h + 4);
                if (loadBE32(h) == kRIFF && loadBE32(h + 8) == kAVIX && part >= 4 && part <= kLargestRiff) {
                    confirmed = p + 12;
                    end = SectorNumbering::add(p, 8 + part);
                    p += 12;
                    record.startsAt(w.base);
                    continue;
                }
            }
            r.reached = p == end;
            break;
        }
        if (const auto known = record.from(at(p), at(end))) {
            if (w.unvouched && known->unvouched != WalkRecord::kNone && known->unvouched >= w.base)
                w.unvouched(known->unvouched - w.base);
            p = known->at - w.base;
            confirmed = known->a - w.base;
            if (known->cutBy)
                continue;
            record.walked(WalkRecord::endedAt(at(p), at(confirmed)));
            break;
        }
        if (!w.read(p, h, 8)) {
            r.failed = true;
            return r;
        }
        const uint32_t id = loadBE32(h);
        const uint64_t length = lengthAt(h + 4);
        const uint64_t next = SectorNumbering::add(p, 8 + length + (length & 1));
        if ((ss != 0 && p % ss == 0 && id == own) || !isChunkId(id) || next > w.limit) {
            record.walked(WalkRecord::endedAt(at(p), at(confirmed)));
            break;
        }
        record.steppedOn(at(p));
        if (ss != 0) {
            const uint64_t payload = p + 8;
            const uint64_t s = SectorNumbering::add(payload, (ss - payload % ss) % ss);
            if (s < next) {
                record.unvouchedAt(at(s));
                if (w.unvouched)
                    w.unvouched(s);
            }
        }
        confirmed = p + 8;
        p = next;
        if (w.stop && w.stop()) {
            r.stopped = true;
            break;
        }
    }
    r.end = end;
    r.confirmed = confirmed;
    return r;
}
