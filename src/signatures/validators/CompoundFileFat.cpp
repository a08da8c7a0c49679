#include "signatures/validators/CompoundFileFat.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/ByteOrder.h"
#include "common/SectorNumbering.h"

namespace {

constexpr uint32_t kLastRegular = 0xFFFFFFFA; // the FAT's own marks begin here
constexpr uint32_t kDifatSector = 0xFFFFFFFC;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint64_t kDirectoryEntry = 128;
// Directory sectors walked at most: 16,384 entries, far more than mail with many attachments
// has; a longer directory leaves the end unconfirmed.
constexpr uint64_t kMostDirectorySectors = 4096;

} // namespace

std::optional<CompoundFileFat::End> CompoundFileFat::end(const Bytes& bytes, uint64_t limit, uint64_t base,
                                                          const std::function<bool()>& stopRequested) {
    std::array<uint8_t, 512> header{};
    if (!bytes(0, header))
        return std::nullopt;
    const uint16_t shift = loadLE16(header.data() + 30);
    if (shift != 9 && shift != 12)
        return std::nullopt;
    const uint64_t ss = uint64_t{1} << shift, perSector = ss / 4;
    const auto at = [ss](uint64_t sector) { return (sector + 1) * ss; };
    const uint64_t sectorsInReach = limit / ss;
    const uint64_t fatCount = loadLE32(header.data() + 44);
    // No FAT larger than the volume could need.
    if (fatCount == 0 || fatCount > sectorsInReach / perSector + 1)
        return std::nullopt;

    // The FAT's sectors: the header's, then the DIFAT chain's, each DIFAT sector once.
    std::vector<uint32_t> fat;
    fat.reserve(static_cast<size_t>(fatCount));
    for (size_t i = 0; i < 109 && fat.size() < fatCount; ++i)
        fat.push_back(loadLE32(header.data() + 76 + 4 * i));
    std::vector<uint32_t> difat;
    uint32_t next = loadLE32(header.data() + 68);
    const uint64_t difatCount = loadLE32(header.data() + 72);
    std::vector<uint8_t> sector(static_cast<size_t>(ss));
    while (fat.size() < fatCount) {
        if (next >= kLastRegular || difat.size() >= difatCount || at(next) + ss > limit ||
            std::find(difat.begin(), difat.end(), next) != difat.end())
            return std::nullopt;
        difat.push_back(next);
        if (!bytes(at(next), sector))
            return std::nullopt;
        for (uint64_t i = 0; i + 1 < perSector && fat.size() < fatCount; ++i)
            fat.push_back(loadLE32(sector.data() + 4 * i));
        next = loadLE32(sector.data() + ss - 4);
        if (stopRequested && stopRequested())
            return std::nullopt;
    }

    // The highest sector in use, and how many are.
    uint64_t highest = 0, used = 0;
    uint32_t value = kFree;
    for (size_t i = 0; i < fat.size(); ++i) {
        if (fat[i] >= kLastRegular || at(fat[i]) + ss > limit)
            return std::nullopt;
        const uint64_t key = SectorNumbering::add(base, at(fat[i])) * 2 + (shift == 12);
        auto it = sectors_.find(key);
        if (it == sectors_.end()) {
            if (!bytes(at(fat[i]), sector))
                return std::nullopt;
            Sector s;
            for (uint64_t e = 0; e < perSector; ++e) {
                const uint32_t v = loadLE32(sector.data() + 4 * e);
                if (v != kFree) {
                    s.highest = static_cast<uint32_t>(e);
                    s.value = v;
                    ++s.used;
                }
            }
            if (sectors_.size() >= kMostSectors)
                sectors_.clear();
            it = sectors_.emplace(key, s).first;
        }
        const Sector& s = it->second;
        if (s.used != 0) {
            highest = i * perSector + s.highest;
            value = s.value;
            used += s.used;
        }
        if (stopRequested && stopRequested())
            return std::nullopt;
    }
    if (used == 0 || (value != kEndOfChain && value != kFatSector && value != kDifatSector))
        return std::nullopt;
    End e;
    e.bytes = at(highest + 1);
    if (e.bytes > limit)
        return std::nullopt;

    // The directory, through the FAT: its streams' sectors, with the FAT's, DIFAT's, the
    // directory's own and the mini FAT's, are every sector in use in a whole file.
    const auto fatEntry = [&](uint64_t s) -> std::optional<uint32_t> {
        const uint64_t f = s / perSector;
        if (f >= fat.size())
            return std::nullopt;
        std::array<uint8_t, 4> v{};
        if (!bytes(at(fat[f]) + (s % perSector) * 4, v))
            return std::nullopt;
        return loadLE32(v.data());
    };
    std::vector<uint32_t> read(fat.begin(), fat.end());
    read.insert(read.end(), difat.begin(), difat.end());
    const uint64_t cutoff = loadLE32(header.data() + 56);
    uint64_t accounted = fat.size() + difat.size() + loadLE32(header.data() + 64);
    uint64_t dir = loadLE32(header.data() + 48);
    bool whole = true;
    for (uint64_t n = 0; dir != kEndOfChain; ++n) {
        if (dir >= kLastRegular || dir > highest || n >= kMostDirectorySectors || (stopRequested && stopRequested()) ||
            !bytes(at(dir), sector)) {
            whole = false;
            break;
        }
        read.push_back(static_cast<uint32_t>(dir));
        ++accounted;
        for (uint64_t entry = 0; entry + kDirectoryEntry <= ss; entry += kDirectoryEntry) {
            const uint8_t* d = sector.data() + entry;
            const uint8_t type = d[66];
            const uint64_t size = shift == 9 ? loadLE32(d + 120) : loadLE64(d + 120);
            // The root's stream holds the small streams; a stream below the cutoff lies there.
            if (type == 5 || (type == 2 && size >= cutoff))
                accounted = SectorNumbering::add(accounted, size / ss + (size % ss != 0));
        }
        const std::optional<uint32_t> following = fatEntry(dir);
        if (!following) {
            whole = false;
            break;
        }
        dir = *following;
    }
    e.accounted = whole && accounted == used;

    // The first sector the walk did not read (the header's is read).
    std::sort(read.begin(), read.end());
    uint64_t unread = 0;
    for (const uint32_t s : read) {
        if (s > unread)
            break;
        if (s == unread)
            ++unread;
    }
    e.firstUnread = at(unread);
    return e;
}
