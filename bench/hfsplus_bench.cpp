// Builds the result tree of a generated HFS+ volume with 100,000 files and compares it with
// reading the catalog file's bytes. The image is written once per run into the temporary folder.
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
#include "tree/NewDir.h"
#include "core/Volume.h"
#include "common/ByteOrder.h"

namespace {

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kNode = 8192;
constexpr uint32_t kFolders = 1000;
constexpr uint32_t kFilesPerFolder = 100;
constexpr uint32_t kFirstID = 16;

using Bytes = std::vector<uint8_t>;

Bytes key(uint32_t parent, const std::u16string& name) {
    Bytes k(8 + 2 * name.size());
    storeBE16(&k[0], static_cast<uint16_t>(6 + 2 * name.size()));
    storeBE32(&k[2], parent);
    storeBE16(&k[6], static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i)
        storeBE16(&k[8 + 2 * i], name[i]);
    return k;
}

std::u16string numbered(const char* prefix, uint32_t n, int digits) {
    std::string s = prefix;
    std::string num = std::to_string(n);
    s += std::string(static_cast<size_t>(digits) - num.size(), '0') + num;
    return std::u16string(s.begin(), s.end());
}

struct Record {
    uint32_t parent;
    std::u16string name;
    Bytes body;
};

Bytes folder(uint32_t id) {
    Bytes r(88, 0);
    storeBE16(&r[0], 1);
    storeBE32(&r[8], id);
    for (size_t at = 12; at < 32; at += 4)
        storeBE32(&r[at], 0xD0000000u);
    return r;
}

Bytes file(uint32_t id, uint32_t block, uint64_t size) {
    Bytes r(248, 0);
    storeBE16(&r[0], 2);
    storeBE32(&r[8], id);
    for (size_t at = 12; at < 32; at += 4)
        storeBE32(&r[at], 0xD0000000u);
    storeBE64(&r[88], size);
    storeBE32(&r[100], 1);
    storeBE32(&r[104], block);
    storeBE32(&r[108], 1);
    return r;
}

Bytes thread(uint16_t type, uint32_t parent, const std::u16string& name) {
    Bytes r(10 + 2 * name.size(), 0);
    storeBE16(&r[0], type);
    storeBE32(&r[4], parent);
    storeBE16(&r[8], static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i)
        storeBE16(&r[10 + 2 * i], name[i]);
    return r;
}

// Packs records into nodes of one level; answers the nodes and the first key of each.
struct Level {
    std::vector<Bytes> nodes;
    std::vector<Bytes> firstKeys;
};

Level pack(const std::vector<Bytes>& records, const std::vector<Bytes>& keys, uint8_t kind, uint8_t height) {
    Level out;
    size_t i = 0;
    while (i < records.size()) {
        Bytes node(kNode, 0);
        node[8] = kind;
        node[9] = height;
        size_t used = 14;
        uint16_t count = 0;
        out.firstKeys.push_back(keys[i]);
        while (i < records.size() && used + records[i].size() + 2 * (count + 2) <= kNode) {
            storeBE16(&node[kNode - 2 * (count + 1)], static_cast<uint16_t>(used));
            std::memcpy(&node[used], records[i].data(), records[i].size());
            used += records[i].size();
            ++count;
            ++i;
        }
        storeBE16(&node[kNode - 2 * (count + 1)], static_cast<uint16_t>(used));
        storeBE16(&node[10], count);
        out.nodes.push_back(std::move(node));
    }
    return out;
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
        std::vector<Record> recs;
        recs.push_back({1, u"Bench", folder(2)});
        recs.push_back({2, u"", thread(3, 1, u"Bench")});
        uint32_t nextFile = kFirstID + kFolders;
        uint32_t nextBlock = 0; // set after the catalog is sized
        for (uint32_t f = 0; f < kFolders; ++f)
            recs.push_back({2, numbered("dir", f, 4), folder(kFirstID + f)});
        std::vector<std::pair<uint32_t, std::u16string>> fileThreads;
        for (uint32_t f = 0; f < kFolders; ++f) {
            recs.push_back({kFirstID + f, u"", thread(3, 2, numbered("dir", f, 4))});
            for (uint32_t i = 0; i < kFilesPerFolder; ++i) {
                const uint32_t id = nextFile++;
                recs.push_back({kFirstID + f, numbered("file", i, 3), file(id, 0, 1000 + i)});
                fileThreads.push_back({id, numbered("file", i, 3)});
            }
        }
        for (auto& [id, name] : fileThreads)
            recs.push_back({id, u"", thread(4, 0, name)});

        std::vector<Bytes> leafRecords, leafKeys;
        for (auto& r : recs) {
            Bytes k = key(r.parent, r.name);
            leafKeys.push_back(k);
            k.insert(k.end(), r.body.begin(), r.body.end());
            leafRecords.push_back(std::move(k));
        }
        Level leaves = pack(leafRecords, leafKeys, 0xFF, 1);
        std::vector<Level> levels{leaves};
        uint32_t firstNode = 1;
        std::vector<uint32_t> levelStart{firstNode};
        uint32_t next = firstNode + static_cast<uint32_t>(leaves.nodes.size());
        while (levels.back().nodes.size() > 1) {
            const Level& below = levels.back();
            std::vector<Bytes> idx;
            for (size_t n = 0; n < below.nodes.size(); ++n) {
                Bytes r = below.firstKeys[n];
                r.resize(r.size() + 4);
                storeBE32(&r[r.size() - 4], levelStart.back() + static_cast<uint32_t>(n));
                idx.push_back(std::move(r));
            }
            levels.push_back(pack(idx, below.firstKeys, 0, static_cast<uint8_t>(levels.size() + 1)));
            levelStart.push_back(next);
            next += static_cast<uint32_t>(levels.back().nodes.size());
        }
        const uint32_t totalNodes = next;
        // Sibling links within each level.
        for (size_t l = 0; l < levels.size(); ++l)
            for (size_t n = 0; n < levels[l].nodes.size(); ++n) {
                const uint32_t self = levelStart[l] + static_cast<uint32_t>(n);
                storeBE32(&levels[l].nodes[n][0], n + 1 < levels[l].nodes.size() ? self + 1 : 0);
                storeBE32(&levels[l].nodes[n][4], n > 0 ? self - 1 : 0);
            }

        GeneratedVolume v;
        v.path = (std::filesystem::temp_directory_path() / "vemlo_hfsplus_bench.img").string();
        const uint32_t extentsBlock = 1, catalogBlock = 3;
        const uint32_t catalogBlocks = totalNodes * (kNode / kBlock);
        nextBlock = catalogBlock + catalogBlocks;
        const uint32_t totalBlocks = nextBlock + v.files + 1;
        // Data blocks, in the file records' first extent.
        uint32_t block = nextBlock;
        for (auto& node : levels.front().nodes) {
            const uint16_t count = loadBE16(&node[10]);
            for (uint16_t i = 0; i < count; ++i) {
                const uint16_t at = loadBE16(&node[kNode - 2 * (i + 1)]);
                const size_t rec = at + 2 + loadBE16(&node[at]);
                if (loadBE16(&node[rec]) == 2)
                    storeBE32(&node[rec + 104], block++);
            }
        }

        Bytes header(512, 0);
        storeBE16(&header[0], 0x482B);
        storeBE16(&header[2], 4);
        storeBE32(&header[40], kBlock);
        storeBE32(&header[44], totalBlocks);
        auto fork = [&](size_t at, uint32_t start, uint32_t blocks) {
            storeBE64(&header[at], static_cast<uint64_t>(blocks) * kBlock);
            storeBE32(&header[at + 12], blocks);
            storeBE32(&header[at + 16], start);
            storeBE32(&header[at + 20], blocks);
        };
        fork(192, extentsBlock, 2);
        fork(272, catalogBlock, catalogBlocks);

        auto headerNode = [&](uint16_t depth, uint32_t root, uint32_t leafRecs, uint32_t firstLeaf,
                              uint32_t lastLeaf, uint32_t nodes) {
            Bytes n(kNode, 0);
            n[8] = 1;
            storeBE16(&n[10], 3);
            storeBE16(&n[14], depth);
            storeBE32(&n[16], root);
            storeBE32(&n[20], leafRecs);
            storeBE32(&n[24], firstLeaf);
            storeBE32(&n[28], lastLeaf);
            storeBE16(&n[32], static_cast<uint16_t>(kNode));
            storeBE32(&n[36], nodes);
            storeBE16(&n[kNode - 2], 14);
            storeBE16(&n[kNode - 4], 120);
            storeBE16(&n[kNode - 6], 248);
            storeBE16(&n[kNode - 8], static_cast<uint16_t>(kNode - 8));
            return n;
        };

        const int fd = ::open(v.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        auto put = [&](uint64_t at, const Bytes& b) {
            if (::pwrite(fd, b.data(), b.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(b.size()))
                std::abort();
        };
        v.imageBytes = static_cast<uint64_t>(totalBlocks) * kBlock;
        if (::ftruncate(fd, static_cast<off_t>(v.imageBytes)) != 0)
            std::abort();
        put(1024, header);
        put(v.imageBytes - 1024, header);
        put(static_cast<uint64_t>(extentsBlock) * kBlock, headerNode(0, 0, 0, 0, 0, 1));
        v.catalogStart = static_cast<uint64_t>(catalogBlock) * kBlock;
        v.catalogBytes = static_cast<uint64_t>(catalogBlocks) * kBlock;
        put(v.catalogStart,
            headerNode(static_cast<uint16_t>(levels.size()), levelStart.back(),
                       static_cast<uint32_t>(leafRecords.size()), firstNode,
                       firstNode + static_cast<uint32_t>(leaves.nodes.size()) - 1, totalNodes));
        for (size_t l = 0; l < levels.size(); ++l)
            for (size_t n = 0; n < levels[l].nodes.size(); ++n)
                put(v.catalogStart + static_cast<uint64_t>(levelStart[l] + n) * kNode, levels[l].nodes[n]);
        // One non-zero byte per data block, so the data is really there to read.
        for (uint32_t b = nextBlock; b < block; ++b)
            put(static_cast<uint64_t>(b) * kBlock, Bytes(1, 0x42));
        ::close(fd);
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

std::unique_ptr<Volume> benchVolume(const GeneratedVolume& g) {
    Value d = Value::dictionary();
    d.set(keys::kPath, g.path);
    d.set(keys::kPreferredBlockSize, 512);
    d.set(keys::kVolumeStart, 0);
    d.set(keys::kVolumeSizeInSectors, g.imageBytes / 512);
    d.set(keys::kVolumeScanType, 0);
    d.set(keys::kContent, keys::kContentAppleHFS);
    return Volume::initWithDictionary(d);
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
        v->startMakingTree(Value(Value::Array{Value(keys::kNormalScan), Value(0), Value::array()}));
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
