#pragma once

#include "carving/UnitExaminer.h"

class SignatureGroupSearch;

// Plain carving at one sector: the signature groups alone. A file whose end its validator
// found is passed over in whole units.
class PlainExaminer final : public UnitExaminer {
public:
    PlainExaminer(SignatureGroupSearch& groups, uint32_t sectorsPerUnit);
    void resumeAt(uint64_t volumeSector) override;
    void unitReached() override;
    uint64_t examine(std::span<const uint8_t> sector, const Position& at) override;

private:
    SignatureGroupSearch& groups_;
    uint32_t sectorsPerUnit_;
};
