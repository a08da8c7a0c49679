/*
 * Saves a scan's settings and result tree as one session file and reads it back. saveScanInfo
 * fills a temporary file with a fixed-size head, the volume, three mode numbers, the partition
 * lists, a flag with optional sectors and the tree, then marks the head complete and renames the
 * file into place. openScanInfoBytes lets checkHead judge the head and then reads the rest in the
 * same order. Blocks are found by their position in the sequence, so a change to one side needs
 * the same change to the other.
 */
#include "results/RecoverySessionFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ByteOrder.h"
#include "core/Volume.h"
#include "device/DMedia.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/OwnFile.h"
#include "results/ArchiveBlockReader.h"
#include "results/ResultTreeStream.h"
#include "results/StreamOutput.h"

namespace recovery_session {

namespace {

// Both limits are exclusive: modes 0 to 5 and choices 0 and 1 are kept, anything else becomes -1.
constexpr uint32_t kModeLimit = 6;
constexpr uint32_t kChosenLimit = 2;

std::vector<uint8_t> stringArchive(const char* text) {
    return KeyedArchiver::archivedDataWithRootValue(Value(text));
}

// An archive of 200 bytes becomes 204, starting with 00 00 00 C8. The head is built in memory this
// way because it is written at a chosen offset, over bytes already there.
std::vector<uint8_t> lengthPrefixed(const std::vector<uint8_t>& archive) {
    std::vector<uint8_t> out(4 + archive.size());
    storeBE32(out.data(), static_cast<uint32_t>(archive.size()));
    std::memcpy(out.data() + 4, archive.data(), archive.size());
    return out;
}

// Writer and reader both ask this, so they agree on whether lists are in the stream; a difference
// would shift everything read after them.
bool listsStored(int32_t rawSearchMode) {
    return rawSearchMode == 4 || rawSearchMode == 5;
}

// A partition list must be an array of dictionaries.
std::optional<Value::Array> readList(ArchiveBlockReader& in) {
    const auto bytes = in.archive();
    if (!bytes)
        return std::nullopt;
    const std::optional<Value> v = KeyedUnarchiver::unarchiveValue(*bytes);
    if (!v || !v->isArray())
        return std::nullopt;
    for (const Value& e : v->arrayRef())
        if (!e.isDictionary())
            return std::nullopt;
    return v->arrayRef();
}

// A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 3000 & 2999 is
// not. The upper limit holds five sectors to 327680 bytes.
bool validSectorSize(int64_t bps) {
    return bps >= 512 && bps <= 65536 && (bps & (bps - 1)) == 0;
}

// The first five sectors of the source disk, zeros where a read fails.
std::vector<uint8_t> firstSectors(const SaveRequest& r, uint32_t bps) {
    std::vector<uint8_t> sectors(size_t{5} * bps, 0);
    // This scan type reads through the parent drive's path instead of the volume's own device.
    if (r.volume->volumeScanType == 2) {
        if (!ReadVolume::readSaveSectorSilently(0, 5, bps, sectors.data(), r.parentDrivePath))
            std::fill(sectors.begin(), sectors.end(), 0);
    } else if (!r.volume->readSector(0, 5, sectors.data())) {
        std::fill(sectors.begin(), sectors.end(), 0);
    }
    return sectors;
}

SaveResult failed(int fd, const std::filesystem::path& tmp, const StreamOutput* out, const std::string& what) {
    SaveResult r;
    // Taken before close and unlink, which may change errno. An error kept by the stream goes
    // first, since errno may have moved on since that write. Callers pass -1 when there is no
    // descriptor left to close.
    r.errorNumber = out && out->errorNumber() ? out->errorNumber() : errno;
    r.error = what + (r.errorNumber ? std::string(": ") + std::strerror(r.errorNumber) : std::string());
    if (fd >= 0)
        ::close(fd);
    ::unlink(tmp.c_str());
    return r;
}

} // namespace

void FreeTree::operator()(NewDir* root) const {
    TreeBuildingOps::freeNDir(root);
}

// A mode of -1 is written as 4294967295, which is above either limit, and so comes back as -1.
int32_t clampMode(uint32_t stored, uint32_t limit) {
    return stored < limit ? static_cast<int32_t>(stored) : -1;
}

bool writePartitionLists(StreamOutput& out, const ScanSettings& s) {
    if (!listsStored(s.rawSearchMode))
        return out.ok();
    // Choice 0 stores the first list, choice 1 stores both, and any other value stores none.
    if (s.isPTListOrPTScanListChosen == 0 || s.isPTListOrPTScanListChosen == 1)
        writeArchiveBlock(out, KeyedArchiver::archivedDataWithRootValue(Value(s.partitionListDictArray)));
    if (s.isPTListOrPTScanListChosen == 1)
        writeArchiveBlock(out, KeyedArchiver::archivedDataWithRootValue(Value(s.partitionScanListDictArray)));
    return out.ok();
}

// Needs rawSearchMode and the choice already set in s, since they decide how many blocks to read.
// When it returns false the first list may already have been replaced.
bool readPartitionLists(ArchiveBlockReader& in, ScanSettings& s) {
    if (!listsStored(s.rawSearchMode))
        return true;
    if (s.isPTListOrPTScanListChosen == 0 || s.isPTListOrPTScanListChosen == 1) {
        auto list = readList(in);
        if (!list)
            return false;
        s.partitionListDictArray = std::move(*list);
    }
    if (s.isPTListOrPTScanListChosen == 1) {
        auto list = readList(in);
        if (!list)
            return false;
        s.partitionScanListDictArray = std::move(*list);
    }
    return true;
}

SaveResult saveScanInfo(const std::filesystem::path& path, const SaveRequest& request) {
    if (!request.volume || !request.dirRoot) {
        SaveResult r;
        r.error = "there is no result tree to save";
        return r;
    }
    std::filesystem::path tmp;
    const int fd = ownfile::createTemporary(path, 0600, tmp);
    if (fd < 0)
        return failed(-1, tmp, nullptr, "cannot create " + tmp.string());
    StreamOutput out(fd);
    if (request.failWritesAfter)
        out.failAfter(*request.failWritesAfter);

    // Reserves the whole head and then puts the "writing" marker at its start, so a file left
    // behind by a broken-off save is not taken for a complete one.
    const std::vector<uint8_t> zeros(kHeadSize, 0);
    out.write(zeros.data(), zeros.size());
    const std::vector<uint8_t> head = lengthPrefixed(stringArchive(kMarkerWriting));
    out.writeAt(0, head.data(), head.size());

    const ScanSettings& s = request.settings;
    writeArchiveBlock(out, request.volume->archivedData());
    writeU32(out, static_cast<uint32_t>(s.scanMode));
    writeU32(out, static_cast<uint32_t>(s.rawSearchMode));
    writeU32(out, static_cast<uint32_t>(s.isPTListOrPTScanListChosen));
    writePartitionLists(out, s);
    const int32_t type = request.volume->volumeScanType;
    const int32_t bps = request.volume->u32BytesInSector();
    // Sectors handed in are used only when they are exactly five of the current size, 2560 bytes
    // at 512 each; otherwise the reader would lose its place.
    const bool kept = request.first5Sectors && request.first5Sectors->size() == size_t{5} * static_cast<uint32_t>(bps);
    // A Volume bound to no device has nothing to read.
    const bool readable = !request.volume->cPath().empty() || (type == 2 && !request.parentDrivePath.empty());
    if (type >= 0 && type <= 3 && validSectorSize(bps) && (kept || readable)) {
        writeU32(out, 1);
        const std::vector<uint8_t> sectors =
            kept ? *request.first5Sectors : firstSectors(request, static_cast<uint32_t>(bps));
        out.write(sectors.data(), sectors.size());
    } else {
        writeU32(out, 0);
    }
    out.sync();
    uint32_t records = 0;
    result_tree_stream::writeDir(request.dirRoot, out, 1, records, request.progress);
    // The body is synced before the complete marker is written, so that the marker does not reach
    // the disk ahead of the data it vouches for. Single writes are not checked; out.ok() below
    // answers for them together.
    out.sync();
    if (!out.ok())
        return failed(fd, tmp, &out, "cannot write " + tmp.string());

    // Only now is the file whole: the marker and the version go in at its start.
    std::vector<uint8_t> complete = lengthPrefixed(stringArchive(kMarkerComplete));
    const std::vector<uint8_t> version = lengthPrefixed(stringArchive(kVersionText));
    complete.insert(complete.end(), version.begin(), version.end());
    // A longer head would overwrite the volume block that starts at kHeadSize.
    if (complete.size() > kHeadSize)
        return failed(fd, tmp, nullptr, "the session head does not fit");
    out.writeAt(0, complete.data(), complete.size());
    out.sync();
    if (!out.ok())
        return failed(fd, tmp, &out, "cannot write " + tmp.string());
    if (::close(fd) != 0)
        return failed(-1, tmp, nullptr, "cannot close " + tmp.string());
    // The rename replaces the old file in one step, so an earlier session at this path stays whole
    // until the new one is finished.
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        return failed(-1, tmp, nullptr, "cannot replace " + path.string());
    SaveResult r;
    r.saved = true;
    return r;
}

// Looks at no more than the first kHeadSize bytes. The version is judged only after the complete
// marker is found; a different version text gives Foreign and is handed back in foundVersion,
// while a missing or unreadable part returns the head as constructed.
Head checkHead(std::span<const uint8_t> bytes) {
    Head h;
    ArchiveBlockReader in(bytes.first(std::min(bytes.size(), kHeadSize)));
    const auto marker = in.archive();
    if (!marker)
        return h;
    const std::optional<Value> m = KeyedUnarchiver::unarchiveValue(*marker);
    if (!m || !m->isString() || m->stringRef() != kMarkerComplete)
        return h;
    const auto version = in.archive();
    if (!version)
        return h;
    const std::optional<Value> v = KeyedUnarchiver::unarchiveValue(*version);
    if (!v || !v->isString())
        return h;
    if (v->stringRef() != kVersionText) {
        h.check = HeadCheck::Foreign;
        h.foundVersion = v->stringRef();
        return h;
    }
    h.check = HeadCheck::Complete;
    return h;
}

OpenResult openScanInfoBytes(std::span<const uint8_t> bytes, const std::function<void(uint32_t)>& progress,
                             const std::function<void(uint64_t)>& entries) {
    OpenResult r;
    r.head = checkHead(bytes);
    if (r.head.check != HeadCheck::Complete)
        return r;
    // Every failure after a complete head ends here, so the caller gets Incomplete and no
    // half-read session.
    auto refuse = [&r]() -> OpenResult {
        r.head.check = HeadCheck::Incomplete;
        r.session.reset();
        return std::move(r);
    };
    // The marker and version may fit in fewer than kHeadSize bytes, so a good head does not prove
    // that the body's offset exists.
    if (bytes.size() < kHeadSize)
        return refuse();
    ArchiveBlockReader in(bytes, kHeadSize);
    OpenedSession s;
    const auto volumeBytes = in.archive();
    if (!volumeBytes)
        return refuse();
    s.volume = Volume::unarchive(*volumeBytes);
    if (!s.volume || !validSectorSize(s.volume->u32BytesInSector()))
        return refuse();
    // The reads run left to right, in the order the writer stored the numbers, and the test of
    // chosen stands for all three.
    const auto scanMode = in.u32(), rawSearchMode = in.u32(), chosen = in.u32();
    if (!chosen)
        return refuse();
    s.settings.scanMode = clampMode(*scanMode, kModeLimit);
    s.settings.rawSearchMode = clampMode(*rawSearchMode, kModeLimit);
    s.settings.isPTListOrPTScanListChosen = clampMode(*chosen, kChosenLimit);
    if (!readPartitionLists(in, s.settings))
        return refuse();
    const auto flag = in.u32();
    if (!flag)
        return refuse();
    if (*flag == 1) {
        // The size was validated with the volume above, so this asks for 2560 bytes at 512 per
        // sector and 20480 at 4096.
        const auto sectors = in.raw(size_t{5} * static_cast<uint32_t>(s.volume->u32BytesInSector()));
        if (!sectors)
            return refuse();
        s.first5Sectors.emplace(sectors->begin(), sectors->end());
    }
    if (entries) {
        // Reads the root record once ahead of the tree so that its child count can be reported
        // before the long read. The node is freed again because readTree starts from the same
        // bytes and builds its own.
        const result_tree_stream::ReadRecord root = result_tree_stream::readRecord(in.rest());
        if (root.node) {
            entries(root.node->childrenCount);
            TreeBuildingOps::freeNDir(root.node);
        }
    }
    result_tree_stream::ReadTree tree = result_tree_stream::readTree(in.rest(), nullptr, progress);
    // Takes ownership at once, so the refusal below frees a partly read tree.
    TreeRoot read(tree.root);
    // Bytes left over after the tree are refused just like missing ones.
    if (!tree.root || !tree.whole || tree.consumed != in.left())
        return refuse();
    // Read before release() hands the tree to installReadTree, whose result is the root to use
    // from then on.
    s.rootMarked = tree.root->selected == 1;
    s.records = tree.records;
    s.dirRoot.reset(result_tree_stream::installReadTree(read.release(), 1, true));
    r.session = std::move(s);
    return r;
}

OpenResult openScanInfo(const std::filesystem::path& path, const std::function<void(uint32_t)>& progress,
                        const std::function<void(uint64_t)>& entries) {
    const auto bytes = ownfile::readRegular(path, kMaxSessionBytes);
    if (!bytes)
        return OpenResult{};
    return openScanInfoBytes(*bytes, progress, entries);
}

} // namespace recovery_session
