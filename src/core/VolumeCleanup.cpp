// The clean-up of a finished tree, run by the scan entries before the tree is shown.
#include <vector>

#include "common/AppController.h"
#include "common/Keys.h"
#include "common/Utf16Text.h"
#include "tree/NewDir.h"
#include "tree/TreeCleanup.h"
#include "core/Volume.h"
#include "platform/Log.h"
#include "signatures/Sig.h"
#include "signatures/SigNode.h"

namespace {

// The indexes are released after the clean-up: no node may keep pointing at one.
void forgetIndexes(NewDir* top) {
    std::vector<NewDir*> stack{top};
    while (!stack.empty()) {
        NewDir* d = stack.back();
        stack.pop_back();
        d->childBTree = nullptr;
        d->folderBTree = nullptr;
        for (NewDirP* c = d->childList; c; c = c->next)
            if (c->dir)
                stack.push_back(c->dir);
    }
}

} // namespace

void Volume::removeNonMediaFilesAndFolders(NewDir* dir) {
    // A type the user marked is one the photo task offered: what it finds must not be dropped.
    std::vector<std::u16string> chosen;
    for (const auto& node : sigArray)
        if (node && node->sig())
            if (auto ext = utf8ToUtf16(node->sig()->extension()); ext && !ext->empty())
                chosen.push_back(std::move(*ext));
    TreeCleanup::removeNonMediaFilesAndFolders(dir, chosen);
}
bool Volume::isMediaFile(std::u16string_view extension) {
    return TreeCleanup::isMediaFile(extension);
}
void Volume::removeZeroSizeFolders(NewDir* dir) {
    TreeCleanup::removeZeroSizeFolders(dir);
}
void Volume::rearrangeTreeFromDir(NewDir* dir) {
    TreeCleanup::rearrangeTreeFromDir(dir);
}
void Volume::rearrangeDeletedTree(NewDir* dir) {
    TreeCleanup::rearrangeDeletedTree(dir);
}
void Volume::fixNilFileNames(NewDir* dir) {
    TreeCleanup::fixNilFileNames(dir);
}

void Volume::processDuplicateEntries() {
    Value update = Value::dictionary();
    auto show = [&](const char* status) {
        update.set(keys::kProgressStatus, status);
        logging::logLine(status);
        app::updateProgress(update);
    };
    update.set(keys::kProgressType, 0);
    update.set(keys::kStartAnimation, true);
    show("Rearranging tree...");
    app::rawScanCompleted();
    // Orphans that no pass placed are released now, while the orphan indexes still name only
    // live nodes: the steps below free nodes of the tree, placed orphans among them.
    TreeBuildingOps::freeUnplacedOrphans(btreeOrph.get());
    TreeBuildingOps::freeUnplacedOrphans(btreeOrphAdvScanEntries.get());

    if (NewDir* root = dirRoot) {
        if (filterTreeForMedia == 1) {
            show("Removing non-media tree...");
            removeNonMediaFilesAndFolders(root);
        }
        show("Removing empty tree...");
        removeZeroSizeFolders(root);
        show("Rearranging tree (step 2)...");
        rearrangeTreeFromDir(root);
        show("Removing deleted tree...");
        rearrangeDeletedTree(root);
        show("Fixing names...");
        fixNilFileNames(root);
        show("Optimizing Tree...");
        TreeBuildingOps::fillChildrenDirectArrays(root);
    }

    show("Removing helper trees...");
    if (dirRoot)
        forgetIndexes(dirRoot);
    sigArray.clear();
    btreeSigArray.reset();
    btree.reset();
    btreeAdvScan = nullptr;
    btreeNormalScan.reset();
    btreeFirstFileBlock.reset();
    btreeForUsedCatNodeSector.reset();
    btreeOrph.reset();
    btreeOrphAdvScanEntries.reset();

    Value done = Value::dictionary();
    done.set(keys::kProgressStatus, "Rearranging tree (done)...");
    done.set(keys::kStopAnimation, true);
    logging::logLine("Rearranging tree (done)...");
    app::updateProgress(done);
}
