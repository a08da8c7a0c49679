// Screening sectors with the file-type checkers when nothing matches, the common case over a
// disk: the first 25 bytes of every 512-byte sector of a 1 GB buffer of random bytes shown to
// every checker of the table, one core.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "random_gigabyte.h"
#include "signatures/checkers/FileCheckSet.h"

namespace {

// The device the checkers are made for: a small file of zeros, so that the rare candidate
// whose header passes reads nothing but zeros behind it.
std::string devicePath() {
    static const std::string path = [] {
        const auto p = std::filesystem::temp_directory_path() / "vemlo_file_check_bench.img";
        std::ofstream(p, std::ios::binary) << std::string(1 << 16, '\0');
        return p.string();
    }();
    return path;
}

// As a driver asks them: in the table's order, stopping where the first byte rules out the rest.
void BM_ScreenRandomSectors(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = randomGigabyte();
    CarvingState carving;
    FileCheckSet set(devicePath(), carving);
    state.counters["checkers"] = static_cast<double>(set.checkers().size());
    size_t hits = 0;
    for (auto _ : state) {
        for (size_t off = 0; off < bytes.size(); off += 512) {
            const FileCheck::Candidate candidate(bytes.data() + off, FileCheck::kCandidateBytes);
            hits += set.firstAccepting(candidate, off / 512) != nullptr;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["header hits per GB"] =
        static_cast<double>(hits) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ScreenRandomSectors)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Every checker asked about every sector: the bound when no early stop applies.
void BM_ScreenRandomSectorsEveryChecker(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = randomGigabyte();
    CarvingState carving;
    FileCheckSet set(devicePath(), carving);
    size_t hits = 0;
    for (auto _ : state) {
        for (size_t off = 0; off < bytes.size(); off += 512) {
            const FileCheck::Candidate candidate(bytes.data() + off, FileCheck::kCandidateBytes);
            for (const auto& check : set.checkers())
                hits += check->isFile(candidate, off / 512);
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["header hits per GB"] =
        static_cast<double>(hits) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ScreenRandomSectorsEveryChecker)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
