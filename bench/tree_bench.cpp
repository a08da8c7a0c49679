// Result tree at scale: 1,000,000 files in 50,000 folders, 20-character names, one extent a
// file, every node in the main node-ID index. Phases: build, look up every node by ID, mark
// Root, unmark one file, free. Memory is reported per node beyond the name and path buffers.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tree/CheckController.h"
#include "tree/NewDir.h"

namespace {

constexpr uint32_t kTopFolders = 500;
constexpr uint32_t kSubFolders = 99; // per top folder: 500 + 49,500 = 50,000 folders
// Top folders and sub-folders alike get this many, so the tree has 1,050,000 nodes besides Root.
constexpr uint32_t kFilesPerFolder = 20;

// Owns only the index and the ID list. The nodes hang from root as plain pointers, so freeNDir has
// to run before a Tree goes; both benchmarks call it while the index that childBTree points to
// still exists.
struct Tree {
    std::unique_ptr<BTreeTableClass> btree = std::make_unique<BTreeTableClass>();
    NewDir* root = nullptr;
    std::vector<uint32_t> ids;
    size_t nodes = 0;
    size_t textBytes = 0; // what the name and path buffers take from the allocator
};

// One prefix letter, 14 digits and .dat make 19 characters, and the resize pads the last one: T
// and 7 give T00000000000007.dat_. Equal lengths keep the name buffers comparable from node to
// node.
std::u16string name20(const char* prefix, uint32_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%014u.dat", prefix, n);
    std::u16string s(buf, buf + std::char_traits<char>::length(buf));
    s.resize(20, u'_');
    return s;
}

// glibc keeps a size word with each block that malloc_usable_size leaves out; adding it gives what
// the block really takes from the heap. A null pointer counts as nothing.
size_t chunkOf(const void* p) {
    return p ? malloc_usable_size(const_cast<void*>(p)) + sizeof(size_t) : 0;
}

// The parent must be set up already: its nodeID is copied, and its pndirPointer chain is followed
// up to Root.
NewDir* makeNode(Tree& t, NewDir* parent, uint16_t type, const std::u16string& name, uint32_t id) {
    NewDir* d = newNDir();
    d->fileType = type;
    d->nodeID = id;
    d->parentID = parent->nodeID;
    d->pndirPointer = parent;
    d->childBTree = t.btree.get();
    d->sectorsPerBlock = 8;
    NewDirOps::setFileName(name, d);
    t.textBytes += chunkOf(d->nameChars);
    if (type == kFolderType) {
        NewDirOps::setPathName(u"/Root/some/where", d);
        t.textBytes += chunkOf(d->pathChars);
    } else {
        d->fileSize = 4096 + id % 100000;
        d->fileCount = 1;
        NewDirOps::addDataExtStartBlock(uint64_t{id} * 16, 4, d);
    }
    TreeBuildingOps::addChildUpdateBTree(d, parent);
    // Every ancestor takes in the new node, so its size and file count must be set before this
    // walk. A file in a sub-folder updates three nodes: the sub-folder, its top folder and Root.
    for (NewDir* a = parent; a; a = a->pndirPointer) {
        ++a->childrenCount;
        a->fileCount += d->fileCount;
        a->fileSize += d->fileSize;
    }
    t.ids.push_back(id);
    ++t.nodes;
    return d;
}

void build(Tree& t) {
    // Root has no parent to pass to makeNode, so it is filled in by hand and inserted into the
    // index directly.
    t.root = newNDir();
    t.root->fileType = kFolderType;
    t.root->nodeID = kRootNodeID;
    t.root->parentID = kRootParentID;
    t.root->childBTree = t.btree.get();
    NewDirOps::setFileName(u"Root", t.root);
    NewDirOps::setPathName(u"1", t.root);
    t.btree->insert(ItemType{kRootNodeID, t.root});
    uint32_t next = 16;
    for (uint32_t i = 0; i < kTopFolders; ++i) {
        NewDir* top = makeNode(t, t.root, kFolderType, name20("T", i), next);
        ++next;
        auto fill = [&](NewDir* folder) {
            for (uint32_t f = 0; f < kFilesPerFolder; ++f, ++next)
                makeNode(t, folder, kFileType, name20("F", next), next);
        };
        fill(top);
        for (uint32_t j = 0; j < kSubFolders; ++j, ++next)
            fill(makeNode(t, top, kFolderType, name20("S", next), next));
    }
}

// statm counts in pages: the second field is the resident set, and the first is read only to get
// past it. If the file can't be read the answer is 0.
size_t residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_Build(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<Tree>();
        // Room for more than the 1,050,000 IDs to come, so the vector doesn't regrow inside the
        // timed build and its buffer is already part of the heap baseline.
        t->ids.reserve(1100000);
        // Hands free heap pages back to the system; otherwise the build could reuse pages left by
        // an earlier repetition and the resident size would grow too little.
        malloc_trim(0);
        size_t rss0 = residentBytes();
        // uordblks covers blocks in use inside the arenas and hblkhd those mapped on their own, as
        // large buffers are, so both are needed.
        size_t heap0 = mallinfo2().uordblks + mallinfo2().hblkhd;
        state.ResumeTiming();
        build(*t);
        state.PauseTiming();
        size_t heap = mallinfo2().uordblks + mallinfo2().hblkhd - heap0;
        size_t rss = residentBytes() - rss0;
        // Root is not in ids; count it too.
        double nodes = static_cast<double>(t->nodes + 1);
        state.counters["nodes"] = nodes;
        state.counters["heap_B_per_node_beyond_names"] = (static_cast<double>(heap - t->textBytes)) / nodes;
        state.counters["rss_B_per_node_beyond_names"] = (static_cast<double>(rss) - t->textBytes) / nodes;
        state.counters["index_B_per_node"] = static_cast<double>(t->btree->reservedBytes()) / nodes;
        state.counters["sizeof_NewDir"] = sizeof(NewDir);
        TreeViewingOps::freeNDir(&t->root);
        t.reset();
        state.ResumeTiming();
    }
}

