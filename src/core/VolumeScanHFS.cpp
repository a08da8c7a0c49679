// The HFS+ bodies of the scan entries. Until the HFS+ passes fill them in, the deleted-file
// body only makes Root and reports the (empty) tree, and the tree scan adds nothing to Root.
#include "core/Volume.h"

void Volume::scanForDeletedFilesHFS(const Value&) {
    if (!autoCrashRecovery)
        createRoot();
    postTreeCompleted();
}

void Volume::startMakingTreeHFS() {}
