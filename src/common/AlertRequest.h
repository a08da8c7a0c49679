#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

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

    std::string message() const;
};

// Fills "%@", "%d", "%u", "%ld", "%lld", "%llu", "%s" and "%%" in order; placeholders
// without an argument are left as they are.
std::string formatMessage(const std::string& format, const std::vector<Value>& arguments);
