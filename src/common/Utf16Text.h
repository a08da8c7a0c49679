#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text read from a disk, made into UTF-8 for display. Unpaired surrogates and bytes that
// are not UTF-8 become U+FFFD, so a damaged name never yields invalid text.
std::string utf16ToUtf8(std::u16string_view units);
std::string validUtf8(std::string_view bytes);

// UTF-8 to UTF-16; nothing when the bytes are not well-formed UTF-8 (overlong forms,
// surrogates and values past U+10FFFF included).
std::optional<std::u16string> utf8ToUtf16(std::string_view bytes);
