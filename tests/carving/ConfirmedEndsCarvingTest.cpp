#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string_view>

#include <zlib.h>

#include "carving/CarvingDriverTable.h"
#include "carving/CarvingFixture.h"
#include "support/ExternalTool.h"

// Whole-disk carving of damaged files, each followed at once by whole files: only an end the
// damaged file's bytes confirm may hide what follows it, and a file whose end is tied to its
// start by its own structure stays whole.
namespace {

using namespace carvetest;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kSector = 512;
constexpr uint32_t kFar = 8u << 20; // where a damaged length points

void putBE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void putLE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void putLE16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
size_t find(const Bytes& b, std::string_view text, size_t from = 0) {
    const auto it = std::search(b.begin() + static_cast<ptrdiff_t>(from), b.end(), text.begin(), text.end());
    return it == b.end() ? std::string::npos : static_cast<size_t>(it - b.begin());
}
void append(Bytes& b, std::string_view text) {
    b.insert(b.end(), text.begin(), text.end());
}

// A PNG whose first IDAT states a length reaching 8 MiB on.
Bytes pngWithFarIdat() {
    Bytes b = sample("png/p05_icon_alpha.png");
    if (const size_t idat = find(b, "IDAT"); idat != std::string::npos && idat >= 4)
        putBE32(b, idat - 4, kFar);
    return b;
}

// A MIDI file whose track states a length reaching 8 MiB on.
Bytes midiWithFarTrack() {
    Bytes b = sample("mid/d01_short_1voice.mid");
    if (b.size() > 22)
        putBE32(b, 18, kFar);
    return b;
}

// A RAR whose first file block states a packed size reaching 8 MiB on, its header's check
// value made again (the archive was longer once; its start is all that is left).
Bytes rarWithFarFileBlock() {
    Bytes b = sample("rar/rf_rar15-comment.rar");
    if (b.size() < 100)
        return {};
    const size_t mainSize = b[12] | b[13] << 8;
    const size_t file = 7 + mainSize;
    putLE32(b, file + 7, kFar);
    // The check covers the header's fields and name; an old-style comment after them is left out.
    const size_t covered = 32 + (b[file + 26] | b[file + 27] << 8);
    putLE16(b, file, static_cast<uint16_t>(crc32(0, b.data() + file + 2, static_cast<uInt>(covered - 2))));
    return b;
}

// An InDesign document whose master pages count 1,000 database pages: 4,096,000 bytes, over
// zeros.
Bytes inddWithFarPages() {
    Bytes b = sample("indd/et_InDesign.indd");
    if (b.size() < 8192)
        return {};
    putLE32(b, 280, 1000);
    putLE32(b, 4096 + 280, 1000);
    return b;
}

Bytes prefix(const std::string& file, size_t bytes) {
    Bytes b = sample(file);
    b.resize(std::min(b.size(), bytes));
    return b;
}

// The gray JPEG with an EXIF block after its JFIF one that holds the small JPEG as thumbnail.
Bytes jpegWithExifThumbnail() {
    const Bytes main = sample("jpg/j07_800_gray.jpg"), thumb = sample("jpg/j08_320_small.jpg");
    if (main.size() < 20 || thumb.empty() || main[3] != 0xE0)
        return {};
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // IFD0: one entry (orientation), then IFD1 at 26: compression, thumbnail offset and length.
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        const size_t at = tiff.size();
        tiff.resize(at + 12, 0);
        putLE16(tiff, at, tag);
        putLE16(tiff, at + 2, type);
        putLE32(tiff, at + 4, 1);
        putLE32(tiff, at + 8, value);
    };
    tiff.insert(tiff.end(), {1, 0});
    entry(0x0112, 3, 1);
    tiff.insert(tiff.end(), {26, 0, 0, 0});
    tiff.insert(tiff.end(), {3, 0});
    entry(0x0103, 3, 6);
    entry(0x0201, 4, 68);
    entry(0x0202, 4, static_cast<uint32_t>(thumb.size()));
    tiff.insert(tiff.end(), {0, 0, 0, 0});
    tiff.insert(tiff.end(), thumb.begin(), thumb.end());
    const size_t segment = 2 + 6 + tiff.size();
    Bytes out(main.begin(), main.begin() + 4 + (main[4] << 8 | main[5]));
    out.insert(out.end(), {0xFF, 0xE1, static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment)});
    append(out, std::string_view("Exif\0\0", 6));
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), main.begin() + static_cast<ptrdiff_t>(out.size() - segment - 2), main.end());
    return out;
}

