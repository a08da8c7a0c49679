#include "signatures/validators/ZipRecords.h"

#include <algorithm>

#include "common/SectorNumbering.h"
#include "signatures/validators/SigValidator.h"

namespace {

constexpr uint32_t kLocalHeader = 0x04034B50;
constexpr uint32_t kCentralHeader = 0x02014B50;
constexpr uint64_t kLocalHeaderSize = 30;

// The fields of the local header at `at` that the walks over an archive's entries need.
struct LocalHeader {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t size = 0;
    uint64_t data = 0; // where the entry's data begin

    static constexpr uint16_t kEncrypted = 0x0001;
    static constexpr uint16_t kSizesAfterData = 0x0008;

    static LocalHeader at(BlockBytes& bytes, uint64_t at) {
        LocalHeader h;
        h.flags = bytes.le16(at + 6);
        h.method = bytes.le16(at + 8);
        h.crc = bytes.le32(at + 14);
        h.size = bytes.le32(at + 18);
        h.data = at + kLocalHeaderSize + bytes.le16(at + 26) + bytes.le16(at + 28);
        return h;
    }
    // Its sizes stand after the data (a data descriptor) or in the extra field (ZIP64), which
    // these walks do not read: where it ends cannot be told here.
    bool sizesElsewhere() const { return (flags & kSizesAfterData) || size == 0xFFFFFFFF; }
    bool storedPlain() const { return method == 0 && !(flags & kEncrypted); }
    uint64_t next() const { return SectorNumbering::add(data, size); }
};

} // namespace

ZipEnd zipEndAt(BlockBytes& bytes, uint64_t at) {
    const auto le64 = [&](uint64_t pos) {
        return uint64_t{bytes.le32(pos)} | uint64_t{bytes.le32(pos + 4)} << 32;
    };
    ZipEnd end;
    uint64_t cdSize = bytes.le32(at + 12), cdOffset = bytes.le32(at + 16);
    uint64_t directoryEnd = at;
    if (at >= 20 && bytes.le32(at - 20) == 0x07064B50) {
        // The locator gives the ZIP64 record's offset from the archive's start, which is not
        // known yet: the record is the one that ends where the locator begins.
        const uint64_t locator = at - 20, z64 = locator >= 56 ? locator - 56 : 0;
        if (bytes.le32(locator + 4) != 0 || bytes.le32(locator + 16) > 1) {
            end.split = true;
            return end;
        }
        if (locator < 56 || bytes.le32(z64) != 0x06064B50 || le64(z64 + 4) != 44 || le64(locator + 8) > z64)
            return end;
        if (bytes.le32(z64 + 16) != 0 || bytes.le32(z64 + 20) != 0) {
            end.split = true;
            return end;
        }
        cdSize = le64(z64 + 40);
        cdOffset = le64(z64 + 48);
        directoryEnd = z64;
    } else if (bytes.le16(at + 4) != 0 || bytes.le16(at + 6) != 0) {
        end.split = true;
        return end;
    }
    if (cdSize > directoryEnd || directoryEnd - cdSize < cdOffset)
        return end;
    if (cdSize != 0 && bytes.le32(directoryEnd - cdSize) != kCentralHeader)
        return end;
    if (directoryEnd != at && le64(at - 12) != cdOffset + cdSize) // the ZIP64 record follows the directory
        return end;
    end.start = directoryEnd - cdSize - cdOffset;
    end.directoryEnd = directoryEnd;
    end.directorySize = cdSize;
    return end;
}

LocalHeaderWalk::Span LocalHeaderWalk::spanAt(uint64_t pos) {
    while (open_ && (at_ <= pos || (pending_ && ours_.back().first <= pos)))
        step();
    const auto next =
        std::upper_bound(ours_.begin(), ours_.end(), pos,
                         [](uint64_t p, const std::pair<uint64_t, uint64_t>& s) { return p < s.first; });
    if (next != ours_.begin() && std::prev(next)->second > pos)
        return {true, std::prev(next)->second};
    return {false, next != ours_.end() ? next->first : open_ ? at_ : UINT64_MAX};
}

void LocalHeaderWalk::own(uint64_t from, uint64_t to) {
    if (!ours_.empty() && ours_.back().second >= from)
        ours_.back().second = std::max(ours_.back().second, to);
    else
        ours_.emplace_back(from, to);
}

void LocalHeaderWalk::step() {
    const bool whole = at_ <= limit_ && limit_ - at_ >= kLocalHeaderSize;
    const uint32_t signature = whole ? bytes_.le32(at_) : 0;
    const bool header = signature == kLocalHeader;
    // A stored entry is the ZIP's own to its last byte when the ZIP goes on right after it.
    if (pending_ && (header || signature == kCentralHeader))
        ours_.back().second = std::max(ours_.back().second, at_);
    pending_ = false;
    if (!header) {
        open_ = false;
        return;
    }
    const LocalHeader h = LocalHeader::at(bytes_, at_);
    if (++entries_ > kMaxEntries || h.sizesElsewhere()) {
        own(at_, UINT64_MAX);
        open_ = false;
        return;
    }
    own(at_, at_ + 1);
    if (h.method == 0) {
        own(h.data, h.data + 1);
        pending_ = true;
    }
    at_ = h.next();
}

void walkStoredEntries(BlockBytes& bytes, uint64_t end,
                       const std::function<bool(const StoredEntry&)>& stored) {
    constexpr unsigned kMostEntries = 65536;
    uint64_t at = 0;
    for (unsigned n = 0; n < kMostEntries && at < end && end - at >= kLocalHeaderSize; ++n) {
        if (bytes.le32(at) != kLocalHeader)
            return;
        const LocalHeader h = LocalHeader::at(bytes, at);
        if (h.sizesElsewhere())
            return;
        if (h.storedPlain() && !stored({h.data, h.next(), h.crc}))
            return;
        at = h.next();
    }
}
