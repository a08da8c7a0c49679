#pragma once

// Whether the program was started to resume an interrupted scan: the second argument (after
// the program name and one more) is exactly "auto". Read from the raw vector, before the
// toolkit takes its own options out of it.
bool isAutoRecoveryLaunch(int argc, const char* const* argv);
