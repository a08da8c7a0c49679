// The journal's old copies of extents-overflow leaves: the extents of fragmented files beyond
// the eight their catalog record holds, for files whose live overflow records are gone.
#include <algorithm>
#include <chrono>
#include <vector>

#include "common/AppController.h"
#include "common/Keys.h"
#include "device/DMedia.h"
#include "filesystems/hfsplus/HFSPlusFragmentSweep.h"
#include "filesystems/hfsplus/HFSPlusRecovery.h"
#include "formats/hfsplus/HFSPlusLeafFragment.h"
#include "formats/hfsplus/HFSPlusOverflowRecord.h"
#include "tree/NewDir.h"

namespace {

using Ops = TreeBuildingOps;
constexpr const char* kSearchingExtents = "Searching extra extents...";
constexpr uint64_t kLargestNodeBytes = 32768;

// The sum is also the file block at which the next extent has to begin, which is how both methods
// below use it.
uint64_t blocksListed(const NewDir* file) {
    uint64_t sum = 0;
    uint32_t n = 0;
    for (const ExtP* e = file->extentList; e && n < file->extentCount; e = e->next, ++n)
        sum += e->blockCount;
    return sum;
}

// Rounds the size up to whole blocks without an addition that could overflow: 10000 bytes in
// 4096-byte blocks need 2 + 1 = 3. An empty file is covered by no blocks. bytesPerBlock must not
// be zero; the callers check its factors first.
bool covers(const NewDir* file, uint64_t blocks, uint64_t bytesPerBlock) {
    return blocks >= file->fileSize / bytesPerBlock + (file->fileSize % bytesPerBlock != 0 ? 1 : 0);
}

} // namespace

// Looks up the file of each data-fork record in state_.btree, so the deleted files must already be
// in the tree. Records that continue a file's extents directly are appended at once; those
// starting further on are kept for rearrangeExtsFound.
void HFSPlusRecovery::searchJournalForExtraExtents() {
    uint64_t first = 0, count = 0;
    const bool journal = journalRange(first, count);
    openSectorSweep(kSearchingExtents, count);
    app::setUpTimer();
    const int32_t bps = media_.u32BytesInSector();
    if (!journal || media_.blockSize() <= 0 || bps <= 0 || !state_.btree)
        return;
    // An overflow node's own size where the header gave it, else one allocation block, never
    // more than the largest node a B-tree has.
    const uint64_t nodeSectors =
        std::min<uint64_t>(static_cast<uint64_t>(media_.extNodeSize > 0 ? media_.extNodeSize : media_.blockSize()),
                           std::max<uint64_t>(1, kLargestNodeBytes / static_cast<uint64_t>(bps)));
    const uint64_t bytesPerBlock = static_cast<uint64_t>(bps) * static_cast<uint64_t>(media_.blockSize());
    const uint64_t blocks = volumeBlocks();
    const auto start = std::chrono::steady_clock::now();
    HFSPlusFragmentSweep sweep(media_, [this] { return state_.stopped(); });
    sweep.run(
        first, count,
        [&](uint64_t piece, uint64_t pieces) {
            if (media_.timerFireMethodCanRun())
                return;
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            Value update = Value::dictionary();
            update.set(keys::kProgressStatus, kSearchingExtents);
            update.set(keys::kBarDoubleValue, (piece - 1) * sweep.pieceSectors());
            update.set(keys::kTimeRemaining, DMedia::getTimeFormStringForInterval(
                                                 elapsed * static_cast<double>(pieces - piece) / static_cast<double>(piece)));
            media_.offerProgress(update);
        },
        [&](uint64_t sector, std::span<const uint8_t> bytes) -> uint64_t {
            // An extents leaf is recognised by its first sector, so the node is read forwards from
            // here.
            if (!hfsfragment::startsExtentsLeaf(bytes))
                return 0;
            // The node may run past the journal's end: what lies there is not read.
            const uint64_t sectors = std::min(nodeSectors, first + count - sector);
            const std::span<const uint8_t> node = sweep.read(sector, static_cast<uint32_t>(sectors));
            hfsfragment::ExtentsRecord rec;
            for (uint16_t i = 0; hfsfragment::readExtentsRecord(node, i, rec); ++i) {
                if (rec.forkType != HFSPlusOverflowRecord::kDataFork)
                    continue;
                ItemType* item = state_.btree->retrieveKeyField(rec.fileID);
                NewDir* file = item ? item->dir : nullptr;
                if (!file || file->fileType != kFileType || file->complete == kCompleteGood)
                    continue;
                // Summed afresh for each record, since an earlier one may have lengthened the
                // list. For a file with 100 blocks listed, a record starting at 60 is ignored, one
                // at 100 is appended and one at 160 is held back.
                const uint64_t sum = blocksListed(file);
                if (covers(file, sum, bytesPerBlock) || sum > rec.startBlock)
                    continue;
                if (sum == rec.startBlock) {
                    for (const auto& [s, c] : rec.extents) {
                        if (s == 0)
                            break;
                        addExtentInsideVolume(file, s, c, blocks);
                    }
                    continue;
                }
                // Continues the file further on: held back until the run reaches it.
                ExtCompP* held = newExtCompP();
                held->startBlock = rec.startBlock;
                for (const auto& [s, c] : rec.extents) {
                    if (s == 0)
                        break;
                    const ExtentInVolume inside = insideVolume(s, c, blocks);
                    // Stops at the first extent with nothing inside the volume: adding later ones
                    // would place them at the wrong file offset.
                    if (inside.blockCount == 0)
                        break;
                    ExtP* cell = newExtP();
                    cell->startBlock = inside.startBlock;
                    cell->blockCount = static_cast<uint32_t>(inside.blockCount);
                    Ops::addDataExtCompEXTP(cell, held);
                }
                Ops::addDataExtComp(held, file);
            }
            // The whole node has been read, so the rest of it is passed over: 15 sectors after the
            // first of 16. At least one sector is read each time, so this cannot wrap.
            return sectors - 1;
        });
}

