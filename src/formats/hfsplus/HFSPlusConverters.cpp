// Byte-order converters of the HFS+ records: each turns exactly the fields the readers use.
#include <cstring>
#include <utility>

#include "formats/hfsplus/HFSPlusConverters.h"

namespace {

// Reads of packed fields are by value, so every field is turned by assignment.
template <class T> T swapped(T v) {
    // The width of the field picks the swap. One-byte fields must not be passed: they would take
    // the 64-bit branch and come back as 0. The unsigned casts let signed fields such as
    // recordType through unchanged in their bits.
    if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
    else if constexpr (sizeof(T) == 4)
        return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
    else
        return static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(v)));
}
// Swapping twice restores the disk order, so a converter must run exactly once on each copy of a
// record. The argument is evaluated twice and must have no side effects.
#define VEMLO_SWAP(field) (field) = swapped(field)

void convertFork(HFSPlusForkData_* fork) {
    VEMLO_SWAP(fork->logicalSize);
    VEMLO_SWAP(fork->clumpSize);
    VEMLO_SWAP(fork->totalBlocks);
    hfsplus::convertHPlusExtRec(&fork->extents);
}

// Swaps all count descriptors; unlike in the HFS+ extent record, a start block of 0 does not end
// the run.
void convertHFSExtents(HFSExtentDecriptor* d, int count) {
    for (int i = 0; i < count; ++i) {
        VEMLO_SWAP(d[i].xdrStABN);
        VEMLO_SWAP(d[i].xdrNumABlks);
    }
}

} // namespace

void hfsplus::convertHPlusExtRec(HFSPlusExtentRecord_* record) {
    for (HFSPlusExtentDescriptor_& d : record->extDesc) {
        // Zero looks the same in either byte order, so it can be tested before the swap. This
        // descriptor and those after it stay in disk order, so readers must stop at the first zero
        // start block as well.
        if (d.startBlock == 0)
            return;
        VEMLO_SWAP(d.startBlock);
        VEMLO_SWAP(d.blockCount);
    }
}

void hfsplus::convertVIB(VolumeInformationBlock* v) {
    VEMLO_SWAP(v->signature);
    VEMLO_SWAP(v->version);
    VEMLO_SWAP(v->attributes);
    VEMLO_SWAP(v->lastMountedVersion);
    VEMLO_SWAP(v->journalInfoBlock);
    VEMLO_SWAP(v->createDate);
    VEMLO_SWAP(v->modifyDate);
    VEMLO_SWAP(v->backupDate);
    VEMLO_SWAP(v->checkedDate);
    VEMLO_SWAP(v->fileCount);
    VEMLO_SWAP(v->folderCount);
    VEMLO_SWAP(v->blockSize);
    VEMLO_SWAP(v->totalBlocks);
    VEMLO_SWAP(v->freeBlocks);
    VEMLO_SWAP(v->nextAllocation);
    VEMLO_SWAP(v->rsrcClumpSize);
    VEMLO_SWAP(v->dataClumpSize);
    VEMLO_SWAP(v->nextCatalogID);
    VEMLO_SWAP(v->writeCount);
    VEMLO_SWAP(v->encodingsBitmap);
    // The forks are reached through pointers so that they are converted in place; a list of the
    // forks themselves would convert copies.
    for (HFSPlusForkData_* fork :
         {&v->allocationFile, &v->extentsFile, &v->catalogFile, &v->attributesFile, &v->startupFile})
        convertFork(fork);
}

void hfsplus::convertMDB(MasterDirectoryBlock* m) {
    VEMLO_SWAP(m->drSigWord);
    VEMLO_SWAP(m->drCrDate);
    VEMLO_SWAP(m->drLsMod);
    VEMLO_SWAP(m->drAtrb);
    VEMLO_SWAP(m->drNmFls);
    VEMLO_SWAP(m->drVBMSt);
    VEMLO_SWAP(m->drAllocPtr);
    VEMLO_SWAP(m->drNmAlBlks);
    VEMLO_SWAP(m->drAlBlkSiz);
    VEMLO_SWAP(m->drClpSiz);
    VEMLO_SWAP(m->drAlBlSt);
    VEMLO_SWAP(m->drNxtCNID);
    VEMLO_SWAP(m->drFreeBks);
    VEMLO_SWAP(m->drVolBkUp);
    VEMLO_SWAP(m->drVSeqNum);
    VEMLO_SWAP(m->drWrCnt);
    VEMLO_SWAP(m->drXTClpSiz);
    VEMLO_SWAP(m->drCTClpSiz);
    VEMLO_SWAP(m->drNmRtDirs);
    VEMLO_SWAP(m->drFilCnt);
    VEMLO_SWAP(m->drDirCnt);
    VEMLO_SWAP(m->drEmbedSigWord);
    // The embedded extent is a single descriptor, while the two extent records below hold three
    // each.
    convertHFSExtents(&m->drEmbedExtent, 1);
    VEMLO_SWAP(m->drXTFlSize);
    convertHFSExtents(m->drXTExtRec.DescArray, 3);
    VEMLO_SWAP(m->drCTFlSize);
    convertHFSExtents(m->drCTExtRec.DescArray, 3);
}

