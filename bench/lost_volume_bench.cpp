// The lost-volume scan over a 4 GiB sparse image holding two small HFS+ volumes, beside a
// plain read of the same image in 128 KiB reads (what cat does) as the yardstick.
#include <fcntl.h>
#include <unistd.h>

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

const std::string& image() {
    static const std::string path = [] {
        const std::string p =
            (std::filesystem::temp_directory_path() / "vemlo-lost-volume-bench.img").string();
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kImageBytes)) != 0)
            std::abort();
        const auto a = hfsfixture::minimalVolume(4096, 256, 0xE0000001, u"First");
        const auto b = hfsfixture::minimalVolume(4096, 256, 0xE0000002, u"Second");
        if (::pwrite(fd, a.data(), a.size(), 1ll << 30) != static_cast<ssize_t>(a.size()) ||
            ::pwrite(fd, b.data(), b.size(), 3ll << 30) != static_cast<ssize_t>(b.size()))
            std::abort();
        ::close(fd);
        catImage(p); // both measures run on the cached image
        return p;
    }();
    return path;
}

void BM_LostVolumeScan(benchmark::State& state) {
    Value drive = Value::dictionary();
    drive.set(keys::kPath, image());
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
BENCHMARK(BM_LostVolumeScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatLikeRead(benchmark::State& state) {
    const std::string& path = image();
    for (auto _ : state)
        catImage(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_CatLikeRead)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