// Settles one file, or every file below a folder: sets its completeness, then joins the records
// searchJournalForExtraExtents held back. It therefore has to run after that sweep.
void HFSPlusRecovery::rearrangeExtsFound(NewDir* top) {
    const int32_t bps = media_.u32BytesInSector();
    if (!top || bps <= 0 || media_.blockSize() <= 0)
        return;
    const uint64_t bytesPerBlock = static_cast<uint64_t>(bps) * static_cast<uint64_t>(media_.blockSize());
    auto settle = [&](NewDir* file) {
        uint64_t sum = blocksListed(file);
        // Judged on the file's own extents; a file completed only by held-back records stays open.
        file->complete = covers(file, sum, bytesPerBlock) ? kCompleteGood : kCompleteUnknown;
        if (file->complete == kCompleteGood)
            return;
        // Held-back records are joined as the run reaches them, over the list again until none
        // joins, so their order in the list does not matter.
        std::vector<const ExtCompP*> used;
        // With 100 blocks listed and held records of 40 blocks at 160 and 60 blocks at 100, the
        // first round skips 160 and joins 100, the second joins 160 for a sum of 200, and the
        // third joins none and ends the loop.
        for (bool joined = true; joined;) {
            joined = false;
            uint32_t n = 0;
            for (const ExtCompP* held = file->extCompList; held && n < file->extCompCount; held = held->next, ++n) {
                // The used list matters for a held record with no blocks: it leaves the sum
                // unchanged, would match again in every round and the loop would not end.
                if (held->startBlock != sum || std::find(used.begin(), used.end(), held) != used.end())
                    continue;
                uint32_t k = 0;
                for (const ExtP* e = held->extentList; e && k < held->extentCount; e = e->next, ++k) {
                    Ops::addDataExtStartBlock(e->startBlock, e->blockCount, file);
                    // Advances by the held record's own counts, so the next record is matched
                    // without walking the file's list again.
                    sum += e->blockCount;
                }
                used.push_back(held);
                joined = true;
            }
        }
    };
    if (top->fileType == kFileType) {
        settle(top);
        return;
    }
    walkChildLists(
        top->childList, top->childrenArrayCount,
        [&](NewDir* d) {
            // After a stop no more files are settled; those not yet reached keep their state.
            if (state_.stopped())
                return false;
            if (d->fileType == kFileType)
                settle(d);
            return true;
        },
        [](NewDir* d) { return d->fileType == kFolderType; });
}