// The kind and height are single bytes and need no swap; the reserved word stays in disk order.
void hfsplus::convertBTNodeDesc(BTNodeDescriptor_* d) {
    VEMLO_SWAP(d->fLink);
    VEMLO_SWAP(d->bLink);
    VEMLO_SWAP(d->numRecords);
}

// The fields lastLeafNode, maxKeyLength, clumpSize and attributes stay big-endian. A reader that
// comes to need one must have it added here first.
void hfsplus::convertBTHdrRec(BTHeaderRecord* h) {
    VEMLO_SWAP(h->treeDepth);
    VEMLO_SWAP(h->rootNode);
    VEMLO_SWAP(h->leafRecords);
    VEMLO_SWAP(h->firstLeafNode);
    VEMLO_SWAP(h->nodeSize);
    VEMLO_SWAP(h->totalNodes);
    VEMLO_SWAP(h->freeNodes);
}

// When this returns false, the key length, parent ID and name length are already in host order but
// the name is not. On success only the counted units are turned; the rest of the array keeps its
// bytes.
bool hfsplus::convertHPlusCatalogKey(HFSPlusCatalogKey_* key) {
    VEMLO_SWAP(key->keyLength);
    VEMLO_SWAP(key->parentID);
    // Must precede the range test: a length of 5 is stored as 00 05, which a little-endian host
    // would read as 1280 and reject.
    VEMLO_SWAP(key->nodeName.length);
    if (key->nodeName.length > 255)
        return false;
    convertDMediaBigUniCharArrayToHost(key->nodeName.unicode, key->nodeName.length);
    return true;
}

// Permissions and both Finder records keep their disk order, so their users have to load them as
// big-endian.
void hfsplus::convertHPlusCatalogFolder(HFSPlusCatalogFolder_* f) {
    VEMLO_SWAP(f->recordType);
    VEMLO_SWAP(f->flags);
    VEMLO_SWAP(f->valence);
    VEMLO_SWAP(f->folderID);
    VEMLO_SWAP(f->createDate);
    VEMLO_SWAP(f->contentModDate);
    VEMLO_SWAP(f->attributeModDate);
    VEMLO_SWAP(f->accessDate);
    VEMLO_SWAP(f->backupDate);
    VEMLO_SWAP(f->textEncoding);
}

// As with folders, the permissions and Finder records are left alone. Each fork follows the extent
// rule above, so its descriptors are turned only up to the first zero start block.
void hfsplus::convertHPlusCatalogFile(HFSPlusCatalogFile_* f) {
    VEMLO_SWAP(f->recordType);
    VEMLO_SWAP(f->flags);
    VEMLO_SWAP(f->fileID);
    VEMLO_SWAP(f->createDate);
    VEMLO_SWAP(f->contentModDate);
    VEMLO_SWAP(f->attributeModDate);
    VEMLO_SWAP(f->accessDate);
    VEMLO_SWAP(f->backupDate);
    VEMLO_SWAP(f->textEncoding);
    convertFork(&f->dataFork);
    convertFork(&f->resourceFork);
}

void hfsplus::convertHPlusExtentKey(HFSPlusExtentKey_* k) {
    VEMLO_SWAP(k->keyLength);
    VEMLO_SWAP(k->fileID);
    VEMLO_SWAP(k->startBlock);
}

// The length counts units, so the buffer must hold twice as many bytes. Going byte by byte makes
// alignment irrelevant, which suits names inside packed keys: 00 41 becomes 41 00, the letter A on
// a little-endian host. A length of 0 or less changes nothing.
void hfsplus::convertDMediaBigUniCharArrayToHost(void* units, int32_t length) {
    auto* b = static_cast<uint8_t*>(units);
    for (int32_t i = 0; i < length; ++i)
        std::swap(b[2 * i], b[2 * i + 1]);
}

// Little-endian units already have the host's order, given the little-endian host that the swaps
// in these converters assume.
void hfsplus::convertDMediaLittleUniCharArrayToHost(void*, int32_t) {}
