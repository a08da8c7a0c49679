/*
 * Saves the state of a scan as one record file and rebuilds it from that file together with the
 * saved position. Saving writes untagged fields in a fixed order to a temporary file and renames
 * it over the old one; reading takes the same fields in the same order, so the two sides must
 * change together. After the tree, the reader replays the appended records one by one, attaching
 * nodes to folders already known and shortening files already read. The volume's totals are
 * adjusted and the tree installed only after that replay. Opening from a folder first checks the
 * file's kind and owner and the position file, then hands the mapped bytes to the same parser.
 */
#include "results/AutoRecoveryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include "common/ByteOrder.h"
#include "core/AutoRecoveryFiles.h"
#include "core/Volume.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/OwnFile.h"
#include "results/ArchiveBlockReader.h"
#include "results/ResultTreeStream.h"
#include "results/StreamOutput.h"
#include "signatures/Sig.h"
#include "signatures/SigNode.h"
#include "tree/NodeRecord.h"

namespace auto_recovery_file {

namespace {

constexpr uint32_t kModeLimit = 6;
constexpr uint32_t kTreeModeLimit = 2;
constexpr uint32_t kChosenLimit = 2;

void writeList(StreamOutput& out, const std::vector<uint64_t>& values) {
    writeU32(out, static_cast<uint32_t>(values.size()));
    for (uint64_t v : values)
        writeU64(out, v);
}

std::optional<std::vector<uint64_t>> readList(ArchiveBlockReader& in) {
    const auto count = in.u32();
    // Bounding the count by the bytes left keeps a damaged number from reserving huge memory, and
    // lets the loop dereference u64 untested: 20 bytes left allow a count of at most 2.
    if (!count || *count > in.left() / 8)
        return std::nullopt;
    std::vector<uint64_t> values;
    values.reserve(*count);
    for (uint32_t i = 0; i < *count; ++i)
        values.push_back(*in.u64());
    return values;
}

// A string archive, or the archive of nothing.
std::optional<std::optional<std::string>> readOptionalString(ArchiveBlockReader& in) {
    const auto bytes = in.archive();
    if (!bytes)
        return std::nullopt;
    const std::optional<Value> v = KeyedUnarchiver::unarchiveValue(*bytes);
    if (!v || (!v->isString() && !v->isNull()))
        return std::nullopt;
    // The conditional has type optional<string>, so an archived null returns a filled outer
    // optional with an empty inner one. The bare nullopt returns above leave the outer one empty,
    // which callers take as damage.
    return v->isString() ? std::optional<std::string>(v->stringRef()) : std::nullopt;
}

// A cut recorded by the pass: the file it names (by its key) shortened, never lengthened, its
// extents with it. Answers the bytes taken off.
uint64_t cutFile(const result_tree_stream::FileKeys& files, uint64_t key, const NewDir& cut) {
    const auto it = files.find(key);
    // An unknown key or a size that is not smaller changes nothing. A file of 4096 bytes cut to
    // 1024 returns 3072, which the caller later takes off the volume's data size.
    if (it == files.end() || !it->second || cut.fileSize >= it->second->fileSize)
        return 0;
    NewDir* f = it->second;
    const uint64_t less = f->fileSize - cut.fileSize;
    f->fileSize = cut.fileSize;
    const ExtP* c = cut.extentList;
    // The two extent lists are paired by position, and a count is lowered only where both start at
    // the same block.
    for (ExtP* e = f->extentList; e && c; e = e->next, c = c->next)
        if (e->startBlock == c->startBlock)
            e->blockCount = std::min(e->blockCount, c->blockCount);
    return less;
}

} // namespace

bool saveScanInfoAutoRecovery(const std::filesystem::path& folder, const SaveRequest& request) {
    if (!request.volume || folder.empty())
        return false;
    Volume& v = *request.volume;
    const bool resuming = v.autoCrashRecovery != 0;
    const auto stopsAfter = [&request](SaveRequest::Step step) { return request.stopAfter && request.stopAfter(step); };
    // A resumed scan keeps its position: what it restored lies before it. Where there is none
    // (the pair was read from another folder) it starts at 0, which loses nothing either.
    if (!resuming || !ownfile::isOwnRegularFile(autorecovery::positionFile(folder))) {
        if (!autorecovery::resetPosition(folder)) {
            autorecovery::removePair(folder);
            return false;
        }
        if (stopsAfter(SaveRequest::Step::positionReset))
            return true;
    }
    const std::filesystem::path target = autorecovery::recordFile(folder);
    std::filesystem::path tmp;
    const int fd = ownfile::createTemporary(target, 0600, tmp);
    if (fd < 0) {
        // The position may already have been reset, so an older record file would no longer belong
        // with it; the pair is removed as a whole.
        autorecovery::removePair(folder);
        return false;
    }
    StreamOutput out(fd);
    if (request.failWritesAfter)
        out.failAfter(*request.failWritesAfter);
    // A resumed pair of the previous format stays one: its carved nodes have no end kind.
    if (!(resuming && v.resumePreviousFormat)) {
        writeU32(out, kHeadMark);
        writeU32(out, kFormatVersion);
    }
    writeArchiveBlock(out, v.archivedData());
    writeArchiveBlock(out, KeyedArchiver::archivedDataWithRootValue(
                               request.mainScanStatus ? Value(*request.mainScanStatus) : Value()));
    const recovery_session::ScanSettings& s = request.settings;
    // These four have no tags and are told apart by position alone; readAutoRecoveryBytes takes
    // them in this order.
    writeU32(out, static_cast<uint32_t>(request.treeScanMode));
    writeU32(out, static_cast<uint32_t>(s.scanMode));
    writeU32(out, static_cast<uint32_t>(s.rawSearchMode));
    writeU32(out, static_cast<uint32_t>(s.isPTListOrPTScanListChosen));
    recovery_session::writePartitionLists(out, s);
    writeU32(out, static_cast<uint32_t>(v.sigArray.size()));
    for (const std::shared_ptr<SigNode>& node : v.sigArray) {
        // A missing node or signature still gets an entry, an archived null, so the count written
        // above stays true; it is read back as an empty string.
        const bool known = node && node->sig();
        writeArchiveBlock(out, KeyedArchiver::archivedDataWithRootValue(known ? Value(node->sig()->extension())
                                                                               : Value()));
    }
    // Every stored key, 0 included: a file at the first data block has key 0.
    std::vector<uint64_t> keys;
    if (v.btreeFirstFileBlock)
        v.btreeFirstFileBlock->forEachItem([&keys](const ItemTypeUInt32& item) { keys.push_back(item.keyField); });
    // This count is 64-bit, unlike the 32-bit one in writeList, and the reader takes it with u64.
    writeU64(out, keys.size());
    for (uint64_t k : keys)
        writeU64(out, k);
    writeList(out, v.mp3DoneArray.values());
    writeList(out, v.mpgDoneArray.values());
    uint32_t records = 0;
    result_tree_stream::writeDir(v.dirRoot.load(), out, 0, records);
    // Only the whole file is renamed into place, so one synchronisation, at its end, is enough.
    out.sync();
    // The results of the single writes above are not looked at; the stream is asked once here,
    // before the temporary file may replace the old one.
    const bool written = out.ok();
    // Closed whether or not the writing worked, so the descriptor is not leaked, and a failed
    // close counts as a failed save.
    const bool closed = ::close(fd) == 0;
    if (written && closed && stopsAfter(SaveRequest::Step::recordWritten))
        return true;
    const bool ok = written && closed && ::rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        autorecovery::removePair(folder);
        return false;
    }
    if (stopsAfter(SaveRequest::Step::recordRenamed))
        return true;
    // The rename changes the folder's entry, which synchronising the file's contents does not
    // cover.
    ownfile::syncFolder(folder);
    return true;
}

