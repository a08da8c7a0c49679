#include "app/FindController.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTreeView>

#include <chrono>

#include "app/ClearingSearchField.h"
#include "app/ControlText.h"
#include "app/ListTables.h"
#include "app/MainWindow.h"
#include "app/OutlineViewHighlightingRow.h"
#include "app/ProgressIndicator.h"
#include "app/ResultsScreen.h"
#include "app/Vemlo_Recovery_SoftwareAppDelegate.h"
#include "platform/MainThread.h"
#include "results/ResultFinder.h"
#include "results/SignatureFinder.h"
#include "results/ui/ResultOutlineModel.h"
#include "results/ui/SignatureOutlineModel.h"
#include "signatures/CheckControllerSig.h"
#include "tree/CheckController.h"

namespace {

// How often a running search hands its new hits to the window.
constexpr auto kPublishEvery = std::chrono::milliseconds(100);

QString matchesFound(size_t n) {
    return QStringLiteral("%1 Matches Found").arg(n);
}

// The row layout that holds a widget, below a layout.
QBoxLayout* layoutHolding(QLayout* layout, QWidget* w, int& at) {
    if (!layout)
        return nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == w) {
            at = i;
            return qobject_cast<QBoxLayout*>(layout);
        }
        if (QBoxLayout* inner = layoutHolding(item->layout(), w, at))
            return inner;
    }
    return nullptr;
}

} // namespace

FindController::FindController(Vemlo_Recovery_SoftwareAppDelegate& delegate)
    : QObject(&delegate), delegate_(delegate), alive_(std::make_shared<std::atomic<bool>>(true)) {
    MainWindow& w = delegate_.window();
    // The busy indicator of a running search, beside the hit count.
    if (QWidget* count = w.control("findTextField"); count && !w.control("findProgress")) {
        auto* busy = new ProgressIndicator(count->parentWidget());
        busy->setObjectName(QStringLiteral("findProgress"));
        busy->setIndeterminate(true);
        busy->setDisplayedWhenStopped(false);
        busy->setFixedSize(48, 10);
        int at = -1;
        if (QBoxLayout* row =
                layoutHolding(count->parentWidget() ? count->parentWidget()->layout() : nullptr, count, at))
            row->insertWidget(at + 1, busy);
    }
    if (auto* stepper = w.control<QSpinBox>("stepperFT")) {
        stepper->setWrapping(true);
        stepper->setRange(0, 0);
        stepper->setEnabled(false);
    }
    if (auto* field = w.control<ClearingSearchField>("findFTSearchField"))
        field->setTitleString(QStringLiteral("Find (type e.g. mp3 and press return)"));
    connectControls();
}

FindController::~FindController() {
    alive_->store(false);
    jobs_.abortAll();
    jobs_.waitAll();
}

void FindController::connectControls() {
    MainWindow& w = delegate_.window();
    if (auto* field = w.control<QLineEdit>("findField"))
        connect(field, &QLineEdit::returnPressed, this, [this] { find(); });
    auto onClick = [&](const char* name, void (FindController::*slot)()) {
        if (auto* b = w.control<QAbstractButton>(name))
            connect(b, &QAbstractButton::clicked, this, [this, slot] { (this->*slot)(); });
    };
    onClick("nextButton", &FindController::findNext);
    onClick("prevButton", &FindController::findPrev);
    onClick("markAllButton", &FindController::markAllFound);
    onClick("unmarkAllButton", &FindController::unmarkAllFound);
    if (auto* field = w.control<QLineEdit>("findFTSearchField"))
        connect(field, &QLineEdit::returnPressed, this, [this] { findFileTypes(); });
    if (auto* stepper = w.control<QSpinBox>("stepperFT"))
        connect(stepper, &QSpinBox::valueChanged, this, [this] { stepperFTClicked(); });
    connect(&delegate_.listTables().signatures(), &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { forgetFoundSigs(); });
}

void FindController::setText(const char* name, const QString& text) {
    setControlText(delegate_.window().control(name), text);
}

void FindController::setEnabled(const char* name, bool enabled) {
    if (QWidget* w = delegate_.window().control(name))
        w->setEnabled(enabled);
}

void FindController::post(std::function<void()> fn) {
    performOnMainThread(
        [alive = alive_, fn = std::move(fn)] {
            if (alive->load())
                fn();
        },
        false);
}

// ---- the result finder

