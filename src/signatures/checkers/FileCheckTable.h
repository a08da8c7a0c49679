#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "signatures/checkers/FileCheck.h"

// Makes a checker for the device at path; it reads that device itself.
using FileCheckFactory = std::unique_ptr<FileCheck> (*)(const std::string& path, CarvingState& state);

struct FileCheckEntry {
    FileCheckInfo info;
    FileCheckFactory initWithString = nullptr; // none for a type not built yet
};

// Every checker class, in the order the photo drivers ask them about a candidate: ascending
// firstByteOfHeader, the ISO base media types last. A driver may stop at the first entry
// whose firstByteOfHeader exceeds the candidate's first byte, unless it carves ISO base
// media types and the candidate's byte 4 lies between 'f' and 'x'.
std::span<const FileCheckEntry> fileCheckTable();

// The entry of the type filed under parentKey; null when there is none.
const FileCheckEntry* fileCheckEntry(std::string_view parentKey);
