// The validators' cost per hit: one file of each family laid into an image file this program
// writes, each validator run on its hit; throughput is the bytes of the file it sizes per second
// (what it reads to find the length, which for header-sized types is one sector).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "common/ByteOrder.h"
#include "common/Keys.h"
#include "device/DMedia.h"
#include "signatures/Sig.h"
#include "signatures/SigTypes.h"
#include "signatures/validators/SigValidator.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Writes four bytes at the given place, high byte first unless big is false: 0x000001BA becomes 00
// 00 01 BA. There is no bounds check, so at + 4 must not pass the end of f.
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v, bool big = true) {
    if (big)
        storeBE32(f.data() + at, v);
    else
        for (int i = 0; i < 4; ++i)
            f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The fixed seed gives the same bytes on every run. Since each byte is odd, the even letters P and
// F can't occur either, so the filler holds no stray PK signature and no stray %%EOF.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    std::mt19937 rng(seed);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng() | 0x01); // no zero bytes, no start codes
    return b;
}

// One test file: build makes its bytes when the image is written, and type is what the signature
// is given for the run.
struct Family {
    const char* name;
    uint32_t type;
    std::function<std::vector<uint8_t>()> build;
};

// The position in this table is the benchmark's argument and also the index of the file's start
// sector in Image, so both follow the order here.
const Family kFamilies[] = {
    {"mp3_frames_8MiB", SigTypeMP3,
     [] {
         // The header describes an MPEG-1 Layer III frame of 128 kbit/s at 44.1 kHz without
         // padding: 144 * 128000 / 44100 gives 417 bytes. The size is rounded down to 20,116 whole
         // frames, so the last one isn't cut.
         std::vector<uint8_t> f(8 * kMiB / 417 * 417, 0x55);
         for (size_t at = 0; at < f.size(); at += 417)
             put32(f, at, 0xFFFB9064);
         return f;
     }},
    {"tiff_strips", SigTypeTIFF,
     [] {
         std::vector<uint8_t> f(4096, 0);
         std::memcpy(f.data(), "II*\0\x08\0\0\0", 8);
         f[8] = 2;
         // Tag and field type of the two directory entries, strip offset and strip byte count,
         // both 32-bit. Entries are 12 bytes long and start at 10 and 22, so their values lie at
         // 18 and 30.
         const uint16_t e[][2] = {{273, 4}, {279, 4}};
         for (int i = 0; i < 2; ++i) {
             f[10 + 12 * i] = static_cast<uint8_t>(e[i][0]),
                         f[11 + 12 * i] = static_cast<uint8_t>(e[i][0] >> 8);
             f[12 + 12 * i] = static_cast<uint8_t>(e[i][1]);
             f[14 + 12 * i] = 1;
         }
         // One strip of 8 MiB at offset 4096. Only the first 4096 bytes are built; the strip
         // itself is declared, not stored.
         put32(f, 18, 4096, false);
         put32(f, 30, static_cast<uint32_t>(8 * kMiB), false);
         return f;
     }},
    {"mp4_atoms_8MiB", SigTypeMP4,
     [] {
         std::vector<uint8_t> f(8 * kMiB, 0x20);
         // Each atom starts where the one before ends: ftyp covers 0 to 32, moov 32 to 4032, and
         // mdat the rest, so the sizes add up to exactly 8 MiB.
         put32(f, 0, 32), std::memcpy(f.data() + 4, "ftypisom", 8);
         put32(f, 32, 4000), std::memcpy(f.data() + 36, "moov", 4);
         put32(f, 4032, static_cast<uint32_t>(f.size() - 4032)), std::memcpy(f.data() + 4036, "mdat", 4);
         return f;
     }},
    {"mpeg_program_stream_8MiB", SigTypeMPG,
     [] {
         std::vector<uint8_t> f(8 * kMiB, 0x33);
         // A pack header every 2048 bytes makes 4096 packs; the program end code then takes the
         // last four bytes. The 0x33 filler can't form a start code.
         for (size_t at = 0; at < f.size(); at += 2048)
             put32(f, at, 0x000001BA);
         put32(f, f.size() - 4, 0x000001B9);
         return f;
     }},
    {"mpeg_video_stream_4MiB", SigTypeMPG,
     [] {
         std::vector<uint8_t> f = randomBytes(4 * kMiB, 1);
         // A sequence header with two 12-bit sizes after it: 14 00 F0 reads as 0x140 by 0x0F0, a
         // picture of 320 by 240.
         put32(f, 0, 0x000001B3), f[4] = 0x14, f[5] = 0x00, f[6] = 0xF0;
         for (size_t at = 2048; at + 4 < f.size(); at += 2048)
             put32(f, at, 0x00000100);
         put32(f, f.size() - 4, 0x000001B7);
         return f;
     }},
    {"transport_stream_8MiB", SigTypeMTS,
     [] {
         std::vector<uint8_t> f(8 * kMiB / 192 * 192, 0);
         // Each 192-byte packet has four bytes ahead of its 0x47 sync byte. The last 100 packets
         // carry PID 0x1FFF, the null packets, and the others PID 0x0111.
         for (size_t k = 0; k * 192 < f.size(); ++k)
             put32(f, k * 192 + 4, k * 192 + 192 * 100 >= f.size() ? 0x471FFF10 : 0x47011110);
         return f;
     }},
    {"zip_8MiB", SigTypeZIP,
     [] {
         std::vector<uint8_t> f = randomBytes(8 * kMiB, 2);
         std::memcpy(f.data(), "PK\x03\x04", 4);
         // The end record is 22 bytes long and closes with its comment length; setting that to
         // zero makes the record end exactly at the end of the file.
         std::memcpy(f.data() + f.size() - 22, "PK\x05\x06", 4);
         f[f.size() - 2] = f[f.size() - 1] = 0;
         return f;
     }},
    {"pdf_8MiB", SigTypePDF,
     [] {
         std::vector<uint8_t> f = randomBytes(8 * kMiB, 3);
         std::memcpy(f.data(), "%PDF-1.4\n", 9);
         std::memcpy(f.data() + f.size() - 7, "\n%%EOF\n", 7);
         return f;
     }},
    {"rtf_text_4MiB", SigTypeRTF,
     [] {
         std::vector<uint8_t> f(4 * kMiB, 'a');
         std::memcpy(f.data(), "{\\rtf1 ", 7);
         for (size_t at = 80; at < f.size(); at += 80)
             f[at] = '}';
         return f;
     }},
    {"rar_1000_blocks", SigTypeRAR,
     [] {
         std::vector<uint8_t> f(20, 0); // the marker, then an archive header of 13 bytes
         std::memcpy(f.data(), "Rar!\x1A\x07", 6);
         f[9] = 0x73, f[12] = 13;
         for (int k = 0; k < 1000; ++k) {
             // Each block is a 40-byte header and 8000 bytes of data, with the header size at 5
             // and the data size at 7, so the next block starts 8040 bytes further on.
             const size_t at = f.size();
             f.resize(at + 40 + 8000, 0x66);
             f[at + 2] = 0x74, f[at + 4] = 0x80, f[at + 5] = 40, f[at + 6] = 0;
             put32(f, at + 7, 8000, false);
         }
         const size_t at = f.size();
         // The closing block is a bare 7-byte header, which brings the file to 20 + 1000 * 8040 +
         // 7 = 8,040,027 bytes.
         f.resize(at + 7, 0);
         f[at + 2] = 0x7B, f[at + 5] = 7;
         return f;
     }},
    {"wav_header", SigTypeWAV,
     [] {
         std::vector<uint8_t> f(512, 0);
         // The little-endian RIFF size is 0x00800000, so the header declares 8 MiB though only one
         // sector is built.
         std::memcpy(f.data(), "RIFF\0\0\x80\0WAVEfmt ", 16);
         f[20] = 1;
         return f;
     }},
};

