#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Request files that another program drops beside the bundle. Their writer is not known,
// so they are read as hostile input.
namespace requestfile {

// UTF-16 text to UTF-8: a byte-order mark picks the order, big-endian without one. Answers
// nothing for an odd length or a broken surrogate pair. Trailing NULs and line ends are dropped.
std::optional<std::string> decodeUtf16(const std::vector<uint8_t>& bytes);

// Reads the file as UTF-16 text. Answers nothing unless it is a regular file (not a link),
// owned by this user or by root, not writable by others, and at most 64 KiB.
std::optional<std::string> readText(const std::filesystem::path& path);

// Whether a file (or a link) of that name exists.
bool exists(const std::filesystem::path& path);
// Deletes it; a failure is ignored.
void remove(const std::filesystem::path& path);

} // namespace requestfile
