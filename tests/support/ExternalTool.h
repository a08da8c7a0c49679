#pragma once

#include <string>
#include <vector>

// Runs a program (looked up on PATH and in the system folders) with an argument vector, no
// shell, its output dropped; false when it is missing or fails.
bool runTool(std::vector<std::string> args);
