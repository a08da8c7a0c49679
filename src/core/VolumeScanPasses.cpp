// Passes that run around every file-system body: keep-awake, carving and the clean-up of the
// finished tree. Each is replaced by its own area's code; until then they do nothing.
#include "core/Volume.h"

void Volume::signatureSearchAfterFileSystemPass(const Value&) {}
