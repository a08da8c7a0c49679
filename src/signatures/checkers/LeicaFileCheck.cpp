#include "signatures/checkers/LeicaFileCheck.h"

// Sized as the Panasonic files they are built like.
LeicaFileCheck::LeicaFileCheck(std::string path, CarvingState& state)
    : RawPanasonicFileCheck(kInfo, TiffRawMember::Leica, std::move(path), state) {}
