// The lost-volume scan over a 4 GiB sparse image holding two small HFS+ volumes (intact, or
// with only stale alternate headers and header copies left), beside a plain read of the same
// image in 128 KiB reads (what cat does) as the yardstick.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/HFSPlusImageBuilder.h"
#include "common/Keys.h"
#include "common/ByteOrder.h"
#include "device/DMedia.h"

namespace {

constexpr uint64_t kImageBytes = 4ull << 30;
constexpr uint32_t kBlock = 4096;
constexpr uint32_t kBlocks = 256; // a 1 MiB volume

// Reads the whole file in 128 KiB reads, as cat does.
void catImage(const std::string& path) {
    std::vector<char> buf(128 << 10);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd >= 0 && ::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
}

// The two volumes intact, or lost: main headers zeroed, alternate headers stale (file and folder
// counts 0) and a copy of each volume's first block in one of its free blocks.
std::string makeImage(const char* name, bool lost) {
    const std::string p = (std::filesystem::temp_directory_path() / name).string();
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kImageBytes)) != 0)
        std::abort();
    int n = 0;
    for (const off_t at : {1ll << 30, 3ll << 30}) {
        auto v = hfsfixture::minimalVolume(kBlock, kBlocks, 0xE0000001 + n, n == 0 ? u"First" : u"Second");
        ++n;
        if (lost) {
            std::copy_n(v.begin(), kBlock, v.begin() + 100 * kBlock);
            std::fill_n(v.end() - 1024 + 32, 8, 0);
            std::fill_n(v.begin() + 1024, 512, 0);
        }
        if (::pwrite(fd, v.data(), v.size(), at) != static_cast<ssize_t>(v.size()))
            std::abort();
    }
    ::close(fd);
    catImage(p); // both measures run on the cached image
    return p;
}

const std::string& image() {
    static const std::string path = makeImage("vemlo-lost-volume-bench.img", false);
    return path;
}

const std::string& lostImage() {
    static const std::string path = makeImage("vemlo-lost-volume-bench-stale.img", true);
    return path;
}

void scanImage(benchmark::State& state, const std::string& path) {
    Value drive = Value::dictionary();
    drive.set(keys::kPath, path);
    drive.set(keys::kSize, kImageBytes);
    drive.set(keys::kPreferredBlockSize, 512);
    uint64_t reads = 0;
    size_t found = 0;
    for (auto _ : state) {
        auto media = DMedia::initWithDictionary(drive);
        DMedia::VolumeScanLists lists;
        media->initializeForVolumeThoroughScan(lists);
        reads = media->volumeScanDeviceReads;
        found = lists.result.size();
    }
    if (found != 2)
        state.SkipWithError("the two volumes were not found");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
    state.counters["device_reads"] = static_cast<double>(reads);
    state.counters["volumes"] = static_cast<double>(found);
}

void BM_LostVolumeScan(benchmark::State& state) {
    scanImage(state, image());
}
BENCHMARK(BM_LostVolumeScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same volumes found through their stale alternate headers, past the copies of their main ones.
void BM_LostVolumeScanThroughStaleAlternates(benchmark::State& state) {
    scanImage(state, lostImage());
}
BENCHMARK(BM_LostVolumeScanThroughStaleAlternates)->Unit(benchmark::kMillisecond)->UseRealTime();

void catLikeRead(benchmark::State& state, const std::string& path) {
    for (auto _ : state)
        catImage(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}

void BM_CatLikeRead(benchmark::State& state) {
    catLikeRead(state, image());
}
BENCHMARK(BM_CatLikeRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each image is read at its own pace (the two files lie differently on the disk): each has its
// own yardstick.
void BM_CatLikeReadOfTheStaleImage(benchmark::State& state) {
    catLikeRead(state, lostImage());
}
BENCHMARK(BM_CatLikeReadOfTheStaleImage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
