#pragma once

#include <cstdint>
#include <span>
#include <string>

// The text preview of a file's first block: every byte below 32 or above 126 shown as ".",
// except that tabs and line ends stay (CR LF and CR become one line feed), so a text file reads
// as lines; the text ends before the block's last byte and at the file's size.
std::string printableText(std::span<const uint8_t> block, uint64_t fileSize);
