#include "signatures/validators/CompoundFileFat.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "common/ByteOrder.h"
#include "common/SectorNumbering.h"

namespace {

constexpr uint32_t kLastRegular = 0xFFFFFFFA; // the FAT's own marks begin here
constexpr uint32_t kDifatSector = 0xFFFFFFFC;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint64_t kDirectoryEntry = 128;
constexpr uint64_t kLargestSector = 4096;
// Directory sectors walked at most: 16,384 entries, far more than mail with many attachments
// has; a longer directory leaves the end unconfirmed.
constexpr uint64_t kMostDirectorySectors = 4096;
constexpr unsigned kWalkedBits = 13; // twice the slots a walk can fill
constexpr size_t kWalkedSlots = size_t{1} << kWalkedBits;
static_assert(kWalkedSlots >= 2 * kMostDirectorySectors);

// The absolute byte at pos of a file starting at base; none where it would lie past the last
// one (such a place is read, never kept).
std::optional<uint64_t> absolute(uint64_t base, uint64_t pos) {
    if (pos > UINT64_MAX - base)
        return std::nullopt;
    return base + pos;
}

// Files come in the order of their first bytes: what lies behind the current one goes first,
// and all of it when that leaves too little room (a drop costs only time).
template <class Held> void makeRoom(Held& held, uint64_t behind, size_t most) {
    if (held.size() < most)
        return;
    std::erase_if(held, [behind](const auto& h) { return h.first < behind; });
    if (held.size() >= most / 2)
        held.clear();
}

} // namespace

std::optional<CompoundFileFat::Directory> CompoundFileFat::directory(const Bytes& bytes, uint64_t pos,
                                                                     uint64_t base, uint64_t sectorBytes,
                                                                     uint64_t cutoff) {
    if (sectorBytes < 512 || sectorBytes > kLargestSector || sectorBytes % kDirectoryEntry != 0)
        return std::nullopt;
    const std::optional<uint64_t> key = absolute(base, pos);
    if (key) {
        const auto it = directories_.find(*key);
        if (it != directories_.end() && it->second.sectorBytes == sectorBytes && it->second.cutoff == cutoff)
            return it->second.directory;
    }
    std::array<uint8_t, kLargestSector> buffer{};
    const std::span<uint8_t> sector(buffer.data(), static_cast<size_t>(sectorBytes));
    if (!bytes(pos, sector))
        return std::nullopt;
    Directory d;
    for (uint64_t entry = 0; entry + kDirectoryEntry <= sectorBytes; entry += kDirectoryEntry) {
        const uint8_t* e = sector.data() + entry;
        const uint8_t type = e[66];
        const uint64_t size = sectorBytes == 512 ? loadLE32(e + 120) : loadLE64(e + 120);
        // The root's stream holds the small streams; a stream below the cutoff lies there.
        if (type == 5 || (type == 2 && size >= cutoff))
            d.accounts = SectorNumbering::add(d.accounts, size / sectorBytes + (size % sectorBytes != 0));
    }
    static constexpr std::array<uint8_t, 8> kWord{'W', 0, 'o', 0, 'r', 0, 'd', 0};
    static constexpr std::array<uint8_t, 8> kWork{'W', 0, 'o', 0, 'r', 0, 'k', 0};
    for (uint64_t entry = 0; entry < 4 && d.named == Directory::Named::neither; ++entry) {
        const std::span<const uint8_t> name = sector.subspan(kDirectoryEntry * entry, 8);
        if (std::equal(name.begin(), name.end(), kWord.begin()))
            d.named = Directory::Named::word;
        else if (std::equal(name.begin(), name.end(), kWork.begin()))
            d.named = Directory::Named::work;
    }
    if (key) {
        makeRoom(directories_, base, mostHeld_);
        directories_[*key] = {d, sectorBytes, cutoff};
    }
    return d;
}

std::optional<uint32_t> CompoundFileFat::entry(const Bytes& bytes, uint64_t pos, uint64_t base) {
    const std::optional<uint64_t> key = absolute(base, pos);
    if (key) {
        const auto it = entries_.find(*key);
        if (it != entries_.end())
            return it->second;
    }
    std::array<uint8_t, 4> v{};
    if (!bytes(pos, v))
        return std::nullopt;
    const uint32_t value = loadLE32(v.data());
    if (key) {
        makeRoom(entries_, base, mostHeld_);
        entries_.emplace(*key, value);
    }
    return value;
}

