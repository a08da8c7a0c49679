#include "signatures/RiffChunks.h"

#include "common/ByteOrder.h"
#include "common/SectorNumbering.h"

namespace {

constexpr uint32_t kRIFF = 0x52494646;
constexpr uint32_t kFORM = 0x464F524D;
constexpr uint32_t kAVIX = 0x41564958;
constexpr uint32_t kLIST = 0x4C495354;
constexpr uint32_t kMovi = 0x6D6F7669;
constexpr uint32_t kData = 0x64617461;
constexpr uint32_t kSSND = 0x53534E44;

// One walk: the chunks from p on, as far as `end` lets them go (the volume's end once the file
// has no stated end), shared through the chunk record, and the AVIX parts after an AVI's end
// through the part record.
class Walker {
public:
    Walker(const RiffChunks::Walk& w, WalkRecord& chunks, WalkRecord* parts)
        : w_(w), chunks_(chunks), parts_(parts), little_(w.kind == RiffChunks::Kind::riff) {}

    RiffChunks::Result run();

private:
    enum class Stop { cut, ended, failed, stopped };

    uint64_t at(uint64_t offset) const { return SectorNumbering::add(w_.base, offset); }
    uint32_t lengthAt(const uint8_t* b) const { return little_ ? loadLE32(b) : loadBE32(b); }
    void unvouched(uint64_t offset, bool told);
    // The chunks from p until p reaches end (cut: recorded so) or the chain breaks (ended).
    Stop chunks();
    // Ends the chunk record's walk so far at p, where the walk's bound changes (a chunk entered,
    // a stated end passed): walks bounded past p read on from p themselves.
    void turn();
    // The AVIX parts from the boundary p; false when a read failed or a stop request ended it.
    bool followParts(RiffChunks::Result& r);

