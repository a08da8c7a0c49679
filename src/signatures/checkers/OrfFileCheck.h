#pragma once

#include "signatures/checkers/TiffRawFileCheck.h"

// Olympus ORF raw files, sized by the TIFF walk; reports the preview the maker note leads to.
class OrfFileCheck : public TiffRawFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"OrfFileCheck", "orf", 73, false};
    OrfFileCheck(std::string path, CarvingState& state);

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;

private:
    void findMakerNotePreview(FileBytes& file, uint64_t sectorNumber, uint64_t makerNote);
};
