#pragma once

#include <optional>
#include <string>

#include "common/AlertRequest.h"

// One modal alert as the user sees it: the message is final text, shown literally.
struct AlertPanel {
    std::string title;
    std::string message;
    std::string defaultButton;
    std::optional<std::string> alternateButton;
    std::optional<std::string> otherButton;
    AlertButton escapeButton = AlertButton::Default;
};

// Shows modal alerts. The program uses message boxes; tests answer from a script, so no
// test ever waits on a dialog.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Answers 1 for the default button, 0 for the alternate, -1 for the other; Escape answers
    // the panel's escapeButton (kAlertDismissed for None).
    virtual int runModal(const AlertPanel& panel) = 0;
    // An alert that only informs and waits for nothing: the caller goes on at once and the
    // window stays usable; the alert closes when the user dismisses it.
    virtual void show(const AlertPanel& panel) = 0;
};
