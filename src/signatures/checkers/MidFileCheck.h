#pragma once

#include "signatures/checkers/FileCheck.h"

// Standard MIDI files (sized by their track chunks) and RIFF MIDI files.
class MidFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"MidFileCheck", "mid", 77, false};
    MidFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;

private:
    bool bRiffMidiFile = false;
    WalkRecord walks_;
};