ReadResult readAutoRecoveryBytes(std::span<const uint8_t> bytes, std::optional<uint64_t> position) {
    ReadResult result;
    // Set first so that each early return below reports damage; the outcome changes only once
    // everything is in place.
    result.outcome = Outcome::Damaged;
    Restored r;
    r.autoRecBeginSize = position;
    ArchiveBlockReader in(bytes);
    const bool headed = bytes.size() >= 4 && loadBE32(bytes.data()) == kHeadMark;
    if (headed) {
        // If the bytes end right after the mark, the version is an empty optional, which also
        // compares unequal and is refused.
        in.skip(4);
        // A later format is not guessed at.
        if (in.u32() != kFormatVersion)
            return result;
    }
    r.previousFormat = !headed;
    const auto volumeBytes = in.archive();
    if (!volumeBytes)
        return result;
    r.volume = Volume::unarchive(*volumeBytes);
    if (!r.volume)
        return result;
    const auto status = readOptionalString(in);
    if (!status)
        return result;
    r.mainScanStatus = *status;
    // Testing the last one is enough: a failed read does not move the cursor, so the later ones
    // fail too. With 10 bytes left, the first two succeed and the last two find only 2 bytes.
    const auto tree = in.u32(), scan = in.u32(), raw = in.u32(), chosen = in.u32();
    if (!chosen)
        return result;
    r.treeScanMode = recovery_session::clampMode(*tree, kTreeModeLimit);
    r.settings.scanMode = recovery_session::clampMode(*scan, kModeLimit);
    r.settings.rawSearchMode = recovery_session::clampMode(*raw, kModeLimit);
    r.settings.isPTListOrPTScanListChosen = recovery_session::clampMode(*chosen, kChosenLimit);
    if (!recovery_session::readPartitionLists(in, r.settings))
        return result;
    const auto extensions = in.u32();
    // Each extension takes at least its 4-byte length.
    if (!extensions || *extensions > in.left() / 4)
        return result;
    for (uint32_t i = 0; i < *extensions; ++i) {
        const auto ext = readOptionalString(in);
        if (!ext)
            return result;
        r.autoRecSigExtArray.push_back(ext->value_or(""));
    }
    const auto keyCount = in.u64();
    // As in readList, this bound is what allows the loop below to dereference u64 without a test.
    if (!keyCount || *keyCount > in.left() / 8)
        return result;
    r.btreeFirstFileBlock = std::make_unique<BTreeTableClassUInt32>();
    for (uint64_t i = 0; i < *keyCount; ++i)
        r.btreeFirstFileBlock->insert(ItemTypeUInt32{*in.u64(), 0});
    auto mp3 = readList(in);
    if (!mp3)
        return result;
    auto mpg = readList(in);
    if (!mpg)
        return result;
    r.mp3DoneArray = std::move(*mp3);
    r.mpgDoneArray = std::move(*mpg);

    BTreeTableClassUInt64_NDIR folders;
    result_tree_stream::FileKeys files;
    result_tree_stream::ReadTree t = result_tree_stream::readTree(in.rest(), &folders, {}, &files);
    // Takes ownership before the checks, so a root that came back from an incomplete tree is freed
    // on return. The folders and files maps hold plain pointers into this tree.
    recovery_session::TreeRoot read(t.root);
    if (!t.root || !t.whole)
        return result;
    in.skip(t.consumed);

    // Sums are gathered in 64 bits during the replay and applied to the volume once, after the
    // loop.
    uint64_t fileSum = 0, dirs = 0, entries = 0, data = 0, cutBytes = 0;
    while (in.left() > 0) {
        result_tree_stream::ReadRecord rec = result_tree_stream::readRecord(in.rest());
        if (!rec.node)
            break; // cut short by the interruption: dropped, and nothing after it
        // Owns a record that is not a file or folder, so it is freed on every way out of this
        // pass; for a file or folder it stays null and the node goes on into the tree.
        const std::unique_ptr<NewDir, recovery_session::FreeTree> other(
            rec.node->fileType == kFolderType || rec.node->fileType == kFileType ? nullptr : rec.node);
        if (other) {
            // Not a record a pass writes (zeros a crash left at the end, say): the end, as a
            // record cut short is.
            if (other->fileType != node_record::kCutRecord && other->fileType != node_record::kResumedRecord)
                break;
            in.skip(rec.size);
            if (other->fileType == node_record::kResumedRecord) {
                // The marker reuses the node's size and count fields for its two numbers. A later
                // marker overwrites an earlier one, so the last stands.
                r.resumedAt = node_record::ResumedAt{other->fileSize, other->fileCount};
                continue;
            }
            ++r.cutRecords;
            // Records are replayed in file order, so a cut finds its file only if that file was in
            // the tree or in an earlier record.
            cutBytes = saturatingAdd(cutBytes, cutFile(files, rec.ownKey, *other));
            continue;
        }
        in.skip(rec.size);
        ++r.appendedRecords;
        NewDir* n = rec.node;
        if (n->fileType == kFolderType) {
            ++dirs;
        } else {
            ++fileSum;
            data += n->fileSize;
        }
        ++entries;
        // Parents are sought among the folders read so far, so a folder's record has to precede
        // those of its children. A node without a parent is freed here because nothing else owns
        // it.
        ItemTypeUInt64_NDIR* parent = folders.retrieveKeyField(rec.parentKey);
        if (!parent || !parent->dir) {
            ++r.droppedRecords;
            TreeBuildingOps::freeNDir(n);
            continue;
        }
        n->pndirPointer = parent->dir;
        TreeViewingOps::addChild(n, 0, parent->dir);
        // Registering the node lets later records refer to it: folders as parents, files as
        // targets of cuts. When a file key repeats, later cuts go to the newest node.
        if (n->fileType == kFolderType)
            folders.insert(ItemTypeUInt64_NDIR{rec.ownKey, n});
        else
            files.insert_or_assign(rec.ownKey, n);
    }
    Volume& v = *r.volume;
    // The 64-bit sums are capped before narrowing and the additions saturate, so a damaged file
    // gives a count stuck at the maximum, not one wrapped round to a small number.
    v.setFileCount(saturatingAdd<uint32_t>(v.fileCount, static_cast<uint32_t>(std::min<uint64_t>(fileSum, UINT32_MAX))));
    v.setFolderCount(saturatingAdd<uint32_t>(v.folderCount, static_cast<uint32_t>(std::min<uint64_t>(dirs, UINT32_MAX))));
    v.setEntryCount(
        saturatingAdd<uint32_t>(v.entryCount, static_cast<uint32_t>(std::min<uint64_t>(entries, UINT32_MAX))));
    const uint64_t dataSize = saturatingAdd<uint64_t>(v.dataSize, data);
    // Takes off no more than there is: a size of 5000 with 6000 cut bytes gives 0, not a huge
    // unsigned number.
    v.setDataSize(dataSize - std::min(dataSize, cutBytes));
    v.setOpenedScanInfo(1);
    // The root leaves its local owner here, after the last point where reading can fail, and
    // passes to the result.
    r.dirRoot.reset(result_tree_stream::installReadTree(read.release(), 0, false));
    result.outcome = Outcome::Restored;
    result.restored = std::move(r);
    return result;
}

