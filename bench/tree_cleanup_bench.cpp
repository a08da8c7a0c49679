// Clean-up of a finished result tree as a photo task leaves it: N media files and N other
// files, side by side in one folder and its sub-folders of 1,000, plus N / 100 empty folders.
// The media filter removes the N other files, the empty folders go, then sums, deleted lists,
// names and direct arrays are made. The time must grow with N, not with N squared: the
// fitted complexity is printed below the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "tree/NewDir.h"
#include "tree/TreeCleanup.h"

namespace {

constexpr uint32_t kFilesPerSubFolder = 1000;

NewDir* addNode(NewDir* parent, uint16_t type, const char* name, uint64_t size) {
    NewDir* d = newNDir();
    d->fileType = type;
    d->fileSize = size;
    d->fileCount = type == kFileType ? 1 : 0;
    d->pndirPointer = parent;
    const std::string text(name);
    NewDirOps::setFileName(std::u16string(text.begin(), text.end()), d);
    TreeBuildingOps::addChild(d, parent);
    addToFolderSums(parent, size, d->fileCount, 1);
    return d;
}

NewDir* build(uint32_t n) {
    NewDir* root = newNDir();
    root->fileType = kFolderType;
    root->nodeID = kRootNodeID;
    root->parentID = kRootParentID;
    NewDirOps::setFileName(u"Root", root);
    char name[48];
    // Half the files in one large folder, half spread over sub-folders of a second one.
    NewDir* flat = addNode(root, kFolderType, "Camera Roll", 0);
    NewDir* spread = addNode(root, kFolderType, "Documents", 0);
    NewDir* sub = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        NewDir* folder = flat;
        if (i % 2 == 1) {
            if ((i / 2) % kFilesPerSubFolder == 0) {
                std::snprintf(name, sizeof name, "Folder %u", i);
                sub = addNode(spread, kFolderType, name, 0);
            }
            folder = sub;
        }
        std::snprintf(name, sizeof name, "IMG_%07u.JPG", i);
        NewDir* photo = addNode(folder, kFileType, name, 4096 + i % 977);
        photo->deleted = i % 7 == 0 ? 1 : 0;
        std::snprintf(name, sizeof name, "notes %07u.txt", i);
        addNode(folder, kFileType, name, 100 + i % 31);
    }
    for (uint32_t i = 0; i < n / 100; ++i) {
        std::snprintf(name, sizeof name, "empty %u", i);
        addNode(root, kFolderType, name, 0);
    }
    return root;
}

void BM_TreeCleanup(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    uint64_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        NewDir* root = build(n);
        state.ResumeTiming();
        TreeCleanup::removeNonMediaFilesAndFolders(root);
        TreeCleanup::removeZeroSizeFolders(root);
        TreeCleanup::rearrangeTreeFromDir(root);
        TreeCleanup::rearrangeDeletedTree(root);
        TreeCleanup::fixNilFileNames(root);
        TreeBuildingOps::fillChildrenDirectArrays(root);
        state.PauseTiming();
        kept = root->fileCount;
        TreeBuildingOps::freeNDir(root);
        state.ResumeTiming();
    }
    if (kept != n)
        state.SkipWithError("the media filter kept the wrong files");
    state.counters["files_in"] = 2.0 * n;
    state.counters["files_kept"] = static_cast<double>(kept);
    state.SetComplexityN(n);
}

BENCHMARK(BM_TreeCleanup)
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace
