#pragma once

#include <functional>
#include <string>
#include <thread>

// Every thread of the program starts here. Making a thread can fail (the system is out of
// threads or memory) and a thread's work can throw; neither may end the program. Both are
// logged and reported to the user as an alert, and the caller learns that nothing runs.
namespace threads {

// Runs body as the whole work of the thread called name: what it throws is caught, logged
// and reported.
void runEntry(const std::string& name, const std::function<void()>& body) noexcept;

// Starts body on a new thread through runEntry. When no thread can be made, that is logged
// and reported, body never runs and the thread answered is not joinable.
std::thread start(std::string name, std::function<void()> body);

// The same for a thread that nobody joins; false when it could not be made.
bool startDetached(std::string name, std::function<void()> body);

} // namespace threads
