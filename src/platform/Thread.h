#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Every thread of the program starts here. Making a thread can fail (the system is out of
// threads or memory) and a thread's work can throw; neither may end the program. Both are
// logged and reported to the user as an alert, and the caller learns that nothing runs.
//
// Every thread started here is also known to one registry that outlives all of them, so the
// program can end them before it destroys what they use: stopAll() asks each to stop and
// waits for them. A "detached" thread is one its caller does not wait for; the registry
// still owns it and joins it once it has ended.
namespace threads {

// Asks a thread to end early (raises its stop flag, wakes its sleep). It must return at once
// and may run on any thread, also after the thread has ended.
using Stop = std::function<void()>;

// Runs body as the whole work of the thread called name: what it throws is caught, logged
// and reported.
void runEntry(const std::string& name, const std::function<void()>& body) noexcept;

// Starts body on a new thread through runEntry. When no thread can be made, that is logged
// and reported, body never runs and the thread answered is not joinable. The caller joins it
// (or hands it over with adopt()).
std::thread start(std::string name, std::function<void()> body, Stop stop = {});

// The same for a thread that its caller never waits for; false when it could not be made.
bool startDetached(std::string name, std::function<void()> body, Stop stop = {});

// Takes over a thread answered by start() whose owner goes before it ends: the registry joins
// it once it has ended.
void adopt(std::thread thread);

// The program is ending: while this runs, new threads are refused and posts to the main
// thread are dropped (so no worker waits for a main thread that waits for it). Every thread
// still running is asked to stop, then waited for at most grace; threads that ended are
// joined. Answers the names of those still running (stuck, e.g. in one read of a failing
// disk). Call it on the main thread.
std::vector<std::string> stopAll(std::chrono::milliseconds grace);

// Threads started here that have not ended yet.
int running();

// Ends the process at once for the threads stopAll() answered: their names are logged and
// the program's own output flushed, and nothing they use is destroyed (no destructors run).
[[noreturn]] void exitLeavingStuck(const std::vector<std::string>& stuck, int status);

} // namespace threads
