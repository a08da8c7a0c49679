#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "common/AppController.h"
#include "common/Keys.h"
#include "device/DMedia.h"
#include "device/DeviceIO.h"
#include "device/HFSPlusForkExtents.h"
#include "device/HFSPlusNodeReader.h"
#include "device/LostVolumeReadings.h"
#include "platform/Log.h"

namespace {

constexpr uint64_t kChunkSectors = 63;
// Chunks read with one device read: runs of about 128 KiB cost few calls and stay in cache.
constexpr uint64_t kChunksPerRead = 4;
constexpr uint32_t kSubTaskPostEvery = 50;
constexpr uint32_t kSweepRunNodes = 32;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The remaining-time text of done out of total steps after elapsed seconds.
std::string remainingText(double elapsed, uint64_t done, uint64_t total) {
    if (done == 0 || done >= total)
        return DMedia::getTimeFormStringForInterval(0);
    return DMedia::getTimeFormStringForInterval(elapsed * static_cast<double>(total - done) /
                                                static_cast<double>(done));
}

Value dict(std::initializer_list<std::pair<const char*, Value>> items) {
    Value d = Value::dictionary();
    for (const auto& [k, v] : items)
        d.set(k, v);
    return d;
}

void post(std::initializer_list<std::pair<const char*, Value>> items) {
    app::updateVolumeScanProgress(dict(items));
}

bool hasInvalidGrade(const Value::Array& grades) {
    for (size_t i = 1; i < grades.size(); i += 2)
        if (grades[i].toString() == keys::kGradeInvalid)
            return true;
    return false;
}

} // namespace

bool DMedia::verifyVIB(const VolumeInformationBlock& v) const {
    const uint32_t b = static_cast<uint32_t>(u32BytesInSector());
    if (b == 0 || v.blockSize < b || v.blockSize % b != 0)
        return false;
    const uint32_t perBlock = v.blockSize / b;
    if (perBlock != 2 && perBlock != 4 && perBlock != 8 && perBlock != 16)
        return false;
    // Only what places the volume and its B-tree files: an alternate header is often stale
    // (counts, free blocks and dates as the formatter left them), and the catalog's header node
    // is what confirms a reading.
    auto forkOK = [&](const HFSPlusForkData_& f) {
        const HFSPlusExtentDescriptor_& first = f.extents.extDesc[0];
        return f.logicalSize != 0 && f.totalBlocks != 0 && first.startBlock != 0 && first.blockCount != 0 &&
               uint64_t{first.startBlock} + first.blockCount <= v.totalBlocks;
    };
    return v.signature != 0 && v.totalBlocks != 0 && forkOK(v.catalogFile) && forkOK(v.extentsFile);
}

bool DMedia::catalogHeaderAt(uint64_t volumeStart, const VolumeInformationBlock& header) {
    const uint64_t spb = header.blockSize / static_cast<uint32_t>(u32BytesInSector());
    const uint64_t sector = volumeStart + header.catalogFile.extents.extDesc[0].startBlock * spb;
    return HFSPlusBTreeNode(readZeroedSectors(sector, 1)).isHeaderNode();
}

