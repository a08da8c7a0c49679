#include "signatures/CiffHeap.h"
#include "signatures/Sig.h"
#include "signatures/X3fDirectory.h"
#include "signatures/validators/SigValidator.h"

// Camera RAW files that are not built on TIFF, sized as the photo checkers size them. The end
// each finds is one the file points to (its last bytes point back into it), kept whole but
// hiding nothing inside it, as a TIFF-based RAW's is. A file whose end is not found keeps the
// header's acceptance alone.

namespace {

// Reads grow with the position: a search that another header ends in the next sector reads
// little, a long one reads 64 KiB at a time.
ByteRuns runsOf(BlockBytes& bytes) {
    return [&bytes](uint64_t at) { return bytes.span(at, at < 0x10000 ? 0x1000 : 0x10000); };
}

} // namespace

bool SigValidator::checkX3FFileAtBlock(uint64_t block, Sig& sig) {
    if (sectorSize() == 0)
        return false;
    BlockBytes bytes(*this, block, 1);
    const ByteRuns runs = runsOf(bytes);
    if (X3fDirectory::firstSection(runs) == 0)
        return true;
    const X3fDirectory::Result r =
        X3fDirectory::find(runs, volumeLimit(block), sectorSize(), [this] { return stopRequested(); });
    if (r.failed || !r.found || !r.found->pointed)
        return true;
    pointed_ = true;
    acceptWithSkip(sig, r.found->end, block);
    return true;
}

bool SigValidator::checkCRWFileAtBlock(uint64_t block, Sig& sig) {
    if (sectorSize() == 0)
        return false;
    BlockBytes bytes(*this, block, 1);
    const ByteRuns runs = runsOf(bytes);
    const std::span<const uint8_t> header = bytes.span(0, 14);
    const bool little = header[0] == 'I' && header[1] == 'I';
    if (!little && !(header[0] == 'M' && header[1] == 'M'))
        return true;
    CiffHeap::Search search;
    search.runs = runs;
    search.little = little;
    search.heapStart = bytes.u32(2, !little);
    search.limit = volumeLimit(block);
    search.sectorSize = sectorSize();
    search.stop = [this] { return stopRequested(); };
    const CiffHeap::Result r = CiffHeap::findTablePointer(search);
    if (r.failed || !r.found)
        return true;
    pointed_ = true;
    acceptWithSkip(sig, r.found->at + 4, block);
    return true;
}
