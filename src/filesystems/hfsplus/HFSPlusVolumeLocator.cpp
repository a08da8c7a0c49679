#include "filesystems/hfsplus/HFSPlusVolumeLocator.h"

#include <cstring>

#include "common/AppController.h"
#include "common/Keys.h"
#include "device/DMedia.h"
#include "formats/hfsplus/HFSNodeTests.h"
#include "device/HFSPlusForkExtents.h"
#include "formats/hfsplus/HFSPlusBTreeNode.h"
#include "common/RecordCopy.h"

namespace {

// Copies a record that lies at byteInVolume bytes past sector base (zeros where nothing could
// be read).
template <class Record> void readRecordAt(DMedia& media, uint64_t base, uint64_t byteInVolume, Record& out) {
    const uint64_t b = static_cast<uint64_t>(media.u32BytesInSector());
    const size_t r = static_cast<size_t>(byteInVolume % b);
    const int32_t sectors = static_cast<int32_t>((r + sizeof(Record) + b - 1) / b);
    std::vector<uint8_t> buffer(static_cast<size_t>(sectors) * b, 0);
    media.readSector(base + byteInVolume / b, sectors, buffer.data());
    copyRecord(buffer, r, out);
}

// The header as found at a place: converted in place, signature answered.
uint16_t takeHeader(DMedia& media, uint64_t base, uint64_t byte) {
    readRecordAt(media, base, byte, media.vib);
    DMedia::convertVIB(&media.vib);
    return media.vib.signature;
}

uint16_t takeMDB(DMedia& media, uint64_t base, uint64_t byte) {
    readRecordAt(media, base, byte, media.mdb);
    DMedia::convertMDB(&media.mdb);
    return media.mdb.drSigWord;
}

bool isPowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

int32_t sectorsPerBlock(const DMedia& media) {
    return HFSPlusVolumeLocator::sectorsFor(media.vib.blockSize,
                                            static_cast<uint32_t>(media.u32BytesInSector()), 512, 1u << 30);
}

// Byte offset of a wrapper's embedded volume; false when it is not a whole number of sectors
// or the wrapper's block size is unusable. (drAlBlSt counts 512-byte units on any device.)
bool embeddedStart(const MasterDirectoryBlock& mdb, uint64_t bytesPerSector, uint64_t& sectors) {
    if (mdb.drAlBlkSiz == 0 || mdb.drAlBlkSiz % 512 != 0)
        return false;
    const uint64_t bytes = static_cast<uint64_t>(mdb.drAlBlSt) * 512 +
                           static_cast<uint64_t>(mdb.drEmbedExtent.xdrStABN) * mdb.drAlBlkSiz;
    if (bytes % bytesPerSector != 0)
        return false;
    sectors = bytes / bytesPerSector;
    return true;
}

} // namespace

int32_t HFSPlusVolumeLocator::sectorsFor(uint32_t bytes, uint32_t bytesPerSector, uint32_t minimum,
                                         uint32_t maximum) {
    if (bytesPerSector == 0 || !isPowerOfTwo(bytes) || bytes < minimum || bytes > maximum ||
        bytes < bytesPerSector || bytes % bytesPerSector != 0)
        return 0;
    return static_cast<int32_t>(bytes / bytesPerSector);
}

bool HFSPlusVolumeLocator::initializeVIB(DMedia& media, uint64_t base, uint64_t sizeInSect,
                                         uint64_t vibAtSector) {
    const int32_t bps = media.u32BytesInSector();
    if (bps <= 0)
        return false;
    const uint64_t b = static_cast<uint64_t>(bps);
    auto endOf = [](uint64_t bytes) { return bytes >= 1024 ? bytes - 1024 : 0; };

    auto accept = [&]() {
        if (!isHFSPlusSignature(media.vib.signature))
            return false;
        const int32_t spb = sectorsPerBlock(media);
        if (spb == 0)
            return false;
        media.setBlockSize(spb);
        return true;
    };

    // An HFS wrapper: the embedded volume's header, then its alternate.
    auto wrapper = [&]() {
        uint64_t start = 0;
        if (!isHFSPlusSignature(media.mdb.drEmbedSigWord) || !embeddedStart(media.mdb, b, start))
            return false;
        media.setHPlusVolStart(base + start);
        if (!isHFSPlusSignature(takeHeader(media, media.HPlusVolStart, 1024)))
            takeHeader(
                media, media.HPlusVolStart,
                endOf(static_cast<uint64_t>(media.mdb.drEmbedExtent.xdrNumABlks) * media.mdb.drAlBlkSiz));
        return accept();
    };

    // A header sector already known (found by the lost-volume scan) is read directly.
    const uint64_t from = vibAtSector != 0 ? vibAtSector : base;
    const uint64_t byte = vibAtSector != 0 ? 1024 % b : 1024;
    const uint16_t first = takeMDB(media, from, byte);
    if (isHFSPlusSignature(first)) {
        media.setHPlusVolStart(base);
        takeHeader(media, from, byte);
        return accept();
    }
    if (first == kSigHFS)
        return wrapper();
    const uint64_t alternate = endOf(sizeInSect * b);
    const uint16_t second = takeMDB(media, base, alternate);
    media.setHPlusVolStart(base);
    if (isHFSPlusSignature(second)) {
        takeHeader(media, base, alternate);
        return accept();
    }
    if (second == kSigHFS)
        return wrapper();
    return false;
}

