#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "signatures/checkers/FileCheckTable.h"

// The checkers of one carving pass: one of each chosen type, made for the device carved,
// asked about a candidate in the table's order.
class FileCheckSet {
public:
    // The checkers of the chosen types (by parentKey); types without a checker yet and
    // unknown keys are left out.
    FileCheckSet(const std::string& path, CarvingState& state,
                 const std::vector<std::string_view>& parentKeys);
    // Every type that has a checker.
    FileCheckSet(const std::string& path, CarvingState& state);

    // The first checker that takes a file to start at sectorNumber, or null. Checkers
    // whose header starts with a byte above the candidate's first are not asked, except
    // the ISO base media ones when byte 4 could begin a box type.
    FileCheck* firstAccepting(FileCheck::Candidate bytes, uint64_t sectorNumber);

    const std::vector<std::unique_ptr<FileCheck>>& checkers() const { return checkers_; }

private:
    void add(const std::string& path, CarvingState& state,
             const std::function<bool(std::string_view)>& chosen);

    std::vector<std::unique_ptr<FileCheck>> checkers_;
    bool hasIsoBaseMedia_ = false;
};
