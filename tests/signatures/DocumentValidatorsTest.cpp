#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

#include <zlib.h>

#include "TestImage.h"
#include "common/ByteOrder.h"
#include "signatures/Sig.h"
#include "signatures/SigTypes.h"

namespace {

void put(std::vector<uint8_t>& f, size_t at, std::string_view text) {
    if (f.size() < at + text.size())
        f.resize(at + text.size(), 0);
    std::memcpy(f.data() + at, text.data(), text.size());
}

void putLE16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
    f[at] = static_cast<uint8_t>(v), f[at + 1] = static_cast<uint8_t>(v >> 8);
}
void putLE32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

using DocumentValidators = OneFileImage;

// A search validator's end with a 1 MB budget; none: it fell back to the budget, with nothing
// to skip.
void expectEnd(SigValidator v, bool (SigValidator::*check)(uint64_t, Sig&), uint64_t at,
               std::optional<uint64_t> size, const std::string& what) {
    Sig sig;
    sig.setDefaultSize(1);
    ASSERT_TRUE((v.*check)(at, sig)) << what;
    EXPECT_EQ(sig.foundSize(), size.value_or(1048576u)) << what;
    EXPECT_EQ(sig.skipFileSize(), size.has_value()) << what;
}

// An end-of-central-directory record at `at` whose directory lies at cdOffset, cdSize bytes
// long (its first header's signature written there).
void zipEnd(std::vector<uint8_t>& f, size_t at, uint32_t cdOffset, uint32_t cdSize, std::string comment = "",
            uint16_t disk = 0) {
    if (cdSize != 0)
        put(f, cdOffset, "PK\x01\x02");
    put(f, at, std::string("PK\x05\x06", 4) + std::string(18, '\0') + comment);
    putLE16(f, at + 4, disk);
    putLE32(f, at + 12, cdSize);
    putLE32(f, at + 16, cdOffset);
    putLE16(f, at + 20, static_cast<uint16_t>(comment.size()));
}

TEST_F(DocumentValidators, ZipEndOfCentralDirectory) {
    std::vector<uint8_t> f(5000, 0x11);
    put(f, 0, "PK\x03\x04");
    putLE32(f, 18, 0xFFFFFFFF); // a local header whose compressed size is absurd changes nothing
    zipEnd(f, 5000, 4000, 1000, "0123456789");
    auto v = over(f);
    Sig sig;
    sig.setDefaultSize(1);
    ASSERT_TRUE(v.checkZIP_FileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 5032u);
    EXPECT_TRUE(sig.skipFileSize());

    // The window with a 1 MB budget: 1,024 / 2 + 63 sectors from the file's start, and the
    // last chunk started inside it reaches 63 sectors further.
    for (const auto& [sector, found] : {std::pair{1100u, true}, std::pair{1200u, false}}) {
        std::vector<uint8_t> g(sector * 512 + 22, 0x11);
        put(g, 0, "PK\x03\x04");
        zipEnd(g, sector * 512, sector * 512 - 46, 46);
        auto w = over(g);
        ASSERT_TRUE(w.checkZIP_FileAtBlock(kAt, sig));
        EXPECT_EQ(sig.foundSize(), found ? sector * 512 + 22 : 1048576u) << sector;
        EXPECT_EQ(sig.skipFileSize(), found) << sector;
    }
}

