#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Starting the outside programs: the helper program, with administrator rights through
// pkexec, and the updater. Always an argument vector, never a shell; nothing is waited for.
namespace launcher {

// Whether a program may be started with administrator rights: an absolute path to a regular
// file (not a link) that is executable, owned by root and writable by nobody else, inside
// folders that are all owned by root and writable by nobody else (a sticky folder such as /tmp
// excepted, since nobody else can replace what root owns there). reason says why not.
struct Trust {
    bool trusted = false;
    std::string reason;
};
Trust checkPrivilegedProgram(const std::filesystem::path& program);

// Starts argv[0] with these arguments, detached; false when it could not be started.
using Spawn = std::function<bool(const std::vector<std::string>& argv)>;
bool spawnDetached(const std::vector<std::string>& argv);

struct Options {
    std::filesystem::path pkexec = "/usr/bin/pkexec";
    Spawn spawn; // spawnDetached when empty
    // Where the reasons for not starting go; the program's log when empty.
    std::function<void(const std::string&)> log;
};

// The helper program beside the bundle:
// "<folder holding the bundle>/Vemlo Recovery Software Helper.app/Contents/MacOS/Vemlo Recovery Software Helper".
std::filesystem::path helperPath();
inline constexpr size_t kMaxHelperPathBytes = 512;

// Starts the helper through pkexec when it is installed and trusted: 0 when started, -1 when
// it was not (the log says why).
int32_t launchHelperWithAdminRights(const std::filesystem::path& helper, const Options& options = {});
int32_t launchHelperWithAdminRights(const Options& options = {});

// Starts the updater (no arguments). It must be an absolute path to an executable file; a
// program running as root also demands that it be trusted as above. False when not started
// (the log says why).
bool startUpdater(const std::filesystem::path& updater, const Options& options = {});

}  // namespace launcher
