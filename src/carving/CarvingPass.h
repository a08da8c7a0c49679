#pragma once

#include "carving/CarvingLoop.h"
#include "core/CarvingDrivers.h"

// One carving driver run from start to end: its target, the signature groups (the plain
// drivers take those the entry made; the photo-and-file drivers group the signatures no
// checker handles), the validators over the target's numbering, registration, checkpoints,
// and the chunk loop with the plain or photo-and-file examiner. Totals are for the log and
// tests; a driver with no usable target returns empty totals at once.
CarvingLoop::Totals runCarvingDriver(const CarvingRun& run);
