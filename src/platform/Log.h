#pragma once

#include <functional>
#include <string>

// The program's log (standard error). Tests may capture the lines.
namespace logging {

void logLine(const std::string& line);
// printf-style convenience for the log texts the passes write.
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

using Sink = std::function<void(const std::string&)>;
// Replaces the sink (an empty one restores standard error). Returns the previous one.
Sink setSink(Sink sink);

}  // namespace logging
