#include "results/SavedName.h"

#include "common/Utf16Text.h"

namespace {

bool fatForbidden(char c) {
    switch (c) {
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        return static_cast<unsigned char>(c) < 0x20;
    }
}

// Bytes of the UTF-8 prefix of at most maxBytes that ends on a character boundary.
size_t boundaryAtMost(const std::string& s, size_t maxBytes) {
    if (s.size() <= maxBytes)
        return s.size();
    size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

// Where a name's extension starts (its last "."), npos for none; a leading "." is no extension.
size_t extensionStart(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string::npos : dot;
}

} // namespace

std::string SavedName::shorten(const std::string& name, size_t maxBytes) {
    if (name.size() <= maxBytes)
        return name;
    const size_t dot = extensionStart(name);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    // An extension longer than a quarter of the room is not worth keeping whole.
    if (ext.size() > maxBytes / 4)
        ext.clear();
    const std::string stem = ext.empty() ? name : name.substr(0, dot);
    const size_t room = maxBytes - ext.size();
    return stem.substr(0, boundaryAtMost(stem, room)) + ext;
}

std::string SavedName::component(std::u16string_view shownName, const Rules& rules) {
    std::string out = utf16ToUtf8(shownName);
    for (char& c : out) {
        if (c == '/')
            c = rules.canSaveSlashes && !rules.fatNames ? ':' : '_';
        else if (c == '\0')
            c = '_';
        else if (rules.fatNames && fatForbidden(c))
            c = '_';
    }
    if (rules.fatNames) {
        // FAT and NTFS drop trailing dots and blanks, which would merge names.
        for (size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i)
            out[i - 1] = '_';
    }
    if (out.empty())
        out = "Untitled";
    else if (out == ".")
        out = "_.";
    else if (out == "..")
        out = "_..";
    return shorten(out, kMaxBytes);
}

std::string SavedName::candidate(const std::string& name, uint32_t attempt) {
    const std::string mark = attempt <= 1 ? std::string("_") : "_" + std::to_string(attempt);
    const size_t dot = extensionStart(name);
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    const std::string full = stem + mark + ext;
    if (full.size() <= kMaxBytes)
        return full;
    // Room for the mark comes out of the stem (or the extension, when that is all there is).
    const size_t room = kMaxBytes > mark.size() + ext.size() ? kMaxBytes - mark.size() - ext.size() : 0;
    if (room == 0)
        return shorten(name, kMaxBytes - mark.size()) + mark;
    return stem.substr(0, boundaryAtMost(stem, room)) + mark + ext;
}

std::string SavedName::partialName(const std::string& name, uint32_t attempt) {
    const std::string tail = attempt <= 1 ? ".partial" : "." + std::to_string(attempt) + ".partial";
    return shorten(name, kMaxBytes - tail.size()) + tail;
}
