/*
 * Spawns the tool, waits for it to end and reduces the outcome to a bool.
 */
#include "support/ExternalTool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

extern char** environ;

bool runTool(std::vector<std::string> args) {
    if (args.empty())
        return false;
    // Formatters live in the system folders, which a user's PATH may leave out.
    for (const char* folder : {"/usr/sbin/", "/sbin/"})
        if (std::filesystem::exists(folder + args[0])) {
            // With a slash in the name, posix_spawnp skips the PATH search.
            args[0] = folder + args[0];
            break;
        }
    std::vector<char*> argv;
    // The pointers lead into args, which must stay unchanged until the spawn.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return false;
    // A tool killed by a signal has no exit code and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