class Image {
public:
    // Lays the families one after another and notes the sector where each starts. The process ID
    // in the name keeps two runs at the same time apart.
    Image() {
        path_ =
            std::filesystem::temp_directory_path() / ("vemlo-validators-bench-" + std::to_string(::getpid()));
        std::ofstream out(path_, std::ios::binary);
        uint64_t sector = 8;
        const std::vector<uint8_t> gap(8 * 512, 0);
        out.write(reinterpret_cast<const char*>(gap.data()), static_cast<std::streamsize>(gap.size()));
        for (const Family& f : kFamilies) {
            std::vector<uint8_t> bytes = f.build();
            // Rounds up to whole sectors, then adds eight zero sectors as a gap. The first file
            // starts at sector 8 and its 8,388,372 bytes become 16,392 sectors, so the second
            // starts at 16,400.
            bytes.resize((bytes.size() + 511) / 512 * 512 + 8 * 512, 0);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            blocks_.push_back(sector);
            sector += bytes.size() / 512;
        }
        // Flushes what the stream still buffers, so the file has its full size before the media is
        // set up on it.
        out.close();
        Value d = Value::dictionary();
        d.set(keys::kPath, path_.string());
        d.set(keys::kSize, sector * 512);
        d.set(keys::kPreferredBlockSize, 512);
        media_ = DMedia::initWithDictionary(d);
        // A plain pointer to what media_ owns, so the volume is usable only as long as this Image
        // lives.
        volume_.media = media_.get();
        volume_.volumeSectors = sector;
    }
    ~Image() { std::filesystem::remove(path_); }
    uint64_t block(size_t family) const { return blocks_[family]; }
    const ValidatorVolume& volume() const { return volume_; }

private:
    std::filesystem::path path_;
    std::unique_ptr<DMedia> media_;
    ValidatorVolume volume_;
    std::vector<uint64_t> blocks_;
};

// Built at the first call and shared by all families; the temporary file is removed when the
// static is destroyed at exit.
Image& image() {
    static Image i;
    return i;
}

void BM_ValidatorPerHit(benchmark::State& state) {
    const size_t family = static_cast<size_t>(state.range(0));
    const Family& f = kFamilies[family];
    state.SetLabel(f.name);
    const Image& laid = image(); // written once, before any timing
    uint64_t sized = 0;
    for (auto _ : state) {
        SigValidator validator(laid.volume()); // fresh lists: the MPEG walks refuse a repeat
        Sig sig;
        sig.setTypeOfFile(f.type);
        sig.setDefaultSize(50);
        sig.setOffset(f.type == SigTypeMTS ? 4 : 0); // time-coded packets: the sync byte at 4
        const bool accepted = validator.runCheckForSig(sig, 0xFFFB, nullptr, laid.block(family));
        benchmark::DoNotOptimize(accepted);
        // Summed over the iterations, because SetBytesProcessed wants the total for the whole run,
        // not for one hit.
        sized += sig.foundSize();
        state.counters["foundSize"] = static_cast<double>(sig.foundSize());
    }
    state.SetBytesProcessed(static_cast<int64_t>(sized));
}
// DenseRange includes its upper end, hence the - 1; a family added to the table gets its run
// without a change here.
BENCHMARK(BM_ValidatorPerHit)->DenseRange(0, std::size(kFamilies) - 1)->Unit(benchmark::kMillisecond);

} // namespace
