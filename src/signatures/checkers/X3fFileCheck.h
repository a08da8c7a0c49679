#pragma once

#include "signatures/X3fDirectory.h"
#include "signatures/checkers/FileCheck.h"

// Sigma X3F raw files, native (sized by the SECd directory their last four bytes point to, with
// the preview of the first SECi) or in TIFF structure with a "SIGMA" Make (sized by adding up
// its directories).
class X3fFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"X3fFileCheck", "x3f", 70, false};
    X3fFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;
    std::string extensionOfFile() const override { return extension_; }

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;

private:
    uint64_t nativeSize(uint64_t sectorNumber);
    uint64_t tiffStructureSize(Candidate bytes, uint64_t sectorNumber);

    std::string extension_;
};