ReadResult openScanInfoAutoRecovery(const std::filesystem::path& folder) {
    ReadResult none;
    if (folder.empty())
        return none;
    const std::filesystem::path path = autorecovery::recordFile(folder);
    struct stat st {};
    // lstat does not follow a link, so a link fails the regular-file test below instead of being
    // judged by its target. When the path cannot be examined, the outcome stays NoFile.
    if (::lstat(path.c_str(), &st) != 0)
        return none;
    ReadResult damaged;
    damaged.outcome = Outcome::Damaged;
    // Only a regular file of this user's own is read: another one could drive a resume.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return damaged;
    // Mapped, not read: the file grows with the scan and may pass any size that memory holds.
    const ownfile::MappedFile file(path);
    if (!file.ok())
        return damaged;
    // A position file that is not ours could steer the resume: the pair is not trusted.
    const autorecovery::SavedPosition position = autorecovery::readSavedPosition(folder);
    if (position.state == autorecovery::SavedPosition::State::Refused)
        return damaged;
    // The position is passed on only when one was actually read; otherwise the result carries
    // none, which differs from position 0.
    return readAutoRecoveryBytes(file.bytes(), position.state == autorecovery::SavedPosition::State::Read
                                                   ? std::optional<uint64_t>(position.unit)
                                                   : std::nullopt);
}

} // namespace auto_recovery_file
