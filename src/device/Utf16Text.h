#pragma once

#include <string>
#include <string_view>

// Text read from a disk, made into UTF-8 for display. Unpaired surrogates and bytes that
// are not UTF-8 become U+FFFD, so a damaged name never yields invalid text.
std::string utf16ToUtf8(std::u16string_view units);
std::string validUtf8(std::string_view bytes);
