// The archive form of a Volume, its copy and its text form.

#include "core/Volume.h"
#include "platform/KeyedUnarchiver.h"

namespace {

// Stores a volume's identity, geometry and scan figures under named keys and builds a new Volume
// from them. encodeWithCoder and initWithCoder must agree on each key, its kind and the volume
// type it belongs to, since the type decides which keys are written and read. mutableCopy carries
// the same fields over directly, without an archive, so a field added to one of the three usually
// belongs in all of them. The result tree and its indexes are in neither form.
constexpr int32_t kMountedVolume = 2;

// A text stored as a string object; a value of another kind makes the archive bad.
bool decodeText(KeyedUnarchiver& c, std::string_view key, std::string& out) {
    // A missing key gives false but leaves the archive good, because encodeWithCoder leaves out
    // empty texts. On false, out keeps its former content, so a caller that shares one string
    // between keys must test the result before using it.
    const Value v = c.decodeObject(key);
    if (v.isNull())
        return false;
    if (!v.isString()) {
        c.fail();
        return false;
    }
    out = v.stringRef();
    return true;
}

// Keeps a missing number apart from a stored 0: the first gives nullopt, the second an optional
// holding 0. A value of another kind also gives nullopt, but marks the archive as failed.
std::optional<uint64_t> decodeNumber(KeyedUnarchiver& c, std::string_view key) {
    const Value v = c.decodeObject(key);
    if (v.isNull())
        return std::nullopt;
    if (!v.isNumber()) {
        c.fail();
        return std::nullopt;
    }
    return v.toUInt64();
}

} // namespace

// Type 2 gets parentDrivePath and supportsFileSystemRecovery; the other types get startSector,
// model, serial and revision instead. A key written under the wrong type would be ignored on
// reading.
void Volume::encodeWithCoder(KeyedArchiver& c) const {
    const bool mounted = volumeScanType == kMountedVolume;
    auto text = [&](const char* key, const std::string& s) {
        if (!s.empty())
            c.encodeObject(key, Value(s));
    };
    c.encodeInt32("volumeScanType", volumeScanType);
    // Tests whether a start sector is present, not its value, so a volume that starts at sector 0
    // still gets the key.
    if (!mounted && startSector)
        c.encodeObject("startSector", Value(*startSector));
    text("volumeName", volumeName);
    text("volumeContent", volumeContent);
    text("scanMode", scanMode);
    text("path", path());
    if (!mounted) {
        text("model", model());
        text("serial", serial());
        text("revision", revision());
    }
    c.encodeObject("sizeInSect", Value(sizeInSect()));
    // The cast keeps the bits, and the reader casts back to unsigned: a value of 2^64 - 1 is
    // stored as -1 and returns unchanged.
    c.encodeInt64("HPlusVolStart", static_cast<int64_t>(HPlusVolStart));
    c.encodeInt32("blockSize", blockSize());
    c.encodeInt64("totalBlocks", static_cast<int64_t>(totalBlocks));
    // Only zero or non-zero survives: a 2 is stored as true and read back as 1.
    if (mounted)
        c.encodeBool("supportsFileSystemRecovery", supportsFileSystemRecovery != 0);
    c.encodeInt32("u32BytesInSector", u32BytesInSector());
    if (mounted)
        text("parentDrivePath", parentDrivePath);
    c.encodeInt64("blocksStartsAtSector", static_cast<int64_t>(blocksStartsAtSector));
    // The counters are atomics loaded one by one, so an archive made during a scan can hold
    // figures from slightly different moments. A 32-bit count of 3000000000 is stored as
    // -1294967296, and the reader's unsigned cast restores it.
    c.encodeInt32("entryCount", static_cast<int32_t>(entryCount.load()));
    c.encodeInt32("folderCount", static_cast<int32_t>(folderCount.load()));
    c.encodeInt32("fileCount", static_cast<int32_t>(fileCount.load()));
    c.encodeInt64("dataSize", static_cast<int64_t>(dataSize.load()));
    c.encodeFloat("startPos", startPos);
    c.encodeFloat("endPos", endPos);
    c.encodeInt32("maxFileID", static_cast<int32_t>(maxFileID));
    c.encodeInt32("u32RootDirectoryStart", static_cast<int32_t>(fat.u32RootDirectoryStart));
    c.encodeInt32("u32RootDirectorySectors", static_cast<int32_t>(fat.u32RootDirectorySectors));
}