void DMedia::verifyVolumeAndGetData(Value::Array& grades, uint64_t alternateSector) {
    const size_t dictionariesBefore = volumeScanArray.size();
    btreeForUsedCatNodeSector = std::make_unique<BTreeTableClassUInt32>();
    // A lost volume is as large as its header says: the scan took only headers whose volume
    // fits on the disk, and nothing of it is read past the disk's end all the same.
    const uint64_t b = static_cast<uint64_t>(std::max(u32BytesInSector(), 1));
    const uint64_t headerSectors = static_cast<uint64_t>(vib.blockSize / b) * vib.totalBlocks;
    const uint64_t diskSectors = sizeInSect() > HPlusVolStart ? sizeInSect() - HPlusVolStart : 0;
    const HFSPlusTrees trees =
        loadHFSPlusTrees(sizeInSect() != 0 ? std::min(headerSectors, diskSectors) : headerSectors);
    if (!trees.extentsHeader) {
        grades.push_back(10);
        grades.push_back(keys::kGradePartialValid);
    }
    const uint64_t volumeSectors = static_cast<uint64_t>(std::max(blockSize(), 0)) * vib.totalBlocks;

    Value found = dict({{keys::kVolumeStart, HPlusVolStart},
                        {keys::kVolumeSizeInSectors, volumeSectors},
                        {keys::kVolumeScanType, 1},
                        {keys::kPath, path()},
                        {keys::kModel, model()},
                        {keys::kSerial, serial()},
                        {keys::kRevision, revision()},
                        {keys::kWhetherAlternateSector, alternateSector},
                        {keys::kContent, keys::kContentAppleHFS}});

    // Counts the leaf nodes among the catalog's nodes, nodeSectors sectors each; nothing when
    // stopped. Only nodes inside the volume and the disk are read.
    auto sweep = [&](int32_t nodeSectors, uint64_t& total) -> std::optional<uint64_t> {
        total = readableNodes(catalogExt, nodeSectors, blockSize());
        if (nodeSectors <= 0 || blockSize() <= 0)
            return 0;
        const uint64_t ns = static_cast<uint64_t>(nodeSectors);
        uint64_t leaves = 0, read = 0;
        bool aborted = false;
        const auto began = Clock::now();
        // Leaves follow each other in the catalog file: read a run of nodes at a time.
        HFSPlusNodeReader reader(*this, HFSPlusNodeReader::File::Catalog, kSweepRunNodes);
        auto sweepRun = [&](const BTreeNodeRun& run) {
            for (uint64_t n = 0; !run.hole && n < run.nodes; ++n) {
                if (abortVolumeScan()) {
                    aborted = true;
                    return false;
                }
                const uint64_t sector = run.firstSector + n * ns;
                if (sizeInSect() != 0 && sector >= sizeInSect())
                    break;
                const uint64_t left = (run.nodes - n) * ns;
                const HFSPlusBTreeNode node = reader.nodeAt(sector, std::min(left, sizeInSect() - sector));
                ++read;
                if (node.isLeafNode() && node.numRecords() >= 1)
                    ++leaves;
                if (read % kSubTaskPostEvery == 0)
                    post({{keys::kTimeRemainingForSubTask, remainingText(secondsSince(began), read, total)},
                          {keys::kProgressStatus, true}});
            }
            return true;
        };
        forEachNodeRun(catalogExt, ns, static_cast<uint64_t>(blockSize()), HPlusVolStart, sweepRun);
        if (aborted)
            return std::nullopt;
        return leaves;
    };
    auto percent = [](uint64_t part, uint64_t whole) -> uint64_t {
        return whole == 0 ? 0 : std::min<uint64_t>(part * 100 / whole, 100);
    };
    auto stopped = [&]() {
        grades.push_back(0);
        grades.push_back(keys::kGradeInvalid);
        volumeScanArray.resize(dictionariesBefore);
    };

    if (!trees.catalogHeader) {
        // No catalog header: grade by the share of leaf nodes among 16-sector nodes.
        grades.push_back(10);
        grades.push_back(keys::kGradePartialValid);
        catNodeSize = 16;
        uint64_t total = 0;
        const auto leaves = sweep(catNodeSize, total);
        if (!leaves)
            return stopped();
        const uint64_t p = percent(*leaves, total);
        grades = {Value(p), Value(keys::kGradeValid)};
        found.set(keys::kVolumeValidity, p);
        found.set(keys::kVolumeName, "Untitled");
        volumeScanArray.push_back(found);
        return;
    }

    // Walk the leaf chain, counting records against the header's leaf-record count. A chain
    // that comes back to a node, or runs longer than the catalog has nodes, ends there.
    uint64_t records = 0, walked = 0;
    const uint64_t maxSteps = readableNodes(catalogExt, catNodeSize, blockSize());
    const auto began = Clock::now();
    HFSPlusNodeReader reader(*this);
    for (uint32_t n = firstLeafNode; n != 0 && walked < maxSteps && !abortVolumeScan();) {
        if (!btreeForUsedCatNodeSector->insert({n, 0}))
            break;
        const HFSPlusBTreeNode node = reader.node(n);
        if (!node.isLeafNode() || node.numRecords() == 0)
            break;
        records += node.numRecords();
        if (++walked % kSubTaskPostEvery == 0)
            post({{keys::kTimeRemainingForSubTask,
                   remainingText(secondsSince(began), records,
                                 std::max<uint64_t>(trees.leafRecords, records))},
                  {keys::kProgressStatus, true}});
        n = node.fLink();
    }
    const uint64_t p = records < trees.leafRecords ? records * 100 / trees.leafRecords : 100;
    found.set(keys::kVolumeValidity, p);
    grades.push_back(p);
    grades.push_back(keys::kGradeValid);

    std::string rootName;
    const FirstLeaf first = readRootFolderName(rootName);
    if (first != FirstLeaf::Unreadable) {
        if (first == FirstLeaf::Root && !rootName.empty())
            found.set(keys::kVolumeName, rootName);
        else
            found.set(keys::kVolumeName, "Untitled");
        volumeScanArray.push_back(found);
    } else {
        // The first leaf is unreadable: grade by the share of leaf nodes among the used ones.
        uint64_t total = 0;
        const auto leaves = sweep(catNodeSize, total);
        const uint64_t used = trees.totalNodes > trees.freeNodes ? trees.totalNodes - trees.freeNodes : 0;
        const uint64_t p2 = leaves ? percent(*leaves, used) : 0;
        if (p2 > p) {
            found.set(keys::kVolumeValidity, p2);
            grades[0] = p2;
        }
        found.set(keys::kVolumeName, "Untitled");
        volumeScanArray.push_back(found);
    }
    if (abortVolumeScan() && volumeScanArray.size() > dictionariesBefore)
        stopped();
}

