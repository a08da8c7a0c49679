/*
 * Searches a tree of file types for a text and returns the matching leaves in depth-first order.
 * Each leaf is tested on its software, category and extension, and then on the other spellings of
 * that extension from the table below. The walk keeps its own stack instead of recursing, so a
 * deep tree cannot exhaust the call stack.
 */
#include "results/SignatureFinder.h"

#include <algorithm>
#include <unordered_set>

#include "common/Utf16Text.h"
#include "results/ResultFinder.h"

namespace {

// Spellings that name the same kind of file; a type is found under any of its group's names.
const std::vector<std::vector<std::string>> kVariations = {
    {"jpg", "jpeg", "jpe", "jfif"},
    {"tif", "tiff"},
    {"mpg", "mpeg", "mpe"},
    {"aif", "aiff", "aifc"},
    {"htm", "html"},
    {"mid", "midi"},
    {"mov", "qt"},
    {"m2ts", "mts", "m2t"},
    {"indd", "indb"},
    {"ppt", "pps", "pot"},
    {"xls", "xlt"},
    {"doc", "dot"},
};

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return out;
}

// Text that cannot be converted to UTF-16 counts as no match.
bool contains(const ResultFinder::Matcher& m, const std::string& text) {
    const auto units = utf8ToUtf16(text);
    return units && m.matches(*units);
}

} // namespace

// Case and one leading dot are ignored, and the given spelling is left out: ".JPG" gives jpeg, jpe
// and jfif. An extension in no group gives an empty list.
std::vector<std::string> SignatureFinder::arrayExtNameVariations(std::string_view extension) {
    std::string ext = lower(extension);
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    for (const auto& group : kVariations)
        if (std::find(group.begin(), group.end(), ext) != group.end()) {
            std::vector<std::string> out;
            for (const auto& name : group)
                if (name != ext)
                    out.push_back(name);
            return out;
        }
    return {};
}

SigNode::List SignatureFinder::findFileTypes(std::string_view text, const SigNode::List& roots) {
    SigNode::List hits;
    const auto needle = utf8ToUtf16(text);
    if (!needle || needle->empty())
        return hits;
    const ResultFinder::Matcher m(*needle);
    // A node reachable by several paths is visited once, which also ends the walk if the tree
    // loops back on itself.
    std::unordered_set<const SigNode*> seen;
    struct Pending {
        const SigNode::List* list;
        size_t next;
    };
    std::vector<Pending> stack{{&roots, 0}};
    while (!stack.empty()) {
        Pending& top = stack.back();
        if (top.next >= top.list->size()) {
            stack.pop_back();
            continue;
        }
        // The position advances before any push_back, which may move the stack's storage and leave
        // top dangling.
        const std::shared_ptr<SigNode>& node = (*top.list)[top.next++];
        if (!node || !seen.insert(node.get()).second)
            continue;
        // A node with a child list is only descended into, even when that list is empty, so groups
        // are never hits themselves.
        if (const SigNode::List* children = node->children()) {
            stack.push_back({children, 0});
            continue;
        }
        const Sig* sig = node->sig().get();
        if (!sig)
            continue;
        bool hit =
            contains(m, sig->software()) || contains(m, sig->category()) || contains(m, sig->extension());
        for (const std::string& v : arrayExtNameVariations(sig->extension()))
            hit = hit || contains(m, v);
        if (hit)
            hits.push_back(node);
    }
    return hits;
}
