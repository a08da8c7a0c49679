// The deleted-file body of the HFS+ scan entry. Until the deleted-file scan fills it in, it
// only makes Root and reports the (empty) tree.
#include "core/Volume.h"

void Volume::scanForDeletedFilesHFS(const Value&) {
    if (!autoCrashRecovery)
        createRoot();
    postTreeCompleted();
}

