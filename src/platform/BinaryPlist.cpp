/*
 * Walks the object graph of a binary property list and refuses the file at the first fault,
 * building no objects itself. isSafeToParse has readLayout check header and trailer first, because
 * every later read relies on the limits set there. It then goes depth first from the top object,
 * where inspect checks an object's bounds as it is opened and returns its references as one flat
 * run. Objects that the top one does not reach are not inspected.
 */
#include "platform/BinaryPlist.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace bplist {
namespace {

// Most significant byte first. Callers check the bounds beforehand and keep width at 8 or less, as
// more bytes would push the first ones out of the result.
uint64_t readBE(const uint8_t* p, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i)
        v = v << 8 | p[i];
    return v;
}

struct Layout {
    std::span<const uint8_t> bytes;
    unsigned offsetSize = 0;
    unsigned refSize = 0;
    uint64_t objectCount = 0;
    uint64_t top = 0;
    uint64_t tableOffset = 0; // objects lie in [8, tableOffset)

    // readLayout limits objectCount to what the table has room for, so an object below it cannot
    // lead outside the table.
    uint64_t offsetOf(uint64_t object) const {
        return readBE(bytes.data() + tableOffset + object * offsetSize, offsetSize);
    }
};

// One object's references (array elements, set members, dictionary keys and values).
struct Refs {
    uint64_t start = 0; // byte offset of the first reference
    uint64_t count = 0;
};

// Checks the object's bounds and finds its references. False when malformed.
bool inspect(const Layout& l, uint64_t object, Refs& refs) {
    const uint64_t off = l.offsetOf(object);
    const uint64_t end = l.tableOffset;
    if (off < 8 || off >= end)
        return false;
    const uint8_t* b = l.bytes.data();
    const unsigned marker = b[off];
    const unsigned hi = marker >> 4, lo = marker & 0xF;
    uint64_t pos = off + 1;
    // Reads the element count: the marker's low half when below 15, else an integer stored after
    // the marker. In 0xAF 0x10 0x14 the 0x10 announces one count byte, n becomes 20 and pos ends
    // at off + 3.
    auto count = [&](uint64_t& n) {
        if (lo != 0xF) {
            n = lo;
            return true;
        }
        if (pos >= end || (b[pos] >> 4) != 0x1 || (b[pos] & 0xF) > 3)
            return false;
        const unsigned width = 1u << (b[pos] & 0xF);
        if (end - pos - 1 < width)
            return false;
        n = readBE(b + pos + 1, width);
        pos += 1 + width;
        return true;
    };
    // Dividing the room left, instead of multiplying n, keeps a huge count from wrapping round to
    // a small size.
    auto payload = [&](uint64_t n, uint64_t unit) { return n <= (end - pos) / unit; };
    refs = {};
    uint64_t n = 0;
    switch (hi) {
    case 0x0:
        return lo == 0x0 || lo == 0x8 || lo == 0x9 || lo == 0xF;
    case 0x1:
        return lo <= 4 && payload(uint64_t{1} << lo, 1);
    case 0x2:
        return (lo == 2 || lo == 3) && payload(uint64_t{1} << lo, 1);
    case 0x3:
        return lo == 3 && payload(8, 1);
    case 0x4:
    case 0x5:
        return count(n) && payload(n, 1);
    case 0x6:
        return count(n) && payload(n, 2);
    case 0x8:
        return lo <= 7 && payload(lo + 1u, 1);
    case 0xA:
    case 0xC:
        if (!count(n) || !payload(n, l.refSize))
            return false;
        refs = {pos, n};
        return true;
    case 0xD:
        // A dictionary's n keys and n values are a run of 2 * n references; n is tested before the
        // doubling could overflow.
        if (!count(n) || n > UINT64_MAX / 2 || !payload(2 * n, l.refSize))
            return false;
        refs = {pos, 2 * n};
        return true;
    default:
        return false;
    }
}

bool readLayout(std::span<const uint8_t> bytes, Layout& l) {
    if (bytes.size() < 8 + 32 || bytes.size() > kMaxBytes || std::memcmp(bytes.data(), "bplist00", 8) != 0)
        return false;
    const uint8_t* t = bytes.data() + bytes.size() - 32;
    l.bytes = bytes;
    l.offsetSize = t[6];
    l.refSize = t[7];
    l.objectCount = readBE(t + 8, 8);
    l.top = readBE(t + 16, 8);
    l.tableOffset = readBE(t + 24, 8);
    const uint64_t trailerStart = bytes.size() - 32;
    if (l.offsetSize < 1 || l.offsetSize > 8 || l.refSize < 1 || l.refSize > 8)
        return false;
    if (l.objectCount == 0 || l.top >= l.objectCount || l.tableOffset < 8 || l.tableOffset > trailerStart)
        return false;
    // Every object takes at least one byte before the table.
    if (l.objectCount > l.tableOffset - 8 || l.objectCount > (trailerStart - l.tableOffset) / l.offsetSize)
        return false;
    return true;
}

} // namespace

bool isSafeToParse(std::span<const uint8_t> bytes) {
    Layout l;
    if (!readLayout(bytes, l))
        return false;

    // Depth-first walk from the top object with an explicit stack; each object's height and
    // expanded node count are kept once it is finished, so shared references cost nothing more.
    enum : uint8_t { kNew, kOpen, kDone };
    // objectCount is bounded by the file's size by now, and so are these allocations.
    std::vector<uint8_t> state(l.objectCount, kNew);
    std::vector<uint32_t> height(l.objectCount, 0);
    std::vector<uint64_t> nodes(l.objectCount, 0);
    struct Frame {
        uint64_t object;
        Refs refs;
        uint64_t next;
    };
    std::vector<Frame> stack;
    // Folds a finished child into its parent, once per reference. If each level names the next one
    // twice, the counts run 1, 3, 7 and pass 2^20 at height 20, though only 21 objects are stored.
    auto absorb = [&](uint64_t parent, uint64_t child) {
        height[parent] = std::max(height[parent], height[child] + 1);
        nodes[parent] = std::min(kMaxNodes + 1, nodes[parent] + nodes[child]);
        return nodes[parent] <= kMaxNodes && height[parent] < kMaxDepth;
    };
    auto open = [&](uint64_t object) {
        Refs r;
        if (!inspect(l, object, r))
            return false;
        state[object] = kOpen;
        nodes[object] = 1;
        stack.push_back({object, r, 0});
        return stack.size() <= kMaxDepth;
    };
    if (!open(l.top))
        return false;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.refs.count) {
            state[f.object] = kDone;
            // f refers into the stack, so the index is copied out before the pop.
            const uint64_t done = f.object;
            stack.pop_back();
            if (!stack.empty() && !absorb(stack.back().object, done))
                return false;
            continue;
        }
        const uint64_t child = readBE(bytes.data() + f.refs.start + f.next * l.refSize, l.refSize);
        // Advanced before open(), whose push_back may move the frames and leave f dangling.
        ++f.next;
        // A child still open is an ancestor on the stack, so this reference closes a cycle.
        if (child >= l.objectCount || state[child] == kOpen)
            return false;
        // A finished child is not walked again, so the stack cannot show how deep it reaches from
        // here; its stored height does.
        if (state[child] == kDone) {
            if (!absorb(f.object, child))
                return false;
            continue;
        }
        if (!open(child))
            return false;
    }
    return true;
}

} // namespace bplist
