#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/RecordingAppController.h"
#include "platform/Log.h"

// Installs a RecordingAppController as gAppController for the test's lifetime, makes the
// test's thread the main thread, and captures the log.
class TestApp {
public:
    TestApp();
    ~TestApp();
    RecordingAppController controller;
    std::vector<std::string> logLines() const;

private:
    std::shared_ptr<std::vector<std::string>> log_;
    std::shared_ptr<std::mutex> logMutex_;
};

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes bytes to a file (for small in-test images).
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// The bytes of a file; none when it cannot be read.
std::vector<uint8_t> readFile(const std::filesystem::path& path);