void HFSPlusVolumeLocator::fillVIB(DMedia& media) {
    const int32_t bps = media.u32BytesInSector();
    media.setBlockSize(0);
    if (bps <= 0)
        return;
    if (takeHeader(media, 0, 1024) == kSigHFS) {
        takeMDB(media, 0, 1024);
        uint64_t start = 0;
        if (isHFSPlusSignature(media.mdb.drEmbedSigWord) &&
            embeddedStart(media.mdb, static_cast<uint64_t>(bps), start)) {
            media.setHPlusVolStart(start);
            takeHeader(media, start, 1024);
        }
    } else {
        media.setHPlusVolStart(0);
    }
    media.setBlockSize(sectorsPerBlock(media));
}

bool HFSPlusVolumeLocator::checkCatalogAndExtentsFile(DMedia& media, const Value& counts,
                                                      uint32_t& leafRecords, int32_t& catTreeDepth) {
    auto post = [&](const char* status, const char* animation) {
        Value d = counts.isNull() ? Value::dictionary() : counts;
        d.set(keys::kProgressStatus, status);
        d.set(keys::kProgressType, 0);
        d.set(animation, true);
        app::updateProgress(d);
    };
    const int32_t bps = media.u32BytesInSector();
    // The header node's descriptor and header record, from the file's first sector(s).
    BTNodeDescriptor_ descriptor{};
    BTHeaderRecord header{};
    auto readHeaderNode = [&](const std::vector<Extent>& extents) {
        if (extents.empty() || media.blockSize() <= 0 || bps <= 0)
            return 0;
        const size_t need = sizeof(BTNodeDescriptor_) + sizeof(BTHeaderRecord);
        const int32_t sectors =
            static_cast<int32_t>((need + static_cast<size_t>(bps) - 1) / static_cast<size_t>(bps));
        std::vector<uint8_t> bytes(static_cast<size_t>(sectors) * static_cast<size_t>(bps), 0);
        media.readSector(media.HPlusVolStart +
                             extents[0].startBlock * static_cast<uint64_t>(media.blockSize()),
                         sectors, bytes.data());
        if (!HFSPlusBTreeNode(bytes).isHeaderNode() || !copyRecord(bytes, 0, descriptor) ||
            !copyRecord(bytes, sizeof(BTNodeDescriptor_), header))
            return 0;
        DMedia::convertBTNodeDesc(&descriptor);
        DMedia::convertBTHdrRec(&header);
        return sectorsFor(header.nodeSize, static_cast<uint32_t>(bps), 512, 32768);
    };

    post("Checking Extents File ...", keys::kStartAnimation);
    for (const Extent& e : usedExtents(media.vib.extentsFile))
        media.extentsExt.push_back(e);
    const int32_t extNodeSize = readHeaderNode(media.extentsExt);
    if (extNodeSize == 0) {
        post("Checking Extents File ... done", keys::kStopAnimation);
        return false;
    }
    media.extNodeSize = extNodeSize;
    media.extRootNode = header.rootNode;
    post("Checking Extents File ... done", keys::kStopAnimation);
    post("Checking Catalog File ...", keys::kStartAnimation);

    uint64_t sum = 0;
    for (const Extent& e : usedExtents(media.vib.catalogFile)) {
        media.catalogExt.push_back(e);
        sum += e.blockCount;
    }
    const int32_t catNodeSize = readHeaderNode(media.catalogExt);
    if (catNodeSize == 0) {
        post("Checking Catalog File ... done", keys::kStopAnimation);
        return false;
    }
    media.catNodeSize = catNodeSize;
    media.catRootNode = header.rootNode;
    media.firstLeafNode = header.firstLeafNode;
    leafRecords = header.leafRecords >> 1;
    catTreeDepth = header.treeDepth;

    const uint32_t total = media.vib.catalogFile.totalBlocks;
    if (sum < total) {
        if (auto more = media.extentsForID(4, 0, static_cast<uint32_t>(sum), total))
            media.catalogExt.insert(media.catalogExt.end(), more->begin(), more->end());
    }
    return true;
}
