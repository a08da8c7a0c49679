#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TestApp.h"

extern char** environ;

#ifdef VEMLO_SCAN_IMAGE
inline const char* const kScanDriver = VEMLO_SCAN_IMAGE;
#else
inline const char* const kScanDriver = nullptr;
#endif

#define REQUIRE_SCAN_DRIVER()                                                                                \
    if (!kScanDriver)                                                                                        \
    GTEST_SKIP() << "the scan driver was not built"

// One run of the driver in a child process (argument vector, no shell), its output in files
// of a folder of its own; "NAME=value" entries of environment added to the test's own.
class DriverProcess {
public:
    explicit DriverProcess(std::vector<std::string> args, std::vector<std::string> environment = {}) {
        const std::string out = (dir_ / "out").string(), err = (dir_ / "err").string();
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        args.insert(args.begin(), kScanDriver);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> env;
        for (std::string& e : environment)
            env.push_back(e.data());
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
        env.push_back(nullptr);
        spawnError_ = posix_spawn(&pid_, kScanDriver, &files, nullptr, argv.data(), env.data());
        if (spawnError_ != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~DriverProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The errno of a failed start.
    int spawnError() const { return spawnError_; }
    void kill() {
        ::kill(pid_, SIGKILL);
        wait();
    }
    // The exit status; -1 after a signal.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string text(const char* name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The node lines, the summary left out, parsed.
    std::vector<nlohmann::json> nodes() const {
        std::vector<nlohmann::json> out;
        std::istringstream in(text("out"));
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line));
        if (!out.empty())
            out.pop_back();
        return out;
    }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int spawnError_ = 0;
};

// HFS+ stores names decomposed and the manifests hold them composed: paths are compared with
// the accented Latin-1 letters taken as their base letters and everything else beyond ASCII
// (combining marks included) left out; the content then tells files apart.
inline std::string folded(const std::string& path) {
    static const char* const kLatin1 = "AAAAAAACEEEEIIIIDNOOOOO*OUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
    std::string out;
    for (size_t i = 0; i < path.size();) {
        const auto b = static_cast<unsigned char>(path[i]);
        const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (size_t k = 1; k < len && i + k < path.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(path[i + k]) & 0x3F);
        if (cp >= 0xC0 && cp <= 0xFF)
            out.push_back(kLatin1[cp - 0xC0]);
        else if (cp < 0x80)
            out.push_back(static_cast<char>(cp));
        i += len;
    }
    return out;
}
