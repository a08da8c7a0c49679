#include "signatures/validators/ZipRecords.h"

#include <algorithm>

#include "common/SectorNumbering.h"
#include "signatures/validators/SigValidator.h"

namespace {

constexpr uint32_t kLocalHeader = 0x04034B50;
constexpr uint32_t kCentralHeader = 0x02014B50;
constexpr uint64_t kLocalHeaderSize = 30;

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
    constexpr uint16_t kSizesAfterData = 0x0008;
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
    const uint16_t flags = bytes_.le16(at_ + 6), method = bytes_.le16(at_ + 8);
    const uint32_t size = bytes_.le32(at_ + 18);
    // ZIP64 sizes stand in the extra field; this walk does not read them.
    if (++entries_ > kMaxEntries || (flags & kSizesAfterData) || size == 0xFFFFFFFF) {
        own(at_, UINT64_MAX);
        open_ = false;
        return;
    }
    own(at_, at_ + 1);
    const uint64_t data = at_ + kLocalHeaderSize + bytes_.le16(at_ + 26) + bytes_.le16(at_ + 28);
    if (method == 0) {
        own(data, data + 1);
        pending_ = true;
    }
    at_ = SectorNumbering::add(data, size);
}

void walkStoredEntries(BlockBytes& bytes, uint64_t end,
                       const std::function<bool(const StoredEntry&)>& stored) {
    constexpr uint16_t kEncrypted = 0x0001, kSizesAfterData = 0x0008;
    constexpr unsigned kMostEntries = 65536;
    uint64_t at = 0;
    for (unsigned n = 0; n < kMostEntries && at < end && end - at >= kLocalHeaderSize; ++n) {
        if (bytes.le32(at) != kLocalHeader)
            return;
        const uint16_t flags = bytes.le16(at + 6), method = bytes.le16(at + 8);
        const uint32_t size = bytes.le32(at + 18);
        if ((flags & kSizesAfterData) || size == 0xFFFFFFFF)
            return;
        const uint64_t data = at + kLocalHeaderSize + bytes.le16(at + 26) + bytes.le16(at + 28);
        const uint64_t next = SectorNumbering::add(data, size);
        if (method == 0 && !(flags & kEncrypted) && !stored({data, next, bytes.le32(at + 14)}))
            return;
        at = next;
    }
}
