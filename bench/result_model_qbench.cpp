// The result outline's model and view on a tree of 1,000,000 files in 50,000 folders: showing
// the Data View, switching to the File Types View, marking the root through the outline and
// going back, each as one user action with the outline on screen (offscreen platform). Every
// function starts from a freshly built tree.
#include <QTest>
#include <QTreeView>

#include "LargeResultTree.h"
#include "results/ui/ResultOutlineModel.h"

class ResultModelBench : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        view_.setModel(&model_);
        view_.setUniformRowHeights(true);
        view_.resize(900, 600);
        view_.show();
        QCoreApplication::processEvents();
    }
    void init() { root_ = largetree::build(); }
    void cleanup() {
        views_.clearShownRoot();
        model_.reloadOutlineViewData();
        if (root_)
            views_.freeTree(root_);
    }

    void showDataView() {
        QBENCHMARK_ONCE {
            show();
        }
    }
    void switchToFileTypes() {
        show();
        QBENCHMARK_ONCE {
            views_.clearShownRoot();
            model_.reloadOutlineViewData();
            views_.prepareTree(ResultTreeViews::View::FileTypesAll);
            model_.reloadOutlineViewData();
            view_.expand(model_.index(0, 0));
            // A type folder of over 80,000 files, opened.
            view_.expand(model_.index(0, 0, model_.index(0, 0)));
            view_.repaint();
        }
    }
    void markRoot() {
        show();
        QBENCHMARK_ONCE {
            model_.setData(model_.index(0, ResultOutlineModel::MarkColumn), Qt::Checked, Qt::CheckStateRole);
            view_.repaint();
        }
        QVERIFY(views_.shownRootMarked());
    }
    void goBack() {
        show();
        views_.prepareTree(ResultTreeViews::View::FileTypesDeleted);
        model_.reloadOutlineViewData();
        QBENCHMARK_ONCE {
            views_.clearShownRoot();
            model_.reloadOutlineViewData();
            views_.freeTree(root_);
            view_.repaint();
        }
        QVERIFY(!root_);
    }

private:
    void show() {
        views_.showTree(root_);
        model_.setViews(&views_);
        view_.expand(model_.index(0, 0));
        view_.expand(model_.index(0, 0, model_.index(0, 0)));
        view_.repaint();
    }

    NewDir* root_ = nullptr;
    ResultTreeViews views_;
    ResultOutlineModel model_;
    QTreeView view_;
};

QTEST_MAIN(ResultModelBench)
#include "result_model_qbench.moc"
