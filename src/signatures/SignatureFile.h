#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "signatures/SigNode.h"

// The signature files: keyed archives whose root is the array of category nodes, each
// holding its file-type nodes with their signatures. A file is read as hostile input: the
// tree must be two levels of well-formed nodes, or the whole file is refused.

std::vector<uint8_t> archiveSignatureTree(const SigNode::List& categories);
// None when the bytes are not a signature tree. Parents are not set (the loader does that).
std::optional<SigNode::List> unarchiveSignatureTree(std::span<const uint8_t> bytes);

// Writes through a temporary file renamed into place, never following a link; false when
// the file could not be written (the old one then stays).
bool saveSignatureFile(const std::filesystem::path& path, const SigNode::List& categories);
// None when the file is missing, a link, too large or not a signature tree.
std::optional<SigNode::List> loadSignatureFile(const std::filesystem::path& path);

// "Sig_FR" for scan modes 0 and 1, "Sig_PR" for 2 and 3, "Sig_AL" for 4 and 5, with
// "_backup" for the twin; the file in the bundle's resources is that name plus ".dat".
std::string signatureFileName(int scanMode, bool backup);
std::filesystem::path signatureFilePath(int scanMode, bool backup);

// Where the program reads and writes a signature file of the window. A user's changes go to a
// per-user copy ($XDG_CONFIG_HOME/vemlo-recovery/<name>.dat) when the bundle's resources are
// not writable; once that copy exists it is read first and written from then on.
std::filesystem::path userSignatureFilePath(int scanMode, bool backup);
std::filesystem::path signatureFileToRead(int scanMode, bool backup);
std::filesystem::path signatureFileToWrite(int scanMode, bool backup);
