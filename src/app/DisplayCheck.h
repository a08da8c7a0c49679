#pragma once

#include <functional>
#include <optional>
#include <string>

// Whether a window can be shown at all, decided before the toolkit starts (which would end
// the process with a message of its own). Answers the one line to print when there is no
// display, and nothing when the program can go on. getenv is injectable for tests.
std::optional<std::string> missingDisplayMessage(int argc, const char* const* argv,
                                                 const std::function<const char*(const char*)>& getenv = nullptr);
