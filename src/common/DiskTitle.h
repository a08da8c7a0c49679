#pragma once

#include <string>

#include "platform/Value.h"

// The name a disk is shown by: its model, serial and revision joined by blanks, leaving out the
// ones it does not have (the drive list stores "-" for those).
std::string diskTitle(const Value& drive);