// An end record ends the archive only when its directory's offset and size lead back to the
// archive's start; otherwise the search goes on, or the archive has no end of its own.
TEST_F(DocumentValidators, ZipEndRecordTiedToTheStart) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> lay;
        std::optional<uint64_t> size; // none: no end found (the budget)
    };
    const auto zip64End = [](std::vector<uint8_t>& f, size_t at, uint64_t cdOffset, uint64_t cdSize) {
        put(f, cdOffset, "PK\x01\x02");
        put(f, at, std::string("PK\x06\x06", 4) + std::string(52, '\0'));
        putLE32(f, at + 4, 44);
        putLE32(f, at + 40, static_cast<uint32_t>(cdSize));
        putLE32(f, at + 48, static_cast<uint32_t>(cdOffset));
        put(f, at + 56, std::string("PK\x06\x07", 4) + std::string(16, '\0'));
        putLE32(f, at + 64, static_cast<uint32_t>(at));
        putLE32(f, at + 72, 1);
        put(f, at + 76, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        putLE32(f, at + 76 + 12, 0xFFFFFFFF);
        putLE32(f, at + 76 + 16, 0xFFFFFFFF);
    };
    const Case cases[] = {
        {"a stored archive's end record first",
         [](auto& f) {
             zipEnd(f, 2000, 1900 - 600, 100);
             zipEnd(f, 5000, 4000, 1000);
         },
         5022},
        {"an end record whose directory holds no directory header", [](auto& f) {
             zipEnd(f, 5000, 4000, 1000);
             f[4000] = 0;
         },
         std::nullopt},
        {"a later archive's end record", [](auto& f) { zipEnd(f, 5000, 100, 1000); }, std::nullopt},
        {"a split set", [](auto& f) { zipEnd(f, 5000, 4000, 1000, "", 1); }, std::nullopt},
        {"ZIP64", [&](auto& f) { zip64End(f, 5000, 4000, 1000); }, 5098},
        {"ZIP64 whose end record lies elsewhere",
         [&](auto& f) {
             zip64End(f, 5000, 4000, 1000);
             putLE32(f, 5064, 4900);
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f(6000, 0x11);
        put(f, 0, "PK\x03\x04");
        c.lay(f);
        expectEnd(over(f), &SigValidator::checkZIP_FileAtBlock, kAt, c.size, c.what);
    }
}

// Another archive that begins at a sector start after the ZIP's own ends its search (the ZIP was
// cut before it), unless the ZIP's local headers lead to it as the data of a stored entry, or
// find it inside a stored entry that the ZIP goes on after, or cannot tell (sizes after the
// data). The ZIP's own record lies at 5,000 in every case.
TEST_F(DocumentValidators, ZipSearchEndsAtAnotherArchive) {
    struct Case {
        const char* what;
        uint16_t method, flags;
        uint32_t size; // of the entry at 0
        size_t other;  // where the other archive begins
        std::optional<uint64_t> end;
        bool nextHeader = false; // a local header right after the entry's data
    };
    // The entry's data at 512; the other archive: a local header, its directory 100 bytes on.
    const Case cases[] = {
        {"stored at a sector start", 0, 0, 168, 512, 5022},
        {"deflated, over an archive at a sector start", 8, 0, 168, 512, std::nullopt},
        {"cut before an archive", 8, 0, 3000, 1024, std::nullopt},
        {"stored, an archive inside its data", 0, 0, 3000, 1024, std::nullopt},
        {"stored, an archive inside its data, the next header after it", 0, 0, 3000, 1024, 5022, true},
        {"deflated, an archive inside its data, the next header after it", 8, 0, 3000, 1024, std::nullopt,
         true},
        {"sizes after the data", 8, 0x0008, 0, 1024, 5022},
        {"an archive not at a sector start", 8, 0, 3000, 1000, 5022},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f(6000, 0x11);
        put(f, 0, "PK\x03\x04");
        putLE16(f, 6, c.flags);
        putLE16(f, 8, c.method);
        putLE32(f, 18, c.size);
        putLE16(f, 26, 6);
        putLE16(f, 28, 512 - 36);
        if (c.nextHeader)
            put(f, 512 + c.size, "PK\x03\x04");
        put(f, c.other, "PK\x03\x04");
        put(f, c.other + 100, "PK\x01\x02");
        put(f, c.other + 146, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        putLE32(f, c.other + 146 + 12, 46);
        putLE32(f, c.other + 146 + 16, 100);
        zipEnd(f, 5000, 4000, 1000);
        expectEnd(over(f), &SigValidator::checkZIP_FileAtBlock, kAt, c.end, c.what);
        // What one search read serves the next: in any order, each is told what a search of its own is.
        SigValidator shared = over(f);
        for (const uint64_t at : {kAt, kAt + c.other / 512, kAt + 1, kAt}) {
            Sig alone, after;
            alone.setDefaultSize(1);
            after.setDefaultSize(1);
            SigValidator fresh(wholeImage(media_.get()));
            ASSERT_TRUE(fresh.checkZIP_FileAtBlock(at, alone));
            ASSERT_TRUE(shared.checkZIP_FileAtBlock(at, after));
            EXPECT_EQ(after.foundSize(), alone.foundSize()) << c.what << " at " << at;
            EXPECT_EQ(after.skipFileSize(), alone.skipFileSize()) << c.what << " at " << at;
        }
    }
}

// A ZIP of stored entries, each one's data at the next multiple of `align` from the ZIP's start
// (an extra field pads its local header, as aligning tools do), then a small entry, the central
// directory and the end record.
std::vector<uint8_t> storedZip(const std::vector<std::vector<uint8_t>>& contents, size_t align) {
    std::vector<uint8_t> z;
    std::vector<std::pair<size_t, size_t>> entries; // header, data size
    const auto entry = [&](const std::vector<uint8_t>& data, size_t alignTo) {
        const size_t at = z.size();
        const size_t pad = alignTo ? (alignTo - (at + 34) % alignTo) % alignTo : 0;
        const size_t extra = alignTo ? 4 + pad : 0;
        z.resize(at + 30 + extra, 0);
        put(z, at, "PK\x03\x04");
        z[at + 4] = 20;
        putLE32(z, at + 18, static_cast<uint32_t>(data.size()));
        putLE32(z, at + 22, static_cast<uint32_t>(data.size()));
        putLE16(z, at + 28, static_cast<uint16_t>(extra));
        if (extra != 0) {
            putLE16(z, at + 30, 0xD935);
            putLE16(z, at + 32, static_cast<uint16_t>(pad));
        }
        z.insert(z.end(), data.begin(), data.end());
        entries.emplace_back(at, data.size());
    };
    for (const auto& c : contents)
        entry(c, align);
    entry(std::vector<uint8_t>(100, 't'), 0);
    const size_t directory = z.size();
    for (const auto& [at, size] : entries) {
        const size_t h = z.size();
        z.resize(h + 46, 0);
        put(z, h, "PK\x01\x02");
        putLE32(z, h + 20, static_cast<uint32_t>(size));
        putLE32(z, h + 24, static_cast<uint32_t>(size));
        putLE32(z, h + 42, static_cast<uint32_t>(at));
    }
    const size_t end = z.size();
    z.resize(end + 22, 0);
    put(z, end, "PK\x05\x06");
    putLE16(z, end + 8, static_cast<uint16_t>(entries.size()));
    putLE16(z, end + 10, static_cast<uint16_t>(entries.size()));
    putLE32(z, end + 12, static_cast<uint32_t>(end - directory));
    putLE32(z, end + 16, static_cast<uint32_t>(directory));
    return z;
}

// Archives stored in stored entries, as executable jars and application bundles hold them, each
// entry's data aligned: the innermost begins at a sector start inside the outer ZIP's stored
// entry, not where its data begins, and the outer ZIP goes on after that entry. Every archive
// of the nest is whole, searched from its own start, alone or after the others.
TEST_F(DocumentValidators, ZipKeepsArchivesStoredInStoredArchivesWhole) {
    struct Case {
        int depth;    // stored archives around the innermost
        size_t align; // of every stored entry's data
        uint32_t sector;
    };
    const Case cases[] = {{2, 512, 512}, {3, 512, 512}, {2, 4096, 512}, {3, 4096, 512}, {3, 4096, 4096}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.depth) + " deep, aligned to " + std::to_string(c.align) +
                                 ", sectors of " + std::to_string(c.sector);
        std::vector<uint8_t> nest = storedZip({std::vector<uint8_t>(3000, 'i')}, 0);
        std::vector<size_t> sizes{nest.size()}; // innermost first
        for (int level = 0; level < c.depth; ++level) {
            nest = storedZip({nest}, c.align);
            sizes.push_back(nest.size());
        }
        // Each archive's data begins `align` bytes into it, where the next one in begins.
        const uint64_t step = c.align / c.sector;
        SigValidator shared = over(nest, 4096, c.sector);
        for (int level = 0; level <= c.depth; ++level) {
            const uint64_t at = kAt + static_cast<uint64_t>(level) * step;
            const uint64_t size = sizes[static_cast<size_t>(c.depth - level)];
            const std::string where = what + ", level " + std::to_string(level);
            expectEnd(SigValidator(wholeImage(media_.get())), &SigValidator::checkZIP_FileAtBlock, at, size,
                      where);
            Sig sig;
            sig.setDefaultSize(1);
            ASSERT_TRUE(shared.checkZIP_FileAtBlock(at, sig)) << where;
            EXPECT_EQ(sig.foundSize(), size) << where << " after the others";
        }
    }
}

// What one search read serves the next, and each is told what a search of its own is, in every
// order: an archive at 512 (local headers at 512, 1,024 and 1,536, its own end record at
// 50,000) after a ZIP whose sizes follow its data (it keeps whatever follows it and fills the
// cache), and end records at 10,000 and 40,000 that name the archive's own second and third
// headers; the first is read in a round before the second.
TEST_F(DocumentValidators, ZipSearchIsTheSameWhateverWasSearchedBefore) {
    std::vector<uint8_t> f(50100, 0x11);
    put(f, 0, "PK\x03\x04");
    putLE16(f, 6, 0x0008);
    putLE16(f, 8, 8);
    for (const size_t at : {512, 1024, 1536}) {
        put(f, at, "PK\x03\x04");
        putLE16(f, at + 6, 0);
        putLE16(f, at + 8, 8);
        putLE32(f, at + 18, at == 1536 ? 49000 - 1566 : 482);
        putLE16(f, at + 26, 0);
        putLE16(f, at + 28, 0);
    }
    put(f, 49000, "PK\x01\x02");
    zipEnd(f, 50000, 49000 - 512, 1000);
    zipEnd(f, 10000, 10000 - 1536, 0);
    zipEnd(f, 40000, 40000 - 1024, 0);
    expectEnd(over(f), &SigValidator::checkZIP_FileAtBlock, kAt + 1, 50022 - 512, "the archive at 512");

    std::vector<uint64_t> order{kAt, kAt + 1, kAt + 2, kAt + 3};
    const auto alone = [&](uint64_t at) {
        SigValidator fresh(wholeImage(media_.get()));
        Sig sig;
        sig.setDefaultSize(1);
        EXPECT_TRUE(fresh.checkZIP_FileAtBlock(at, sig));
        return std::pair{sig.foundSize(), sig.skipFileSize()};
    };
    std::map<uint64_t, std::pair<uint64_t, bool>> fresh;
    for (const uint64_t at : order)
        fresh[at] = alone(at);
    do {
        SigValidator shared(wholeImage(media_.get()));
        std::string searched;
        for (const uint64_t at : order) {
            Sig sig;
            sig.setDefaultSize(1);
            ASSERT_TRUE(shared.checkZIP_FileAtBlock(at, sig));
            searched += " " + std::to_string(at);
            EXPECT_EQ(std::pair(sig.foundSize(), sig.skipFileSize()), fresh[at]) << "searched" << searched;
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

// An end record counts only when its 22 bytes and its comment lie on the volume.
TEST_F(DocumentValidators, ZipEndRecordCutByTheVolumeEnd) {
    struct Case {
        const char* what;
        size_t record;
        bool taken;
    };
    constexpr size_t kVolume = 8192; // the file fills the volume from sector kAt on
    const Case cases[] = {
        {"whole, its comment to the last byte", kVolume - 32, true},
        {"its comment cut", kVolume - 27, false},
        {"its fields cut", kVolume - 12, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f(kVolume, 0x11);
        put(f, 0, "PK\x03\x04");
        zipEnd(f, c.record, static_cast<uint32_t>(c.record - 1000), 1000, "0123456789");
        f.resize(kVolume);
        auto v = over(f, kAt + kVolume / 512);
        Sig sig;
        sig.setDefaultSize(1);
        ASSERT_TRUE(v.checkZIP_FileAtBlock(kAt, sig)) << c.what;
        EXPECT_EQ(sig.skipFileSize(), c.taken) << c.what;
        if (c.taken)
            EXPECT_EQ(sig.foundSize(), kVolume) << c.what;
        else
            EXPECT_LT(sig.foundSize(), kVolume) << c.what;
    }
}

TEST_F(DocumentValidators, PdfEndMarker) {
    struct Case {
        const char* what;
        size_t markerAt; // where "%EOF" begins
        std::string before;
        std::string after;
        std::optional<uint64_t> size; // none: the budget
    };
    // The line break after the marker is the file's last byte.
    const Case cases[] = {
        {"line feed", 3000, "\n%", "\n", 3005},
        {"carriage return", 3000, "\r%", "\r", 3005},
        {"carriage return, line feed", 3000, "\r%", "\r\n", 3006},
        {"nothing after", 3000, "\n%", " ", 3004},
        {"no line break before", 3000, "x%", "\n", std::nullopt},
        {"one percent sign", 3000, "\nX", "\n", std::nullopt},
        // At the first bytes of the second chunk (63 sectors on), the line break lies in the first.
        {"chunk byte 0", 63 * 512, "\n%", "\n", 63 * 512 + 5},
        {"chunk byte 1", 63 * 512 + 1, "\n%", "\n", 63 * 512 + 6},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f(c.markerAt + 8, 0x20);
        put(f, 0, "%PDF-1.4\n");
        put(f, c.markerAt - 2, c.before + "%EOF" + c.after);
        expectEnd(over(f), &SigValidator::checkPDF_FileAtBlock, kAt, c.size, c.what);
    }
}

// After an end marker the file goes on only when an incremental update follows it; another
// PDF's header at a sector start ends the search.
TEST_F(DocumentValidators, PdfIncrementalUpdatesAndTheNextHeader) {
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, std::string>> parts;
        std::optional<uint64_t> size; // none: the budget
    };
    const Case cases[] = {
        {"two updates",
         {{3000, "\n%%EOF\n"}, {3007, "12 0 obj\n<< >>\nendobj\n"}, {4000, "\n%%EOF\r\n"}, {4008, "xref\n0 1\n"},
          {5000, "\n%%EOF\n"}},
         5007},
        {"zeros after the marker", {{3000, "\n%%EOF\n"}, {6144, "%PDF-1.5\n"}, {7000, "\n%%EOF\n"}}, 3007},
        {"no marker before the next header", {{6144, "%PDF-1.5\n"}, {7000, "\n%%EOF\n"}}, std::nullopt},
        {"a header that is not at a sector start", {{6145, "%PDF-1.5\n"}, {7000, "\n%%EOF\n"}}, 7007},
        {"an update running into the next header",
         {{3000, "\n%%EOF\n"}, {3007, "12 0 obj\n"}, {6144, "%PDF-1.5\n"}, {7000, "\n%%EOF\n"}},
         3007},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f(8192, 0);
        std::fill(f.begin(), f.begin() + 3000, 0x20);
        put(f, 0, "%PDF-1.4\n");
        for (const auto& [at, text] : c.parts)
            put(f, at, text);
        expectEnd(over(f), &SigValidator::checkPDF_FileAtBlock, kAt, c.size, c.what);
    }
}

// A linearized file's first part ends with a "%%EOF" of its own; its length is declared.
TEST_F(DocumentValidators, LinearizedPdfEndsAtItsDeclaredLength) {
    auto file = [](const char* declared) {
        std::vector<uint8_t> f(9000, 0x20);
        put(f, 0,
            std::string("%PDF-1.5\n1 0 obj\n<< /Linearized 1 /L ") + declared +
                " /H [ 600 100 ] /O 3 /E 800 /N 1 /T 8800 >>\nendobj\n");
        put(f, 600, "\n%%EOF\n");
        put(f, 8993, "\n%%EOF\n");
        return f;
    };
    auto v = over(file("9000"));
    Sig sig;
    sig.setDefaultSize(1);
    ASSERT_TRUE(v.checkPDF_FileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 9000u);

    // A declared length beyond every "%%EOF" falls back like any file without an end.
    auto w = over(file("99999"));
    ASSERT_TRUE(w.checkPDF_FileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 1048576u);
}

// A RAR block's header (at least the 11 bytes the walk reads), without its data, with its
// check value. A data size above 32 bits marks a large file's header (of at least 40 bytes).
std::vector<uint8_t> rarHeader(uint8_t type, uint16_t headerSize, std::optional<uint64_t> dataSize = {}) {
    std::vector<uint8_t> b(std::max<size_t>(headerSize, 11), 0);
    b[2] = type;
    b[4] = dataSize ? 0x80 : 0;
    putLE16(b, 5, headerSize);
    if (dataSize)
        putLE32(b, 7, static_cast<uint32_t>(*dataSize));
    if (dataSize && *dataSize >> 32) {
        b[4] |= 0x01; // a large file
        putLE32(b, 32, static_cast<uint32_t>(*dataSize >> 32));
    }
    if (headerSize > 2)
        putLE16(b, 0, static_cast<uint16_t>(crc32(0, b.data() + 2, headerSize - 2u)));
    return b;
}
std::vector<uint8_t> rarBlock(uint8_t type, uint16_t headerSize, std::optional<uint32_t> dataSize = {}) {
    std::vector<uint8_t> b = rarHeader(type, headerSize, dataSize);
    b.resize(std::max<size_t>(b.size(), headerSize + size_t{dataSize.value_or(0)}), 0x66);
    return b;
}

TEST_F(DocumentValidators, RarBlockWalk) {
    auto archive = [](std::initializer_list<std::vector<uint8_t>> blocks) {
        std::vector<uint8_t> f = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
        for (const auto& b : blocks)
            f.insert(f.end(), b.begin(), b.end());
        return f;
    };
    auto badCheck = rarBlock(0x74, 40, 10);
    badCheck[20] ^= 1;
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        uint64_t size;
        std::optional<uint64_t> confirmed; // a claim confirmed to here; none: found
    };
    const Case cases[] = {
        {"archive, file, end", archive({rarBlock(0x73, 13), rarBlock(0x74, 40, 1000), rarBlock(0x7B, 7)}),
         7 + 13 + 1040 + 7, std::nullopt},
        {"byte 9 outside the block types", archive({rarBlock(0x00, 13)}), 7, 7},
        // What the last good header's length leads to is no block: a claim to there.
        {"third block of type 80", archive({rarBlock(0x73, 13), rarBlock(0x74, 40, 10), rarBlock(0x80, 7)}),
         7 + 13 + 50, 7 + 13 + 40},
        // No end block, then zeroed space.
        {"no end block", archive({rarBlock(0x73, 13), rarBlock(0x74, 40, 10)}), 7 + 13 + 50, 7 + 13 + 40},
        {"a file block whose check value fails", archive({rarBlock(0x73, 13), badCheck, rarBlock(0x7B, 7)}), 7 + 13,
         7 + 13},
        // A header size of 0 with the data flag and no data would not move the walk on.
        {"no progress", archive({rarBlock(0x73, 13), rarBlock(0x74, 0, 0)}), 7 + 13, 7 + 13},
        {"header size 0, no data flag", archive({rarBlock(0x73, 13), rarBlock(0x75, 0)}), 7 + 13, 7 + 13},
        // Data running past the volume.
        {"data past the volume", archive({rarBlock(0x73, 13), rarHeader(0x74, 40, 0xFFFFFF00)}),
         7u + 13 + 40 + 0xFFFFFF00, 7 + 13 + 40},
        // 64-bit packed sizes that would wrap onto the same block or the one before it: the
        // sum saturates and the walk ends.
        {"wrap onto itself", archive({rarBlock(0x73, 13), rarHeader(0x74, 40, ~uint64_t{0} - 39)}), UINT64_MAX,
         7 + 13 + 40},
        {"wrap to an earlier block", archive({rarBlock(0x73, 13), rarHeader(0x74, 40, ~uint64_t{0} - 52)}),
         UINT64_MAX, 7 + 13 + 40},
    };
    for (const Case& c : cases) {
        auto v = over(c.file);
        Sig sig;
        ASSERT_TRUE(v.checkRAR_FileAtBlock(kAt, sig)) << c.what;
        EXPECT_EQ(sig.foundSize(), c.size) << c.what;
        EXPECT_EQ(sig.skipFileSize(), !c.confirmed) << c.what;
        EXPECT_EQ(v.endClaimed(), c.confirmed && *c.confirmed < c.size) << c.what;
        if (c.confirmed && *c.confirmed < c.size) {
            EXPECT_EQ(v.confirmedBytes(), *c.confirmed) << c.what;
        }
    }
}

TEST_F(DocumentValidators, RtfText) {
    // Three sectors of text, the last "}" at 1,200, then zeros.
    std::vector<uint8_t> f(1300, 'a');
    put(f, 0, "{\\rtf1\\ansi ");
    f[1200] = '}';
    auto v = over(f);
    Sig sig;
    ASSERT_TRUE(v.checkRTF_FileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 1201u);
    EXPECT_FALSE(sig.skipFileSize());
    EXPECT_EQ(sig.skipSize(), 0u);
    EXPECT_EQ(v.scanState().lookForRtfAttachments, 0);

    // The line break after the last "}" is the text's last byte.
    for (const auto& [end, size] : {std::pair<std::string, uint64_t>{"}\n", 1202}, {"}\r\n", 1203}, {"}\r", 1202}}) {
        std::vector<uint8_t> g(f.begin(), f.begin() + 1200);
        put(g, 0, "{\\rtf1\\ansi ");
        g.insert(g.end(), end.begin(), end.end());
        auto u = over(g);
        ASSERT_TRUE(u.checkRTF_FileAtBlock(kAt, sig));
        EXPECT_EQ(sig.foundSize(), size);
    }

    // Random bytes right after the text: the text ends at the first one that is not ASCII.
    auto w = over(f, 4096, 512, true);
    ASSERT_TRUE(w.checkRTF_FileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 1201u);

    // A zero first byte is no text.
    auto x = over({0, '{'});
    EXPECT_FALSE(x.checkRTF_FileAtBlock(kAt, sig));

    // The text is held to the signature's budget.
    std::vector<uint8_t> endless(3 * 1048576, 'b');
    put(endless, 0, "{\\rtf1 ");
    for (size_t at = 100; at < endless.size(); at += 100)
        endless[at] = '}';
    auto y = over(endless, 8192);
    Sig budgeted;
    budgeted.setDefaultSize(1);
    ASSERT_TRUE(y.checkRTF_FileAtBlock(kAt, budgeted));
    EXPECT_EQ(budgeted.foundSize(), 1048501u);
}

std::string rtfd(std::initializer_list<std::string> references) {
    std::string text = "{\\rtf1\\ansi\\ansicpg1252\\cocoartf1038\n";
    for (const std::string& r : references)
        text += "{{\\NeXTGraphic " + r + "\n}\\uc0\\u65532 }\n";
    return text + "}";
}

TEST_F(DocumentValidators, RtfdPictures) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<RtfdEntry> entries;
    };
    auto entry = [](std::string name, int64_t w, int64_t h) {
        RtfdEntry e;
        e.fileName = std::move(name);
        e.width = w;
        e.height = h;
        return e;
    };
    const Case cases[] = {
        {"a TIFF", rtfd({"pic.tiff \\width2400 \\height1800"}), {entry("pic.tiff", 120, 90)}},
        {"a Photoshop file is no picture here", rtfd({"pic.psd \\width2400 \\height1800"}), {}},
        {"the same name twice",
         rtfd({"a.png \\width200 \\height200", "b.gif \\width400 \\height40", "a.png \\width20 \\height20"}),
         {entry("a.png", 10, 10), entry("b.gif", 20, 2)}},
        {"backslashes in the name",
         rtfd({"my\\\\ pic.jpg \\width20 \\height40"}),
         {entry("my pic.jpg", 1, 2)}},
        {"no extension", rtfd({"picture \\width20 \\height40"}), {}},
        {"lower-case marker",
         "{\\rtf1 {\\nextgraphic x.BMP \\width40 \\height-40\n}}",
         {entry("x.BMP", 2, -2)}},
        // Names from the disk stay single names.
        {"a path", rtfd({"../../etc/x.png \\width20 \\height20"}), {entry(".._.._etc_x.png", 1, 1)}},
        {"a long name", rtfd({std::string(300, 'n') + ".png \\width20 \\height20"}), {}},
        // Malformed references are passed over.
        {"two parts", rtfd({"x.png \\width20", "y.png \\width20 \\height20"}), {entry("y.png", 1, 1)}},
        {"short parts", rtfd({"x.png \\w \\h"}), {}},
        {"no closing brace", "{\\rtf1 \\NeXTGraphic x.png \\width20 \\height20", {}},
        {"nothing before the brace", "{\\rtf1 \\NeXTGraphic }", {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f(c.text.begin(), c.text.end());
        auto v = over(f);
        Sig sig;
        ASSERT_TRUE(v.checkRTF_FileAtBlock(kAt, sig)) << c.what;
        EXPECT_EQ(v.scanState().rtfdArray, c.entries) << c.what;
        EXPECT_EQ(sig.skipSize(), c.entries.size()) << c.what;
        EXPECT_EQ(v.scanState().lookForRtfAttachments, c.entries.empty() ? 0 : 1) << c.what;
    }
}

TEST_F(DocumentValidators, RtfReferenceAcrossASectorBoundary) {
    std::string text = "{\\rtf1 ";
    text.resize(512 - 5, ' ');
    text += "\\NeXTGraphic photo.jpg \\width640 \\height480\n}}";
    std::vector<uint8_t> f(text.begin(), text.end());
    auto v = over(f);
    Sig sig;
    ASSERT_TRUE(v.checkRTF_FileAtBlock(kAt, sig));
    ASSERT_EQ(v.scanState().rtfdArray.size(), 1u);
    EXPECT_EQ(v.scanState().rtfdArray[0].fileName, "photo.jpg");
    EXPECT_EQ(v.scanState().rtfdArray[0].width, 32);
}

// A plain text after an RTFD leaves the pending pictures to the RTFD and is no RTFD itself.
TEST_F(DocumentValidators, PlainRtfAfterAnRtfd) {
    TestImage image(4096, 0, false);
    const std::string withPicture = rtfd({"pic.png \\width20 \\height20"});
    image.place(10, std::vector<uint8_t>(withPicture.begin(), withPicture.end()));
    const std::string plain = "{\\rtf1 plain}";
    image.place(20, std::vector<uint8_t>(plain.begin(), plain.end()));
    auto media = image.open(dir / "two.img");
    ValidatorScanState scan;
    ValidatorVolume vol = wholeImage(media.get());
    vol.scan = &scan;
    SigValidator v(vol);
    Sig sig;
    ASSERT_TRUE(v.checkRTF_FileAtBlock(10, sig));
    EXPECT_EQ(sig.skipSize(), 1u);
    ASSERT_TRUE(v.checkRTF_FileAtBlock(20, sig));
    EXPECT_EQ(sig.skipSize(), 0u);
    EXPECT_EQ(scan.rtfdArray.size(), 1u);
    EXPECT_EQ(scan.lookForRtfAttachments, 1);
}

// A compound document of 512-byte sectors: header, FAT, directory at sector 1.
std::vector<uint8_t> compound(uint32_t fatSectors, std::vector<std::u16string> names) {
    std::vector<uint8_t> f(4 * 512, 0);
    const uint8_t magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(std::begin(magic), std::end(magic), f.begin());
    putLE32(f, 44, fatSectors);
    putLE32(f, 48, 1); // first directory sector
    putLE32(f, 76, 0); // the FAT is sector 0
    putLE32(f, 512, 0xFFFFFFFD);
    putLE32(f, 516, 0xFFFFFFFE); // the directory: one sector
    for (size_t i = 0; i < names.size(); ++i)
        for (size_t k = 0; k < names[i].size(); ++k)
            putLE16(f, 1024 + 128 * i + 2 * k, static_cast<uint16_t>(names[i][k]));
    return f;
}

TEST_F(DocumentValidators, CompoundDocuments) {
    struct Case {
        std::vector<std::u16string> names;
        std::optional<std::string> ext;
    };
    const Case cases[] = {
        {{u"Root Entry", u"\1CompObj", u"WordDocument"}, "doc"},
        {{u"Root Entry", u"Workbook"}, "xls"},
        {{u"Root Entry", u"PowerPoint Document"}, "ppt"},
        {{u"Root Entry", u"Workbook", u"WordDocument"}, "xls"},
        {{u"R", u"WordDocument"}, std::nullopt},
    };
    for (uint32_t sectorSize : {512u, 4096u}) {
        for (const Case& c : cases) {
            auto v = over(compound(3, c.names), 512, sectorSize);
            Sig sig;
            const bool accepted = v.checkMSOFileAtBlock(kAt, sig);
            ASSERT_EQ(accepted, c.ext.has_value()) << sectorSize;
            if (c.ext) {
                EXPECT_EQ(sig.extension(), *c.ext) << sectorSize;
                EXPECT_EQ(sig.foundSize(), 197120u) << sectorSize;
                EXPECT_FALSE(sig.skipFileSize());
            }
        }
    }
}

// The stream names of a Word document may all lie in a later directory sector.
TEST_F(DocumentValidators, CompoundDocumentNamesInTheDirectoryChain) {
    auto f = compound(1, {u"Root Entry", u"\1CompObj", u"\1Ole", u"1Table"});
    putLE32(f, 516, 2); // the directory goes on in sector 2
    putLE32(f, 520, 0xFFFFFFFE);
    const std::u16string word = u"WordDocument";
    for (size_t k = 0; k < word.size(); ++k)
        putLE16(f, 1536 + 128 + 2 * k, word[k]);
    auto v = over(f);
    Sig sig;
    ASSERT_TRUE(v.checkMSOFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.extension(), "doc");

    // A directory chain that loops ends.
    putLE32(f, 520, 1);
    f[1536 + 128] = 'X';
    auto w = over(f);
    ASSERT_TRUE(w.checkMSOFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.extension(), "ppt");
}

// Compound files whose headers share their FAT and directory sectors, asked in any order by one
// validator, answer as each asked alone: names, ends, claims and what they vouch for.
TEST_F(DocumentValidators, CompoundDocumentsSharingTheirDirectoriesAnswerAsAlone) {
    // A header in every other sector of the first 40, its directory from the sector after it on
    // through the one FAT (sector 63) to the sector two further, ten sectors: the chains of
    // later headers run through those of earlier ones. Sector 21 names a Word stream (for the
    // headers from 2 to 20), sector 31 holds a regular stream of 10 sectors (a file whose
    // directory runs through it is not whole).
    TestImage image(64, 0, false);
    std::vector<uint8_t>& d = image.bytes;
    std::fill(d.begin() + 63 * 512, d.end(), 0xFF);
    putLE32(d, 63 * 512 + 4, 0xFFFFFFFD);
    for (uint32_t s = 0; s < 18; s += 2)
        putLE32(d, 63 * 512 + 4 * s, s + 2);
    putLE32(d, 63 * 512 + 4 * 18, 0xFFFFFFFE);
    std::vector<uint64_t> headers;
    for (uint64_t h = 0; h < 40; h += 2) {
        const uint8_t magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        std::copy(std::begin(magic), std::end(magic), d.begin() + static_cast<std::ptrdiff_t>(h * 512));
        putLE16(d, h * 512 + 30, 9);
        putLE32(d, h * 512 + 44, 1);
        putLE32(d, h * 512 + 56, 4096);
        putLE32(d, h * 512 + 68, 0xFFFFFFFE);
        putLE32(d, h * 512 + 76, static_cast<uint32_t>(63 - h - 1));
        for (size_t k = 0; k < 4; ++k)
            putLE16(d, (h + 1) * 512 + 2 * k, static_cast<uint16_t>("Root"[k]));
        d[(h + 1) * 512 + 66] = 5;
        headers.push_back(h);
    }
    const std::u16string word = u"WordDocument";
    for (size_t k = 0; k < word.size(); ++k)
        putLE16(d, 21 * 512 + 128 + 2 * k, word[k]);
    d[31 * 512 + 256 + 66] = 2;
    putLE32(d, 31 * 512 + 256 + 120, 5000);
    const auto media = image.open(dir / "sharing.img");

    struct Answer {
        bool accepted;
        std::string extension;
        uint64_t size;
        bool skip;
        bool claimed;
        uint64_t confirmed;
        uint64_t vouched;
        bool operator==(const Answer&) const = default;
    };
    const auto ask = [](SigValidator& v, uint64_t h) {
        Sig sig;
        sig.setTypeOfFile(SigTypeMSOffice);
        const bool accepted = v.runCheckForSig(sig, 0, nullptr, h);
        return Answer{accepted,       sig.extension(),    sig.foundSize(), sig.skipFileSize(),
                      v.endClaimed(), v.confirmedBytes(), v.vouchedBytes()};
    };
    std::vector<Answer> alone;
    std::set<std::string> kinds;
    for (const uint64_t h : headers) {
        SigValidator v(wholeImage(media.get()));
        alone.push_back(ask(v, h));
        kinds.insert(alone.back().extension + (alone.back().skip ? " whole" : " claimed"));
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"doc whole", "doc claimed", "ppt whole", "ppt claimed"}));
    std::vector<size_t> order(headers.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::mt19937 rng(83);
    for (int round = 0; round < 4; ++round) {
        if (round == 1)
            std::reverse(order.begin(), order.end());
        if (round > 1)
            std::shuffle(order.begin(), order.end(), rng);
        SigValidator shared(wholeImage(media.get()));
        for (const size_t i : order) {
            const Answer a = ask(shared, headers[i]);
            EXPECT_TRUE(a == alone[i]) << "round " << round << ", header at " << headers[i];
        }
    }
}

std::vector<uint8_t> indesign(const char* fileType, uint32_t pages1, uint32_t sequence1, uint32_t pages2,
                              uint32_t sequence2, uint8_t order = 1) {
    static const uint8_t kGuid[] = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5,
                                    0xBD, 0x31, 0xEF, 0xE7, 0xFE, 0x74, 0xB7, 0x1D};
    std::vector<uint8_t> f(8192, 0);
    for (size_t page : {size_t{0}, size_t{4096}}) {
        std::copy(std::begin(kGuid), std::end(kGuid), f.begin() + static_cast<std::ptrdiff_t>(page));
        put(f, page + 16, fileType);
        f[page + 24] = order;
        putLE32(f, page + 264, page ? sequence2 : sequence1);
        putLE32(f, page + 280, page ? pages2 : pages1);
    }
    return f;
}

void inddStream(std::vector<uint8_t>& f, size_t at, uint32_t length, bool bigEndian) {
    static const uint8_t kHead[] = {0xDE, 0x39, 0x39, 0x79, 0x51, 0x88, 0x4B, 0x6C,
                                    0x8E, 0x63, 0xEE, 0xF8, 0xAE, 0xE0, 0xDD, 0x38};
    f.resize(std::max(f.size(), at + 36 + length), 0);
    std::copy(std::begin(kHead), std::end(kHead), f.begin() + static_cast<std::ptrdiff_t>(at));
    if (bigEndian)
        storeBE32(f.data() + at + 32, length);
    else
        putLE32(f, at + 32, length);
}

TEST_F(DocumentValidators, InDesignDatabases) {
    for (bool big : {false, true}) {
        auto f = indesign("DOCUMENT", 100, 5, 100, 4, big ? 2 : 1);
        inddStream(f, 409600, 1000, big);
        auto v = over(f);
        Sig sig;
        sig.setExtension("indd");
        ASSERT_TRUE(v.checkInddAndOtherSuchFileAtBlock(kAt, sig)) << big;
        EXPECT_EQ(sig.foundSize(), 413696u) << big;
        EXPECT_EQ(sig.extension(), "indd");
    }

    // Master pages that disagree on the count: the newer one holds, or the larger on a tie.
    struct Pick {
        uint32_t pages1, sequence1, pages2, sequence2, pages;
    };
    for (const Pick& p : {Pick{3, 9, 5, 4, 3}, Pick{3, 4, 5, 9, 5}, Pick{3, 4, 5, 4, 5}}) {
        auto f = indesign("BOOKBOOK", p.pages1, p.sequence1, p.pages2, p.sequence2);
        auto v = over(f);
        Sig sig;
        sig.setTypeOfFile(SigTypeInDesign);
        sig.setExtension("indd");
        ASSERT_TRUE(v.runCheckForSig(sig, 0, nullptr, kAt));
        EXPECT_EQ(sig.foundSize(), p.pages * 4096u);
        EXPECT_EQ(sig.extension(), "indb");
        // The next hit of the same signature starts again as "indd".
        auto g = indesign("DOCUMENT", 2, 1, 2, 1);
        auto w = over(g);
        ASSERT_TRUE(w.runCheckForSig(sig, 0, nullptr, kAt));
        EXPECT_EQ(sig.extension(), "indd");
    }

    // A second master page of another file type, and a stream header that is no stream's.
    auto mixed = indesign("DOCUMENT", 2, 1, 2, 1);
    put(mixed, 4096 + 16, "BOOKBOOK");
    auto v = over(mixed);
    Sig sig;
    EXPECT_FALSE(v.checkInddAndOtherSuchFileAtBlock(kAt, sig));
    // What the page count leads to is no stream: the master pages are all that is the file's.
    auto bad = indesign("DOCUMENT", 2, 1, 2, 1);
    inddStream(bad, 8192, 10, false);
    bad[8192] = 0x11;
    auto w = over(bad);
    ASSERT_TRUE(w.checkInddAndOtherSuchFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 8192u);

    // Zeros where the database's pages end confirm nothing: a claim confirmed to the master
    // pages; one stream read there confirms the count and its own header.
    auto overZeros = indesign("DOCUMENT", 100, 1, 100, 1);
    overZeros.resize(409600 + 8192, 0);
    auto z = over(overZeros);
    ASSERT_TRUE(z.checkInddAndOtherSuchFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 409600u);
    EXPECT_TRUE(z.endClaimed());
    EXPECT_EQ(z.confirmedBytes(), 8192u);
    inddStream(overZeros, 409600, 1000, false);
    auto y = over(overZeros);
    ASSERT_TRUE(y.checkInddAndOtherSuchFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 413696u);
    EXPECT_EQ(y.confirmedBytes(), 409636u);

    // A count whose pages end before the master pages do names no database.
    for (const uint32_t pages : {0u, 1u}) {
        for (const char* type : {"DOCUMENT", "BOOKBOOK"}) {
            auto few = indesign(type, pages, 1, pages, 1);
            inddStream(few, 8192, 10, false);
            auto u = over(few);
            EXPECT_FALSE(u.checkInddAndOtherSuchFileAtBlock(kAt, sig)) << type << " " << pages;
        }
    }

    // A page count far beyond the volume: no stream is read there.
    auto far = indesign("DOCUMENT", 0xFFFFFFFF, 1, 0xFFFFFFFF, 1);
    auto x = over(far);
    ASSERT_TRUE(x.checkInddAndOtherSuchFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 0xFFFFFFFFull * 4096);
}

} // namespace
