#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "signatures/validators/CompoundFileFat.h"

namespace {

constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatMark = 0xFFFFFFFD;

struct Disk {
    std::vector<uint8_t> bytes;
    size_t reads = 0;
    // The bytes as a file starting at `base` reads them.
    CompoundFileFat::Bytes from(uint64_t base) {
        return [this, base](uint64_t pos, std::span<uint8_t> out) {
            ++reads;
            if (pos > bytes.size() || base > bytes.size() - pos || bytes.size() - pos - base < out.size())
                return false;
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(base + pos), out.size(), out.begin());
            return true;
        };
    }
    std::optional<CompoundFileFat::End> end(CompoundFileFat& fats, uint64_t base) {
        return fats.end(from(base), bytes.size() - base, base, {});
    }
    void le32(uint64_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

bool same(const std::optional<CompoundFileFat::End>& a, const std::optional<CompoundFileFat::End>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->bytes == b->bytes && a->accounted == b->accounted && a->firstUnread == b->firstUnread));
}

// A header at `sector` whose FAT is fatCount sectors from `fat` on and whose directory starts
// at `directory` (sectors counted from the one after the header).
void header(Disk& d, uint64_t sector, uint16_t shift, uint32_t fatCount, uint32_t fat, uint32_t directory,
            uint32_t cutoff, uint32_t miniFat = 0, uint32_t difat = kEnd, uint32_t difatCount = 0) {
    const uint64_t at = sector * 512;
    d.bytes[at + 30] = static_cast<uint8_t>(shift);
    d.bytes[at + 31] = 0;
    d.le32(at + 44, fatCount);
    d.le32(at + 48, directory);
    d.le32(at + 56, cutoff);
    d.le32(at + 64, miniFat);
    d.le32(at + 68, difat);
    d.le32(at + 72, difatCount);
    for (uint32_t i = 0; i < 109; ++i)
        d.le32(at + 76 + 4 * i, fat + i);
}

// Headers over a disk of words that are sector numbers and FAT marks, directory entries of
// every type: many share FAT sectors, FAT entries and directory sectors, their chains loop,
// break and end, some whole. Each answer of a pass that asked others first, in any order and
// with room for few answers or many, is the one a fresh pass gives.
TEST(CompoundFileFat, SharedAnswersAsFreshOnesInAnyOrder) {
    std::mt19937 rng(83);
    int whole = 0, claims = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        Disk d;
        d.bytes.resize(160 * 512);
        // FAT sectors (a few entries, the last of them a mark) and directory sectors.
        const uint32_t marks[] = {kEnd, kFree, kFatMark, 0xFFFFFFFC, 0xFFFFFFFB};
        for (size_t sector = 0; sector < d.bytes.size(); sector += 512) {
            const size_t used = 2 + rng() % 40;
            for (size_t i = 0; i < 128; ++i)
                d.le32(sector + 4 * i, i >= used ? kFree : rng() % 3 ? rng() % 48 : marks[rng() % 5]);
            if (rng() % 3)
                d.le32(sector + 4 * (used - 1), rng() % 2 ? kEnd : kFatMark);
            if (rng() % 2)
                continue;
            for (size_t at = sector; at < sector + 512; at += 128) {
                d.bytes[at + 66] = static_cast<uint8_t>(std::array{0, 1, 2, 5}[rng() % 4]);
                d.le32(at + 120, rng() % 6000);
                d.le32(at + 124, 0);
            }
        }
        std::vector<uint64_t> bases;
        for (uint64_t s = 0; s < 120; ++s) {
            if (rng() % 3 != 0)
                continue;
            const uint16_t shift = rng() % 8 ? 9 : 12;
            header(d, s, shift, 1 + rng() % 2, rng() % 24, rng() % 24,
                   std::array{0u, 1024u, 4096u}[rng() % 3], rng() % 2, rng() % 4 ? kEnd : rng() % 24,
                   rng() % 2);
            bases.push_back(s * 512);
        }
        // Some whole files: a FAT sector and three directory sectors, each copy at its own base.
        for (uint64_t s : {130u, 140u}) {
            header(d, s, 9, 1, 0, 1, 4096);
            const uint64_t fat = (s + 1) * 512;
            std::fill_n(d.bytes.begin() + static_cast<std::ptrdiff_t>(fat), 512, 0xFF);
            d.le32(fat, kFatMark);
            d.le32(fat + 4, 2), d.le32(fat + 8, 3), d.le32(fat + 12, kEnd);
            for (uint64_t dir = s + 2; dir < s + 5; ++dir) {
                std::fill_n(d.bytes.begin() + static_cast<std::ptrdiff_t>(dir * 512), 512, 0);
                d.bytes[dir * 512 + 66] = 5;
            }
            bases.push_back(s * 512);
        }

        CompoundFileFat fresh;
        std::vector<std::optional<CompoundFileFat::End>> answers;
        for (const uint64_t base : bases) {
            CompoundFileFat own;
            answers.push_back(d.end(own, base));
            whole += answers.back() && answers.back()->accounted;
            claims += answers.back() && !answers.back()->accounted;
        }

        for (const size_t room : {size_t{1}, size_t{16}, size_t{1} << 18}) {
            std::vector<size_t> order(bases.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            for (int shuffle = 0; shuffle < 3; ++shuffle) {
                if (shuffle > 0)
                    std::shuffle(order.begin(), order.end(), rng);
                CompoundFileFat shared(room);
                for (const size_t i : order) {
                    ASSERT_TRUE(same(d.end(shared, bases[i]), answers[i]))
                        << "base " << bases[i] << ", room " << room;
                    // Directory sectors and FAT entries asked directly, as a validator naming a
                    // file asks them, between the walks.
                    const uint64_t pos = 512 * (1 + rng() % 30), sectorBytes = rng() % 4 ? 512 : 4096;
                    const uint64_t cutoff = rng() % 2 ? 4096 : 0;
                    const auto a = shared.directory(d.from(bases[i]), pos, bases[i], sectorBytes, cutoff);
                    const auto b = fresh.directory(d.from(bases[i]), pos, bases[i], sectorBytes, cutoff);
                    CompoundFileFat once;
                    const auto c = once.directory(d.from(bases[i]), pos, bases[i], sectorBytes, cutoff);
                    ASSERT_EQ(a.has_value(), c.has_value());
                    ASSERT_EQ(b.has_value(), c.has_value());
                    if (c) {
                        EXPECT_EQ(a->accounts, c->accounts);
                        EXPECT_EQ(a->named, c->named);
                        EXPECT_EQ(b->accounts, c->accounts);
                    }
                    const uint64_t entry = pos + 4 * (rng() % 128);
                    EXPECT_EQ(shared.entry(d.from(bases[i]), entry, bases[i]),
                              CompoundFileFat().entry(d.from(bases[i]), entry, bases[i]));
                }
                EXPECT_LE(shared.held(), 3 * room);
            }
        }
    }
    EXPECT_GE(whole, 60);
    EXPECT_GT(claims, 100);
}