    const RiffChunks::Walk& w_;
    WalkRecord& chunks_;
    WalkRecord* parts_;
    WalkRecord* inParts_ = nullptr; // the part record while its walk runs
    const bool little_;
    uint64_t p_ = 12;
    uint64_t end_ = 0;
    uint64_t confirmed_ = 12;
    bool open_ = false; // no stated end: bounded by the volume's end
};

void Walker::unvouched(uint64_t offset, bool told) {
    if (!told)
        chunks_.unvouchedAt(at(offset));
    if (inParts_)
        inParts_->unvouchedAt(at(offset));
    if (w_.unvouched)
        w_.unvouched(offset);
}

void Walker::turn() {
    chunks_.walked(WalkRecord::cutAt(at(p_), SectorNumbering::add(at(p_), 1), at(confirmed_)));
    chunks_.startsAt(w_.base);
}

Walker::Stop Walker::chunks() {
    const uint32_t own = little_ ? kRIFF : kFORM;
    const uint64_t ss = w_.sectorSize;
    bool readHere = false;
    uint8_t h[12] = {};
    for (;;) {
        if (p_ >= end_) {
            // The chain is over for this bound: its positions lead here, whatever the bytes hold.
            chunks_.walked(WalkRecord::cutAt(at(p_), at(end_), at(confirmed_)));
            return Stop::cut;
        }
        if (!readHere) {
            if (const auto known = chunks_.from(at(p_), at(end_), true)) {
                if (known->unvouched != WalkRecord::kNone && known->unvouched >= w_.base)
                    unvouched(known->unvouched - w_.base, true);
                p_ = known->at - w_.base;
                if (known->readOn) {
                    readHere = true;
                    continue;
                }
                confirmed_ = known->a - w_.base;
                if (known->cutBy)
                    continue;
                chunks_.walked(WalkRecord::endedAt(at(p_), at(confirmed_)));
                return Stop::ended;
            }
        }
        readHere = false;
        if (!w_.read(p_, h, 8))
            return Stop::failed;
        const uint32_t id = loadBE32(h);
        const uint32_t length = lengthAt(h + 4);
        const uint64_t next = SectorNumbering::add(p_, 8 + uint64_t{length} + (length & 1));
        const bool samples = RiffChunks::unwritten(length) && id == (little_ ? kData : kSSND);
        if ((ss != 0 && p_ % ss == 0 && id == own) || !RiffChunks::isChunkId(id) || samples) {
            chunks_.walked(WalkRecord::endedAt(at(p_), at(confirmed_)));
            return Stop::ended;
        }
        if (little_ && RiffChunks::unwritten(length) && (id == kLIST || id == kRIFF) &&
            SectorNumbering::add(p_, 12) <= w_.limit) {
            if (!w_.read(p_ + 8, h + 8, 4))
                return Stop::failed;
            if (loadBE32(h + 8) == (id == kLIST ? kMovi : kAVIX)) {
                // A recording never finished: what it holds is walked chunk by chunk.
                turn();
                confirmed_ = p_ + 12;
                p_ += 12;
                open_ = true;
                end_ = w_.limit;
                continue;
            }
        }
        if (next > w_.limit) {
            chunks_.walked(WalkRecord::endedAt(at(p_), at(confirmed_)));
            return Stop::ended;
        }
        chunks_.steppedOn(at(p_));
        if (ss != 0) {
            const uint64_t payload = p_ + 8;
            const uint64_t s = SectorNumbering::add(payload, (ss - payload % ss) % ss);
            if (s < next)
                unvouched(s, false);
        }
        confirmed_ = p_ + 8;
        p_ = next;
        if (w_.stop && w_.stop())
            return Stop::stopped;
    }
}

bool Walker::followParts(RiffChunks::Result& r) {
    if (parts_) {
        parts_->startsAt(w_.base);
        inParts_ = parts_;
    }
    uint8_t h[12] = {};
    for (;;) {
        // At a part boundary: the parts from here go where the bytes lead, whatever came before.
        if (inParts_) {
            if (const auto known = inParts_->from(at(p_), UINT64_MAX)) {
                if (known->unvouched != WalkRecord::kNone && known->unvouched >= w_.base && w_.unvouched)
                    w_.unvouched(known->unvouched - w_.base);
                p_ = known->at - w_.base;
                confirmed_ = known->a - w_.base;
                end_ = known->b - w_.base;
                inParts_->walked(WalkRecord::endedAt(at(p_), at(confirmed_), at(end_)));
                return true;
            }
        }
        if (SectorNumbering::add(p_, 12) > w_.limit)
            break;
        if (w_.stop && w_.stop()) {
            r.stopped = true;
            return true;
        }
        if (!w_.read(p_, h, 12))
            return false;
        const uint32_t part = loadLE32(h + 4);
        const bool open = RiffChunks::unwritten(part);
        if (loadBE32(h) != kRIFF || loadBE32(h + 8) != kAVIX ||
            (!open && (part < 4 || part > RiffChunks::kLargestRiff)))
            break;
        if (inParts_)
            inParts_->steppedOn(at(p_));
        confirmed_ = p_ + 12;
        end_ = open ? w_.limit : SectorNumbering::add(p_, 8 + uint64_t{part});
        open_ = open;
        p_ += 12;
        chunks_.startsAt(w_.base);
        const Stop stop = chunks();
        if (stop == Stop::failed)
            return false;
        if (stop == Stop::stopped) {
            r.stopped = true;
            return true;
        }
        if (open_ || p_ != end_) {
            if (open_)
                end_ = p_;
            break;
        }
    }
    if (inParts_)
        inParts_->walked(WalkRecord::endedAt(at(p_), at(confirmed_), at(end_)));
    return true;
}

RiffChunks::Result Walker::run() {
    RiffChunks::Result r;
    uint8_t h[8] = {};
    if (!w_.read(0, h, 8)) {
        r.failed = true;
        return r;
    }
    const uint32_t length = lengthAt(h + 4);
    open_ = RiffChunks::unwritten(length);
    end_ = open_ ? w_.limit : 8 + uint64_t{length};
    chunks_.startsAt(w_.base);
    for (;;) {
        const Stop stop = chunks();
        if (stop == Stop::failed) {
            r.failed = true;
            return r;
        }
        if (stop == Stop::stopped) {
            r.stopped = true;
            break;
        }
        if (stop == Stop::cut && p_ > end_ && !little_ && !open_) {
            // A FORM shorter than its chunks: the length was not written to the end.
            open_ = true;
            end_ = w_.limit;
            chunks_.startsAt(w_.base);
            continue;
        }
        if (stop == Stop::cut && p_ == end_ && w_.openDml && !open_) {
            if (!followParts(r)) {
                r.failed = true;
                return r;
            }
            if (r.stopped)
                break;
            r.reached = p_ == end_;
            break;
        }
        if (stop == Stop::ended) {
            uint8_t s[8] = {};
            if (SectorNumbering::add(p_, 8) <= w_.limit && w_.read(p_, s, 8) &&
                RiffChunks::unwritten(lengthAt(s + 4)) && loadBE32(s) == (little_ ? kData : kSSND)) {
                r.samples = true;
                confirmed_ = p_ + 8;
                break;
            }
        }
        if (open_)
            end_ = p_;
        r.reached = p_ == end_;
        break;
    }
    r.end = end_;
    r.confirmed = confirmed_;
    r.unfinished = open_ || r.samples;
    return r;
}

} // namespace

bool RiffChunks::isChunkId(uint32_t id) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto b = static_cast<uint8_t>(id >> shift);
        if (b < 0x20 || b > 0x7E)
            return false;
    }
    return true;
}

RiffChunks::Result RiffChunks::walk(const Walk& w, WalkRecord& chunks, WalkRecord* parts) {
    return Walker(w, chunks, parts).run();
}