bool CompoundFileFat::walkedBefore(uint32_t sector) {
    const uint64_t stamped = uint64_t{walk_} << 32 | sector;
    for (size_t i = (sector * uint64_t{0x9E3779B97F4A7C15}) >> (64 - kWalkedBits);;
         i = (i + 1) % kWalkedSlots) {
        if (walked_[i] == stamped)
            return true;
        if (walked_[i] >> 32 != walk_) {
            walked_[i] = stamped;
            return false;
        }
    }
}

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

    // The FAT's sectors: the header's, then the DIFAT chain's, each DIFAT sector once. The
    // FAT's list grows with what is read, never by the header's count alone.
    std::vector<uint32_t> fat;
    for (size_t i = 0; i < 109 && fat.size() < fatCount; ++i)
        fat.push_back(loadLE32(header.data() + 76 + 4 * i));
    std::vector<uint32_t> difat;
    std::unordered_set<uint32_t> difatRead;
    uint32_t next = loadLE32(header.data() + 68);
    const uint64_t difatCount = loadLE32(header.data() + 72);
    std::vector<uint8_t> sector(static_cast<size_t>(ss));
    while (fat.size() < fatCount) {
        if (next >= kLastRegular || difat.size() >= difatCount || at(next) + ss > limit ||
            !difatRead.insert(next).second)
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
        const std::optional<uint64_t> key = absolute(base, at(fat[i]));
        const auto it = key ? sectors_.find(*key) : sectors_.end();
        Sector s;
        if (it != sectors_.end() && it->second.large == (shift == 12)) {
            s = it->second;
        } else {
            if (!bytes(at(fat[i]), sector))
                return std::nullopt;
            s.large = shift == 12;
            for (uint64_t e = 0; e < perSector; ++e) {
                const uint32_t v = loadLE32(sector.data() + 4 * e);
                if (v != kFree) {
                    s.highest = static_cast<uint32_t>(e);
                    s.value = v;
                    ++s.used;
                }
            }
            if (key) {
                makeRoom(sectors_, base, mostHeld_);
                sectors_.insert_or_assign(*key, s);
            }
        }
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
    // directory's own and the mini FAT's, are every sector in use in a whole file. A chain that
    // comes back to a sector it read never ends: the directory is not whole.
    std::vector<uint32_t> read(fat.begin(), fat.end());
    read.insert(read.end(), difat.begin(), difat.end());
    const uint64_t cutoff = loadLE32(header.data() + 56);
    uint64_t accounted = fat.size() + difat.size() + loadLE32(header.data() + 64);
    uint64_t dir = loadLE32(header.data() + 48);
    bool whole = true;
    if (walked_.empty() || ++walk_ == 0) {
        walked_.assign(kWalkedSlots, 0);
        walk_ = 1;
    }
    for (uint64_t n = 0; dir != kEndOfChain; ++n) {
        if (dir >= kLastRegular || dir > highest || n >= kMostDirectorySectors ||
            (stopRequested && stopRequested()) || walkedBefore(static_cast<uint32_t>(dir))) {
            whole = false;
            break;
        }
        const std::optional<Directory> d = directory(bytes, at(dir), base, ss, cutoff);
        if (!d) {
            whole = false;
            break;
        }
        read.push_back(static_cast<uint32_t>(dir));
        accounted = SectorNumbering::add(SectorNumbering::add(accounted, 1), d->accounts);
        const uint64_t f = dir / perSector;
        const std::optional<uint32_t> following =
            f < fat.size() ? entry(bytes, at(fat[f]) + (dir % perSector) * 4, base) : std::nullopt;
        if (!following) {
            whole = false;
            break;
        }
        dir = *following;
    }
    e.accounted = whole && accounted == used;

    // The first sector the walk did not read (the header's is read): none past as many as it read.
    std::vector<bool> held(read.size() + 1, false);
    for (const uint32_t s : read)
        if (s < held.size())
            held[s] = true;
    e.firstUnread = at(static_cast<uint64_t>(std::find(held.begin(), held.end(), false) - held.begin()));
    return e;
}
