#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/WorkerJobs.h"
#include "signatures/SigNode.h"

class Vemlo_Recovery_SoftwareAppDelegate;
struct NewDir;

// The two finders. The result finder searches the result tree shown for names that contain
// the text of "findField", on a worker thread, lists the hits in pre-order, steps through them
// in the result outline (Next, Previous) and marks or unmarks all of them. Hits reach the
// window in batches (at most every 100 ms and at the end), not one waited call each. The
// signature finder searches the signature tree of "Signatures" for file types, marks every hit
// and steps through them with the wrapping "stepperFT".
class FindController : public QObject {
    Q_OBJECT
public:
    explicit FindController(Vemlo_Recovery_SoftwareAppDelegate& delegate);
    ~FindController() override;

    // The result finder.
    void find();
    void findNext();
    void findPrev();
    void markAllFound();
    void unmarkAllFound();
    // Raises every search's abort flag, returns once all have ended, and forgets the hits (on
    // the main thread) before the tree is rearranged or freed. Any thread.
    void stopReaders();
    bool searching() const;
    const std::vector<NewDir*>& findArray() const { return findArray_; }
    int32_t findArrayIndex() const { return findArrayIndex_; }

    // The signature finder.
    void findFileTypes();
    void stepperFTClicked();
    void selectFoundSig();
    const SigNode::List& arrayFTFound() const { return arrayFTFound_; }

private:
    using Job = WorkerJobs::Job;
    void connectControls();
    void search(std::u16string text, const NewDir* root, const std::shared_ptr<Job>& job,
                const std::shared_ptr<Job>& older);
    void post(std::function<void()> fn);
    void showHit(int32_t index);
    void markAll(uint8_t flag);
    void setText(const char* name, const QString& text);
    void setEnabled(const char* name, bool enabled);
    void forgetFoundSigs();

    Vemlo_Recovery_SoftwareAppDelegate& delegate_;
    std::shared_ptr<std::atomic<bool>> alive_;
    WorkerJobs jobs_;
    std::shared_ptr<Job> current_; // the search whose hits the list holds (main thread)

    std::vector<NewDir*> findArray_;
    uint32_t findCount_ = 0;
    int32_t findArrayIndex_ = 0;
    int32_t findArrayIndexTrend_ = 0;

    // Kept alive by the finder; emptied whenever the signature tree is loaded again or a file
    // type is removed (the outline is reset), so a step never reaches a node of an old tree.
    SigNode::List arrayFTFound_;
    int32_t indexFT_ = 0;
};
