#pragma once

#include "signatures/checkers/RawPanasonicFileCheck.h"

// Leica RAW files (Panasonic-built), sized by their strips; reports the embedded JPEG.
class LeicaFileCheck : public RawPanasonicFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"LeicaFileCheck", "lei", 73, false};
    LeicaFileCheck(std::string path, CarvingState& state);
};
