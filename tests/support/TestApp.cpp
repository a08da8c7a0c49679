/*
 * Sets up and takes down the process-wide state a test runs in, and provides temporary folders and
 * whole-file reads and writes. The controller pointer, the log sink and the main-thread mark are
 * global, so two TestApp objects must not overlap. Log lines may come from other threads, so they
 * are stored and copied out under one mutex.
 */
#include "support/TestApp.h"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>

#include <gtest/gtest.h>

#include "platform/MainThread.h"
#include "platform/Thread.h"

TestApp::TestApp()
    : log_(std::make_shared<std::vector<std::string>>()), logMutex_(std::make_shared<std::mutex>()) {
    mainthread::setWaker({});
    mainthread::open();
    mainthread::markCurrentThreadAsMain();
    gAppController.store(&controller, std::memory_order_release);
    // The sink captures shared pointers, not this, so the log and its mutex outlive the TestApp
    // for as long as a copy of the sink exists.
    auto log = log_;
    auto m = logMutex_;
    logging::setSink([log, m](const std::string& line) {
        std::lock_guard lock(*m);
        log->push_back(line);
    });
}

TestApp::~TestApp() {
    mainthread::pump();
    // What the test started ends with it, as at the program's quit.
    const auto stuck = threads::stopAll(std::chrono::seconds(5));
    for (const std::string& name : stuck)
        ADD_FAILURE() << "the thread \"" << name << "\" did not end with the test";
    // Cleared after the threads have been told to stop, since one still finishing may use the
    // controller.
    gAppController.store(nullptr, std::memory_order_release);
    logging::setSink({});
}

std::vector<std::string> TestApp::logLines() const {
    std::lock_guard lock(*logMutex_);
    return *log_;
}

TempDir::TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("vemlo-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // With an error code remove_all does not throw for file system errors, which would end the
    // program from a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
