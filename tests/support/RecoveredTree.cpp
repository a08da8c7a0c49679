/*
 * Looks up nodes of a recovered tree by name or path, reads their contents back from the media and
 * compares them with known hashes. Lookups and walks go through children(), which flattens a
 * folder's linked child list into a vector. Both file readers share one extent loop and differ
 * only in how extent positions become sectors. checkExistingFiles() joins the two halves: path to
 * node, node to bytes, bytes to SHA-256.
 */
#include "support/RecoveredTree.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "tree/NewDir.h"
#include "device/DMedia.h"
#include "common/Utf16Text.h"
#include "platform/Sha256.h"

namespace recovered {

std::string utf8(const std::u16string& s) {
    return utf16ToUtf8(s);
}

// Text that fails to convert becomes an empty string, with no error raised.
std::u16string utf16(const std::string& s) {
    return utf8ToUtf16(s).value_or(std::u16string{});
}

NewDir* makeRoot(BTreeTableClass* btree) {
    return newRootNDir(btree);
}

std::vector<NewDir*> children(const NewDir* dir) {
    std::vector<NewDir*> out;
    for (const NewDirP* cell = dir->childList; cell; cell = cell->next)
        out.push_back(cell->dir);
    return out;
}

NewDir* child(const NewDir* dir, const std::u16string& name) {
    for (NewDir* c : children(dir))
        if (NewDirOps::fileNameOfDir(c) == name)
            return c;
    return nullptr;
}

NewDir* find(NewDir* root, const std::string& path) {
    NewDir* at = root;
    // Starts at 1 to skip the leading slash: "/a/b" looks up "a" from 1 to 2, then "b" from 3 to
    // 4. An empty path returns root itself.
    size_t begin = 1;
    while (at && begin <= path.size()) {
        const size_t end = std::min(path.find('/', begin), path.size());
        at = child(at, utf16(path.substr(begin, end - begin)));
        begin = end + 1;
    }
    return at;
}

uint64_t blockCount(const NewDir* file) {
    uint64_t n = 0;
    for (const ExtP* e = file->extentList; e; e = e->next)
        n += e->blockCount;
    return n;
}

std::vector<NewDir*> descendants(const NewDir* dir) {
    std::vector<NewDir*> out;
    std::vector<const NewDir*> todo{dir};
    while (!todo.empty()) {
        // Taking the newest folder first means that, with children a and b, the result is a, b,
        // b's subtree, then a's.
        const NewDir* d = todo.back();
        todo.pop_back();
        for (NewDir* c : children(d)) {
            out.push_back(c);
            todo.push_back(c);
        }
    }
    return out;
}

namespace {

std::optional<std::vector<uint8_t>> readThroughExtents(DMedia& media, const NewDir* file, bool deviceSectors) {
    const uint64_t sectorSize = static_cast<uint64_t>(media.u32BytesInSector());
    const uint64_t perBlock = deviceSectors ? 1 : file->sectorsPerBlock;
    // With base 100 and 8 sectors per block, an extent at block 5 starts at sector 140; with
    // device sectors it starts at sector 5.
    const uint64_t base = deviceSectors ? 0 : file->startSectorOffset + media.HPlusVolStart;
    std::vector<uint8_t> bytes;
    // An empty file reads nothing and yields an empty vector, not nullopt.
    for (const ExtP* e = file->extentList; e && bytes.size() < file->fileSize; e = e->next) {
        const uint64_t first = base + e->startBlock * perBlock;
        const uint64_t count = static_cast<uint64_t>(e->blockCount) * perBlock;
        std::vector<uint8_t> chunk(count * sectorSize);
        if (!media.readSector(first, static_cast<int32_t>(count), chunk.data()))
            return std::nullopt;
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    if (bytes.size() < file->fileSize)
        return std::nullopt;
    // Extents are read in whole blocks, so the slack after the file's end must go before hashing.
    bytes.resize(file->fileSize);
    return bytes;
}

} // namespace

std::optional<std::vector<uint8_t>> readFile(DMedia& media, const NewDir* file) {
    return readThroughExtents(media, file, false);
}

std::optional<std::vector<uint8_t>> readFileAtDeviceSectors(DMedia& media, const NewDir* file) {
    return readThroughExtents(media, file, true);
}

std::string sha256(const std::vector<uint8_t>& bytes) {
    return Sha256::hex(bytes.data(), bytes.size());
}

int checkExistingFiles(DMedia& media, NewDir* root, const nlohmann::json& volume) {
    int matched = 0;
    for (const auto& e : volume["entries"]) {
        if (e["type"] != "file" || e["state"] != "existing")
            continue;
        const std::string path = e["path"];
        NewDir* node = find(root, path);
        // EXPECT lets the loop go on, so one run reports every failing path; a missing node also
        // fails the bytes check below.
        EXPECT_TRUE(node) << path;
        const auto bytes = node ? readFile(media, node) : std::nullopt;
        EXPECT_TRUE(bytes) << path;
        if (!bytes)
            continue;
        const bool same = sha256(*bytes) == e["sha256"].get<std::string>();
        EXPECT_TRUE(same) << path << " bytes differ";
        matched += same ? 1 : 0;
    }
    return matched;
}

} // namespace recovered
