#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

// The files the program writes for itself (signature files, sessions, recovery records):
// never followed through a link, written whole to a temporary file and renamed into place,
// so a reader sees the old file or the new one, never half of one.
namespace ownfile {

bool writeAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// A regular file of 1 to maxBytes bytes, read whole; nothing for links, other kinds of
// file, sizes out of range or read errors.
std::optional<std::vector<uint8_t>> readRegular(const std::filesystem::path& path, size_t maxBytes);

}  // namespace ownfile