void DMedia::initializeForVolumeThoroughScan(VolumeScanLists& lists) {
    volFoundAtSectorArray.clear();
    btreeForVIBCreateDate = std::make_unique<BTreeTableClassUInt32>();
    volumeScanDeviceReads = 0;
    const uint64_t b = static_cast<uint64_t>(std::max(u32BytesInSector(), 0));
    const uint64_t N = b == 0 ? 0 : sizeInBytes() / b;
    const uint64_t chunks = (N + kChunkSectors - 1) / kChunkSectors; // the last one may be short

    post({{keys::kBarMaxValue, static_cast<uint32_t>(std::min<uint64_t>(chunks, UINT32_MAX))}});
    post({{keys::kBarDoubleValue, 0}});
    post({{keys::kTimeRemaining, ""}});
    app::setUpTimerForDMedia(false);

    devio::DevicePass pass(cPath());
    std::vector<uint8_t> run;
    uint64_t runStart = 0, runSectors = 0;
    auto estimateStart = Clock::now();
    uint64_t chunksAtEstimate = 0;

    // Readings whose volume the catalog's header node did not confirm. They are graded after the
    // whole disk is read, and only for keys that no confirmed reading took: a copy of a header
    // met before its volume's own cannot hide it. Each costs a grading, so they are bounded.
    using Reading = LostVolumeReadings::Reading;
    LostVolumeReadings unconfirmed;
    auto isListed = [&](uint64_t start) {
        return std::find(volFoundAtSectorArray.begin(), volFoundAtSectorArray.end(), start) !=
               volFoundAtSectorArray.end();
    };

    // Grades the volume that would start at start; the grade list and the dictionary the
    // grading made, which is taken back out of volumeScanArray until the volume is listed.
    struct Graded {
        uint64_t start = 0;
        Value::Array grades;
        std::optional<Value> found;
    };
    auto grade = [&](uint64_t start, uint64_t alternateSector, uint64_t k) {
        Graded g;
        g.start = start;
        HPlusVolStart = start;
        post({{keys::kStartAnimation, true}, {keys::kProgressStatus, true}});
        const size_t before = volumeScanArray.size();
        verifyVolumeAndGetData(g.grades, alternateSector);
        if (volumeScanArray.size() > before) {
            g.found = volumeScanArray.back();
            volumeScanArray.resize(before);
        }
        estimateStart = Clock::now();
        chunksAtEstimate = k;
        post({{keys::kStopAnimation, true}});
        return g;
    };
    // Lists a graded volume unless its grade is "Invalid" or a volume at its start is listed.
    auto list = [&](const Graded& g) {
        if (hasInvalidGrade(g.grades) || !g.found || isListed(g.start))
            return;
        volumeScanArray.push_back(*g.found);
        lists.rows.push_back(dict({{keys::kFoundColumn, "Volume Found @ Sector: " + std::to_string(g.start)},
                                   {keys::kValidityColumn, Value(g.grades)}}));
        volFoundAtSectorArray.push_back(g.start);
        post({{keys::kVolumesFound, true}});
    };
    auto percentOf = [](const Graded& g) {
        return g.found ? (*g.found)[keys::kVolumeValidity].toUInt64() : 0;
    };
    auto better = [&](const std::optional<Graded>& best, const Graded& g) {
        return !best || hasInvalidGrade(best->grades) || percentOf(g) > percentOf(*best);
    };
    auto gradeReading = [&](const Reading& r, uint64_t k) {
        vib = r.header;
        return grade(r.start, r.alternateSector, k);
    };

    for (uint64_t k = 1; k <= chunks && !abortVolumeScan(); ++k) {
        const uint64_t c = kChunkSectors * (k - 1);
        const uint64_t chunkSectors = std::min(kChunkSectors, N - c);
        const uint64_t j = k - chunksAtEstimate;
        if (!timerFireMethodCanRun()) // else the last figures are still unshown
            offerProgress(dict({{keys::kBarDoubleValue, k},
                                {keys::kTimeRemaining,
                                 remainingText(secondsSince(estimateStart), j, chunks - chunksAtEstimate)}}));
        if (c + chunkSectors > runStart + runSectors) {
            runStart = c;
            runSectors = std::min(kChunkSectors * kChunksPerRead, N - c);
            run.resize(runSectors * b);
            if (!readSector(runStart, static_cast<int32_t>(runSectors), run.data()))
                std::fill(run.begin(), run.end(), 0);
            ++volumeScanDeviceReads;
        }
        for (uint64_t i = 0; i < chunkSectors && !abortVolumeScan(); ++i) {
            const uint64_t f = c + i;
            const uint8_t* sector = run.data() + (f - runStart) * b;
            // Headers lie 1024 bytes into a volume or 1024 bytes before its end, so on sectors
            // larger than 512 bytes they need not start a sector: every 512-byte step is tried.
            for (uint64_t o = 0; o + 512 <= b; o += 512) {
                const uint16_t sig = loadBE16(sector + o);
                if (!isHFSPlusSignature(sig))
                    continue;
                VolumeInformationBlock header;
                std::memcpy(&header, sector + o, sizeof header);
                convertVIB(&header);
                if (!verifyVIB(header))
                    continue;
                const uint64_t pos = f * b + o; // byte position of the header on the disk
                const uint64_t Z = static_cast<uint64_t>(header.blockSize / b) * header.totalBlocks;
                // A main header lies 1024 bytes into its volume, which must fit on the disk; an
                // alternate one 1024 bytes before the volume's end.
                const bool mainFits = pos >= 1024 && (pos - 1024) % b == 0 && (pos - 1024) / b + Z <= N;
                const bool alternateFits = (pos + 1024) % b == 0 && (pos + 1024) / b >= Z;
                // The main and the alternate header of a volume, and copies of them, share
                // their creation date and size: one volume per key.
                const uint64_t volumeKey = (uint64_t{header.createDate} << 32) | header.totalBlocks;
                if ((!mainFits && !alternateFits) || btreeForVIBCreateDate->retrieveKeyField(volumeKey))
                    continue;
                const Reading asMain{mainFits ? (pos - 1024) / b : 0, 0, header};
                const Reading asAlternate{alternateFits ? (pos + 1024) / b - Z : 0, f, header};
                const bool mainConfirmed = mainFits && catalogHeaderAt(asMain.start, header);
                const bool alternateConfirmed =
                    !mainConfirmed && alternateFits && catalogHeaderAt(asAlternate.start, header);
                if (mainConfirmed || alternateConfirmed) {
                    btreeForVIBCreateDate->insert({volumeKey, 0});
                    const Reading& confirmed = mainConfirmed ? asMain : asAlternate;
                    if (!isListed(confirmed.start))
                        list(gradeReading(confirmed, k));
                    continue;
                }
                unconfirmed.add(volumeKey, mainFits ? &asMain : nullptr, alternateFits ? &asAlternate : nullptr);
            }
        }
    }

    if (unconfirmed.droppedKeys() != 0)
        logging::logf("lost-volume scan: more than %zu header keys unconfirmed, %llu left ungraded (keys with an "
                      "alternate-header reading took the place of keys with main-header readings only)",
                      LostVolumeReadings::kKeys, static_cast<unsigned long long>(unconfirmed.droppedKeys()));
    // Keys that no confirmed reading took: the best graded of their readings.
    for (const LostVolumeReadings::Key& u : unconfirmed.keys()) {
        if (abortVolumeScan())
            break;
        if (btreeForVIBCreateDate->retrieveKeyField(u.key))
            continue;
        std::optional<Graded> best;
        for (const Reading* r : u.readings) {
            if (abortVolumeScan() || isListed(r->start))
                continue;
            Graded g = gradeReading(*r, chunks);
            if (better(best, g))
                best = std::move(g);
        }
        if (best)
            list(*best);
    }

    for (const Value& d : volumeScanArray)
        lists.result.push_back(d);
    post({{keys::kScanComplete, true}});
    app::invalidateTimer();
}
