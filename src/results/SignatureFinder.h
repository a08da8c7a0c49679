#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "signatures/SigNode.h"

// The search of the signature tree: every file type whose software name, category, extension
// or one of the extension's other spellings contains a text, compared without regard to case,
// in the order of the tree. A node with a children list is not tested itself, only what lies
// below it; each hit is listed once. An empty text matches nothing.
class SignatureFinder {
public:
    static SigNode::List findFileTypes(std::string_view text, const SigNode::List& roots);
    // Other spellings of an extension ("jpg": "jpeg", "jpe"), lower case; empty when none is known.
    static std::vector<std::string> arrayExtNameVariations(std::string_view extension);
};
