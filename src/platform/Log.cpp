/*
 * Formats log lines and passes them, one at a time under a single mutex, to the sink or to
 * standard error.
 */
#include "platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace logging {
namespace {
std::mutex gMutex;
Sink gSink;
}  // namespace

Sink setSink(Sink sink) {
    std::lock_guard lock(gMutex);
    Sink old = std::move(gSink);
    gSink = std::move(sink);
    return old;
}

void logLine(const std::string& line) {
    // The sink runs with the lock held, so it must not log or call setSink itself.
    std::lock_guard lock(gMutex);
    if (gSink)
        gSink(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

void logf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up a va_list, so it gets the copy and args stays fresh for the real
    // formatting.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> buf(n > 0 ? static_cast<size_t>(n) + 1 : 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    va_end(args);
    logLine(buf.data());
}

}  // namespace logging
