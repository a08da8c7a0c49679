#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tree/BTreeTableClass.h"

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
// The node at a path of names below root ("/a/b"), or null.
NewDir* find(NewDir* root, const std::string& path);
// Blocks over all of a file's extents.
uint64_t blockCount(const NewDir* file);
// Every node below the folder, depth first.
std::vector<NewDir*> descendants(const NewDir* dir);
// A file's bytes read through its extents (sector startSectorOffset + HPlusVolStart +
// start x sectorsPerBlock), cut to its size. Nothing when a read fails or the extents fall short.
std::optional<std::vector<uint8_t>> readFile(DMedia& media, const NewDir* file);
// The same as saving reads APFS nodes: their extents are device sectors already.
std::optional<std::vector<uint8_t>> readFileAtDeviceSectors(DMedia& media, const NewDir* file);
std::string sha256(const std::vector<uint8_t>& bytes);
// Each existing file of a corpus manifest volume, found by its path, read back whole and
// matching its SHA-256 (a failure is reported per path). Gives how many matched.
int checkExistingFiles(DMedia& media, NewDir* root, const nlohmann::json& volume);

} // namespace recovered
