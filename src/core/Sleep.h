#pragma once

#include <chrono>

class Clock;

// Keeps the machine awake during the long passes of a scan: a detached thread reports user
// activity every keepAwakePeriod until gKeepAwakeStop is raised. Sleeps go through the
// current Clock, so tests drive the thread without waiting.
inline constexpr std::chrono::seconds keepAwakePeriod{25};

// Clears gKeepAwakeStop and starts the thread.
void startPreventingSleep();
// Raises gKeepAwakeStop; the thread ends at its next wake-up (at once with a waking clock).
void stopPreventingSleep();

// Starts KeepAwakeLoop on a new thread that nobody waits for (threads still running when the
// process ends are stopped and joined then); a thread that cannot be made is logged and
// reported, and the scan goes on without keeping the machine awake.
void StartThread();
// The thread body, sleeping on the clock that was current when the thread started.
void KeepAwakeLoop(Clock& clock);

// Keep-awake threads that have not yet returned (for tests and shutdown checks).
int keepAwakeThreadsRunning();