// Fills a fresh Volume key by key and looks at the failure mark once, at the end. Optional texts
// and numbers that are missing leave the new object's defaults in place.
std::unique_ptr<Volume> Volume::initWithCoder(KeyedUnarchiver& c) {
    auto v = std::make_unique<Volume>();
    std::string s;
    // Must be read first, as it decides which of the later keys are asked for.
    v->volumeScanType = c.decodeInt32("volumeScanType");
    const bool mounted = v->volumeScanType == kMountedVolume;
    if (!mounted)
        v->startSector = decodeNumber(c, "startSector");
    if (decodeText(c, "volumeName", s))
        v->volumeName = s;
    if (decodeText(c, "path", s))
        v->setPath(s);
    if (decodeText(c, "scanMode", s))
        v->setScanMode(s);
    if (!mounted) {
        if (decodeText(c, "model", s))
            v->setModel(s);
        if (decodeText(c, "serial", s))
            v->setSerial(s);
        if (decodeText(c, "revision", s))
            v->setRevision(s);
    }
    if (auto n = decodeNumber(c, "sizeInSect"))
        v->setSizeInSect(*n);
    v->setHPlusVolStart(static_cast<uint64_t>(c.decodeInt64("HPlusVolStart")));
    v->setBlockSize(c.decodeInt32("blockSize"));
    if (decodeText(c, "volumeContent", s))
        v->volumeContent = s;
    if (mounted && decodeText(c, "parentDrivePath", s))
        v->parentDrivePath = s;
    v->totalBlocks = static_cast<uint64_t>(c.decodeInt64("totalBlocks"));
    if (mounted)
        v->supportsFileSystemRecovery = c.decodeBool("supportsFileSystemRecovery") ? 1 : 0;
    v->setU32BytesInSector(c.decodeInt32("u32BytesInSector"));
    v->blocksStartsAtSector = static_cast<uint64_t>(c.decodeInt64("blocksStartsAtSector"));
    // The volume's own path: on Linux even an APFS volume is read through its own device.
    v->setCPath();
    v->entryCount = static_cast<uint32_t>(c.decodeInt32("entryCount"));
    v->fileCount = static_cast<uint32_t>(c.decodeInt32("fileCount"));
    v->folderCount = static_cast<uint32_t>(c.decodeInt32("folderCount"));
    v->dataSize = static_cast<uint64_t>(c.decodeInt64("dataSize"));
    v->maxFileID = static_cast<uint32_t>(c.decodeInt32("maxFileID"));
    v->startPos = c.decodeFloat("startPos");
    v->endPos = c.decodeFloat("endPos");
    // Kept whole: 128 KiB clusters are 256 sectors, which 8 bits would turn into 0.
    v->fat.u8SectorPerCluster = static_cast<uint32_t>(v->blockSize());
    v->fat.u32RootDirectoryStart = static_cast<uint32_t>(c.decodeInt32("u32RootDirectoryStart"));
    v->fat.u32RootDirectorySectors = static_cast<uint32_t>(c.decodeInt32("u32RootDirectorySectors"));
    // One value of the wrong kind, found by decodeText or decodeNumber at any point above,
    // discards the whole volume, so no half-read one reaches the caller.
    return c.failed() ? nullptr : std::move(v);
}

// Makes this volume the root object of the archive; unarchive asks for the same root type, so the
// two belong together.
std::vector<uint8_t> Volume::archivedData() const {
    return KeyedArchiver::archivedDataWithRootObject(*this);
}

std::unique_ptr<Volume> Volume::unarchive(std::span<const uint8_t> bytes) {
    return KeyedUnarchiver::unarchiveObject<Volume>(bytes);
}

// Built field by field because the atomic counters cannot be copied as members. Unlike the archive
// it does not branch on the type, so startSector and parentDrivePath are both carried over
// whatever volumeScanType says.
std::unique_ptr<Volume> Volume::mutableCopy() const {
    auto v = std::make_unique<Volume>();
    v->volumeScanType = volumeScanType;
    v->setPath(path());
    v->setCPath();
    v->volumeName = volumeName;
    v->setModel(model());
    v->setSerial(serial());
    v->setRevision(revision());
    v->setSizeInSect(sizeInSect());
    v->setHPlusVolStart(HPlusVolStart);
    v->setBlockSize(blockSize());
    v->volumeContent = volumeContent;
    v->scanMode = scanMode;
    v->totalBlocks = totalBlocks;
    // Copied as it is, whereas a trip through the archive reduces it to 0 or 1.
    v->supportsFileSystemRecovery = supportsFileSystemRecovery;
    v->setU32BytesInSector(u32BytesInSector());
    v->startSector = startSector;
    v->parentDrivePath = parentDrivePath;
    v->blocksStartsAtSector = blocksStartsAtSector;
    v->entryCount = entryCount.load();
    v->fileCount = fileCount.load();
    v->folderCount = folderCount.load();
    v->dataSize = dataSize.load();
    v->maxFileID = maxFileID;
    v->startPos = startPos;
    v->endPos = endPos;
    v->fat.u32RootDirectoryStart = fat.u32RootDirectoryStart;
    v->fat.u32RootDirectorySectors = fat.u32RootDirectorySectors;
    // Derived from the block size, as initWithCoder does, so a copy and a decoded volume agree
    // even if the source's own field held something else.
    v->fat.u8SectorPerCluster = static_cast<uint32_t>(blockSize());
    return v;
}

// Empty texts show as "(null)", so each of the five keeps its place in the line. A volume of 2048
// units ends in "size:1048576".
std::string Volume::description() const {
    auto shown = [](const std::string& s) { return s.empty() ? std::string("(null)") : s; };
    // The size counts 512-byte units whatever the sector size.
    return shown(volumeName) + " " + shown(path()) + " " + shown(model()) + " " + shown(serial()) + " " +
           shown(revision()) + " size:" + std::to_string(sizeInSect() * 512);
}