// A tool's output file, read back; empty when the tool is missing or fails.
Bytes made(const std::filesystem::path& out, std::vector<std::string> args) {
    std::error_code ec;
    std::filesystem::remove(out, ec);
    return runTool(std::move(args)) ? readFile(out) : Bytes{};
}

Bytes progressiveJpeg(const std::filesystem::path& dir) {
    const auto out = dir / "progressive.jpg";
    return made(out, {"jpegtran", "-progressive", "-outfile", out.string(),
                      corpus::carveSample("jpg/j07_800_gray.jpg").string()});
}

// python3's zipfile: "stored" (entries kept as they are), "deflated", or "zip64" (end records of
// the 64-bit form, as for an archive of more entries than 16 bits count).
Bytes zipOf(const std::filesystem::path& dir, const std::string& kind, const std::vector<std::string>& files) {
    const auto out = dir / (kind + ".zip");
    std::vector<std::string> args = {"python3", "-c",
                                     "import sys, zipfile\n"
                                     "kind, out = sys.argv[1], sys.argv[2]\n"
                                     "if kind == 'zip64': zipfile.ZIP_FILECOUNT_LIMIT = 1\n"
                                     "how = zipfile.ZIP_STORED if kind == 'stored' else zipfile.ZIP_DEFLATED\n"
                                     "with zipfile.ZipFile(out, 'w', how) as z:\n"
                                     "    for i, f in enumerate(sys.argv[3:]):\n"
                                     "        z.write(f, 'f%d_' % i + f.rsplit('/', 1)[-1])\n",
                                     kind, out.string()};
    for (const std::string& f : files)
        args.push_back(corpus::carveSample(f).string());
    return made(out, args);
}

// The corpus ZIP with a comment stored in `depth` stored ZIPs, one in the other, each going on
// with a picture after its entry, and each entry's data padded to begin 512 bytes into its
// archive (an extra field pads the local header): the corpus ZIP begins at a sector start inside
// the outer one's entry, and from two deep not where that entry's data begins.
Bytes zipStoredInStoredZips(const std::filesystem::path& dir, int depth) {
    const auto out = dir / ("nest" + std::to_string(depth) + ".zip");
    return made(out, {"python3", "-c",
                      "import io, sys, struct, zipfile\n"
                      "out, depth, inner, other = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]\n"
                      "data = open(inner, 'rb').read()\n"
                      "for level in range(depth):\n"
                      "    buf = io.BytesIO()\n"
                      "    with zipfile.ZipFile(buf, 'w', zipfile.ZIP_STORED) as z:\n"
                      "        zi = zipfile.ZipInfo('inner%d.zip' % level, (2020, 1, 1, 0, 0, 0))\n"
                      "        pad = 512 - 30 - len(zi.filename) - 4\n"
                      "        zi.extra = struct.pack('<HH', 0xCAFE, pad) + bytes(pad)\n"
                      "        z.writestr(zi, data)\n"
                      "        z.write(other, 'photo.jpg')\n"
                      "    data = buf.getvalue()\n"
                      "open(out, 'wb').write(data)\n",
                      out.string(), std::to_string(depth),
                      corpus::carveSample("zip/z05_with_comment.zip").string(),
                      corpus::carveSample("jpg/j08_320_small.jpg").string()});
}

