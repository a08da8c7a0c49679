#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

// The answers of an alert: its default button 1, its alternate 0, its other -1. Escape (and
// closing the alert) answers one of them, the one that leaves things as they are; None picks
// no button at all and answers kAlertDismissed.
enum class AlertButton : int32_t { Other = -1, Alternate = 0, Default = 1, None = -2 };
inline constexpr int32_t kAlertDismissed = static_cast<int32_t>(AlertButton::None);
// The button an integer names (as request dictionaries carry it); Default for any other value.
AlertButton alertButtonOf(int64_t value);

// A modal alert the engine asks the shell to show: title, message format, buttons and
// the values that fill the format's placeholders ("%@" text form, "%d" integer).
struct AlertRequest {
    std::string title;
    std::string messageFormat;
    std::string defaultButton;
    std::optional<std::string> alternateButton;
    std::optional<std::string> otherButton;
    // Elements 1.. of the argument array (the hidden leading YES is not kept). Four or
    // more arguments make the shell show nothing, as the argument array of five does.
    std::vector<Value> arguments;
    AlertButton escapeButton = AlertButton::Default;

    std::string message() const;
};

// Fills "%@", "%d", "%u", "%ld", "%lld", "%llu", "%s" and "%%" in order; placeholders
// without an argument are left as they are.
std::string formatMessage(const std::string& format, const std::vector<Value>& arguments);
