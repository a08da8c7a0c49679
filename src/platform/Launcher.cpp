/*
 * Checks an outside program on disk, starts it in a session of its own and leaves a small thread
 * to collect its exit status. Both launch paths stop at the first failed check with a logged
 * reason, then hand an argument vector to options.spawn or, when that is empty, to spawnDetached.
 * The reaping thread and its stop callback share one StopSignal, so the thread can finish before
 * the started program does.
 */
#include "platform/Launcher.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/Thread.h"

extern char** environ;

namespace launcher {
namespace {

constexpr auto kReapPoll = std::chrono::milliseconds(200);

// Raised when this program ends; a waiter wakes at once.
class StopSignal {
public:
    void raise() {
        std::lock_guard lock(mutex_);
        // The flag stays set, so a raise that comes before waitFor is not lost: the predicate then
        // holds at once.
        raised_ = true;
        cv_.notify_all();
    }
    // True once raised; false when d passed first.
    bool waitFor(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, d, [&] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

// Group write counts whatever the group is, root's included: 0664 and 0775 give true, 0755 false.
bool writableByOthers(const struct stat& st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

Trust refuse(const std::filesystem::path& p, const char* why) {
    return {false, p.string() + ": " + why};
}

void tell(const Options& options, const std::string& line) {
    if (options.log)
        options.log(line);
    else
        logging::logLine(line);
}

} // namespace

Trust checkPrivilegedProgram(const std::filesystem::path& program) {
    if (program.empty() || !program.is_absolute())
        return refuse(program, "not an absolute path");
    // A path such as /opt/a/../b normalises to /opt/b and is refused, so each parent_path step
    // below climbs to the folder that encloses the one before.
    if (program.lexically_normal() != program)
        return refuse(program, "not a plain path");
    struct stat st {};
    // lstat looks at the name itself, so a link fails the regular-file test instead of being
    // judged by its target.
    if (::lstat(program.c_str(), &st) != 0)
        return refuse(program, "not installed");
    if (!S_ISREG(st.st_mode))
        return refuse(program, "not a regular file");
    if ((st.st_mode & S_IXUSR) == 0)
        return refuse(program, "not executable");
    if (st.st_uid != 0)
        return refuse(program, "not owned by root");
    if (writableByOthers(st))
        return refuse(program, "writable by others than root");
    // For /opt/v/helper this looks at /opt/v, /opt and then /. The root test comes last, so the
    // root folder is judged too before the climb ends; parent_path of / would give / again.
    for (std::filesystem::path dir = program.parent_path();; dir = dir.parent_path()) {
        struct stat d {};
        if (::lstat(dir.c_str(), &d) != 0 || !S_ISDIR(d.st_mode))
            return refuse(dir, "folder of the program is not a plain folder");
        if (d.st_uid != 0)
            return refuse(dir, "folder of the program is not owned by root");
        if (writableByOthers(d) && (d.st_mode & S_ISVTX) == 0)
            return refuse(dir, "folder of the program is writable by others than root");
        if (dir == dir.root_path())
            break;
    }
    return {true, {}};
}

bool spawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty())
        return false;
    // The pointers borrow argv's strings, which outlive the call; the list must end in a null
    // pointer.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new session takes the program out of this one's terminal and process group, so a Ctrl-C
    // there does not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // args[0] is taken as a path, with no PATH search, and an error comes back as the result, not
    // in errno.
    const int rc = ::posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        logging::logf("%s could not be started: %s", argv[0].c_str(), std::strerror(rc));
        return false;
    }
    // Nobody waits for the program; this thread only collects its exit status. It looks now
    // and then, so that it can end with this program while the other still runs.
    auto stop = std::make_shared<StopSignal>();
    threads::startDetached(
        "reap " + argv[0],
        [pid, stop] {
            for (;;) {
                int status = 0;
                const pid_t r = ::waitpid(pid, &status, WNOHANG);
                // waitpid gives 0 while the program runs. An error other than EINTR, such as
                // ECHILD, leaves nothing to collect, so the thread ends.
                if (r == pid || (r < 0 && errno != EINTR))
                    return;
                if (stop->waitFor(kReapPoll))
                    return;
            }
        },
        [stop] { stop->raise(); });
    return true;
}

std::filesystem::path helperPath() {
    return bundle::folderHoldingBundle() / "Vemlo Recovery Software Helper.app" / "Contents" / "MacOS" /
           "Vemlo Recovery Software Helper";
}

int32_t launchHelperWithAdminRights(const std::filesystem::path& helper, const Options& options) {
    if (helper.native().size() > kMaxHelperPathBytes) {
        tell(options, "helper program not started: its path is longer than " + std::to_string(kMaxHelperPathBytes) +
                          " bytes");
        return -1;
    }
    if (const Trust t = checkPrivilegedProgram(helper); !t.trusted) {
        tell(options, "helper program not started: " + t.reason);
        return -1;
    }
    struct stat st {};
    if (::stat(options.pkexec.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
        tell(options, "helper program not started: " + options.pkexec.string() + " is not installed");
        return -1;
    }
    const std::vector<std::string> argv{options.pkexec.string(), helper.string()};
    // A result of 0 tells only that pkexec was started, not that the rights were granted or that
    // the helper ran.
    const bool started = options.spawn ? options.spawn(argv) : spawnDetached(argv);
    return started ? 0 : -1;
}

int32_t launchHelperWithAdminRights(const Options& options) {
    if (bundle::executablePath().empty()) {
        tell(options, "helper program not started: the program's own executable cannot be found");
        return -1;
    }
    return launchHelperWithAdminRights(helperPath(), options);
}

bool startUpdater(const std::filesystem::path& updater, const Options& options) {
    if (updater.empty()) {
        logging::logLine("updater not started: none is installed (Info.plist names no updaterPath)");
        return false;
    }
    if (!updater.is_absolute()) {
        logging::logf("updater not started: %s is not an absolute path", updater.c_str());
        return false;
    }
    struct stat st {};
    if (::stat(updater.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
        logging::logf("updater not started: %s is not installed", updater.c_str());
        return false;
    }
    // Only a root process would pass root's rights on to the updater; for other users the
    // ownership checks are left out.
    if (::geteuid() == 0) {
        if (const Trust t = checkPrivilegedProgram(updater); !t.trusted) {
            logging::logf("updater not started with administrator rights: %s", t.reason.c_str());
            return false;
        }
    }
    const std::vector<std::string> argv{updater.string()};
    return options.spawn ? options.spawn(argv) : spawnDetached(argv);
}

}  // namespace launcher
