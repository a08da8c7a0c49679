// The result views on a tree of 1,000,000 files in 50,000 folders: show the Data View, switch
// to the File Types View and to deleted entries only and back, mark the root, and free the
// tree on the way back. Memory is what the views add per node beyond the tree itself.
#include <benchmark/benchmark.h>

#include <chrono>

#include "LargeResultTree.h"

namespace {

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_ResultViews(benchmark::State& state) {
    using View = ResultTreeViews::View;
    for (auto _ : state) {
        state.PauseTiming();
        NewDir* root = largetree::build();
        malloc_trim(0);
        const size_t heap0 = largetree::heapBytes();
        ResultTreeViews views;
        state.ResumeTiming();

        auto start = std::chrono::steady_clock::now();
        views.showTree(root);
        state.counters["show_data_view_s"] = seconds(start);
        const size_t dataViewHeap = largetree::heapBytes() - heap0;

        start = std::chrono::steady_clock::now();
        views.prepareTree(View::FileTypesAll);
        state.counters["switch_to_file_types_s"] = seconds(start);
        const size_t allViewsHeap = largetree::heapBytes() - heap0;

        start = std::chrono::steady_clock::now();
        views.prepareTree(View::FileTypesDeleted);
        state.counters["switch_to_deleted_s"] = seconds(start);

        start = std::chrono::steady_clock::now();
        views.prepareTree(View::DataAll);
        state.counters["switch_back_to_data_s"] = seconds(start);

        start = std::chrono::steady_clock::now();
        views.mark(views.dirRootTemp(), 1);
        state.counters["mark_root_s"] = seconds(start);

        start = std::chrono::steady_clock::now();
        views.mark(views.dirRootTemp(), 0);
        state.counters["unmark_root_s"] = seconds(start);

        start = std::chrono::steady_clock::now();
        views.freeTree(root);
        state.counters["free_s"] = seconds(start);

        const double nodes = static_cast<double>(largetree::kNodes);
        state.counters["nodes"] = nodes;
        state.counters["data_view_B_per_node"] = static_cast<double>(dataViewHeap) / nodes;
        state.counters["all_views_B_per_node"] = static_cast<double>(allViewsHeap) / nodes;
        state.counters["sizeof_helper"] = sizeof(NewDirViewHelper);
        if (root)
            state.SkipWithError("the tree was not freed");
    }
}

} // namespace

BENCHMARK(BM_ResultViews)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
