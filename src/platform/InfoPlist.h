#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Texts of a property-list dictionary: the program's own "Contents/Info.plist" (its settings
// and version) and the version list an update check fetches. The bytes may be XML or binary
// and are read as hostile input: a binary list is checked before it is parsed, and anything
// that is not a dictionary whose value is a text answers none.
namespace infoplist {

inline constexpr size_t kMaxBytes = 256 * 1024;

std::optional<std::string> stringForKey(std::span<const uint8_t> bytes, std::string_view key);
// The value in the bundle's "Contents/Info.plist"; none when the file or the key is missing.
std::optional<std::string> bundleString(std::string_view key);

} // namespace infoplist
