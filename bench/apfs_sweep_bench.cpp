// Sweep speed of the APFS pass over a 2 GiB volume, read warm from the page cache, next to
// reading the same file the way cat does; and the tree building of 100,000 items. The volume
// is the corpus container followed by copies of its blocks (no APFS driver can be loaded here
// to fill a bigger one), written once per run into the temporary folder.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/Keys.h"
#include "core/Volume.h"
#include "core/VolumePassState.h"
#include "filesystems/apfs/ApfsRecovery.h"
#include "filesystems/apfs/ApfsTreeBuilder.h"
#include "platform/Log.h"
#include "tree/NewDir.h"

namespace {

namespace fs = std::filesystem;
// A whole number of 4096-byte blocks (524,288), so filling block by block ends exactly on this
// size. targetFor also states it as the disk's size, whatever the file really holds.
constexpr uint64_t kVolumeBytes = 2ull << 30;
constexpr size_t kBlock = 4096;

fs::path corpusImage() {
    // A variable that is set but empty counts as unset.
    if (const char* dir = std::getenv("VEMLO_CORPUS_DIR"); dir && *dir)
        return fs::path(dir) / "fs" / "apfs.img.gz";
    // The shared corpus lies beside the project, or one level up from a worktree.
    const fs::path project = fs::path(__FILE__).parent_path().parent_path();
    const fs::path beside = project.parent_path() / "shared" / "corpus";
    const fs::path above = project.parent_path().parent_path() / "shared" / "corpus";
    // When neither folder exists the choice falls on the one beside the project, so that is the
    // path the "not found" message names.
    return (fs::is_directory(beside) || !fs::is_directory(above) ? beside : above) / "fs" / "apfs.img.gz";
}

// An empty missing means the volume can be used. path may be set even when missing is too, after a
// write that failed part way, so the destructor goes by path and removes the partial file as well.
struct Volume2G {
    fs::path path;
    std::string missing; // why there is no volume
    ~Volume2G() {
        if (!path.empty())
            fs::remove(path);
    }
};

// write(2) may take fewer bytes than asked, so the rest is offered again until nothing is left. An
// error or a write of nothing ends it with false.
bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads the file as cat does, in 128 KiB pieces; answers the bytes read.
uint64_t readLikeCat(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::vector<uint8_t> buffer(128 << 10);
    uint64_t total = 0;
    // The end of the file and a read error both end the loop, so after an error the answer is the
    // smaller total read up to then.
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
        total += static_cast<uint64_t>(n);
    ::close(fd);
    return total;
}

const Volume2G& volume() {
    // The static's initialiser runs on the first call only, so the benchmarks that need the volume
    // share one file, and a run that filters them out never writes it.
    static Volume2G v = [] {
        Volume2G out;
        const fs::path gz = corpusImage();
        gzFile in = gzopen(gz.c_str(), "rb");
        if (!in) {
            out.missing = "corpus image " + gz.string() + " not found";
            return out;
        }
        out.path = fs::temp_directory_path() / ("vemlo-apfs-bench-" + std::to_string(::getpid()) + ".img");
        const int fd = ::open(out.path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        std::vector<uint8_t> used; // the corpus container's blocks that hold anything
        std::vector<uint8_t> block(kBlock);
        uint64_t written = 0;
        bool ok = fd >= 0;
        // A short piece at the end, or a read error, stops the copy before anything is written,
        // which keeps the file and used at whole blocks.
        while (ok && gzread(in, block.data(), kBlock) == static_cast<int>(kBlock)) {
            ok = writeAll(fd, block.data(), kBlock);
            written += kBlock;
            // Zero blocks are copied to their place in the container but left out of used, so the
            // fill after it consists of blocks with content.
            if (std::any_of(block.begin(), block.end(), [](uint8_t b) { return b != 0; }))
                used.insert(used.end(), block.begin(), block.end());
        }
        gzclose(in);
        // The position wraps at the end of used: with three blocks kept it goes 0, 4096, 8192, 0.
        // An image with no content leaves used empty; the loop is then skipped, which also avoids
        // a modulo by zero, and the size check below reports the volume as missing.
        for (size_t at = 0; ok && !used.empty() && written < kVolumeBytes; at = (at + kBlock) % used.size()) {
            ok = writeAll(fd, used.data() + at, kBlock);
            written += kBlock;
        }
        if (fd >= 0)
            ::close(fd);
        if (!ok || written < kVolumeBytes)
            out.missing = "could not write " + out.path.string();
        // Reading the file through once brings it into the page cache, so that the first benchmark
        // to run does not pay for a cold read.
        readLikeCat(out.path); // warm
        return out;
    }();
    return v;
}

// The scan target as the scan entries have it: a whole disk read with this sector size, with
// its Root made.
std::unique_ptr<Volume> targetFor(const fs::path& path, int bps) {
    Value d = Value::dictionary();
    d.set(keys::kWhetherDiskDict, true);
    d.set(keys::kPath, path.string());
    d.set(keys::kSize, static_cast<unsigned long long>(kVolumeBytes));
    d.set(keys::kPreferredBlockSize, bps);
    std::unique_ptr<Volume> v = Volume::initWithDictionary(d);
    v->createRoot();
    return v;
}

// The pointer is cleared after the tree is freed, so that the volume is not left with a root that
// no longer exists.
void freeTree(Volume& v) {
    TreeBuildingOps::freeNDir(v.dirRoot);
    v.setDirRoot(nullptr);
}

void BM_CatReadsTheVolume(benchmark::State& state) {
    const Volume2G& v = volume();
    // SkipWithError does not leave the function, so the return is needed to keep the loop from
    // running without a volume.
    if (!v.missing.empty()) {
        state.SkipWithError(v.missing.c_str());
        return;
    }
    uint64_t bytes = 0;
    for (auto _ : state)
        bytes += readLikeCat(v.path);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
// Real time makes the rate count time spent waiting in reads, which CPU time would leave out.
BENCHMARK(BM_CatReadsTheVolume)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: sector size, and 1 for the block variant.
void BM_ApfsSweep(benchmark::State& state) {
    const Volume2G& v = volume();
    if (!v.missing.empty()) {
        state.SkipWithError(v.missing.c_str());
        return;
    }
    // A sink that drops its lines keeps log output out of the measured time. It is set back to an
    // empty one after the loop.
    logging::setSink([](const std::string&) {});
    const int bps = static_cast<int>(state.range(0));
    const bool blocks = state.range(1) != 0;
    uint64_t files = 0;
    uint64_t nodes = 0;
    // Making the target and freeing the tree are timed along with the sweep. files and nodes are
    // overwritten each round, so the counters show the last round's figures, not a sum.
    for (auto _ : state) {
        auto target = targetFor(v.path, bps);
        FileSystemPassState pass = passStateOf(*target);
        ApfsRecovery recovery(*target, pass);
        blocks ? recovery.startAPFSFileSystemRecoveryVolumeRecovery() : recovery.startAPFSFileSystemRecovery();
        files = pass.fileCount;
        nodes = recovery.figures().harvest.nodes;
        freeTree(*target);
    }
    logging::setSink({});
    // Counts the stated volume size once per round, not the bytes the pass really read, so the
    // rate compares directly with the cat benchmark's.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kVolumeBytes));
    state.counters["files"] = static_cast<double>(files);
    state.counters["tree_nodes_parsed"] = static_cast<double>(nodes);
}
BENCHMARK(BM_ApfsSweep)
    ->Args({512, 1})
    ->Args({512, 0})
    ->Args({4096, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 100,000 items: 1,000 folders of 99 files, each file with one extent.
void BM_ApfsTreeBuilding(benchmark::State& state) {
    ApfsVolumeHarvest harvest;
    harvest.known = true;
    const uint64_t folders = 1000;
    const uint64_t filesPerFolder = 99;
    // Ids run on without gaps: the first folder is 16, its files 17 to 115, the next folder 116,
    // and the last file 100,015.
    uint64_t id = 16;
    for (uint64_t f = 0; f < folders; ++f) {
        const uint64_t folderId = id++;
        Item& folder = harvest.items[folderId];
        folder.node_id = folderId;
        // 2 is the inode number of an APFS volume's root directory, so the folders lie at the top
        // level.
        folder.parent = 2;
        folder.type = Item::Type::Folder;
        folder.name = "Folder " + std::to_string(f);
        for (uint64_t k = 0; k < filesPerFolder; ++k) {
            const uint64_t fileId = id++;
            Item& file = harvest.items[fileId];
            file.node_id = fileId;
            // The same id keys the file's extents below, so the two must stay equal for the file
            // to find its data.
            file.private_id = fileId;
            file.parent = folderId;
            file.type = Item::Type::File;
            file.name = "document number " + std::to_string(fileId) + ".txt";
            file.file_size = 1000;
            // The second number differs for every file (1017 for file 17), so no two files state
            // the same place, and one block is enough for the 1000 bytes of file_size.
            harvest.extents[fileId] = {{0, 1000 + fileId, kBlock}};
        }
    }
    logging::setSink([](const std::string&) {});
    fs::path empty = fs::temp_directory_path() / ("vemlo-apfs-bench-empty-" + std::to_string(::getpid()));
    // The target needs a path that exists, but the items come from the harvest in memory, so an
    // empty file will do.
    if (const int fd = ::open(empty.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600); fd >= 0)
        ::close(fd);
    ApfsGeometry geometry;
    // Far beyond the highest number an extent names, 101,015, even at eight sectors to a block.
    geometry.containerSectors = 1ull << 32;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round gets its own copy of the harvest, so that it starts from the same items
        // whatever the last one did to them. Copying 100,000 items is kept out of the timing.
        std::vector<ApfsVolumeHarvest> volumes{harvest};
        auto target = targetFor(empty, 512);
        state.ResumeTiming();
        FileSystemPassState pass = passStateOf(*target);
        ApfsTreeBuilder builder(*target, pass, geometry);
        builder.enumerateDirectoryEntryApfsItemsDict(volumes, pass.dirRoot);
        // Using the result keeps the compiler from dropping work whose outcome nothing else reads.
        benchmark::DoNotOptimize(pass.dirRoot->childrenCount);
        state.PauseTiming();
        // The tree is freed through the target, so this must come before the reset.
        freeTree(*target);
        target.reset();
        state.ResumeTiming();
    }
    fs::remove(empty);
    logging::setSink({});
    // Each round counts 100,000 items, the folders included.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * harvest.items.size()));
}
BENCHMARK(BM_ApfsTreeBuilding)->Unit(benchmark::kMillisecond);

} // namespace
