#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "signatures/SigNode.h"

// What the user can change in a signature tree: a file type of their own added through the
// add sheet, with its checks in order, and a file type removed. Plain logic, no window.
namespace sigedit {

// The add sheet's entries as typed. maxFileSize is none when the field holds no number (it
// takes whole numbers from 1 to 50000 only).
struct NewSignature {
    std::string category;
    std::string software;
    std::string extension;
    std::string signature;
    std::string offset;
    std::optional<uint64_t> maxFileSize;
};

// The message of the first check that fails, in the sheet's order; none when all pass.
std::optional<std::string> checkNewSignature(const NewSignature& entry, const SigNode::List& categories);

// Appends the new file type (unmarked) to every category of that name, or to a new category
// at the end. The entry must have passed the checks.
void addSignature(SigNode::List& categories, const NewSignature& entry);

// Removes the selected node: a file type from its category, or a category from the tree.
// Shipped file types and categories holding them stay. False when nothing was removed (the
// node is not in the tree, or is shipped), so nothing needs writing.
bool removeFileType(SigNode::List& categories, const SigNode* selected);

// The signature's bytes as a number, first byte most significant: "FFD8FF" is 0xFFD8FF. Only
// whole bytes count; a character that is not a hex digit counts as 0.
uint64_t getHeaderFromString(std::string_view text);
// Every character 0-9, a-f or A-F (hex), or 0-9 (numeric); true for an empty text.
bool stringIsHex(std::string_view text);
bool stringIsNumeric(std::string_view text);

} // namespace sigedit
