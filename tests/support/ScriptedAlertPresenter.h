#pragma once

#include <climits>
#include <deque>
#include <mutex>
#include <vector>

#include "app/AlertPresenter.h"

// Answers alerts from a script (the default button once the script is used up) and keeps
// every alert shown, so no test waits on a dialog.
class ScriptedAlertPresenter : public AlertPresenter {
public:
    // In a script: the user presses Escape (the alert answers its escape button).
    static constexpr int kEscape = INT_MIN;

    void script(std::initializer_list<int> answers) {
        std::lock_guard lock(mutex_);
        answers_.insert(answers_.end(), answers);
    }
    int runModal(const AlertPanel& panel) override {
        std::lock_guard lock(mutex_);
        shown_.push_back(panel);
        if (answers_.empty())
            return 1;
        int a = answers_.front();
        answers_.pop_front();
        return a == kEscape ? static_cast<int>(panel.escapeButton) : a;
    }
    // Kept as shown, answering nothing: no script answer is used.
    void show(const AlertPanel& panel) override {
        std::lock_guard lock(mutex_);
        shown_.push_back(panel);
    }
    std::vector<AlertPanel> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    std::vector<std::string> titles() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> t;
        for (const auto& p : shown_)
            t.push_back(p.title);
        return t;
    }

private:
    mutable std::mutex mutex_;
    std::deque<int> answers_;
    std::vector<AlertPanel> shown_;
};
