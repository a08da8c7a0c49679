/*
 * Chooses the partition scheme from sectors 0 and 1, lets the matching reader fill volumePMArray,
 * calls a volume-name step and then copies the array to the caller; a disk with no known scheme
 * adds nothing. The other methods are the tools those readers share. Map blocks are fetched with
 * readZeroedSectors, and a candidate entry has to pass fitsOnDisk before partitionDictionary turns
 * it into a record.
 */
#include <algorithm>

#include "common/Keys.h"
#include "device/ContentProbe.h"
#include "device/DMedia.h"
#include "device/FileSystemDetection.h"
#include "device/PartitionMapAPM.h"
#include "formats/exfat/MainBootSector.h"

void DMedia::initialize(Value::Array& partitions) {
    const std::vector<uint8_t> sector0 = readZeroedSectors(0, 1);
    const std::vector<uint8_t> sector1 = readZeroedSectors(1, 1);
    const bool bootSignature = sector0[510] == 0x55 && sector0[511] == 0xAA;
    const auto pm = PartitionMap::read(sector1);

    // Byte 450 is the type of the first MBR entry (446 + 4), and 0xEE marks the protective entry
    // of a GPT disk. Such a sector also carries the 55 AA signature, so this test has to come
    // before the MBR branch.
    if (bootSignature && sector0[450] == 0xEE) {
        readAndInterpretGPT();
        getVolumeNamesGPT();
    } else if (bootSignature && !ContentProbe::isVolumeBootSector(sector0)) {
        readAndInterpretMBR();
        getVolumeNamesGPT();
    } else if (pm && pm->pmSig == PartitionMap::kSignature) {
        readAndInterpretPM();
        getVolumeNamesPM();
    } else {
        return;
    }
    for (const Value& entry : volumePMArray)
        partitions.push_back(entry);
}

// A failed read comes back as zeros, not as an error, so callers simply find no signature there.
std::vector<uint8_t> DMedia::readZeroedSectors(uint64_t sector, int32_t count) {
    const int32_t bps = u32BytesInSector();
    // At least one 512-byte record fits, whatever the sector size.
    const size_t bytes = std::max<size_t>(static_cast<size_t>(std::max(bps, 0)) * std::max(count, 0), 512);
    std::vector<uint8_t> buffer(bytes, 0);
    ++volumeScanDeviceReads;
    if (bps > 0 && count > 0 && !readSector(sector, count, buffer.data()))
        std::fill(buffer.begin(), buffer.end(), 0);
    return buffer;
}

bool DMedia::fitsOnDisk(uint64_t start, uint64_t& sizeInSectors) const {
    if (sizeInSectors == 0)
        return false;
    const uint64_t disk = sizeInSect();
    if (disk == 0) // size unknown: nothing to check against
        return true;
    if (start >= disk)
        return false;
    // The test above guarantees start < disk, so the subtraction cannot wrap. With 1000 sectors on
    // the disk, a start of 900 and a size of 200 leave 100.
    sizeInSectors = std::min(sizeInSectors, disk - start);
    return true;
}

Value DMedia::partitionDictionary(uint64_t start, uint64_t sizeInSectors, const std::string& name,
                                  const char* content) const {
    Value d = Value::dictionary();
    d.set(keys::kVolumeStart, start);
    d.set(keys::kVolumeSizeInSectors, sizeInSectors);
    d.set(keys::kVolumeName, name);
    d.set(keys::kVolumeScanType, 0);
    d.set(keys::kPath, path());
    d.set(keys::kModel, model());
    d.set(keys::kSerial, serial());
    d.set(keys::kRevision, revision());
    d.set(keys::kContent, content);
    return d;
}

std::string DMedia::sharedTypeContent(uint64_t start) {
    const auto mbs = MainBootSector::initMBSWithData(readZeroedSectors(start, 1));
    if (mbs && mbs->isExFAT())
        return keys::kContentExFAT;
    const auto bps = static_cast<uint32_t>(std::max(u32BytesInSector(), 0));
    // The division tests the range before start * bps is formed: with 512-byte sectors a start
    // above 2^55 - 1 would wrap to a wrong byte offset.
    if (bps == 0 || start > UINT64_MAX / bps || !FileSystemDetection::isVolumeFAT(cPath(), bps, start * bps))
        return {};
    // The type texts are only a hint; the geometry has to hold too.
    const std::string type = FileSystemDetection::fatFileSystemDetermination(cPath(), bps, start * bps);
    return type == "-" ? std::string() : type;
}
