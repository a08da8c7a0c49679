#include "filesystems/apfs/ApfsRecovery.h"

#include <algorithm>
#include <chrono>

#include "common/AppController.h"
#include "common/ByteOrder.h"
#include "common/Keys.h"
#include "device/DMedia.h"
#include "device/DeviceIO.h"
#include "formats/apfs/ApfsObjPhys.h"
#include "formats/apfs/ApfsSuperblock.h"
#include "platform/Log.h"

namespace {

constexpr const char* kSearching = "Searching lost files...";

// Bytes 24 to 31 of an object: type (2), storage kind (2), subtype (4).
uint64_t typeWord(std::span<const uint8_t> block) {
    return loadLE64(block.data() + offsetof(ObjPhysBytes, o_type));
}

} // namespace

ApfsRecovery::ApfsRecovery(DMedia& media, FileSystemPassState& state, float startPos, float endPos)
    : media_(media), state_(state), startPos_(startPos), endPos_(endPos) {}

bool ApfsRecovery::magicFunctionFSTree(std::span<const uint8_t> block) {
    if (block.size() < sizeof(ObjPhysBytes))
        return false;
    // Any storage kind; the type's high byte and the subtype's upper bytes must be 0.
    const uint64_t word = typeWord(block) & 0xFFFFFFFF0000FFFFull;
    constexpr uint64_t kSubtype = static_cast<uint64_t>(kObjectTypeFsTree) << 32;
    return word == (kSubtype | kObjectTypeBtree) || word == (kSubtype | kObjectTypeBtreeNode);
}

bool ApfsRecovery::isVolumeSuperblock(std::span<const uint8_t> block) {
    return block.size() >= sizeof(ObjPhysBytes) + 4 && (typeWord(block) & 0xFFFF) == kObjectTypeFs &&
           loadLE32(block.data() + sizeof(ObjPhysBytes)) == ApfsSuperblockT::kMagic;
}

bool ApfsRecovery::startAPFSFileSystemRecovery() {
    return sweepAndBuild(1);
}

bool ApfsRecovery::startAPFSFileSystemRecoveryVolumeRecovery() {
    // One block, whatever the sector size (8 sectors only when sectors are 512 bytes).
    const int32_t bps = media_.u32BytesInSector();
    return sweepAndBuild(bps > 0 && bps <= static_cast<int32_t>(kApfsBlockSize) ? kApfsBlockSize / bps : 0);
}

