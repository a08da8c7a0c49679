// Builds the result tree of a generated 1 GiB HFS+ volume with 100,000 files and compares it
// with reading the catalog file's bytes, and the advanced sweep with reading the whole image.
// The image is written once per run into the temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Keys.h"
#include "core/Volume.h"
#include "support/HFSPlusImageBuilder.h"
#include "tree/NewDir.h"

namespace {

using namespace hfsfixture;

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kNode = 8192;
constexpr uint32_t kFolders = 1000;
constexpr uint32_t kFilesPerFolder = 100;
constexpr uint32_t kFirstID = 16;
constexpr uint32_t kDate = 0xD0000000u;
constexpr uint32_t kVolumeBlocks = (1u << 30) / kBlock;

std::u16string numbered(const char* prefix, uint32_t n, int digits) {
    std::string s = prefix;
    std::string num = std::to_string(n);
    s += std::string(static_cast<size_t>(digits) - num.size(), '0') + num;
    return std::u16string(s.begin(), s.end());
}

// The catalog's records in key order: the volume's root, 1,000 folders of 100 files each (one
// 4 KiB block of data per file, from firstDataBlock on), and the thread records.
std::vector<CatalogEntry> catalogEntries(uint32_t firstDataBlock) {
    std::vector<CatalogEntry> entries{{1, u"Bench", folderRecord(2, kDate)}, {2, u"", threadRecord(3, 1, u"Bench")}};
    for (uint32_t f = 0; f < kFolders; ++f)
        entries.push_back({2, numbered("dir", f, 4), folderRecord(kFirstID + f, kDate)});
    std::vector<CatalogEntry> fileThreads;
    uint32_t nextFile = kFirstID + kFolders;
    uint32_t block = firstDataBlock;
    for (uint32_t f = 0; f < kFolders; ++f) {
        entries.push_back({kFirstID + f, u"", threadRecord(3, 2, numbered("dir", f, 4))});
        for (uint32_t i = 0; i < kFilesPerFolder; ++i) {
            const uint32_t id = nextFile++;
            entries.push_back({kFirstID + f, numbered("file", i, 3), fileRecord(id, 1000 + i, 1, {{block++, 1}}, kDate)});
            fileThreads.push_back({id, u"", threadRecord(4, 0, numbered("file", i, 3))});
        }
    }
    entries.insert(entries.end(), fileThreads.begin(), fileThreads.end());
    return entries;
}

} // namespace

// The generated volume: a header, an empty extents-overflow tree, a catalog with a leaf
// chain and two index levels above it, and one 4 KiB block of data per file (sparse).
struct GeneratedVolume {
    std::string path;
    uint64_t catalogStart = 0, catalogBytes = 0, imageBytes = 0;
    uint32_t files = kFolders * kFilesPerFolder;

    static const GeneratedVolume& get() {
        static GeneratedVolume v = make();
        return v;
    }

private:
    static GeneratedVolume make() {
        const uint32_t extentsBlock = 1, catalogBlock = 3;
        // The catalog's size does not depend on where the data lies: size it, then place it.
        const uint32_t catalogBlocks =
            static_cast<uint32_t>(catalogTree(catalogEntries(0), kNode).size()) * (kNode / kBlock);
        const uint32_t firstDataBlock = catalogBlock + catalogBlocks;
        const uint32_t totalBlocks = std::max<uint32_t>(firstDataBlock + kFolders * kFilesPerFolder + 1, kVolumeBlocks);

        hfsfixture::Volume volume(kBlock, totalBlocks);
        volume.setExtentsFile(extentsBlock, {headerNode(kNode, 0, 0, 0, 0, 0, 1)}, kNode);
        volume.setCatalogFile(catalogBlock, catalogTree(catalogEntries(firstDataBlock), kNode), kNode);
        // One non-zero byte per data block, so the data is really there to read.
        for (uint32_t b = firstDataBlock; b + 1 < totalBlocks; ++b)
            volume.put(b, Bytes(1, 0x42));
        volume.finish();

        GeneratedVolume v;
        v.path = (std::filesystem::temp_directory_path() / "vemlo_hfsplus_bench.img").string();
        std::filesystem::remove(v.path);
        volume.write(v.path);
        v.imageBytes = volume.sizeInBytes();
        v.catalogStart = static_cast<uint64_t>(catalogBlock) * kBlock;
        v.catalogBytes = static_cast<uint64_t>(catalogBlocks) * kBlock;
        return v;
    }
};

// Drops the image's pages from the page cache (arg 1), so that the next pass reads the disk.
void dropCache(benchmark::State& state, const std::string& path) {
    if (state.range(0) == 0)
        return;
    state.PauseTiming();
    const int fd = ::open(path.c_str(), O_RDONLY);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    state.ResumeTiming();
}