// The license PDF with an incremental update appended: a new information object, its cross
// reference section and a trailer that points back to the first.
Bytes incrementallyUpdatedPdf() {
    Bytes b = sample("pdf/pdf_gs_license.pdf");
    const size_t size = find(b, "/Size "), startxref = find(b, "startxref");
    if (size == std::string::npos || startxref == std::string::npos)
        return {};
    const unsigned objects = static_cast<unsigned>(std::strtoul(reinterpret_cast<const char*>(&b[size + 6]), nullptr, 10));
    const unsigned long prev = std::strtoul(reinterpret_cast<const char*>(&b[startxref + 10]), nullptr, 10);
    const size_t object = b.size();
    append(b, std::to_string(objects) + " 0 obj\n<< /Title (Revised) /Producer (update) >>\nendobj\n");
    const size_t xref = b.size();
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", object);
    append(b, "xref\n0 1\n0000000000 65535 f \n" + std::to_string(objects) + " 1\n" + line);
    append(b, "trailer\n<< /Size " + std::to_string(objects + 1) + " /Root 1 0 R /Info " + std::to_string(objects) +
                  " 0 R /Prev " + std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    return b;
}

// The small GIF without its trailer.
Bytes gifWithoutTrailer() {
    Bytes b = sample("gif/g02_small.gif");
    if (!b.empty() && b.back() == 0x3B)
        b.pop_back();
    return b;
}

// An animated GIF made of both corpus GIFs: the small one's screen and colour table, a loop
// extension, a comment of three sub-blocks, the small one's picture as the first frame and the
// tiny one's as the second, under a local colour table. strayZeros zeros (as some encoders
// leave) before the second frame, and with `everywhere` before the comment and the trailer too.
Bytes animatedGif(size_t strayZeros = 0, bool everywhere = false) {
    const Bytes small = sample("gif/g02_small.gif"), tiny = sample("gif/g06_tiny.gif");
    // Both as the corpus has them: a global colour table, then (tiny) a control extension at 19
    // and the image descriptor at 27.
    if (small.size() < 300 || tiny.size() < 40 || small[10] != 0xF5 || tiny[10] != 0xF0 || tiny[27] != 0x2C ||
        small.back() != 0x3B || tiny.back() != 0x3B)
        return {};
    Bytes b(small.begin(), small.begin() + 13 + 192);
    b.insert(b.end(), {0x21, 0xFF, 11});
    append(b, "NETSCAPE2.0");
    b.insert(b.end(), {3, 1, 0, 0, 0});
    if (everywhere)
        b.insert(b.end(), strayZeros, 0);
    b.insert(b.end(), {0x21, 0xFE});
    for (const int n : {255, 255, 90}) {
        b.push_back(static_cast<uint8_t>(n));
        b.insert(b.end(), static_cast<size_t>(n), 'c');
    }
    b.push_back(0);
    b.insert(b.end(), small.begin() + 13 + 192, small.end() - 1);
    b.insert(b.end(), strayZeros, 0);
    b.insert(b.end(), {0x21, 0xF9, 4, 4, 10, 0, 0, 0});
    b.insert(b.end(), tiny.begin() + 27, tiny.begin() + 36);
    b.push_back(0x80 | (tiny[10] & 7)); // the tiny one's colour table, now local
    b.insert(b.end(), tiny.begin() + 13, tiny.begin() + 19);
    b.insert(b.end(), tiny.begin() + 37, tiny.end() - 1);
    if (everywhere)
        b.insert(b.end(), strayZeros, 0);
    b.push_back(0x3B);
    return b;
}

struct Piece {
    std::string name;
    Bytes bytes;
    std::string sha256;
    uint64_t offset = 0;
};

Piece whole(const std::string& name, Bytes bytes) {
    Piece p;
    p.name = name;
    p.bytes = std::move(bytes);
    p.sha256 = recovered::sha256(p.bytes);
    return p;
}
Piece whole(const std::string& file) {
    return whole(file, sample(file));
}

struct Case {
    std::string name;
    std::optional<Piece> damaged; // none: every piece must stay whole with its end
    std::vector<Piece> behind;
    // Not 0: the damaged file's structure ends before the next file begins; it must keep this
    // many of its bytes and end before the next file (else it is cut where the next begins).
    uint64_t keeps = 0;
};

// Random bytes, the damaged file (when any) and the whole ones at once after it, each from a
// sector start, then random bytes and zeros past where the damaged lengths point.
std::filesystem::path layOut(const std::filesystem::path& image, Case& c) {
    std::mt19937 rng(52);
    Bytes disk(64 * kSector);
    for (auto& x : disk)
        x = static_cast<uint8_t>(rng());
    const auto place = [&](Piece& p) {
        p.offset = disk.size();
        disk.insert(disk.end(), p.bytes.begin(), p.bytes.end());
        disk.resize((disk.size() + kSector - 1) / kSector * kSector, 0);
    };
    if (c.damaged)
        place(*c.damaged);
    for (Piece& p : c.behind)
        place(p);
    for (int i = 0; i < 3 * static_cast<int>(kSector); ++i)
        disk.push_back(static_cast<uint8_t>(rng()));
    disk.resize(disk.size() + (c.damaged ? kFar + (1u << 20) : 256u << 10), 0);
    writeFile(image, disk);
    return image;
}

struct Counts {
    int complete = 0, exact = 0, cut = 0;
    std::string notes;
};

// The photo-and-file search's MIDI checker takes no file under 4 KiB.
bool found(const Piece& p, bool plain) {
    return plain || !(p.name.starts_with("mid/") && p.bytes.size() < 4096);
}

Counts judge(const DriverRun& run, const Case& c, bool plain) {
    Counts n;
    const auto files = run.files();
    const auto at = [&](const Piece& p) { return files.equal_range(p.offset / kSector); };
    for (const Piece& p : c.behind) {
        if (!found(p, plain))
            continue;
        bool complete = false, exact = false;
        std::string got = "nothing";
        for (auto [it, to] = at(p); it != to && !exact; ++it) {
            const auto bytes = recovered::readFile(*run.v, it->second);
            got = std::to_string(it->second->fileSize) + " bytes";
            if (!bytes || bytes->size() < p.bytes.size() ||
                recovered::sha256({bytes->begin(), bytes->begin() + static_cast<ptrdiff_t>(p.bytes.size())}) != p.sha256)
                continue;
            complete = true;
            exact = bytes->size() == p.bytes.size();
        }
        n.complete += complete;
        n.exact += exact;
        if (!complete || (plain && !exact))
            n.notes += " " + p.name + "(" + got + " for " + std::to_string(p.bytes.size()) + ")";
    }
    if (c.damaged) {
        // Cut where the first whole file begins, or ended before it.
        const uint64_t next = c.behind.front().offset - c.damaged->offset;
        std::string got = "nothing";
        for (auto [it, to] = at(*c.damaged); it != to; ++it) {
            const uint64_t size = it->second->fileSize;
            n.cut += c.keeps ? size >= c.keeps && size <= next : size == next;
            got = std::to_string(size);
        }
        if (!n.cut)
            n.notes += " damaged " + c.damaged->name + " " + got + " for " +
                       (c.keeps ? std::to_string(c.keeps) + " to " : "") + std::to_string(next);
    }
    return n;
}

TEST(ConfirmedEndsCarving, DamagedFilesHideNothingAndTiedEndsStayWhole) {
    if (!corpus::available() || corpus::carveSample("jpg/j08_320_small.jpg").empty())
        GTEST_SKIP() << "the carve samples of the shared corpus are absent (" << corpus::root() << ")";
    TempDir dir;
    std::vector<Case> cases;
    cases.push_back({"png far IDAT", whole("png far IDAT", pngWithFarIdat()),
                     {whole("jpg/j08_320_small.jpg"), whole("png/p02_palette.png"), whole("zip/z03_text_best.zip")}});
    cases.push_back({"midi far MTrk", whole("midi far MTrk", midiWithFarTrack()),
                     {whole("png/p05_icon_alpha.png"), whole("jpg/j07_800_gray.jpg"), whole("mid/ft_fixture.mid")}});
    cases.push_back({"rar far file block", whole("rar far file block", rarWithFarFileBlock()),
                     {whole("jpg/j08_320_small.jpg"), whole("rar/rf_rar202-comment-nopsw.rar"),
                      whole("zip/z05_with_comment.zip")}});
    cases.push_back({"indd pages over zeros", whole("indd pages over zeros", inddWithFarPages()),
                     {whole("jpg/j07_800_gray.jpg"), whole("indd/ft_fixture.indd"), whole("png/p05_icon_alpha.png")}});
    cases.push_back({"zip first 8 KiB", whole("zip first 8 KiB", prefix("zip/z03_text_best.zip", 8192)),
                     {whole("jpg/j08_320_small.jpg"), whole("zip/z03_text_best.zip"), whole("png/p05_icon_alpha.png")}});
    cases.push_back({"zip first 8 KiB, then a zip", whole("zip first 8 KiB, then a zip", prefix("zip/z03_text_best.zip", 8192)),
                     {whole("zip/z05_with_comment.zip"), whole("jpg/j08_320_small.jpg"), whole("png/p05_icon_alpha.png")}});
    cases.push_back({"pdf first 16 KiB", whole("pdf first 16 KiB", prefix("pdf/pdf_gs_license.pdf", 16384)),
                     {whole("jpg/j08_320_small.jpg"), whole("pdf/pdf_img2pdf_2pages.pdf"), whole("png/p05_icon_alpha.png")}});
    {
        Bytes noEoi = sample("jpg/j07_800_gray.jpg");
        noEoi.resize(noEoi.size() - 2);
        cases.push_back({"jpeg without EOI", whole("jpeg without EOI", noEoi),
                         {whole("jpg/j08_320_small.jpg"), whole("png/p05_icon_alpha.png")}});
    }
    // A GIF walk that ran on through zeros jumped over a movie beginning with zero bytes.
    {
        Bytes cut = prefix("gif/g02_small.gif", 40000);
        cut.resize(cut.size() + 8192, 0);
        cases.push_back({"gif cut, zeros",
                         whole("gif cut, zeros", cut),
                         {whole("mp4/f05_tiny_noaudio.mp4"), whole("jpg/j08_320_small.jpg"),
                          whole("gif/g06_tiny.gif")},
                         40000});
    }
    cases.push_back({"gif without trailer",
                     whole("gif without trailer", gifWithoutTrailer()),
                     {whole("mp4/f05_tiny_noaudio.mp4"), whole("gif/g06_tiny.gif"),
                      whole("png/p05_icon_alpha.png")},
                     91109});
    cases.push_back({"gif cut at a sector end",
                     whole("gif cut at a sector end", prefix("gif/g02_small.gif", 80 * kSector)),
                     {whole("jpg/j07_800_gray.jpg"), whole("gif/g06_tiny.gif"),
                      whole("png/p05_icon_alpha.png")}});
    const std::vector<std::pair<std::string, Bytes>> stayWhole = {
        {"animated gif", animatedGif()},
        {"animated gif, a zero before a frame", animatedGif(1)},
        {"animated gif, zeros between blocks", animatedGif(5, true)},
        {"jpeg with EXIF thumbnail", jpegWithExifThumbnail()},
        {"progressive jpeg", progressiveJpeg(dir.path())},
        {"zip with comment", sample("zip/z05_with_comment.zip")},
        {"multi-entry zip", zipOf(dir.path(), "deflated",
                                  {"pdf/pdf_gs_license.pdf", "png/p05_icon_alpha.png", "jpg/j08_320_small.jpg",
                                   "mid/ft_fixture.mid"})},
        {"zip64", zipOf(dir.path(), "zip64", {"png/p05_icon_alpha.png", "jpg/j08_320_small.jpg"})},
        {"zip stored in a zip", zipOf(dir.path(), "stored", {"zip/z03_text_best.zip", "jpg/j08_320_small.jpg"})},
        {"zip storing a zip at a sector start", zipStoredInStoredZips(dir.path(), 1)},
        {"incrementally updated pdf", incrementallyUpdatedPdf()},
    };
    std::string unmade;
    for (const auto& [name, bytes] : stayWhole) {
        if (bytes.empty()) {
            unmade += " " + name;
            continue;
        }
        cases.push_back({name, std::nullopt, {whole(name, bytes), whole("png/p05_icon_alpha.png")}});
    }
    if (const Bytes nest = zipStoredInStoredZips(dir.path(), 2); !nest.empty())
        cases.push_back({"zip storing a zip storing a zip at a sector start",
                         std::nullopt,
                         {whole("zip storing a zip storing a zip", nest), whole("jpg/j07_800_gray.jpg")}});
    else
        unmade += " zip storing a zip storing a zip";

    const SigNode::List sigs = signatures("Sig_AL");
    ASSERT_FALSE(sigs.empty()) << "the build made no Sig_AL";
    for (Case& c : cases) {
        ASSERT_TRUE(!c.damaged || !c.damaged->bytes.empty()) << c.name;
        const auto image = layOut(dir / "disk.img", c);
        const uint64_t size = std::filesystem::file_size(image);
        for (const bool plain : {true, false}) {
            SCOPED_TRACE(c.name + (plain ? " plain" : " photo-and-file"));
            DriverRun run(wholeDisk(image, size));
            ASSERT_TRUE(run.v);
            run.run(wholeDiskDriver(plain),
                    sigs);
            const Counts n = judge(run, c, plain);
            const int judged = static_cast<int>(
                std::count_if(c.behind.begin(), c.behind.end(), [&](const Piece& p) { return found(p, plain); }));
            std::printf("%-26s %-14s whole %d of %d, exact %d%s%s\n", c.name.c_str(), plain ? "plain" : "photo-and-file",
                        n.complete, judged, n.exact,
                        !c.damaged ? ""
                        : n.cut    ? (c.keeps ? ", damaged ends before the next" : ", damaged cut at the next")
                                   : (c.keeps ? ", damaged runs into the next" : ", damaged not cut"),
                        n.notes.c_str());
            EXPECT_EQ(n.complete, judged) << n.notes;
            if (plain) {
                EXPECT_EQ(n.exact, judged) << n.notes;
                if (c.damaged) {
                    EXPECT_EQ(n.cut, 1) << n.notes;
                }
            }
        }
    }
    if (!unmade.empty())
        GTEST_SKIP() << "not made (jpegtran of libjpeg-turbo-progs, or python3, missing):" << unmade;
}

// A file whose largest element (a movie's media data, a PNG's text chunk) holds another file of
// its kind from its second sector on, with random bytes after that one. Found: the outer file's
// own end follows (a movie atom whose child fills it, the PNG's other chunks), so its bytes
// confirm its end; otherwise the element states 4 MiB and the outer file ends with it: a claim.
struct Nested {
    Bytes outer;
    Bytes inner;
};
Nested nestedMovie(bool found) {
    Nested n{{}, sample("mp4/f05_tiny_noaudio.mp4")};
    if (n.inner.empty())
        return n;
    Bytes& b = n.outer;
    b.resize(24, 0);
    putBE32(b, 0, 24);
    std::copy_n("ftypisom\0\0\2\0isom", 16, b.begin() + 4);
    b.resize(kSector, 0);
    b.insert(b.end(), n.inner.begin(), n.inner.end());
    std::mt19937 rng(5);
    for (int i = 0; i < 1000; ++i)
        b.push_back(static_cast<uint8_t>(rng()));
    putBE32(b, 24, found ? static_cast<uint32_t>(b.size() - 24) : 4u << 20);
    std::copy_n("mdat", 4, b.begin() + 28);
    if (found) {
        Bytes moov(8 + 108, 0);
        putBE32(moov, 0, static_cast<uint32_t>(moov.size()));
        std::copy_n("moov", 4, moov.begin() + 4);
        putBE32(moov, 8, 108);
        std::copy_n("mvhd", 4, moov.begin() + 12);
        b.insert(b.end(), moov.begin(), moov.end());
    }
    return n;
}
Nested nestedPng(bool found) {
    Nested n{{}, sample("png/p02_palette.png")};
    const Bytes host = sample("png/p05_icon_alpha.png");
    if (n.inner.empty() || host.size() < 33)
        return n;
    Bytes text = {'t', 'E', 'X', 't'};
    append(text, std::string_view("Comment\0", 8));
    text.resize(kSector - 33 - 4, 0);
    text.insert(text.end(), n.inner.begin(), n.inner.end());
    std::mt19937 rng(6);
    for (int i = 0; i < 1000; ++i)
        text.push_back(static_cast<uint8_t>(rng()));
    Bytes& b = n.outer;
    b.assign(host.begin(), host.begin() + 33);
    b.resize(37, 0);
    putBE32(b, 33, found ? static_cast<uint32_t>(text.size() - 4) : 4u << 20);
    b.insert(b.end(), text.begin(), text.end());
    if (found) {
        b.resize(b.size() + 4, 0);
        const uLong crc = crc32(0, text.data(), static_cast<uInt>(text.size()));
        putBE32(b, b.size() - 4, static_cast<uint32_t>(crc));
        b.insert(b.end(), host.begin() + 33, host.end());
    }
    return n;
}

TEST(ConfirmedEndsCarving, AFileInsideAnotherOfItsKind) {
    if (!corpus::available() || corpus::carveSample("png/p02_palette.png").empty())
        GTEST_SKIP() << "the carve samples of the shared corpus are absent (" << corpus::root() << ")";
    TempDir dir;
    const SigNode::List sigs = signatures("Sig_AL");
    ASSERT_FALSE(sigs.empty()) << "the build made no Sig_AL";
    for (const bool movie : {true, false}) {
        for (const bool found : {true, false}) {
            const Nested n = movie ? nestedMovie(found) : nestedPng(found);
            ASSERT_FALSE(n.outer.empty());
            // Random bytes, the outer file from sector 64, random bytes and zeros past 4 MiB on.
            std::mt19937 rng(53);
            Bytes disk(64 * kSector);
            for (auto& x : disk)
                x = static_cast<uint8_t>(rng());
            disk.insert(disk.end(), n.outer.begin(), n.outer.end());
            for (int i = 0; i < 3 * static_cast<int>(kSector); ++i)
                disk.push_back(static_cast<uint8_t>(rng()));
            disk.resize(disk.size() + (5u << 20), 0);
            const auto image = dir / "nested.img";
            writeFile(image, disk);
            const auto holds = [](const std::optional<Bytes>& got, const Bytes& want) {
                return got && got->size() >= want.size() &&
                       std::equal(want.begin(), want.end(), got->begin());
            };
            for (const bool plain : {true, false}) {
                SCOPED_TRACE(std::string(movie ? "movie" : "png") + (found ? ", found end" : ", claimed") +
                             (plain ? ", plain" : ", photo-and-file"));
                DriverRun run(wholeDisk(image, disk.size()));
                ASSERT_TRUE(run.v);
                run.run(wholeDiskDriver(plain),
                        sigs);
                const auto files = run.files();
                ASSERT_EQ(files.count(64), 1u);
                const NewDir* outer = files.find(64)->second;
                const auto outerBytes = recovered::readFile(*run.v, outer);
                const auto inner = files.find(65);
                const std::optional<Bytes> innerBytes =
                    inner == files.end() ? std::nullopt : recovered::readFile(*run.v, inner->second);
                if (found) {
                    // An end the outer file's bytes confirm: its bytes hold the inner one. The plain
                    // method jumps them where the outer file's checksums vouch for them (the PNG's
                    // text chunk), not inside a movie's media data, which nothing vouches for; the
                    // photo-and-file one lists the inner file as well.
                    EXPECT_TRUE(holds(outerBytes, n.outer));
                    if (plain) {
                        EXPECT_EQ(outer->fileSize, n.outer.size());
                    }
                    if (plain && !movie) {
                        EXPECT_EQ(inner, files.end());
                    } else {
                        EXPECT_TRUE(holds(innerBytes, n.inner));
                    }
                } else {
                    // A stated length: the inner file is listed whole, and cuts the outer one where
                    // the inner one's structure was read to its end, in both methods.
                    EXPECT_TRUE(holds(innerBytes, n.inner));
                    EXPECT_EQ(outer->fileSize, kSector);
                    if (plain) {
                        EXPECT_EQ(inner->second->fileSize, n.inner.size());
                    }
                }
            }
        }
    }
}

} // namespace
