#pragma once

#include <string>
#include <string_view>

#include "signatures/SigNode.h"

// The readable form of the shipped signature trees: one row per file type,
//
//   category | name | extension | header bytes in hex | offset | type | default size in MB
//
// where type is a SigType name ("SigTypeJPEG") or a number. Blank lines and lines that begin
// with '#' are skipped. Categories appear in the order of their first row; a row whose
// category already exists joins it. Shipped rows are preInstalled and unmarked; categoryID
// numbers the categories from 1.
//
// Appends the rows of text to categories. False, with "line N: why" in error, on the first
// row that is not well formed; categories may then hold the rows before it.
bool parseSignatureTable(std::string_view text, SigNode::List& categories, std::string& error);

// What every signature must satisfy, shipped, added by the user or read from a file: an
// extension that is one plain file-name part (letters and digits, 1 to 16), a header of 1 to
// 8 bytes that fits its length, an offset of at most 1024, and non-empty names.
bool sigIsWellFormed(const Sig& sig, std::string* why = nullptr);
