#pragma once

#include <cstdint>

#include "formats/hfsplus/HFSPlusBTree.h"
#include "formats/hfsplus/HFSPlusCatalog.h"
#include "formats/hfsplus/HFSPlusExtents.h"
#include "formats/hfsplus/HFSPlusVolumeHeader.h"
#include "formats/hfsplus/HFSPlusWrapper.h"

// HFS+ records, copied raw out of a sector buffer, are turned to host order in place, once.
// Only the fields the HFS+ readers use are turned; the others stay as read (the readers rely
// on exactly that set).
namespace hfsplus {
void convertVIB(VolumeInformationBlock* vib);
void convertMDB(MasterDirectoryBlock* mdb);
void convertBTNodeDesc(BTNodeDescriptor_* descriptor);
void convertBTHdrRec(BTHeaderRecord* header);
// False, with the name left in disk order, when the name length exceeds 255.
bool convertHPlusCatalogKey(HFSPlusCatalogKey_* key);
void convertHPlusCatalogFolder(HFSPlusCatalogFolder_* folder);
void convertHPlusCatalogFile(HFSPlusCatalogFile_* file);
void convertHPlusExtentKey(HFSPlusExtentKey_* key);
// Descriptors up to the first zero start block.
void convertHPlusExtRec(HFSPlusExtentRecord_* record);
// UTF-16 units (any alignment); a count of 0 or less changes nothing.
void convertDMediaBigUniCharArrayToHost(void* units, int32_t length);
void convertDMediaLittleUniCharArrayToHost(void* units, int32_t length);
} // namespace hfsplus