// One benchmark run times every later phase on one tree, so each phase sees the same data.
void BM_Phases(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<Tree>();
        build(*t);
        state.ResumeTiming();

        // start is taken anew before each phase, so each counter holds one phase, while the
        // benchmark's own time covers them all.
        auto start = std::chrono::steady_clock::now();
        size_t found = 0;
        for (uint32_t id : t->ids)
            found += t->btree->retrieveKeyField(id) != nullptr;
        benchmark::DoNotOptimize(found);
        state.counters["lookup_all_s"] = seconds(start);

        start = std::chrono::steady_clock::now();
        TreeBuildingOps::fillChildrenDirectArrays(t->root);
        state.counters["fill_arrays_s"] = seconds(start);

        start = std::chrono::steady_clock::now();
        CheckController(t->root, 1).run();
        state.counters["mark_root_s"] = seconds(start);

        start = std::chrono::steady_clock::now();
        NewDir* some = t->btree->retrieveKeyField(t->ids[t->ids.size() / 2])->dir;
        CheckController(some, 0).run();
        state.counters["unmark_one_file_s"] = seconds(start);

        start = std::chrono::steady_clock::now();
        CheckController(t->root, 0).run();
        state.counters["unmark_root_s"] = seconds(start);

        start = std::chrono::steady_clock::now();
        TreeViewingOps::freeNDir(&t->root);
        state.counters["free_tree_s"] = seconds(start);

        start = std::chrono::steady_clock::now();
        // Dropped apart from the rest of the Tree so that the index release gets its own figure.
        t->btree.reset();
        state.counters["release_index_s"] = seconds(start);
        if (found != t->ids.size())
            state.SkipWithError("a node was not found by its ID");
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
}

} // namespace

// One iteration builds one whole tree; the repetitions each start from a fresh one and let the
// library report mean, median and spread.
BENCHMARK(BM_Build)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Phases)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