void FindController::find() {
    const int32_t before = delegate_.numFindAttempts++;
    if (before >= 2) {
        delegate_.numFindAttempts = before;
        return;
    }
    setText("findTextField", QStringLiteral(" "));
    setText("findTextFieldSelectedIndex", QStringLiteral(" "));
    findArrayIndex_ = 0;
    findArrayIndexTrend_ = 0;
    findCount_ = 0;
    QString text;
    if (auto* field = delegate_.window().control<ClearingSearchField>("findField"))
        text = field->searchText();
    const NewDir* root = delegate_.resultsScreen().views().dirRootTemp();

    jobs_.start("find", [this, t = text.toStdU16String(), root](const std::shared_ptr<Job>& job,
                                                                const std::shared_ptr<Job>& older) {
        search(t, root, job, older);
    });
}

// root is the shown root as find() read it: a view switch or freeing stops this search before
// the tree changes (stopReaders), so it stays valid while the search runs.
void FindController::search(std::u16string text, const NewDir* root, const std::shared_ptr<Job>& job,
                            const std::shared_ptr<Job>& older) {
    // With no tree shown the search ends at once.
    if (!root)
        return;
    if (older) {
        WorkerJobs::stopOlder(older, std::chrono::milliseconds(100));
        post([this] { --delegate_.numFindAttempts; });
    }
    if (job->abort.load())
        return;
    post([this, job] {
        if (job->abort.load())
            return;
        current_ = job;
        findArray_.clear();
        findCount_ = 0;
        setText("findTextField", QStringLiteral(" "));
        if (auto* busy = delegate_.window().control<ProgressIndicator>("findProgress"))
            busy->startAnimation();
    });
    std::vector<NewDir*> pending;
    auto last = std::chrono::steady_clock::now();
    auto publish = [&] {
        if (pending.empty())
            return;
        post([this, job, hits = std::move(pending)] {
            if (current_ != job)
                return;
            findArray_.insert(findArray_.end(), hits.begin(), hits.end());
            findCount_ = static_cast<uint32_t>(findArray_.size());
            setText("findTextField", matchesFound(findCount_));
        });
        pending.clear();
        last = std::chrono::steady_clock::now();
    };
    ResultFinder::findString(text, root, job->abort, [&](NewDir* hit) {
        pending.push_back(hit);
        if (std::chrono::steady_clock::now() - last >= kPublishEvery)
            publish();
    });
    publish();
    if (job->abort.load())
        return;
    post([this, job] {
        if (current_ != job)
            return;
        if (auto* busy = delegate_.window().control<ProgressIndicator>("findProgress"))
            busy->stopAnimation();
        setText("findTextField", matchesFound(findArray_.size()));
        const bool hits = !findArray_.empty();
        setEnabled("markAllButton", hits);
        setEnabled("prevButton", hits);
        setEnabled("nextButton", hits);
        setEnabled("unmarkAllButton", false);
    });
}

bool FindController::searching() const {
    return jobs_.running();
}

void FindController::stopReaders() {
    jobs_.abortAll();
    jobs_.waitAll();
    // The hits point into the tree about to change: they go now, on the main thread.
    performOnMainThread(
        [this, alive = alive_] {
            if (!alive->load())
                return;
            current_.reset();
            findArray_.clear();
            findCount_ = 0;
            findArrayIndex_ = 0;
            findArrayIndexTrend_ = 0;
            if (auto* busy = delegate_.window().control<ProgressIndicator>("findProgress"))
                busy->stopAnimation();
            for (const char* name : {"markAllButton", "unmarkAllButton", "prevButton", "nextButton"})
                setEnabled(name, false);
        },
        true);
}

void FindController::showHit(int32_t index) {
    ResultsScreen& screen = delegate_.resultsScreen();
    if (index < 0 || static_cast<size_t>(index) >= findArray_.size() || !screen.views().dirRootTemp())
        return;
    NewDir* node = findArray_[static_cast<size_t>(index)];
    ResultOutlineModel& model = screen.model();
    std::vector<NewDir*> ancestors;
    for (NewDir* a = node->pndirPointer; a; a = a->pndirPointer)
        ancestors.push_back(a);
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        const QModelIndex i = model.indexOfNode(*it);
        if (i.isValid())
            screen.outline().expand(i);
    }
    const QModelIndex hit = model.indexOfNode(node);
    if (hit.isValid()) {
        screen.outline().selectionModel()->setCurrentIndex(hit, QItemSelectionModel::ClearAndSelect |
                                                                    QItemSelectionModel::Rows);
        screen.outline().scrollTo(hit);
    }
    setText(
        "findTextFieldSelectedIndex",
        QStringLiteral("%1/%2 highlighted").arg(index + 1).arg(static_cast<qulonglong>(findArray_.size())));
}

void FindController::findNext() {
    const auto count = static_cast<int32_t>(findArray_.size());
    if (count == 0)
        return;
    if (findArrayIndexTrend_ == -1)
        findArrayIndex_ += 2;
    if (findArrayIndex_ < 0 || findArrayIndex_ >= count)
        findArrayIndex_ = 0;
    showHit(findArrayIndex_);
    ++findArrayIndex_;
    findArrayIndexTrend_ = 1;
}

