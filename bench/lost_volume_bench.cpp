// The lost-volume scan over a 4 GiB sparse image holding two small HFS+ volumes, beside a
// plain read of the same image in 128 KiB reads (what cat does) as the yardstick.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/Keys.h"
#include "device/ByteOrder.h"
#include "device/DMedia.h"

namespace {

constexpr uint64_t kImageBytes = 4ull << 30;
constexpr uint32_t kBlock = 4096;
constexpr uint32_t kBlocks = 256; // a 1 MiB volume

// A minimal HFS+ volume: header, extents B-tree header node, catalog header node and a first
// leaf holding the root folder's record, and the alternate header at the end.
std::vector<uint8_t> hfsVolume(uint32_t createDate, const std::u16string& name) {
    std::vector<uint8_t> v(static_cast<size_t>(kBlock) * kBlocks, 0);
    auto header = [&](size_t at) {
        uint8_t* h = v.data() + at;
        storeBE16(h, 0x482B);
        storeBE16(h + 2, 4);
        storeBE32(h + 16, createDate);
        storeBE32(h + 20, createDate);
        storeBE32(h + 32, 1);
        storeBE32(h + 36, 1);
        storeBE32(h + 40, kBlock);
        storeBE32(h + 44, kBlocks);
        storeBE32(h + 60, kBlock);
        auto fork = [&](size_t f, uint32_t start, uint32_t count) {
            storeBE64(h + f, uint64_t{count} * kBlock);
            storeBE32(h + f + 8, kBlock);
            storeBE32(h + f + 12, count);
            storeBE32(h + f + 16, start);
            storeBE32(h + f + 20, count);
        };
        fork(192, 2, 1); // extents file
        fork(272, 3, 4); // catalog file
    };
    header(1024);
    header(v.size() - 1024);
    auto headerNode = [&](uint32_t block, uint32_t firstLeaf, uint32_t totalNodes) {
        uint8_t* n = v.data() + static_cast<size_t>(block) * kBlock;
        n[8] = 1; // header node
        storeBE16(n + 10, 3);
        storeBE16(n + 14, firstLeaf ? 1 : 0); // depth
        storeBE32(n + 16, firstLeaf);         // root
        storeBE32(n + 20, firstLeaf ? 1 : 0); // leaf records
        storeBE32(n + 24, firstLeaf);
        storeBE32(n + 28, firstLeaf);
        storeBE16(n + 32, kBlock); // node size
        storeBE32(n + 36, totalNodes);
        storeBE32(n + 40, totalNodes - 1 - (firstLeaf ? 1 : 0));
    };
    headerNode(2, 0, 1);
    headerNode(3, 1, 4);
    uint8_t* leaf = v.data() + 4ull * kBlock;
    leaf[8] = 0xFF;
    leaf[9] = 1;
    storeBE16(leaf + 10, 1);
    storeBE16(leaf + 14, static_cast<uint16_t>(6 + 2 * name.size()));
    storeBE32(leaf + 16, 1);
    storeBE16(leaf + 20, static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i)
        storeBE16(leaf + 22 + 2 * i, name[i]);
    uint8_t* folder = leaf + 22 + 2 * name.size();
    storeBE16(folder, 1);
    storeBE32(folder + 8, 2);
    return v;
}

const std::string& image() {
    static const std::string path = [] {
        const std::string p =
            (std::filesystem::temp_directory_path() / "vemlo-lost-volume-bench.img").string();
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kImageBytes)) != 0)
            std::abort();
        const auto a = hfsVolume(0xE0000001, u"First");
        const auto b = hfsVolume(0xE0000002, u"Second");
        if (::pwrite(fd, a.data(), a.size(), 1ll << 30) != static_cast<ssize_t>(a.size()) ||
            ::pwrite(fd, b.data(), b.size(), 3ll << 30) != static_cast<ssize_t>(b.size()))
            std::abort();
        ::close(fd);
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
    std::vector<char> buf(128 << 10);
    for (auto _ : state) {
        const int fd = ::open(image().c_str(), O_RDONLY | O_CLOEXEC);
        while (::read(fd, buf.data(), buf.size()) > 0) {
        }
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_CatLikeRead)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
