#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/BTreeTableClass.h"

class DMedia;
struct NewDir;

// Helpers for tests that check a recovered result tree against known files.
namespace recovered {

std::string utf8(const std::u16string& s);
std::u16string utf16(const std::string& s);

// Root as the scan entries make it: folder, ID 2, parent 1, "Root", path "1".
NewDir* makeRoot(BTreeTableClass* btree);
// The children of a folder in listing order.
std::vector<NewDir*> children(const NewDir* dir);
// The first child of that name, or null.
NewDir* child(const NewDir* dir, const std::u16string& name);
// Every node below the folder, depth first.
std::vector<NewDir*> descendants(const NewDir* dir);
// A file's bytes read through its extents (sector startSectorOffset + HPlusVolStart +
// start x sectorsPerBlock), cut to its size. Nothing when a read fails or the extents fall short.
std::optional<std::vector<uint8_t>> readFile(DMedia& media, const NewDir* file);
std::string sha256(const std::vector<uint8_t>& bytes);

} // namespace recovered
