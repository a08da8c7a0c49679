#pragma once

#include <memory>

#include "core/CarvingDrivers.h"

// The program's carving drivers, one per row: what the window and the scan driver hand to the
// scan entries.
std::shared_ptr<const CarvingDriverTable> carvingDriverTable();
