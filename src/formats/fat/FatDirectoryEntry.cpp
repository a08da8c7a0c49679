/*
 * Decodes FAT directory entries: short names, volume labels and the long names spread over the
 * entries before a short one. The long-name parts go to add() in disk order, and the short entry
 * after them goes to take(), which ties the two together by a checksum over the 11 stored name
 * bytes. Between these calls the assembler keeps the units, the part count, the next sequence
 * number and the checksum. Both a broken sequence and take() clear the pending state, so a name
 * cannot carry over to a later entry.
 */
#include "formats/fat/FatDirectoryEntry.h"

#include <algorithm>
#include <cstring>

#include "common/ByteOrder.h"
#include "common/Utf16Text.h"

namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x25A0, 0x00A0};

// Drops trailing blanks but keeps inner ones. The bytes are taken as UTF-8 all together or,
// failing that, one by one in code page 437, where 0x81 becomes 0x00FC. Lower-casing touches A to
// Z only.
std::u16string decodePart(const uint8_t* b, size_t n, bool lowerCase) {
    while (n > 0 && b[n - 1] == ' ')
        --n;
    std::u16string out;
    if (auto utf8 = utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(b), n))) {
        out = std::move(*utf8);
    } else {
        for (size_t i = 0; i < n; ++i)
            out.push_back(b[i] < 0x80 ? char16_t(b[i]) : kCp437High[b[i] - 0x80]);
    }
    if (lowerCase)
        for (char16_t& c : out)
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

} // namespace

FatDirectoryEntry FatDirectoryEntry::read(const uint8_t* p) {
    FatDirectoryEntry e{};
    std::memcpy(e.name, p, 11);
    e.attributes = p[11];
    e.caseFlags = p[12];
    e.createTime = loadLE16(p + 14);
    e.createDate = loadLE16(p + 16);
    e.modTime = loadLE16(p + 22);
    e.modDate = loadLE16(p + 24);
    // The high word lies at 20 and the low word at 26: words 1 and 2 give 0x00010002. The cast
    // keeps a high word of 0x8000 or more out of an int's sign bit.
    e.firstCluster = static_cast<uint32_t>(loadLE16(p + 20)) << 16 | loadLE16(p + 26);
    e.size = loadLE32(p + 28);
    return e;
}

std::u16string FatDirectoryEntry::shortName() const {
    uint8_t base[8];
    // Works on a copy, since isDeleted() and shortNameChecksum() need the stored bytes.
    std::memcpy(base, name, 8);
    if (base[0] == kDeletedMark)
        base[0] = ' ';
    else if (base[0] == 0x05) // a first byte 0xE5 is stored as 0x05
        base[0] = kDeletedMark;
    std::u16string result = decodePart(base, 8, caseFlags & 0x08);
    // Trimming has removed the blank that stands for a lost first character when nothing follows
    // it. One is put back, so a deleted one-letter name with extension TXT reads " .TXT" and not
    // ".TXT".
    if (result.empty() && base[0] == ' ')
        result.push_back(u' ');
    const std::u16string extension = decodePart(name + 8, 3, caseFlags & 0x10);
    if (!extension.empty()) {
        result.push_back(u'.');
        result.append(extension);
    }
    return result;
}

std::u16string FatDirectoryEntry::labelText() const {
    return decodePart(name, sizeof name, false);
}

uint8_t FatDirectoryEntry::shortNameChecksum() const {
    uint8_t sum = 0;
    for (uint8_t c : name)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
    return sum;
}

void FatLongNameAssembler::add(const uint8_t* p) {
    // The low five bits number the part and 0x40 marks the name's last one, which comes first: a
    // three-part name arrives as 0x43, 0x02, 0x01.
    const uint8_t sequence = p[0] & 0x1F;
    const bool last = (p[0] & 0x40) != 0;
    // A last part may come at any time and starts a new name. Any other part must carry the
    // expected number and the checksum of the name already begun.
    if (sequence == 0 || sequence > kMaxParts ||
        (!last && (parts_ == 0 || sequence != expected_ || p[13] != checksum_))) {
        reset();
        return;
    }
    if (last) {
        parts_ = sequence;
        checksum_ = p[13];
    }
    // The 13 units lie in three runs of 5, 6 and 2, around the bytes at 11 to 13 and 26 to 27.
    static constexpr int kUnitOffsets[kUnitsPerPart] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    char16_t* out = units_ + (sequence - 1) * kUnitsPerPart;
    for (int offset : kUnitOffsets)
        *out++ = static_cast<char16_t>(loadLE16(p + offset));
    expected_ = static_cast<uint8_t>(sequence - 1);
}

std::optional<std::u16string> FatLongNameAssembler::take(const FatDirectoryEntry& entry) {
    std::optional<std::u16string> name;
    // An expected number of 0 means that part 1 has arrived, but it is also the reset state, so
    // parts_ must be tested as well.
    if (parts_ != 0 && expected_ == 0 && checksum_ == entry.shortNameChecksum()) {
        const char16_t* begin = units_;
        // A name that fills its parts exactly has no terminator: 26 units in two parts end at the
        // limit of 2 x 13.
        const char16_t* end = std::find(begin, begin + parts_ * kUnitsPerPart, u'\0');
        const auto length = static_cast<size_t>(end - begin);
        if (length > 0)
            name.emplace(begin, length);
    }
    reset();
    return name;
}
