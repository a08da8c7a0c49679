// Screening sectors against the grouped signatures when nothing matches, the common case
// over a disk: every 512-byte sector of a 1 GB buffer of random bytes, one core.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "random_gigabyte.h"
#include "signatures/SigGroups.h"
#include "signatures/SignatureTable.h"

namespace {

// Every signature of the files task (the most groups of the three shipped tables).
SigNode::List filesTaskSignatures() {
    SigNode::List categories;
    for (const char* table : {"media-validators.txt", "documents.txt"}) {
        std::ifstream in(std::string(VEMLO_SIGNATURE_TABLES) + "/" + table);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        parseSignatureTable(text.str(), categories, error);
    }
    SigNode::List chosen;
    for (const auto& c : categories)
        for (const auto& n : *c->children())
            chosen.push_back(n);
    return chosen;
}

void BM_ScreenRandomSectors(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = randomGigabyte();
    const SigNode::List chosen = filesTaskSignatures();
    SigGroups groups;
    groups.populate(chosen);
    state.counters["signatures"] = static_cast<double>(chosen.size());
    state.counters["groups"] = static_cast<double>(groups.size());
    size_t matches = 0;
    for (auto _ : state) {
        for (size_t off = 0; off < bytes.size(); off += 512) {
            std::span<const uint8_t> sector(bytes.data() + off, 512);
            size_t from = 0;
            while (auto m = groups.screen(sector, from)) {
                ++matches;
                from = m->group + 1;
            }
        }
        benchmark::DoNotOptimize(matches);
    }
    state.counters["header matches per GB"] =
        static_cast<double>(matches) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ScreenRandomSectors)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