bool ApfsRecovery::sweepAndBuild(uint64_t unitSectors) {
    const devio::DevicePass devicePass(media_.cPath());
    const int32_t bps = media_.u32BytesInSector();
    if (bps <= 0 || bps > static_cast<int32_t>(kApfsBlockSize) || kApfsBlockSize % bps != 0 || unitSectors == 0) {
        logging::logf("APFS sweep: a sector of %d bytes does not divide the 4096-byte block", bps);
        return false;
    }
    bytesPerSector_ = static_cast<uint32_t>(bps);
    const uint64_t perBlock = kApfsBlockSize / bytesPerSector_;
    const uint64_t sectors = media_.sizeInSect();
    const uint64_t units = sectors / unitSectors;
    uint64_t first = 0;
    uint64_t end = units;
    if (startPos_ >= 0 && endPos_ <= 100 && startPos_ < endPos_ && endPos_ - startPos_ < 100) {
        first = static_cast<uint64_t>(static_cast<double>(units) * startPos_ / 100);
        end = static_cast<uint64_t>(static_cast<double>(units) * endPos_ / 100);
    }
    // Only units whose whole block lies inside the volume.
    const uint64_t fit = sectors >= perBlock ? (sectors - perBlock) / unitSectors + 1 : 0;
    end = std::min(end, fit);
    first = std::min(first, end);
    totalBlocks_ = end - first;

    Value update = Value::dictionary();
    update.set(keys::kProgressStatus, kSearching);
    update.set(keys::kProgressType, 1);
    update.set(keys::kBarMaxValue, static_cast<unsigned long long>(totalBlocks_));
    app::updateProgress(update);
    Value cleared = Value::dictionary();
    cleared.set(keys::kTimeRemaining, "");
    app::updateProgress(cleared);
    app::setUpTimer();

    const auto started = std::chrono::steady_clock::now();
    const uint64_t unitBytes = unitSectors * bytesPerSector_;
    const uint64_t windowUnits = std::max<uint64_t>(1, kWindowBytes / unitBytes);
    // A window's last candidates need the block's sectors beyond the window.
    const uint64_t tail = perBlock > unitSectors ? perBlock - unitSectors : 0;
    std::vector<uint8_t> buffer((windowUnits * unitSectors + tail) * bytesPerSector_);
    for (uint64_t w = first; w < end && !state_.stopped(); w += windowUnits) {
        const uint64_t count = std::min(windowUnits, end - w);
        if (!sweepWindow(w, count, unitSectors, buffer)) {
            // Lose no more than the small windows that cannot be read.
            for (uint64_t s = w; s < w + count; s += kRetryUnits)
                if (!sweepWindow(s, std::min(kRetryUnits, w + count - s), unitSectors, buffer))
                    ++figures_.unreadableWindows;
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        offerProgress(w + count, first, end, unitBytes, elapsed);
    }
    figures_.harvest = harvest_.figures();

    std::vector<ApfsVolumeHarvest> volumes = harvest_.takeVolumes();
    figures_.volumes = volumes.size();
    ApfsGeometry geometry;
    geometry.containerStart = media_.HPlusVolStart;
    geometry.containerSectors = sectors;
    geometry.bytesPerSector = bytesPerSector_;
    ApfsTreeBuilder builder(media_, state_, geometry);
    const bool built = builder.enumerateDirectoryEntryApfsItemsDict(volumes, state_.dirRoot);
    figures_.tree = builder.figures();
    logSummary();
    return built;
}

bool ApfsRecovery::sweepWindow(uint64_t first, uint64_t count, uint64_t unitSectors,
                               std::vector<uint8_t>& buffer) {
    const uint64_t perBlock = kApfsBlockSize / bytesPerSector_;
    const uint64_t tail = perBlock > unitSectors ? perBlock - unitSectors : 0;
    const uint64_t readSectors = count * unitSectors + tail;
    // (What a short read leaves unfilled the device layer clears.)
    if (!readVolumeSectors(media_, first * unitSectors, static_cast<uint32_t>(readSectors), buffer.data()))
        return false;
    const size_t unitBytes = static_cast<size_t>(unitSectors * bytesPerSector_);
    for (uint64_t k = 0; k < count; ++k) {
        const std::span<const uint8_t> block(buffer.data() + k * unitBytes, kApfsBlockSize);
        ++figures_.candidates;
        if (magicFunctionFSTree(block))
            harvest_.addNode(block);
        else if (isVolumeSuperblock(block))
            harvest_.addVolumeSuperblock(block);
    }
    return true;
}

void ApfsRecovery::offerProgress(uint64_t done, uint64_t first, uint64_t end, uint64_t unitBytes, double elapsed) {
    if (media_.timerFireMethodCanRun())
        return;
    const uint64_t total = end - first;
    const uint64_t swept = done - first;
    const ApfsHarvest::Figures& h = harvest_.figures();
    Value figures = Value::dictionary();
    figures.set(keys::kTimeRemaining,
                swept <= total / 1000 || swept == 0
                    ? std::string("Calculating ...")
                    : DMedia::getTimeFormStringForInterval(static_cast<double>(total - swept) * elapsed /
                                                           static_cast<double>(swept)));
    figures.set(keys::kPercentDone, static_cast<unsigned long long>(total == 0 ? 100 : 100 * swept / total));
    figures.set(keys::kTotalSize, static_cast<unsigned long long>(total * unitBytes));
    figures.set(keys::kSizeDone, static_cast<unsigned long long>(swept * unitBytes));
    figures.set(keys::kProgressStatus, kSearching);
    figures.set(keys::kFolders, static_cast<unsigned long long>(h.folders));
    figures.set(keys::kFiles, static_cast<unsigned long long>(h.files));
    figures.set(keys::kEntriesFound, static_cast<unsigned long long>(h.folders + h.files));
    figures.set(keys::kData, static_cast<unsigned long long>(state_.dataSize));
    figures.set(keys::kBarDoubleValue, static_cast<unsigned long long>(swept));
    media_.offerProgress(figures);
}

void ApfsRecovery::logSummary() const {
    const ApfsHarvest::Figures& h = figures_.harvest;
    const ApfsTreeBuilder::Figures& t = figures_.tree;
    logging::logf("APFS sweep: %llu candidates, %llu unreadable windows; %llu tree nodes, %llu volume "
                  "superblocks, %llu slots outside their block; %llu inodes, %llu extents read",
                  static_cast<unsigned long long>(figures_.candidates),
                  static_cast<unsigned long long>(figures_.unreadableWindows),
                  static_cast<unsigned long long>(h.nodes), static_cast<unsigned long long>(h.superblocks),
                  static_cast<unsigned long long>(h.refusedSlots), static_cast<unsigned long long>(h.inodes),
                  static_cast<unsigned long long>(h.extents));
    logging::logf("APFS tree: %zu volumes, %llu nodes, %llu in Lost Files, %llu parent loops and %llu chains too "
                  "deep cut, %llu files with extents short of their size",
                  figures_.volumes, static_cast<unsigned long long>(t.nodes), static_cast<unsigned long long>(t.lost),
                  static_cast<unsigned long long>(t.loopsBroken), static_cast<unsigned long long>(t.tooDeep),
                  static_cast<unsigned long long>(t.incomplete));
}
