#pragma once

#include <QItemSelectionModel>

#include <memory>
#include <vector>

#include "app/InterfaceImages.h"
#include "app/OutlineViewHighlightingRow.h"
#include "app/ResultsScreen.h"
#include "app/ShellFixture.h"
#include "core/Volume.h"
#include "results/ui/ResultOutlineModel.h"

// A delegate with its own results screen, preview and finders, showing trees handed to a
// selected Volume (which then owns them; the fixture frees what is still shown).
class ResultsFixture : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        useOwnResultsScreen();
        services.previewClose = nullptr;
        services.sheetDidEnd = nullptr; // the wizard's own: the way back reloads the drive list
        create();
        delegate->awakeFromNib();
    }
    void TearDown() override {
        if (delegate) {
            for (const auto& stop : screen().treeReaderStops)
                stop();
            screen().waitForWorker();
            if (delegate->selectedVolume) {
                NewDir* root = delegate->selectedVolume->dirRoot.load();
                screen().views().freeTree(root);
                delegate->selectedVolume->setDirRoot(root);
            }
        }
        ShellFixture::TearDown();
    }

    ResultsScreen& screen() { return delegate->resultsScreen(); }
    ResultOutlineModel& model() { return screen().model(); }

    void show(std::shared_ptr<Volume> v) {
        delegate->selectedVolume = std::move(v);
        screen().showTree();
        ASSERT_TRUE(waitFor([&] { return !screen().busy() && window().currentTabIdentifier() == "Tree"; }));
    }
    // A tree root handed to a new Volume and shown.
    void showRoot(NewDir* root) {
        auto v = std::make_shared<Volume>();
        v->dirRoot = root;
        show(v);
    }
    // The node's row selected alone, its folders expanded.
    void select(NewDir* node) {
        std::vector<NewDir*> up;
        for (NewDir* a = node->pndirPointer; a; a = a->pndirPointer)
            up.push_back(a);
        for (auto it = up.rbegin(); it != up.rend(); ++it)
            screen().outline().expand(model().indexOfNode(*it));
        screen().outline().selectionModel()->setCurrentIndex(
            model().indexOfNode(node), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    NewDir* selectedNode() { return model().nodeOf(screen().outline().selectionModel()->currentIndex()); }
};
