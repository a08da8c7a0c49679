// Carving throughput on a 1 GiB disk image made of the corpus carve samples with random bytes
// between them (warm cache), next to reading the whole image: the whole-disk photo-and-file
// driver with every type, and the plain whole-disk driver with the file-recovery table and
// with the photo table. Each run reports MB/s, the samples found at their sector, complete
// (the sample's bytes lead the carved file) and exact (nothing more either), and the files
// carved and their total size in GiB. The image and its manifest ("<image>.manifest":
// sector, size, sha256, file) stay in $VEMLO_BENCH_DIR (default /tmp) for comparisons with
// other carvers. Beside them, the cost of filing over many pending claims.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "carving/CarvingPass.h"
#include "common/Keys.h"
#include "core/Volume.h"
#include "platform/Sha256.h"
#include "signatures/SigNode.h"
#include "signatures/SigTypes.h"
#include "signatures/SignatureFile.h"
#include "tree/NewDir.h"

namespace {

namespace fs = std::filesystem;
constexpr uint64_t kImageBytes = uint64_t{1} << 30;

struct Laid {
    uint64_t sector, size;
    std::string sha256, file;
};

fs::path benchDir() {
    const char* d = std::getenv("VEMLO_BENCH_DIR");
    return d ? fs::path(d) : fs::path("/tmp");
}

std::vector<uint8_t> readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The image, made once: samples in shuffled rounds at sector boundaries, 1 to 64 sectors of
// random bytes (sometimes none) between them.
const std::vector<Laid>& image(fs::path& path) {
    static std::vector<Laid> laid;
    path = benchDir() / "vemlo-carve-1g.img";
    if (!laid.empty())
        return laid;
    // An image left by an earlier run is used again (its manifest says what it holds).
    if (std::error_code ec; fs::file_size(path, ec) == kImageBytes) {
        std::ifstream m(path.string() + ".manifest");
        Laid l;
        while (m >> l.sector >> l.size >> l.sha256 && std::getline(m >> std::ws, l.file))
            laid.push_back(l);
        if (!laid.empty())
            return laid;
    }
    // The shared corpus beside the project, or beside the folder that holds it.
    const fs::path project(VEMLO_SOURCE_DIR);
    fs::path samples = project.parent_path() / "shared" / "corpus" / "carve" / "samples";
    if (!fs::is_directory(samples))
        samples = project.parent_path().parent_path() / "shared" / "corpus" / "carve" / "samples";
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const auto& e : fs::recursive_directory_iterator(samples))
        if (e.is_regular_file())
            files.emplace_back(fs::relative(e.path(), samples).string(), readAll(e.path()));
    std::sort(files.begin(), files.end());
    std::mt19937_64 rng(1);
    std::vector<uint8_t> bytes(kImageBytes);
    for (size_t i = 0; i < bytes.size(); i += 8) {
        const uint64_t v = rng();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    uint64_t at = 64 * 512;
    for (bool full = files.empty(); !full;) {
        std::shuffle(files.begin(), files.end(), rng);
        for (const auto& [name, data] : files) {
            if (at + data.size() + 64 * 512 > bytes.size()) {
                full = true;
                break;
            }
            std::copy(data.begin(), data.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
            laid.push_back({at / 512, data.size(), Sha256::hex(data.data(), data.size()), name});
            at = (at + data.size() + 511) / 512 * 512;
            const uint64_t gap = rng() % 4 == 0 ? 0 : 1 + rng() % 64;
            at += gap * 512;
        }
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    std::ofstream m(path.string() + ".manifest");
    for (const Laid& l : laid)
        m << l.sector << " " << l.size << " " << l.sha256 << " " << l.file << "\n";
    return laid;
}

SigNode::List signatures(const std::string& name) {
    SigNode::List chosen;
    const auto tree = loadSignatureFile(fs::path(VEMLO_BINARY_DIR) / "Vemlo Recovery Software.app" / "Contents" /
                                        "Resources" / (name + ".dat"));
    if (tree)
        for (const auto& c : *tree)
            if (c->children())
                for (const auto& n : *c->children())
                    chosen.push_back(n);
    return chosen;
}

void collect(NewDir* dir, std::vector<NewDir*>& out) {
    walkChildLists(
        dir->childList, dir->childrenArrayCount,
        [&out](NewDir* d) {
            if (d->fileType == kFileType)
                out.push_back(d);
            return true;
        },
        [](const NewDir* d) { return d->fileType != kFileType; });
}

// A disk of the image's size to carve whole.
std::unique_ptr<Volume> diskVolume(const fs::path& path, uint64_t bytes) {
    Value d = Value::dictionary();
    d.set(keys::kWhetherDiskDict, true);
    d.set(keys::kPath, path.string());
    d.set(keys::kSize, bytes);
    d.set(keys::kPreferredBlockSize, 512);
    auto v = Volume::initWithDictionary(d);
    v->resetSigArraysAndBtreesAndOthers();
    v->createRoot();
    v->setRawSearchStart(0, 100);
    return v;
}

// A whole-disk driver (the plain one unless told) over the disk at path, with the files it
// carved counted.
void carvePlain(benchmark::State& state, const fs::path& path, uint64_t bytes, const SigNode::List& sigs,
                CarvingDriver driver = CarvingDriver::signatureSearchDiskStartAt) {
    double carved = 0;
    for (auto _ : state) {
        auto v = diskVolume(path, bytes);
        v->sigArray = sigs;
        runCarvingDriver(CarvingRun{*v, driver, 0, {}});
        state.PauseTiming();
        std::vector<NewDir*> files;
        collect(v->dirRoot, files);
        carved = static_cast<double>(files.size());
        NewDir* root = v->dirRoot;
        v->dirRoot = nullptr;
        TreeBuildingOps::freeNDir(root);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["carved"] = carved;
}

// What the transport-stream rows (a one-byte header, met once in 256 sectors at each of its
// two offsets) cost on random bytes: the plain whole-disk driver with the file-recovery table,
// with and without them, over 256 MiB of random bytes.
void carveRandom(benchmark::State& state, bool withStreams) {
    constexpr uint64_t kRandomBytes = uint64_t{256} << 20;
    const fs::path path = benchDir() / "vemlo-random-256m.img";
    if (std::error_code ec; fs::file_size(path, ec) != kRandomBytes) {
        std::mt19937_64 rng(7);
        std::vector<uint8_t> bytes(kRandomBytes);
        for (size_t i = 0; i < bytes.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    SigNode::List sigs = signatures("Sig_FR");
    if (!withStreams)
        std::erase_if(sigs, [](const auto& n) { return n->sig() && n->sig()->typeOfFile() == SigTypeMTS; });
    if (sigs.empty()) {
        state.SkipWithError("the signature files were not built");
        return;
    }
    carvePlain(state, path, kRandomBytes, sigs);
    state.counters["signatures"] = static_cast<double>(sigs.size());
}
BENCHMARK_CAPTURE(carveRandom, plain_files_random_bytes, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(carveRandom, plain_files_random_bytes_without_streams, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// Filing cost over many pending claims: a 128 MiB disk with a BMP header in every sector, each
// stating half the disk (all of them pending until the next 64 MiB are passed), against the
// same disk whose headers state 2 GiB (more than the disk: each file is open and cut by the
// next). The plain whole-disk driver with the file-recovery table.
void carveClaims(benchmark::State& state, uint32_t statedBytes) {
    constexpr uint64_t kClaimsBytes = uint64_t{128} << 20;
    const fs::path path = benchDir() / ("vemlo-claims-128m-" + std::to_string(statedBytes) + ".img");
    if (std::error_code ec; fs::file_size(path, ec) != kClaimsBytes) {
        std::vector<uint8_t> bytes(kClaimsBytes);
        for (size_t at = 0; at < bytes.size(); at += 512) {
            bytes[at] = 'B';
            bytes[at + 1] = 'M';
            for (int i = 0; i < 4; ++i)
                bytes[at + 2 + i] = static_cast<uint8_t>(statedBytes >> (8 * i));
        }
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    const SigNode::List sigs = signatures("Sig_FR");
    if (sigs.empty()) {
        state.SkipWithError("the signature files were not built");
        return;
    }
    carvePlain(state, path, kClaimsBytes, sigs);
}
BENCHMARK_CAPTURE(carveClaims, bmp_claims_half_disk, uint32_t{64} << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(carveClaims, bmp_claims_2GiB, uint32_t{2} << 30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Crafted disks that once made a walk or search quadratic: one structure in every sector that
// leads the walk on into the next sectors (each sector's own header inside the previous one's
// data), at 4 and 16 MiB; each should take about four times as long at 16 MiB as at 4 MiB. The
// sound files of riff_shared_end each reach the end they state, the disk's.
// Both whole-disk drivers with every type.
void putLE16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void putLE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void putBE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void putText(std::vector<uint8_t>& b, size_t at, std::string_view text) {
    std::copy(text.begin(), text.end(), b.begin() + static_cast<ptrdiff_t>(at));
}

enum class Crafted {
    gifChain,
    gifColourTables,
    zipForeignEnd,
    crwHeader,
    pngChain,
    isoBmffChain,
    riffChain,
    riffSharedEnd,
    ftypQt,
    ftypIsom,
    moovToEnd,
    tiffWalk,
    tiffWalkNikon,
    tiffWalkSony
};

// The 512 bytes every sector of a crafted disk holds.
std::vector<uint8_t> craftedSector(Crafted kind) {
    std::vector<uint8_t> s(512, 0);
    switch (kind) {
    case Crafted::gifChain:
        // A comment whose sub-blocks of 255 bytes run on through the disk: its length bytes lie
        // at 15 and 271 of every sector, the next sector's header inside the data between.
        putText(s, 0, "GIF89a");
        s[6] = s[8] = 1;
        s[13] = 0x21;
        s[14] = 0xFE;
        s[15] = s[271] = 255;
        break;
    case Crafted::gifColourTables:
        // An image with a local colour table of 768 bytes (over the next sector's header), its
        // code size at 279 of the next sector and one sub-block of 243 bytes to the terminator
        // that the aspect byte of the sector after that is, then that sector's image.
        putText(s, 0, "GIF89a");
        s[6] = s[8] = 1;
        s[13] = 0x2C;
        s[18] = s[20] = 1;
        s[22] = 0x87;
        s[279] = 2;
        s[280] = 243;
        break;
    case Crafted::zipForeignEnd:
        // A stored entry whose size runs past the disk, and an empty archive's end record.
        putText(s, 0, "PK\x03\x04");
        s[4] = 20;
        putLE32(s, 18, 0x7FFFFFFF);
        putLE32(s, 22, 0x7FFFFFFF);
        putLE16(s, 26, 1);
        s[30] = 'a';
        putText(s, 256, "PK\x05\x06");
        break;
    case Crafted::crwHeader:
        putText(s, 0, "II");
        putLE32(s, 2, 26);
        putText(s, 6, "HEAPCCDR");
        break;
    case Crafted::pngChain:
        // IHDR, then a text chunk of 500 bytes that ends where the next sector's begins.
        putText(s, 0, "\x89PNG\r\n\x1a\n");
        putBE32(s, 8, 13);
        putText(s, 12, "IHDR");
        putBE32(s, 16, 1);
        putBE32(s, 20, 1);
        s[24] = 8;
        s[25] = 2;
        putBE32(s, 33, 500);
        putText(s, 37, "tEXt");
        break;
    case Crafted::isoBmffChain:
        // A file type box, then a free box of 512 bytes up to the next sector's.
        putBE32(s, 0, 24);
        putText(s, 4, "ftypisom");
        putText(s, 16, "isommp41");
        putBE32(s, 24, 512);
        putText(s, 28, "free");
        break;
    case Crafted::riffChain:
        // A RIFF form of the largest size, then a JUNK chunk of 504 bytes up to the next sector's.
        putText(s, 0, "RIFF");
        putLE32(s, 4, 0xFFFFFFF0);
        putText(s, 8, "AVI JUNK");
        putLE32(s, 16, 504);
        break;
    case Crafted::riffSharedEnd:
        // A sound file to the disk's end (its length is put in per sector), then a JUNK chunk of
        // 504 bytes up to the next sector's: every walk reaches the stated end through the rest.
        putText(s, 0, "RIFF");
        putText(s, 8, "WAVEJUNK");
        putLE32(s, 16, 504);
        break;
    case Crafted::ftypQt:
    case Crafted::ftypIsom:
        // A file type box that fills the sector: every walk lands on the next one.
        putBE32(s, 0, 512);
        putText(s, 4, kind == Crafted::ftypQt ? "ftypqt  " : "ftypisom");
        break;
    case Crafted::moovToEnd:
        // A movie atom from here to the disk's end (its length is put in per sector).
        putText(s, 4, "moov");
        break;
    case Crafted::tiffWalk:
    case Crafted::tiffWalkNikon:
    case Crafted::tiffWalkSony: {
        // A TIFF whose IFD0 lists the next two sectors' directories as SubIFDs and the third's
        // as its EXIF directory, with strips in an array of a million offsets and counts: every
        // walk goes on to the directory cap, each directory with its far arrays. With a camera's
        // Make the photo method's NEF or ARW checker takes every header and walks it whole.
        struct Entry {
            uint16_t tag, type;
            uint32_t count, value;
        };
        const std::string_view make = kind == Crafted::tiffWalkNikon  ? std::string_view("NIKON CORPORATION")
                                      : kind == Crafted::tiffWalkSony ? std::string_view("SONY")
                                                                      : std::string_view();
        std::vector<Entry> entries;
        if (!make.empty()) {
            entries.push_back({271, 2, static_cast<uint32_t>(make.size() + 1), 300});
            putText(s, 300, make);
        }
        for (const Entry& e : {Entry{273, 4, 1u << 20, 256}, Entry{279, 4, 1u << 20, 256},
                               Entry{330, 4, 2, 200}, Entry{34665, 4, 1, 1544}})
            entries.push_back(e);
        putText(s, 0, "II");
        putLE16(s, 2, 42);
        putLE32(s, 4, 8);
        putLE16(s, 8, static_cast<uint16_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t e = 10 + 12 * i;
            putLE16(s, e, entries[i].tag);
            putLE16(s, e + 2, entries[i].type);
            putLE32(s, e + 4, entries[i].count);
            putLE32(s, e + 8, entries[i].value);
        }
        putLE32(s, 200, 520);
        putLE32(s, 204, 1032);
        break;
    }
    }
    return s;
}

const char* craftedName(Crafted kind) {
    static const char* const names[] = {
        "gif_chain",     "gif_colour_tables", "zip_foreign_end", "crw_header",    "png_chain",
        "isobmff_chain", "riff_chain",        "riff_shared_end", "ftyp_qt",       "ftyp_isom",
        "moov_to_end",   "tiff_walk",         "tiff_walk_nikon", "tiff_walk_sony"};
    return names[static_cast<int>(kind)];
}

fs::path craftedDisk(Crafted kind, uint64_t mib) {
    const fs::path path = benchDir() / ("vemlo-crafted-" + std::string(craftedName(kind)) + "-" + std::to_string(mib) + "m.img");
    const uint64_t bytes = mib << 20;
    if (std::error_code ec; fs::file_size(path, ec) != bytes) {
        const std::vector<uint8_t> sector = craftedSector(kind);
        std::vector<uint8_t> disk(bytes);
        for (uint64_t at = 0; at < bytes; at += 512) {
            std::copy(sector.begin(), sector.end(), disk.begin() + static_cast<ptrdiff_t>(at));
            if (kind == Crafted::moovToEnd)
                putBE32(disk, at, static_cast<uint32_t>(bytes - at));
            if (kind == Crafted::riffSharedEnd)
                putLE32(disk, at + 4, static_cast<uint32_t>(bytes - at - 8));
        }
        if (kind == Crafted::riffSharedEnd)
            putLE32(disk, bytes - 512 + 16, 492);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(disk.data()),
                                                    static_cast<std::streamsize>(disk.size()));
    }
    return path;
}

void carveCrafted(benchmark::State& state, Crafted kind, CarvingDriver driver) {
    const uint64_t mib = static_cast<uint64_t>(state.range(0));
    const SigNode::List sigs = signatures(kind == Crafted::moovToEnd ? "Sig_FR" : "Sig_AL");
    if (sigs.empty()) {
        state.SkipWithError("the signature files were not built");
        return;
    }
    carvePlain(state, craftedDisk(kind, mib), mib << 20, sigs, driver);
}
#define VEMLO_CRAFTED(kind)                                                                                  \
    BENCHMARK_CAPTURE(carveCrafted, plain_##kind, Crafted::kind, CarvingDriver::signatureSearchDiskStartAt)  \
        ->Arg(4)                                                                                             \
        ->Arg(16)                                                                                            \
        ->Unit(benchmark::kMillisecond)                                                                      \
        ->UseRealTime()                                                                                      \
        ->Iterations(1);                                                                                     \
    BENCHMARK_CAPTURE(carveCrafted, photo_##kind, Crafted::kind,                                             \
                      CarvingDriver::signatureSearchDiskPhotoMethodStartAt)                                  \
        ->Arg(4)                                                                                             \
        ->Arg(16)                                                                                            \
        ->Unit(benchmark::kMillisecond)                                                                      \
        ->UseRealTime()                                                                                      \
        ->Iterations(1)
VEMLO_CRAFTED(gifChain);
VEMLO_CRAFTED(gifColourTables);
VEMLO_CRAFTED(zipForeignEnd);
VEMLO_CRAFTED(crwHeader);
VEMLO_CRAFTED(pngChain);
VEMLO_CRAFTED(isoBmffChain);
VEMLO_CRAFTED(riffChain);
VEMLO_CRAFTED(riffSharedEnd);
VEMLO_CRAFTED(ftypQt);
VEMLO_CRAFTED(ftypIsom);
VEMLO_CRAFTED(tiffWalk);
VEMLO_CRAFTED(tiffWalkNikon);
VEMLO_CRAFTED(tiffWalkSony);
#undef VEMLO_CRAFTED
// With the file-recovery table, whose movie atom row each sector's header matches.
BENCHMARK_CAPTURE(carveCrafted, plain_files_moovToEnd, Crafted::moovToEnd,
                  CarvingDriver::signatureSearchDiskStartAt)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// What carving reads of a disk of movies, beside its size: MP4 and MOV of 20 to 50 MB (a file
// type box, a free or wide one, media data of random bytes and a movie atom whose children fill
// it, first in every third movie as a fast-start movie has it), with random bytes of a photo's
// size between them, 400 MB and more. Both whole-disk drivers with every type.
// n random bytes after b's.
void appendRandom(std::mt19937_64& rng, std::vector<uint8_t>& b, size_t n) {
    const size_t at = b.size();
    b.resize(at + n);
    for (size_t i = at; i < b.size(); i += 8) {
        const uint64_t v = rng();
        std::memcpy(b.data() + i, &v, std::min<size_t>(8, b.size() - i));
    }
}

fs::path moviesDisk(uint64_t& bytes) {
    const fs::path path = benchDir() / "vemlo-movies.img";
    if (std::error_code ec; (bytes = fs::file_size(path, ec)) >= (uint64_t{400} << 20) && !ec)
        return path;
    std::mt19937_64 rng(13);
    const auto random = [&rng](std::vector<uint8_t>& b, size_t n) { appendRandom(rng, b, n); };
    const auto box = [](std::vector<uint8_t>& b, uint32_t size, std::string_view type) {
        b.resize(b.size() + 8);
        putBE32(b, b.size() - 8, size);
        putText(b, b.size() - 4, type);
    };
    std::vector<uint8_t> disk;
    random(disk, 64 * 512);
    for (int n = 0; disk.size() < (uint64_t{400} << 20); ++n) {
        const bool mov = n % 2 != 0, fastStart = n % 3 == 0;
        std::vector<uint8_t> moov;
        box(moov, 0, "moov");
        box(moov, 108, "mvhd");
        random(moov, 100);
        const uint32_t trak = 2000 + static_cast<uint32_t>(rng() % 30000);
        box(moov, trak, "trak");
        random(moov, trak - 8);
        putBE32(moov, 0, static_cast<uint32_t>(moov.size()));
        const uint32_t mdat = static_cast<uint32_t>((20 << 20) + rng() % (30 << 20));
        box(disk, mov ? 20 : 24, "ftyp");
        const size_t brand = disk.size();
        disk.resize(brand + (mov ? 12 : 16), 0);
        putText(disk, brand, mov ? "qt  " : "isom");
        box(disk, 8, mov ? "wide" : "free");
        if (fastStart)
            disk.insert(disk.end(), moov.begin(), moov.end());
        box(disk, mdat, "mdat");
        random(disk, mdat - 8);
        if (!fastStart)
            disk.insert(disk.end(), moov.begin(), moov.end());
        disk.resize((disk.size() + 511) / 512 * 512);
        random(disk, (100 + rng() % 4000) * 1024 / 512 * 512);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(disk.data()),
                                                static_cast<std::streamsize>(disk.size()));
    bytes = disk.size();
    return path;
}

// The bytes this process has read through read(2) and pread(2) so far.
uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// A whole-disk driver with every type over the disk at path, with what it read beside the
// disk's size.
void carveReading(benchmark::State& state, const fs::path& path, uint64_t bytes, CarvingDriver driver) {
    const SigNode::List sigs = signatures("Sig_AL");
    if (sigs.empty()) {
        state.SkipWithError("the signature files were not built");
        return;
    }
    const uint64_t before = bytesReadSoFar();
    carvePlain(state, path, bytes, sigs, driver);
    state.counters["disk_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["read_per_disk"] =
        static_cast<double>(bytesReadSoFar() - before) / static_cast<double>(bytes * state.iterations());
}

void carveMovies(benchmark::State& state, CarvingDriver driver) {
    uint64_t bytes = 0;
    const fs::path path = moviesDisk(bytes);
    carveReading(state, path, bytes, driver);
}
BENCHMARK_CAPTURE(carveMovies, plain_movies, CarvingDriver::signatureSearchDiskStartAt)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(carveMovies, photo_movies, CarvingDriver::signatureSearchDiskPhotoMethodStartAt)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// A whole-disk driver with every type over the disk at path.
void carveEveryType(benchmark::State& state, const fs::path& path, uint64_t bytes, CarvingDriver driver) {
    const SigNode::List sigs = signatures("Sig_AL");
    if (sigs.empty()) {
        state.SkipWithError("the signature files were not built");
        return;
    }
    carvePlain(state, path, bytes, sigs, driver);
}

// A ZIP local header at every sector start of the disk's first 5/8, then one end record for
// each (an empty directory, naming its start), the last start's first: every candidate's search
// meets the records of all the starts after it before its own.
void carveZipStarts(benchmark::State& state, CarvingDriver driver) {
    const uint64_t mib = static_cast<uint64_t>(state.range(0)), bytes = mib << 20;
    const fs::path path = benchDir() / ("vemlo-crafted-zip_starts-" + std::to_string(mib) + "m.img");
    if (std::error_code ec; fs::file_size(path, ec) != bytes) {
        std::vector<uint8_t> disk(bytes);
        const uint64_t starts = bytes / 512 * 5 / 8;
        for (uint64_t i = 0; i < starts; ++i) {
            const uint64_t record = starts * 512 + 22 * (starts - 1 - i);
            putText(disk, i * 512, "PK\x03\x04");
            disk[i * 512 + 4] = 20;
            putText(disk, record, "PK\x05\x06");
            putLE32(disk, record + 16, static_cast<uint32_t>(record - i * 512));
        }
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(disk.data()), static_cast<std::streamsize>(disk.size()));
    }
    carveEveryType(state, path, bytes, driver);
}
void atFourAndSixteenMiB(benchmark::internal::Benchmark* b) {
    b->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}
BENCHMARK_CAPTURE(carveZipStarts, plain_zip_starts, CarvingDriver::signatureSearchDiskStartAt)
    ->Apply(atFourAndSixteenMiB);
BENCHMARK_CAPTURE(carveZipStarts, photo_zip_starts, CarvingDriver::signatureSearchDiskPhotoMethodStartAt)
    ->Apply(atFourAndSixteenMiB);

// Many ZIPs in random bytes, one in ten of them cut to 8 KiB (each cut one searches on until
// something ends its search), against the same disk with every ZIP whole: the plain
// whole-disk driver with the file-recovery table. The same cut ZIPs among photos and movies
// for the photo-and-file driver with every type.
fs::path zipsDisk(bool cut, bool amongMedia) {
    constexpr uint64_t kBytes = uint64_t{64} << 20;
    const std::string name = std::string("vemlo-zips-") + (amongMedia ? "media-" : "") + (cut ? "cut" : "whole") + ".img";
    const fs::path path = benchDir() / name;
    if (std::error_code ec; fs::file_size(path, ec) == kBytes)
        return path;
    const fs::path project(VEMLO_SOURCE_DIR);
    fs::path samples = project.parent_path() / "shared" / "corpus" / "carve" / "samples";
    if (!fs::is_directory(samples))
        samples = project.parent_path().parent_path() / "shared" / "corpus" / "carve" / "samples";
    std::vector<std::vector<uint8_t>> zips, media;
    for (const char* f : {"zip/z03_text_best.zip", "zip/z05_with_comment.zip"})
        zips.push_back(readAll(samples / f));
    for (const char* f : {"jpg/j07_800_gray.jpg", "jpg/j08_320_small.jpg", "png/p02_palette.png", "gif/g02_small.gif",
                          "mp4/f05_tiny_noaudio.mp4", "mov/q01_h264_mdat_first.mov"})
        media.push_back(readAll(samples / f));
    std::mt19937_64 rng(11);
    std::vector<uint8_t> bytes(kBytes);
    for (size_t i = 0; i < bytes.size(); i += 8) {
        const uint64_t v = rng();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    uint64_t at = 64 * 512;
    for (uint64_t n = 0;; ++n) {
        std::vector<uint8_t> file;
        if (amongMedia && n % 3 != 0) {
            file = media[rng() % media.size()];
        } else {
            file = zips[n % zips.size()];
            if (cut && (n / (amongMedia ? 3 : 1)) % 10 == 0 && file.size() > 8192)
                file.resize(8192);
        }
        if (file.empty() || at + file.size() + 64 * 512 > bytes.size())
            break;
        std::copy(file.begin(), file.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
        at = (at + file.size() + 511) / 512 * 512 + (1 + rng() % 16) * 512;
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

void carveZips(benchmark::State& state, bool cut, bool amongMedia) {
    const SigNode::List sigs = signatures(amongMedia ? "Sig_AL" : "Sig_FR");
    if (sigs.empty()) {
        state.SkipWithError("the signature files were not built");
        return;
    }
    carvePlain(state, zipsDisk(cut, amongMedia), uint64_t{64} << 20, sigs,
               amongMedia ? CarvingDriver::signatureSearchDiskPhotoMethodStartAt : CarvingDriver::signatureSearchDiskStartAt);
}
BENCHMARK_CAPTURE(carveZips, plain_zips_whole, false, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(carveZips, plain_zips_one_in_ten_cut, true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(carveZips, photo_zips_among_media_whole, false, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(carveZips, photo_zips_among_media_cut, true, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// --- Checksums that vouch for what a walk jumps ---------------------------------------------
// What carving reads of a disk of ZIPs whose entries are stored, 1 to 20 MB of random bytes each
// with its CRC-32 (one to three entries an archive), random bytes of a photo's size between
// them, 400 MB and more: each entry's CRC-32 is checked over bytes the pass reads once. Both
// whole-disk drivers with every type.
fs::path storedZipsDisk(uint64_t& bytes) {
    const fs::path path = benchDir() / "vemlo-stored-zips.img";
    if (std::error_code ec; (bytes = fs::file_size(path, ec)) >= (uint64_t{400} << 20) && !ec)
        return path;
    std::mt19937_64 rng(17);
    const auto random = [&rng](std::vector<uint8_t>& b, size_t n) { appendRandom(rng, b, n); };
    std::vector<uint8_t> disk;
    random(disk, 64 * 512);
    while (disk.size() < (uint64_t{400} << 20)) {
        const size_t start = disk.size();
        std::vector<uint8_t> central;
        const int entries = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < entries; ++e) {
            const size_t header = disk.size();
            const uint32_t size = static_cast<uint32_t>((1 << 20) + rng() % (19 << 20));
            disk.resize(header + 31, 0);
            random(disk, size);
            const uint32_t crc = static_cast<uint32_t>(crc32(0, disk.data() + header + 31, size));
            putLE32(disk, header, 0x04034B50);
            disk[header + 4] = 10;
            putLE32(disk, header + 14, crc);
            putLE32(disk, header + 18, size);
            putLE32(disk, header + 22, size);
            putLE16(disk, header + 26, 1);
            disk[header + 30] = static_cast<uint8_t>('a' + e);
            const size_t c = central.size();
            central.resize(c + 47, 0);
            putLE32(central, c, 0x02014B50);
            central[c + 4] = central[c + 6] = 20;
            putLE32(central, c + 16, crc);
            putLE32(central, c + 20, size);
            putLE32(central, c + 24, size);
            putLE16(central, c + 28, 1);
            putLE32(central, c + 42, static_cast<uint32_t>(header - start));
            central[c + 46] = static_cast<uint8_t>('a' + e);
        }
        const size_t directory = disk.size();
        disk.insert(disk.end(), central.begin(), central.end());
        const size_t end = disk.size();
        disk.resize(end + 22, 0);
        putLE32(disk, end, 0x06054B50);
        putLE16(disk, end + 8, static_cast<uint16_t>(entries));
        putLE16(disk, end + 10, static_cast<uint16_t>(entries));
        putLE32(disk, end + 12, static_cast<uint32_t>(central.size()));
        putLE32(disk, end + 16, static_cast<uint32_t>(directory - start));
        disk.resize((disk.size() + 511) / 512 * 512);
        random(disk, (100 + rng() % 4000) * 1024 / 512 * 512);
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(disk.data()), static_cast<std::streamsize>(disk.size()));
    bytes = disk.size();
    return path;
}

void carveStoredZips(benchmark::State& state, CarvingDriver driver) {
    uint64_t bytes = 0;
    const fs::path path = storedZipsDisk(bytes);
    carveReading(state, path, bytes, driver);
}
BENCHMARK_CAPTURE(carveStoredZips, plain_stored_zips, CarvingDriver::signatureSearchDiskStartAt)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(carveStoredZips, photo_stored_zips, CarvingDriver::signatureSearchDiskPhotoMethodStartAt)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// A PNG (a ZIP local header) at every sector start, each with one text chunk (stored entry)
// that runs to one IEND (central directory header) near the disk's end, its CRC-32 wrong: every
// file's end is found and every one's CRC-32 fails, so the pass looks at every sector start and
// every candidate checks a CRC-32 over the rest of the disk. Each ZIP has an end record of its
// own after the shared header (an empty directory naming its start, the last start's first).
// Both whole-disk drivers with every type, at 4 and 16 MiB.
void carveSharedEnd(benchmark::State& state, bool zip, CarvingDriver driver) {
    const uint64_t mib = static_cast<uint64_t>(state.range(0)), bytes = mib << 20;
    const fs::path path = benchDir() / ("vemlo-crafted-" + std::string(zip ? "zip" : "png") + "_shared_end-" +
                                        std::to_string(mib) + "m.img");
    if (std::error_code ec; fs::file_size(path, ec) != bytes) {
        std::vector<uint8_t> disk(bytes);
        // The shared end, and (ZIP) the end records after it.
        const uint64_t sectors = bytes / 512;
        const uint64_t starts = zip ? sectors * 15 / 16 : sectors - 8;
        const uint64_t shared = starts * 512 + 100;
        for (uint64_t i = 0; i < starts; ++i) {
            const uint64_t at = i * 512;
            if (zip) {
                putText(disk, at, "PK\x03\x04");
                disk[at + 4] = 10;
                const uint32_t size = static_cast<uint32_t>(shared - (at + 31));
                putLE32(disk, at + 18, size);
                putLE32(disk, at + 22, size);
                putLE16(disk, at + 26, 1);
                disk[at + 30] = 'a';
                const uint64_t record = shared + 46 + 22 * (starts - 1 - i);
                putText(disk, record, "PK\x05\x06");
                putLE32(disk, record + 16, static_cast<uint32_t>(record - at));
            } else {
                putText(disk, at, "\x89PNG\r\n\x1a\n");
                putBE32(disk, at + 8, 13);
                putText(disk, at + 12, "IHDR");
                putBE32(disk, at + 16, 1);
                putBE32(disk, at + 20, 1);
                disk[at + 24] = 8;
                disk[at + 25] = 2;
                putBE32(disk, at + 33, static_cast<uint32_t>(shared - (at + 33) - 12));
                putText(disk, at + 37, "tEXt");
            }
        }
        if (zip) {
            putText(disk, shared, "PK\x01\x02");
        } else {
            putText(disk, shared + 4, "IEND");
            putBE32(disk, shared + 8, 0xAE426082);
        }
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(disk.data()), static_cast<std::streamsize>(disk.size()));
    }
    carveReading(state, path, bytes, driver);
}
BENCHMARK_CAPTURE(carveSharedEnd, plain_png_shared_iend, false, CarvingDriver::signatureSearchDiskStartAt)
    ->Apply(atFourAndSixteenMiB);
BENCHMARK_CAPTURE(carveSharedEnd, photo_png_shared_iend, false,
                  CarvingDriver::signatureSearchDiskPhotoMethodStartAt)
    ->Apply(atFourAndSixteenMiB);
BENCHMARK_CAPTURE(carveSharedEnd, plain_zip_shared_header, true, CarvingDriver::signatureSearchDiskStartAt)
    ->Apply(atFourAndSixteenMiB);
BENCHMARK_CAPTURE(carveSharedEnd, photo_zip_shared_header, true,
                  CarvingDriver::signatureSearchDiskPhotoMethodStartAt)
    ->Apply(atFourAndSixteenMiB);
// --- end of the checksum disks ----------------------------------------------------------------

// --- Compound files whose directories every header walks ---------------------------------------
// A compound-file header (512-byte sectors) in every other sector, each naming the FAT at the
// disk's end and its directory's first sector in the sector after it, a root entry there.
// cfb_directory_loop: headers to the disk's end, one FAT sector whose entry for that first
// sector names itself (a three-sector file), so that every directory chain loops at once.
// cfb_directory_chain: headers in the disk's first half, FAT entries that lead each directory
// sector on to the sector two after it (the next header's first), so that every header's chain
// runs through 2,000 distinct sectors, the later headers' and then zeros, to its end. Both
// whole-disk drivers with every type.
enum class CfbDisk { loop, chain };

std::vector<uint8_t> cfbDisk(CfbDisk kind, uint64_t bytes) {
    constexpr uint32_t kEnd = 0xFFFFFFFE, kFreeSector = 0xFFFFFFFF;
    constexpr uint64_t kChain = 2000;
    const uint64_t sectors = bytes / 512;
    const uint64_t fatSectors = kind == CfbDisk::loop ? 1 : (2 * kChain) / 128 + 1;
    const uint64_t fat = sectors - fatSectors;
    const uint64_t headers = kind == CfbDisk::loop ? sectors - 2 : sectors / 2;
    std::vector<uint8_t> disk(bytes);
    for (uint64_t h = 0; h + 1 < headers; h += 2) {
        const uint64_t at = h * 512;
        putText(disk, at, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
        putLE16(disk, at + 24, 0x3E);
        putLE16(disk, at + 26, 3);
        putLE16(disk, at + 28, 0xFFFE);
        putLE16(disk, at + 30, 9);
        putLE16(disk, at + 32, 6);
        putLE32(disk, at + 44, static_cast<uint32_t>(fatSectors));
        putLE32(disk, at + 48, 0);
        putLE32(disk, at + 56, 4096);
        putLE32(disk, at + 60, kEnd);
        putLE32(disk, at + 68, kEnd);
        for (uint64_t i = 0; i < 109; ++i)
            putLE32(disk, at + 76 + 4 * i,
                    i < fatSectors ? static_cast<uint32_t>(fat + i - h - 1) : kFreeSector);
        const uint64_t root = at + 512;
        for (size_t k = 0; k < 4; ++k)
            putLE16(disk, root + 2 * k, static_cast<uint16_t>("Root"[k]));
        disk[root + 66] = 5;
    }
    std::fill(disk.begin() + static_cast<ptrdiff_t>(fat * 512), disk.end(), 0xFF);
    if (kind == CfbDisk::loop) {
        putLE32(disk, fat * 512, 0);
        putLE32(disk, fat * 512 + 4, kEnd);
    } else {
        for (uint64_t d = 0; d < 2 * kChain; d += 2)
            putLE32(disk, fat * 512 + 4 * d, static_cast<uint32_t>(d + 2));
        putLE32(disk, fat * 512 + 4 * 2 * kChain, kEnd);
    }
    return disk;
}

void carveCfb(benchmark::State& state, CfbDisk kind, CarvingDriver driver) {
    const uint64_t mib = static_cast<uint64_t>(state.range(0)), bytes = mib << 20;
    const fs::path path =
        benchDir() / ("vemlo-crafted-cfb_directory_" + std::string(kind == CfbDisk::loop ? "loop" : "chain") +
                      "-" + std::to_string(mib) + "m.img");
    if (std::error_code ec; fs::file_size(path, ec) != bytes) {
        const std::vector<uint8_t> disk = cfbDisk(kind, bytes);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(disk.data()), static_cast<std::streamsize>(disk.size()));
    }
    carveEveryType(state, path, bytes, driver);
}
BENCHMARK_CAPTURE(carveCfb, plain_cfb_directory_loop, CfbDisk::loop,
                  CarvingDriver::signatureSearchDiskStartAt)
    ->Apply(atFourAndSixteenMiB);
BENCHMARK_CAPTURE(carveCfb, photo_cfb_directory_loop, CfbDisk::loop,
                  CarvingDriver::signatureSearchDiskPhotoMethodStartAt)
    ->Apply(atFourAndSixteenMiB);
BENCHMARK_CAPTURE(carveCfb, plain_cfb_directory_chain, CfbDisk::chain,
                  CarvingDriver::signatureSearchDiskStartAt)
    ->Apply(atFourAndSixteenMiB);
BENCHMARK_CAPTURE(carveCfb, photo_cfb_directory_chain, CfbDisk::chain,
                  CarvingDriver::signatureSearchDiskPhotoMethodStartAt)
    ->Apply(atFourAndSixteenMiB);
// --- end of the compound files ------------------------------------------------------------------

void readImage(benchmark::State& state) {
    fs::path path;
    image(path);
    std::vector<uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        uint64_t total = 0;
        for (ssize_t n; (n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(total))) > 0;)
            total += static_cast<uint64_t>(n);
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}

void carve(benchmark::State& state, CarvingDriver driver, const char* table) {
    fs::path path;
    const std::vector<Laid>& laid = image(path);
    const SigNode::List sigs = signatures(table);
    if (sigs.empty()) {
        state.SkipWithError("the signature files were not built");
        return;
    }
    double found = 0, complete = 0, exact = 0, carved = 0, carvedBytes = 0;
    for (auto _ : state) {
        auto v = diskVolume(path, kImageBytes);
        v->sigArray = sigs;
        runCarvingDriver(CarvingRun{*v, driver, 0, {}});
        state.PauseTiming();
        std::vector<NewDir*> files;
        collect(v->dirRoot, files);
        std::multimap<uint64_t, NewDir*> byStart;
        for (NewDir* f : files)
            if (f->extentList)
                byStart.emplace(f->extentList->startBlock, f);
        found = complete = exact = 0;
        carved = static_cast<double>(files.size());
        carvedBytes = 0;
        for (const NewDir* f : files)
            carvedBytes += static_cast<double>(f->fileSize);
        std::vector<uint8_t> bytes;
        for (const Laid& l : laid) {
            auto [from, to] = byStart.equal_range(l.sector);
            found += from != to;
            bool c = false, e = false;
            for (auto it = from; it != to && !e; ++it) {
                if (it->second->fileSize < l.size)
                    continue;
                bytes.assign(l.size, 0);
                const int fd = ::open(path.c_str(), O_RDONLY);
                const bool ok = ::pread(fd, bytes.data(), l.size, static_cast<off_t>(l.sector * 512)) ==
                                static_cast<ssize_t>(l.size);
                ::close(fd);
                c = ok && Sha256::hex(bytes.data(), bytes.size()) == l.sha256;
                e = c && it->second->fileSize == l.size;
            }
            complete += c;
            exact += e;
        }
        NewDir* root = v->dirRoot;
        v->dirRoot = nullptr;
        TreeBuildingOps::freeNDir(root);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
    state.counters["samples"] = static_cast<double>(laid.size());
    state.counters["found"] = found;
    state.counters["complete"] = complete;
    state.counters["exact"] = exact;
    state.counters["carved"] = carved;
    state.counters["carved_GiB"] = carvedBytes / static_cast<double>(kImageBytes);
}

BENCHMARK(readImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(carve, photo_all_types, CarvingDriver::signatureSearchDiskPhotoMethodStartAt, "Sig_AL")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(carve, plain_files, CarvingDriver::signatureSearchDiskStartAt, "Sig_FR")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
// The plain driver with the photo table, as a whole-disk photo scan with the plain method runs.
BENCHMARK_CAPTURE(carve, plain_photos, CarvingDriver::signatureSearchDiskStartAt, "Sig_PR")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// ---- Walks that never meet their neighbours' ----
// Crafted disks with a header in every sector and two interleaved chains of small chunks: a PNG whose text
// chunks of 24 bytes step through the sector and jump the next sector's header (own chain at 33 + 24j, on
// to the next sector's 45; the other at 45 + 24j, on to its 33), or a movie atom of 8 bytes followed by free
// atoms of 16 bytes likewise (at 8 and 16 + 16j). The chain from an even sector goes on through every even
// sector's own chain and the odd sectors' other chain, so walks from even and odd sectors never meet: the
// pass's walks step on some 40 to 60 positions a sector, far more than a capped record could hold. At 4, 16
// and 64 MiB, each should take at most six times as long as the size before and hold at most 2 MB a MiB of
// disk more than carving random bytes of its size does (peak_rss_kib against ordinary_peak_rss_kib: the
// high-water mark of each run alone, after freed memory is returned).
enum class TwoChains { png, moov };

// Headers of `type` every `step` bytes from `first` to `last` of a sector, the last leading on to
// `next` in the next sector; a length counts `overhead` bytes less than the step it makes.
void putChain(std::vector<uint8_t>& s, size_t first, size_t last, size_t step, size_t next, size_t overhead,
              std::string_view type) {
    for (size_t at = first; at <= last; at += step) {
        putBE32(s, at, static_cast<uint32_t>((at == last ? 512 + next - at : step) - overhead));
        putText(s, at + 4, type);
    }
}

std::vector<uint8_t> twoChainSector(TwoChains kind) {
    if (kind == TwoChains::png) {
        // The header of the one-chain disk's; its text chunk at 33 is the first of the chains'.
        std::vector<uint8_t> s = craftedSector(Crafted::pngChain);
        putChain(s, 33, 489, 24, 45, 12, "tEXt");
        putChain(s, 45, 477, 24, 33, 12, "tEXt");
        return s;
    }
    std::vector<uint8_t> s(512, 0);
    putBE32(s, 0, 8);
    putText(s, 4, "moov");
    putChain(s, 8, 488, 16, 16, 0, "free");
    putChain(s, 16, 496, 16, 8, 0, "free");
    return s;
}

fs::path twoChainDisk(std::optional<TwoChains> kind, uint64_t mib) {
    const std::string name = !kind                     ? "random"
                             : *kind == TwoChains::png ? "png_two_chains"
                                                       : "moov_two_chains";
    const fs::path path = benchDir() / ("vemlo-" + name + "-" + std::to_string(mib) + "m.img");
    const uint64_t bytes = mib << 20;
    if (std::error_code ec; fs::file_size(path, ec) != bytes) {
        std::vector<uint8_t> disk(bytes);
        if (kind) {
            const std::vector<uint8_t> sector = twoChainSector(*kind);
            for (uint64_t at = 0; at < bytes; at += 512)
                std::copy(sector.begin(), sector.end(), disk.begin() + static_cast<ptrdiff_t>(at));
        } else {
            std::mt19937_64 rng(mib);
            for (size_t i = 0; i < disk.size(); i += 8) {
                const uint64_t v = rng();
                std::memcpy(disk.data() + i, &v, 8);
            }
        }
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(disk.data()), static_cast<std::streamsize>(disk.size()));
    }
    return path;
}

// The resident high-water mark since the last call, in KiB; each call returns freed memory to the
// system and resets the mark (where the system lets it: otherwise the process's peak).
double peakRssKibSinceLast() {
    double kib = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            kib = std::stod(line.substr(6));
    if (kib == 0) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        kib = static_cast<double>(usage.ru_maxrss);
    }
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return kib;
}

void carveTwoChains(benchmark::State& state, TwoChains kind, CarvingDriver driver) {
    const uint64_t mib = static_cast<uint64_t>(state.range(0));
    const bool photo = driver == CarvingDriver::signatureSearchDiskPhotoMethodStartAt;
    const SigNode::List sigs = signatures(photo ? "Sig_AL" : "Sig_FR");
    if (sigs.empty()) {
        state.SkipWithError("the signature files were not built");
        return;
    }
    const fs::path ordinary = twoChainDisk(std::nullopt, mib), crafted = twoChainDisk(kind, mib);
    // The same driver over random bytes of the same size, untimed, for the memory it needs anyway.
    {
        auto v = diskVolume(ordinary, mib << 20);
        v->sigArray = sigs;
        peakRssKibSinceLast();
        runCarvingDriver(CarvingRun{*v, driver, 0, {}});
        NewDir* root = v->dirRoot;
        v->dirRoot = nullptr;
        TreeBuildingOps::freeNDir(root);
    }
    const double ordinaryKib = peakRssKibSinceLast();
    carvePlain(state, crafted, mib << 20, sigs, driver);
    const double craftedKib = peakRssKibSinceLast();
    state.counters["peak_rss_kib"] = craftedKib;
    state.counters["ordinary_peak_rss_kib"] = ordinaryKib;
    state.counters["above_kib_per_mib"] = (craftedKib - ordinaryKib) / static_cast<double>(mib);
}
void atFourSixteenAndSixtyFourMiB(benchmark::internal::Benchmark* b) {
    b->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}
BENCHMARK_CAPTURE(carveTwoChains, plain_png_two_chains, TwoChains::png,
                  CarvingDriver::signatureSearchDiskStartAt)
    ->Apply(atFourSixteenAndSixtyFourMiB);
BENCHMARK_CAPTURE(carveTwoChains, photo_png_two_chains, TwoChains::png,
                  CarvingDriver::signatureSearchDiskPhotoMethodStartAt)
    ->Apply(atFourSixteenAndSixtyFourMiB);
BENCHMARK_CAPTURE(carveTwoChains, plain_moov_two_chains, TwoChains::moov,
                  CarvingDriver::signatureSearchDiskStartAt)
    ->Apply(atFourSixteenAndSixtyFourMiB);
BENCHMARK_CAPTURE(carveTwoChains, photo_moov_two_chains, TwoChains::moov,
                  CarvingDriver::signatureSearchDiskPhotoMethodStartAt)
    ->Apply(atFourSixteenAndSixtyFourMiB);
// ---- end of the walks that never meet ----

// ---- Picture walks that share what they read ----
// Crafted disks, whole-disk carving with every type, both methods, at 1, 4 and 16 MiB; each should take
// about four times as long at 16 MiB as at 4 MiB. In every sector of the first half a JFIF JPEG whose
// MPF index names a far image: one image from the half to the disk's end whose stated size is one byte
// more than it is (mpf_far_image), the same named with a different size by each JPEG (mpf_sizes), or a
// different image start in every sector of the second half, each a byte short of the one end marker
// (mpf_starts). A PSD header in every sector of the first half whose layer section leads to one RLE row
// table at the half whose sum runs past the disk (psd_shared_rows). ICNS headers in every sector whose
// elements chain through all sectors (icns_chain).
enum class PictureDisk { mpfFarImage, mpfSizes, mpfStarts, psdSharedRows, icnsChain };

void putBE16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// A start of image and a JFIF segment at `at` (20 bytes).
void putJfif(std::vector<uint8_t>& d, size_t at) {
    putBE16(d, at, 0xFFD8);
    putBE16(d, at + 2, 0xFFE0);
    putBE16(d, at + 4, 16);
    putText(d, at + 6, std::string_view("JFIF\0", 5));
}

// A JPEG at `at` whose MPF index (a big-endian TIFF at at + 28) names the image at `image` of `size`
// bytes, with a frame of 8192 x 8192 pixels and a scan of 20 bytes to its end marker.
void putMpfJpeg(std::vector<uint8_t>& d, size_t at, uint64_t image, uint32_t size) {
    putJfif(d, at);
    putBE16(d, at + 20, 0xFFE2);
    putBE16(d, at + 22, 64);
    putText(d, at + 24, std::string_view("MPF\0MM\0\x2A", 8));
    putBE32(d, at + 32, 8);
    putBE16(d, at + 36, 1);
    putBE16(d, at + 38, 0xB002);
    putBE16(d, at + 40, 7);
    putBE32(d, at + 42, 32);
    putBE32(d, at + 46, 26);
    putBE32(d, at + 74, size); // the second entry's size and offset
    putBE32(d, at + 78, static_cast<uint32_t>(image - (at + 28)));
    putBE16(d, at + 86, 0xFFC0);
    putBE16(d, at + 88, 17);
    d[at + 90] = 8;
    putBE16(d, at + 91, 8192);
    putBE16(d, at + 93, 8192);
    d[at + 95] = 3;
    putBE16(d, at + 105, 0xFFDA);
    putBE16(d, at + 107, 8);
    std::fill_n(d.begin() + static_cast<ptrdiff_t>(at) + 115, 20, 0x11);
    putBE16(d, at + 135, 0xFFD9);
}

// An image's start at `at`: the JFIF segment and a start of scan (its data from at + 30).
void putImageHead(std::vector<uint8_t>& d, size_t at) {
    putJfif(d, at);
    putBE16(d, at + 20, 0xFFDA);
    putBE16(d, at + 22, 8);
}

fs::path pictureDisk(PictureDisk kind, uint64_t mib) {
    static const char* const names[] = {"mpf_far_image", "mpf_sizes", "mpf_starts", "psd_shared_rows", "icns_chain"};
    const fs::path path =
        benchDir() / ("vemlo-crafted-" + std::string(names[static_cast<int>(kind)]) + "-" + std::to_string(mib) + "m.img");
    const uint64_t bytes = mib << 20, half = bytes / 2;
    if (std::error_code ec; fs::file_size(path, ec) == bytes)
        return path;
    std::vector<uint8_t> d(bytes);
    switch (kind) {
    case PictureDisk::mpfFarImage:
    case PictureDisk::mpfSizes: {
        std::fill(d.begin() + static_cast<ptrdiff_t>(half), d.end(), 0x11);
        putImageHead(d, half);
        const uint64_t end = bytes - 512;
        putBE16(d, end, 0xFFD9);
        for (uint64_t k = 0; k < half / 512; ++k) {
            const uint64_t extra = kind == PictureDisk::mpfSizes ? 1 + k : 1;
            putMpfJpeg(d, k * 512, half, static_cast<uint32_t>(end + 2 - half + extra));
        }
        break;
    }
    case PictureDisk::mpfStarts: {
        std::fill(d.begin() + static_cast<ptrdiff_t>(half), d.end(), 0x11);
        const uint64_t end = bytes - 16;
        for (uint64_t at = half; at < bytes; at += 512)
            putImageHead(d, at);
        putBE16(d, end, 0xFFD9);
        for (uint64_t k = 0; k < half / 512; ++k)
            putMpfJpeg(d, k * 512, half + k * 512, static_cast<uint32_t>(end + 2 - (half + k * 512) + 1));
        break;
    }
    case PictureDisk::psdSharedRows: {
        // 3 channels of 30000 x 30000 at 8 bits, RLE: 90,000 rows of 0x7F7F bytes each.
        std::fill(d.begin() + static_cast<ptrdiff_t>(half), d.end(), 0x7F);
        putBE16(d, half, 1);
        for (uint64_t at = 0; at < half; at += 512) {
            putText(d, at, "8BPS");
            putBE16(d, at + 4, 1);
            putBE16(d, at + 12, 3);
            putBE32(d, at + 14, 30000);
            putBE32(d, at + 18, 30000);
            putBE16(d, at + 22, 8);
            putBE16(d, at + 24, 3);
            putBE32(d, at + 34, static_cast<uint32_t>(half - at - 38)); // the layer section, to the table
        }
        break;
    }
    case PictureDisk::icnsChain:
        // An element of 512 bytes at 8 of each sector leads to the next sector's.
        for (uint64_t at = 0; at < bytes; at += 512) {
            putText(d, at, "icns");
            putBE32(d, at + 4, 8u << 20);
            putText(d, at + 8, "it32");
            putBE32(d, at + 12, 512);
        }
        break;
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
    return path;
}

void carvePictures(benchmark::State& state, PictureDisk kind, CarvingDriver driver) {
    const uint64_t mib = static_cast<uint64_t>(state.range(0));
    carveEveryType(state, pictureDisk(kind, mib), mib << 20, driver);
}
void atOneFourAndSixteenMiB(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}
#define VEMLO_PICTURES(name, kind)                                                                           \
    BENCHMARK_CAPTURE(carvePictures, plain_##name, PictureDisk::kind, CarvingDriver::signatureSearchDiskStartAt) \
        ->Apply(atOneFourAndSixteenMiB);                                                                     \
    BENCHMARK_CAPTURE(carvePictures, photo_##name, PictureDisk::kind,                                        \
                      CarvingDriver::signatureSearchDiskPhotoMethodStartAt)                                  \
        ->Apply(atOneFourAndSixteenMiB)
VEMLO_PICTURES(mpf_far_image, mpfFarImage);
VEMLO_PICTURES(mpf_sizes, mpfSizes);
VEMLO_PICTURES(mpf_starts, mpfStarts);
VEMLO_PICTURES(psd_shared_rows, psdSharedRows);
VEMLO_PICTURES(icns_chain, icnsChain);
#undef VEMLO_PICTURES
// ---- end of the picture walks ----

// ---- RIFF walks on crafted chains ----
// RIFF disks whose walks must stay linear, at 4 and 16 MiB, both whole-disk drivers with every
// type: an AVI whose RIFF and movi lengths were never written in every sector, its frames one
// chunk chain through them all; an AVI in every sector of the first quarter whose chunks lead to
// its end there, then 12-byte AVIX parts to the disk's end (AVI and WAVE headers in turn: the
// WAVE walks step over the parts as chunks, sharing the AVIs' chunk record); a RIFF header in
// every sector stating an end nearer than the one before, over a chunk chain that breaks past
// all of them, or one that breaks three quarters in (past some ends, short of others).
enum class RiffCrafted { unfinished, avixParts, avixPartsWithWave, descendingBreaksPast, descendingEnds };

fs::path riffCraftedDisk(RiffCrafted kind, uint64_t mib) {
    static const char* const names[] = {"unfinished", "avix_parts", "avix_parts_wave", "descending_breaks_past",
                                        "descending_ends"};
    const fs::path path = benchDir() / ("vemlo-crafted-riff-" + std::string(names[static_cast<int>(kind)]) + "-" +
                                        std::to_string(mib) + "m.img");
    const uint64_t bytes = mib << 20;
    if (std::error_code ec; fs::file_size(path, ec) == bytes)
        return path;
    std::vector<uint8_t> disk(bytes, 0);
    const uint64_t sectors = bytes / 512;
    const uint64_t quarter = sectors / 4 * 512;
    switch (kind) {
    case RiffCrafted::unfinished:
        for (uint64_t k = 0; k < sectors; ++k) {
            std::vector<uint8_t> s(512, 0);
            putText(s, 0, "RIFF");
            putText(s, 8, "AVI LIST");
            putText(s, 20, "movi00dc");
            putLE32(s, 28, 504); // to the next sector's frame
            std::copy(s.begin(), s.end(), disk.begin() + static_cast<ptrdiff_t>(k * 512));
        }
        break;
    case RiffCrafted::avixParts:
    case RiffCrafted::avixPartsWithWave: {
        // The films end 2 bytes past the quarter, so that no part begins at a sector start.
        const uint64_t end = quarter + 2;
        for (uint64_t k = 0; k < quarter / 512; ++k) {
            std::vector<uint8_t> s(512, 0);
            putText(s, 0, "RIFF");
            putLE32(s, 4, static_cast<uint32_t>(end - k * 512 - 8));
            const bool wave = kind == RiffCrafted::avixPartsWithWave && k % 2 == 1;
            putText(s, 8, wave ? "WAVEJUNK" : "AVI LIST");
            if (wave)
                putLE32(s, 4, static_cast<uint32_t>(bytes - k * 512 - 8));
            putLE32(s, 16, k + 1 == quarter / 512 ? 494 : 504);
            std::copy(s.begin(), s.end(), disk.begin() + static_cast<ptrdiff_t>(k * 512));
        }
        for (uint64_t p = end; p + 12 <= bytes; p += 12) {
            std::copy_n("RIFF\4\0\0\0AVIX", 12, disk.begin() + static_cast<ptrdiff_t>(p));
        }
        break;
    }
    case RiffCrafted::descendingBreaksPast:
    case RiffCrafted::descendingEnds: {
        const uint64_t chain = kind == RiffCrafted::descendingEnds ? sectors / 4 * 3 : sectors;
        for (uint64_t k = 0; k < chain; ++k) {
            std::vector<uint8_t> s(512, 0);
            const uint64_t end = bytes - 2 - 600 * k;
            if (end > k * 512 + 512) {
                putText(s, 0, "RIFF");
                putLE32(s, 4, static_cast<uint32_t>(end - k * 512 - 8));
                putText(s, 8, "WAVE");
            }
            putText(s, 12, "JUNK");
            putLE32(s, 16, 504);
            std::copy(s.begin(), s.end(), disk.begin() + static_cast<ptrdiff_t>(k * 512));
        }
        break;
    }
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(disk.data()),
                                                static_cast<std::streamsize>(disk.size()));
    return path;
}

void carveRiffCrafted(benchmark::State& state, RiffCrafted kind, CarvingDriver driver) {
    const uint64_t mib = static_cast<uint64_t>(state.range(0));
    carveEveryType(state, riffCraftedDisk(kind, mib), mib << 20, driver);
}
#define VEMLO_RIFF_CRAFTED(kind)                                                                             \
    BENCHMARK_CAPTURE(carveRiffCrafted, plain_riff_##kind, RiffCrafted::kind,                                \
                      CarvingDriver::signatureSearchDiskStartAt)                                             \
        ->Apply(atFourAndSixteenMiB);                                                                        \
    BENCHMARK_CAPTURE(carveRiffCrafted, photo_riff_##kind, RiffCrafted::kind,                                \
                      CarvingDriver::signatureSearchDiskPhotoMethodStartAt)                                  \
        ->Apply(atFourAndSixteenMiB)
VEMLO_RIFF_CRAFTED(unfinished);
VEMLO_RIFF_CRAFTED(avixParts);
VEMLO_RIFF_CRAFTED(avixPartsWithWave);
VEMLO_RIFF_CRAFTED(descendingBreaksPast);
VEMLO_RIFF_CRAFTED(descendingEnds);
#undef VEMLO_RIFF_CRAFTED
// ---- end of the RIFF walks on crafted chains ----

} // namespace