// A directory chain that comes back to a sector it read ends there: the file is not whole, and
// it reads each of its sectors once; a header in every other sector whose chains run through
// the same sectors reads each once between them.
TEST(CompoundFileFat, DirectoryChainsEndAtALoopAndAreReadOnce) {
    Disk d;
    d.bytes.assign(64 * 512, 0);
    const uint64_t fat = 63;
    std::fill_n(d.bytes.begin() + fat * 512, 512, 0xFF);
    d.le32(fat * 512, 0); // sector 0 of each file leads back to itself
    d.le32(fat * 512 + 4, kEnd);
    for (uint64_t s = 0; s + 2 < fat; s += 2) {
        header(d, s, 9, 1, static_cast<uint32_t>(fat - s - 1), 0, 4096);
        d.bytes[(s + 1) * 512 + 66] = 5;
    }
    CompoundFileFat shared;
    for (uint64_t s = 0; s + 2 < fat; s += 2) {
        const size_t before = d.reads;
        const std::optional<CompoundFileFat::End> e = d.end(shared, s * 512);
        ASSERT_TRUE(e);
        EXPECT_FALSE(e->accounted);
        EXPECT_EQ(e->bytes, 3u * 512);
        EXPECT_EQ(e->firstUnread, 2u * 512); // sector 0 read as the directory, sector 1 not
        // The header and the directory sector; the FAT sector and its entry once for all.
        EXPECT_LE(d.reads - before, s == 0 ? 4u : 2u) << s;
    }

    // A chain of distinct sectors runs to the cap, never past it.
    Disk c;
    c.bytes.assign(8300 * 512, 0);
    header(c, 0, 9, 65, 8200, 0, 4096);
    std::fill(c.bytes.begin() + 8201 * 512, c.bytes.end(), 0xFF);
    for (uint32_t s = 0; s < 8000; ++s)
        c.le32(8201 * 512 + 4 * s, s + 1);
    c.le32(8201 * 512 + 4 * 8000, kEnd);
    CompoundFileFat fats;
    const std::optional<CompoundFileFat::End> e = c.end(fats, 0);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->accounted);
    EXPECT_EQ(e->firstUnread, 4097u * 512);
}

// A DIFAT chain that names a sector twice names no FAT; the same chain ended names one.
TEST(CompoundFileFat, DifatChainThatLoops) {
    Disk d;
    d.bytes.assign(30300 * 512, 0xFF); // room for a FAT of 237 sectors
    header(d, 0, 9, 109 + 127 + 1, 300, 0, 4096, 0, 2, 3);
    d.le32(301 * 512, kEnd);
    for (uint32_t i = 0; i < 127; ++i)
        d.le32(3 * 512 + 4 * i, 400);
    d.le32(3 * 512 + 508, 2); // the DIFAT sector leads back to itself
    CompoundFileFat fats;
    EXPECT_FALSE(d.end(fats, 0));
    d.le32(44, 109 + 127);
    const std::optional<CompoundFileFat::End> e = d.end(fats, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->bytes, 1024u);
}

} // namespace