static void BM_ReadCatalogFile(benchmark::State& state) {
    const GeneratedVolume& v = GeneratedVolume::get();
    Bytes buffer(1 << 20);
    for (auto _ : state) {
        dropCache(state, v.path);
        const int fd = ::open(v.path.c_str(), O_RDONLY);
        for (uint64_t off = 0; off < v.catalogBytes; off += buffer.size()) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), v.catalogBytes - off));
            benchmark::DoNotOptimize(::pread(fd, buffer.data(), n, static_cast<off_t>(v.catalogStart + off)));
        }
        ::close(fd);
    }
    state.counters["catalog_MB"] = static_cast<double>(v.catalogBytes) / 1e6;
}
BENCHMARK(BM_ReadCatalogFile)->Arg(0)->Arg(1)->ArgName("cold")->Unit(benchmark::kMillisecond);

namespace {

std::unique_ptr<::Volume> benchVolume(const GeneratedVolume& g) {
    Value d = Value::dictionary();
    d.set(keys::kPath, g.path);
    d.set(keys::kPreferredBlockSize, 512);
    d.set(keys::kVolumeStart, 0);
    d.set(keys::kVolumeSizeInSectors, g.imageBytes / 512);
    d.set(keys::kVolumeScanType, 0);
    d.set(keys::kContent, keys::kContentAppleHFS);
    return ::Volume::initWithDictionary(d);
}

void reportMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_RSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace

// The catalog walk alone: header, B-tree files, every leaf into the tree.
static void BM_CatalogWalk(benchmark::State& state) {
    const GeneratedVolume& g = GeneratedVolume::get();
    uint64_t files = 0;
    size_t treeBytes = 0;
    for (auto _ : state) {
        dropCache(state, g.path);
        const size_t before = mallinfo2().uordblks;
        auto v = benchVolume(g);
        v->resetSigArraysAndBtreesAndOthers();
        v->createRoot();
        if (!v->initializeVIB() || !v->checkCatalogAndExtentsFile())
            state.SkipWithError("generated volume not recognised");
        v->makeTree();
        files = v->fileCount;
        state.PauseTiming();
        treeBytes = mallinfo2().uordblks - before;
        TreeBuildingOps::freeNDir(v->dirRoot);
        state.ResumeTiming();
    }
    if (files != g.files)
        state.SkipWithError("not every file was found");
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(files) * state.iterations(), benchmark::Counter::kIsRate);
    // The tree and the scan's indexes, as held when the walk ends.
    state.counters["tree_MB"] = static_cast<double>(treeBytes) / 1e6;
    reportMemory(state);
}
BENCHMARK(BM_CatalogWalk)->Arg(0)->Arg(1)->ArgName("cold")->Unit(benchmark::kMillisecond);

// The whole tree scan entry: walk, orphan pass and the clean-up of the finished tree.
static void BM_TreeScan(benchmark::State& state) {
    const GeneratedVolume& g = GeneratedVolume::get();
    for (auto _ : state) {
        dropCache(state, g.path);
        auto v = benchVolume(g);
        v->startMakingTree(*ScanRequest::forRawSearchMode(5, 4, 0, {}));
        state.PauseTiming();
        if (!v->dirRoot || v->dirRoot.load()->fileCount != g.files)
            state.SkipWithError("not every file was found");
        TreeBuildingOps::freeNDir(v->dirRoot);
        state.ResumeTiming();
    }
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(g.files) * state.iterations(), benchmark::Counter::kIsRate);
    reportMemory(state);
}
BENCHMARK(BM_TreeScan)->Arg(0)->Arg(1)->ArgName("cold")->Unit(benchmark::kMillisecond);

// Every byte of the image, as `cat image > /dev/null` reads it: what the sweep is measured against.
static void BM_ReadWholeImage(benchmark::State& state) {
    const GeneratedVolume& g = GeneratedVolume::get();
    Bytes buffer(4 << 20);
    for (auto _ : state) {
        dropCache(state, g.path);
        const int fd = ::open(g.path.c_str(), O_RDONLY);
        while (::read(fd, buffer.data(), buffer.size()) > 0)
            benchmark::ClobberMemory();
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(g.imageBytes) * state.iterations());
}
BENCHMARK(BM_ReadWholeImage)->Arg(0)->Arg(1)->ArgName("cold")->UseRealTime()->Unit(benchmark::kMillisecond);

// The advanced sweep over the whole volume, its leaves placed by the advanced orphan passes.
static void BM_AdvancedSweep(benchmark::State& state) {
    const GeneratedVolume& g = GeneratedVolume::get();
    uint64_t files = 0;
    for (auto _ : state) {
        dropCache(state, g.path);
        auto v = benchVolume(g);
        v->resetSigArraysAndBtreesAndOthers();
        v->treeScanMode = 1;
        v->createRoot();
        if (!v->initializeVIB())
            state.SkipWithError("generated volume not recognised");
        v->makeAdvTree();
        state.PauseTiming();
        files = v->hfsPlus.orphAdvScanEntriesTotal;
        v->processDuplicateEntries();
        TreeBuildingOps::freeNDir(v->dirRoot);
        state.ResumeTiming();
    }
    if (files < g.files)
        state.SkipWithError("not every file was found");
    state.SetBytesProcessed(static_cast<int64_t>(g.imageBytes) * state.iterations());
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(g.files) * state.iterations(), benchmark::Counter::kIsRate);
    reportMemory(state);
}
BENCHMARK(BM_AdvancedSweep)->Arg(0)->Arg(1)->ArgName("cold")->UseRealTime()->Unit(benchmark::kMillisecond);
