#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// An outside reader's view of an archive this project wrote: python3's plistlib loads it,
// checks the keyed-archive layout ("$archiver", "$version", "$top", "$objects" with "$null"
// first, UID references, class entries with "$classname" and "$classes") and resolves the
// root into JSON: an archived object becomes {"$classname": ..., "$classes": [...], its keys in
// file order}, Foundation arrays, dictionaries, strings, data (hex) and dates become plain JSON.
namespace archive_check {

struct Result {
    bool ran = false; // python3 was found
    bool ok = false;  // it loaded the file and found the layout
    std::string error;
    nlohmann::ordered_json root;
};

Result readWithPython(const std::vector<uint8_t>& archive);

} // namespace archive_check

// Skips the test when python3 is not installed; fails when plistlib refuses the archive.
#define VEMLO_READ_ARCHIVE_WITH_PYTHON(var, bytes)                                                           \
    const archive_check::Result var = archive_check::readWithPython(bytes);                                  \
    if (!var.ran)                                                                                            \
        GTEST_SKIP() << "python3 is not installed";                                                          \
    ASSERT_TRUE(var.ok) << var.error
