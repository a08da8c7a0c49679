/*
 * Fills in the addressing that file copying works from, using a Volume's sector size, start and
 * content type.
 */
#include "results/SaveSource.h"

#include "common/Keys.h"
#include "core/Volume.h"

bool SaveSource::isAPFSContent(const std::string& content) {
    return content == keys::kContentAPFS || content == keys::kContentAPFSContainer;
}

SaveSource SaveSource::ofVolume(Volume& volume, const std::string& selectedContent) {
    SaveSource s;
    s.media = &volume;
    const int32_t bps = volume.u32BytesInSector();
    // Zero or a negative size becomes 0, with which SavedFileData::copy places no extent.
    s.bytesPerSector = bps > 0 ? static_cast<uint32_t>(bps) : 0;
    s.hPlusVolStart = volume.HPlusVolStart;
    s.apfs = isAPFSContent(selectedContent) || isAPFSContent(volume.volumeContent);
    return s;
}