void FindController::findPrev() {
    const auto count = static_cast<int32_t>(findArray_.size());
    if (count == 0)
        return;
    if (findArrayIndexTrend_ == 1)
        findArrayIndex_ -= 2;
    if (findArrayIndex_ < 0)
        findArrayIndex_ = count - 1;
    if (findArrayIndex_ >= count)
        findArrayIndex_ = count - 1;
    showHit(findArrayIndex_);
    --findArrayIndex_;
    findArrayIndexTrend_ = -1;
}

void FindController::markAll(uint8_t flag) {
    ResultsScreen& screen = delegate_.resultsScreen();
    if (findArray_.empty() || !screen.views().dirRootTemp())
        return;
    // Marks do not change while files or a session are being saved.
    if (screen.model().markingAllowed && !screen.model().markingAllowed())
        return;
    for (NewDir* node : findArray_)
        CheckController(node, flag).run();
    screen.countMarkedDataAndFiles();
    screen.model().marksChangedElsewhere();
    setEnabled("markAllButton", flag == 0);
    setEnabled("unmarkAllButton", flag == 1);
}

void FindController::markAllFound() {
    markAll(1);
}

void FindController::unmarkAllFound() {
    markAll(0);
}

// ---- the signature finder

void FindController::findFileTypes() {
    MainWindow& w = delegate_.window();
    auto* stepper = w.control<QSpinBox>("stepperFT");
    indexFT_ = 0;
    if (stepper) {
        const QSignalBlocker quiet(stepper);
        stepper->setEnabled(true);
        stepper->setValue(0);
    }
    arrayFTFound_.clear();
    QString text;
    if (auto* field = w.control<ClearingSearchField>("findFTSearchField"))
        text = field->searchText();
    if (const auto& roots = delegate_.listTables().signatures().sigRootArray())
        arrayFTFound_ = SignatureFinder::findFileTypes(text.toStdString(), *roots);
    if (arrayFTFound_.empty()) {
        setText("findFTStatusTextField", QStringLiteral("No entry found"));
        if (stepper)
            stepper->setEnabled(false);
        return;
    }
    if (stepper) {
        const QSignalBlocker quiet(stepper);
        stepper->setRange(0, static_cast<int>(arrayFTFound_.size()) - 1);
    }
    selectFoundSig();
    setText("findFTStatusTextField",
            arrayFTFound_.size() == 1
                ? QStringLiteral("1 entry found and marked")
                : QStringLiteral("%1 entries found and marked").arg(arrayFTFound_.size()));
    stepperFTClicked();
}

void FindController::forgetFoundSigs() {
    if (arrayFTFound_.empty())
        return;
    arrayFTFound_.clear();
    indexFT_ = 0;
    if (auto* stepper = delegate_.window().control<QSpinBox>("stepperFT")) {
        const QSignalBlocker quiet(stepper);
        stepper->setRange(0, 0);
        stepper->setEnabled(false);
    }
    setText("findFTStatusTextField", QStringLiteral(" "));
}

void FindController::selectFoundSig() {
    if (!arrayFTFound_.empty()) {
        for (const auto& hit : arrayFTFound_)
            CheckControllerSig(hit.get(), 1).run();
        setEnabled("nextButtonSigTab", true);
    }
    // The outline redraws its marks, and the counts follow.
    delegate_.listTables().signatures().marksChangedElsewhere();
}

void FindController::stepperFTClicked() {
    if (arrayFTFound_.empty())
        return;
    auto* stepper = delegate_.window().control<QSpinBox>("stepperFT");
    indexFT_ = stepper ? stepper->value() : indexFT_;
    if (indexFT_ < 0 || static_cast<size_t>(indexFT_) >= arrayFTFound_.size())
        return;
    SigNode* hit = arrayFTFound_[static_cast<size_t>(indexFT_)].get();
    auto* outline = delegate_.window().control<QTreeView>("outlineViewSig");
    if (!outline)
        return;
    SignatureOutlineModel& model = delegate_.listTables().signatures();
    std::vector<SigNode*> ancestors;
    for (SigNode* a = hit->parent(); a && ancestors.size() < 64; a = a->parent())
        ancestors.push_back(a);
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it)
        outline->expand(model.indexOfNode(*it));
    const QModelIndex row = model.indexOfNode(hit);
    if (!row.isValid() || !outline->selectionModel())
        return;
    outline->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect |
                                                        QItemSelectionModel::Rows);
    outline->scrollTo(row);
}
