#pragma once

#include <string>

// What the access panel says when a device does not open for reading: the cause in words
// and the steps that give read access on Linux, fitted to who owns the device.
struct DeviceAccessAdvice {
    std::string heading;
    std::string midHeading;
    std::string step1;
    std::string step2;
    std::string step3;
};

// error is the error number of the read-only open; owningGroup the group of the device node
// (empty when unknown); program the command that starts the program.
DeviceAccessAdvice deviceAccessAdvice(const std::string& path, int error, const std::string& owningGroup,
                                      bool runsAsRoot, const std::string& program);

// The name of the group that owns the file; empty when it cannot be had.
std::string owningGroupOf(const std::string& path);
// The command that starts this program (its executable's path).
std::string programName();
