#pragma once

#include <functional>

// Keeps the machine from sleeping during long passes. The app backs it with the desktop's
// screen-saver inhibit call; without a backend it does nothing.
namespace power {

void updateSystemActivity();
void setBackend(std::function<void()> backend);

}  // namespace power
