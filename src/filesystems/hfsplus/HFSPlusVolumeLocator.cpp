#include "filesystems/hfsplus/HFSPlusVolumeLocator.h"

#include <cstring>

#include "common/AppController.h"
#include "common/Keys.h"
#include "device/DMedia.h"
#include "device/HFSPlusBTreeNode.h"

namespace {

// Reads length bytes at byte offset byteInVolume from sector base into out (zeros where
// nothing could be read).
void readBytesAt(DMedia& media, uint64_t base, uint64_t byteInVolume, uint8_t* out, size_t length) {
    const uint64_t b = static_cast<uint64_t>(media.u32BytesInSector());
    const uint64_t first = byteInVolume / b;
    const size_t r = static_cast<size_t>(byteInVolume % b);
    const int32_t sectors = static_cast<int32_t>((r + length + b - 1) / b);
    std::vector<uint8_t> buffer(static_cast<size_t>(sectors) * b, 0);
    media.readSector(base + first, sectors, buffer.data());
    std::memcpy(out, buffer.data() + r, length);
}

bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

uint16_t HFSPlusVolumeLocator::signature() const { return loadBE16(&vibBytes[0]); }
uint32_t HFSPlusVolumeLocator::bytesPerBlock() const { return loadBE32(&vibBytes[40]); }
uint32_t HFSPlusVolumeLocator::totalBlocks() const { return loadBE32(&vibBytes[44]); }
uint32_t HFSPlusVolumeLocator::journalInfoBlock() const { return loadBE32(&vibBytes[12]); }
uint32_t HFSPlusVolumeLocator::forkTotalBlocks(size_t fork) const { return loadBE32(&vibBytes[fork + 12]); }

std::vector<Extent> HFSPlusVolumeLocator::forkExtents(size_t fork, bool stopAtZeroCount) const {
    std::vector<Extent> out;
    for (size_t e = 0; e < 8; ++e) {
        const uint32_t start = loadBE32(&vibBytes[fork + 16 + 8 * e]);
        const uint32_t count = loadBE32(&vibBytes[fork + 20 + 8 * e]);
        if (stopAtZeroCount && count == 0)
            break;
        if (stopAtZeroCount || start != 0)
            out.push_back({start, count});
    }
    return out;
}

int32_t HFSPlusVolumeLocator::sectorsFor(uint32_t bytes, uint32_t bytesPerSector, uint32_t minimum,
                                         uint32_t maximum) {
    if (bytesPerSector == 0 || !isPowerOfTwo(bytes) || bytes < minimum || bytes > maximum || bytes < bytesPerSector ||
        bytes % bytesPerSector != 0)
        return 0;
    return static_cast<int32_t>(bytes / bytesPerSector);
}

bool HFSPlusVolumeLocator::initializeVIB(DMedia& media, uint64_t base, uint64_t sizeInSect, uint64_t vibAtSector) {
    const int32_t bps = media.u32BytesInSector();
    if (bps <= 0)
        return false;
    const uint64_t b = static_cast<uint64_t>(bps);
    mdbRead = false;
    blockSize = 0;

    // The header (or master directory block) at a byte of the device counted from sector from.
    auto takeAt = [&](uint64_t from, uint64_t byte) {
        readBytesAt(media, from, byte, vibBytes.data(), kHeaderSize);
        std::memcpy(mdbBytes.data(), vibBytes.data(), kMDBSize);
        mdbRead = true;
        return loadBE16(&vibBytes[0]);
    };
    auto volumeEnd = [&](uint64_t bytes) { return bytes >= 1024 ? bytes - 1024 : 0; };

    auto finish = [&]() {
        if (!isHFSPlusSignature(signature()))
            return false;
        blockSize = sectorsFor(bytesPerBlock(), static_cast<uint32_t>(b), 512, 1u << 30);
        return blockSize != 0;
    };

    // An HFS wrapper: the embedded volume's header, then its alternate.
    auto wrapper = [&]() {
        const uint16_t embedded = loadBE16(&mdbBytes[124]);
        if (!isHFSPlusSignature(embedded))
            return false;
        const uint32_t allocBlock = loadBE32(&mdbBytes[20]);
        const uint64_t firstBlockByte = static_cast<uint64_t>(loadBE16(&mdbBytes[28])) * 512;
        const uint64_t startBlock = loadBE16(&mdbBytes[126]);
        const uint64_t blocks = loadBE16(&mdbBytes[128]);
        if (allocBlock == 0 || allocBlock % 512 != 0)
            return false;
        const uint64_t startByte = firstBlockByte + startBlock * allocBlock;
        if (startByte % b != 0)
            return false;
        HPlusVolStart = base + startByte / b;
        std::array<uint8_t, kMDBSize> mdb = mdbBytes;
        takeAt(HPlusVolStart, 1024);
        mdbBytes = mdb;
        if (!isHFSPlusSignature(signature()))
            takeAt(HPlusVolStart, volumeEnd(blocks * allocBlock));
        mdbBytes = mdb;
        return finish();
    };

    // A known header sector (found by the lost-volume scan) is read directly.
    const uint16_t first = takeAt(vibAtSector != 0 ? vibAtSector : base, vibAtSector != 0 ? 1024 % b : 1024);
    if (isHFSPlusSignature(first)) {
        HPlusVolStart = base;
        return finish();
    }
    if (first == kSigHFS)
        return wrapper();
    const uint16_t alternate = takeAt(base, volumeEnd(sizeInSect * b));
    if (isHFSPlusSignature(alternate)) {
        HPlusVolStart = base;
        return finish();
    }
    if (alternate == kSigHFS)
        return wrapper();
    HPlusVolStart = base;
    return false;
}

void HFSPlusVolumeLocator::fillVIB(DMedia& media) {
    const int32_t bps = media.u32BytesInSector();
    blockSize = 0;
    if (bps <= 0)
        return;
    const uint64_t b = static_cast<uint64_t>(bps);
    readBytesAt(media, 0, 1024, vibBytes.data(), kHeaderSize);
    if (signature() == kSigHFS) {
        std::memcpy(mdbBytes.data(), vibBytes.data(), kMDBSize);
        mdbRead = true;
        const uint32_t allocBlock = loadBE32(&mdbBytes[20]);
        const uint64_t startByte = static_cast<uint64_t>(loadBE16(&mdbBytes[28])) * 512 +
                                   static_cast<uint64_t>(loadBE16(&mdbBytes[126])) * allocBlock;
        if (isHFSPlusSignature(loadBE16(&mdbBytes[124])) && allocBlock != 0 && startByte % b == 0) {
            HPlusVolStart = startByte / b;
            readBytesAt(media, HPlusVolStart, 1024, vibBytes.data(), kHeaderSize);
        }
    } else {
        HPlusVolStart = 0;
    }
    blockSize = sectorsFor(bytesPerBlock(), static_cast<uint32_t>(b), 512, 1u << 30);
}

bool HFSPlusBTreeFiles::checkCatalogAndExtentsFile(DMedia& media, const HFSPlusVolumeLocator& header,
                                                   const Value& counts) {
    auto post = [&](const char* status, const char* animation) {
        Value d = counts;
        if (d.isNull())
            d = Value::dictionary();
        d.set(keys::kProgressStatus, status);
        d.set(keys::kProgressType, 0);
        d.set(animation, true);
        app::updateProgress(d);
    };
    const int32_t bps = media.u32BytesInSector();
    // A header node, read from the first sector of the file's first extent.
    auto headerNode = [&](const std::vector<Extent>& extents, std::vector<uint8_t>& bytes) {
        if (extents.empty() || media.blockSize() <= 0 || bps <= 0)
            return false;
        bytes.assign(static_cast<size_t>(bps) < 512 ? 512 : static_cast<size_t>(bps), 0);
        media.readSector(header.HPlusVolStart + extents[0].startBlock * static_cast<uint64_t>(media.blockSize()),
                         static_cast<int32_t>(bytes.size() / static_cast<size_t>(bps)), bytes.data());
        return HFSPlusBTreeNode(bytes).isHeaderNode();
    };
    auto nodeSize = [&](const std::vector<uint8_t>& bytes) {
        return HFSPlusVolumeLocator::sectorsFor(loadBE16(&bytes[14 + 18]), static_cast<uint32_t>(bps), 512, 32768);
    };

    post("Checking Extents File ...", keys::kStartAnimation);
    for (const Extent& e : header.forkExtents(HFSPlusVolumeLocator::kExtentsFork))
        media.extentsExt.push_back(e);
    std::vector<uint8_t> bytes;
    if (!headerNode(media.extentsExt, bytes) || nodeSize(bytes) == 0) {
        post("Checking Extents File ... done", keys::kStopAnimation);
        return false;
    }
    media.extNodeSize = nodeSize(bytes);
    media.extRootNode = loadBE32(&bytes[14 + 2]);
    post("Checking Extents File ... done", keys::kStopAnimation);
    post("Checking Catalog File ...", keys::kStartAnimation);

    uint64_t sum = 0;
    for (const Extent& e : header.forkExtents(HFSPlusVolumeLocator::kCatalogFork)) {
        media.catalogExt.push_back(e);
        sum += e.blockCount;
    }
    if (!headerNode(media.catalogExt, bytes) || nodeSize(bytes) == 0) {
        post("Checking Catalog File ... done", keys::kStopAnimation);
        return false;
    }
    media.catNodeSize = nodeSize(bytes);
    media.catRootNode = loadBE32(&bytes[14 + 2]);
    media.firstLeafNode = loadBE32(&bytes[14 + 10]);
    leafRecords = loadBE32(&bytes[14 + 6]) >> 1;
    catTreeDepth = loadBE16(&bytes[14]);

    const uint32_t total = header.forkTotalBlocks(HFSPlusVolumeLocator::kCatalogFork);
    if (sum < total) {
        if (auto more = media.extentsForID(4, 0, static_cast<uint32_t>(sum), total))
            media.catalogExt.insert(media.catalogExt.end(), more->begin(), more->end());
    }
    return true;
}
