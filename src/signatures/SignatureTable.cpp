/*
 * Parses the text table of signatures into category and file-type nodes, and holds the rules a
 * signature has to meet. parseSignatureTable cuts the text into lines and hands each row to
 * parseRow, which splits it into columns, fills a Sig, has sigIsWellFormed check it and only then
 * touches the categories. A refused row therefore adds nothing, while the rows before it stay. The
 * helpers work on views into the caller's text, which must outlive the call.
 */
#include "signatures/SignatureTable.h"

#include <charconv>
#include <vector>

namespace {

// This is the highest offset accepted, not the first refused; the message in sigIsWellFormed
// repeats the number and has to change with it.
constexpr uint16_t kMaxOffset = 1024;

// Dropping '\r' lets tables with CRLF line ends parse like those with plain newlines.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Empty parts are kept, so "a||b" gives three parts and a trailing separator gives an empty last
// one. This lets parseRow count columns reliably.
std::vector<std::string_view> split(std::string_view line, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t bar = line.find(sep, start);
        parts.push_back(trim(line.substr(start, bar == std::string_view::npos ? bar : bar - start)));
        if (bar == std::string_view::npos)
            return parts;
        start = bar + 1;
    }
}

// The whole text must be consumed and fit T: "12x" fails on the leftover character, and 70000
// fails for a 16-bit offset instead of wrapping.
template <typename T> bool number(std::string_view s, T& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// Each byte needs exactly two digits: "FF D8" gives two bytes, "F" and "0FF" are refused. Repeated
// spaces only produce empty parts, which are skipped.
bool hexBytes(std::string_view s, std::vector<uint8_t>& out) {
    for (std::string_view b : split(s, ' ')) {
        if (b.empty())
            continue;
        unsigned v = 0;
        auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), v, 16);
        if (ec != std::errc() || end != b.data() + b.size() || b.size() != 2)
            return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return !out.empty();
}

bool parseRow(std::string_view line, SigNode::List& categories, std::string& why) {
    const auto cols = split(line, '|');
    if (cols.size() != 7) {
        why = "expected 7 columns separated by '|'";
        return false;
    }
    Sig sig;
    sig.setPreInstalled(true);
    sig.setCategory(std::string(cols[0]));
    sig.setSoftware(std::string(cols[1]));
    sig.setExtension(std::string(cols[2]));
    std::vector<uint8_t> header;
    if (!hexBytes(cols[3], header) || !sig.setHeaderBytes(header)) {
        why = "header must be 1 to 8 hex bytes";
        return false;
    }
    uint16_t offset = 0;
    if (!number(cols[4], offset)) {
        why = "bad offset";
        return false;
    }
    sig.setOffset(offset);
    uint32_t type = 0;
    // The name is tried first, then a number, so "SigTypeJPEG" and "3" give the same code. A
    // number is not checked against the known codes.
    if (auto named = sigTypeFromName(cols[5]))
        type = *named;
    else if (!number(cols[5], type)) {
        why = "unknown type '" + std::string(cols[5]) + "'";
        return false;
    }
    sig.setTypeOfFile(type);
    uint32_t mb = 0;
    if (!number(cols[6], mb)) {
        why = "bad default size";
        return false;
    }
    sig.setDefaultSize(mb);
    if (!sigIsWellFormed(sig, &why))
        return false;

    std::shared_ptr<SigNode> category;
    // Entries are dereferenced without a test, so the caller's list must not hold null nodes.
    for (const auto& c : categories)
        if (c->category() == sig.category())
            category = c;
    if (!category) {
        // categoryID is a uint8_t that counts from 1, so the 255th category takes the last value;
        // one more would wrap to 0.
        if (categories.size() >= 255) {
            why = "too many categories";
            return false;
        }
        category = std::make_shared<SigNode>();
        category->setFileTypeSigNode(SigNodeCategory);
        category->setCategory(sig.category());
        categories.push_back(category);
    }
    // The ID is the category's position plus one, so rows joining the third category get 3. It
    // must be set before setSig below, which stores a copy.
    for (size_t i = 0; i < categories.size(); ++i)
        if (categories[i] == category)
            sig.setCategoryID(static_cast<uint8_t>(i + 1));
    auto node = std::make_shared<SigNode>();
    node->setFileTypeSigNode(SigNodeFileType);
    node->setCategory(sig.category());
    node->setSig(sig);
    category->addChild(node);
    return true;
}

} // namespace

// Stops at the first broken rule and names it in why, which may be null. The extension is compared
// with explicit ASCII ranges, so the locale has no say and characters such as '/' and '.' are
// refused.
bool sigIsWellFormed(const Sig& sig, std::string* why) {
    auto fail = [why](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    const std::string& ext = sig.extension();
    if (ext.empty() || ext.size() > 16)
        return fail("extension must have 1 to 16 characters");
    for (char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return fail("extension must be letters and digits only");
    if (sig.headerLength() < 1 || sig.headerLength() > 8)
        return fail("header length must be 1 to 8");
    // Length 8 is tested first because shifting a 64-bit value by 64 is undefined. With length 2,
    // header 0x1FFD8 leaves 1 after the shift by 16 and is refused.
    if (sig.headerLength() < 8 && (sig.header() >> (8 * sig.headerLength())) != 0)
        return fail("header has more bytes than its length");
    if (sig.offset() > kMaxOffset)
        return fail("offset above 1024");
    if (sig.software().empty() || sig.category().empty())
        return fail("name and category must not be empty");
    return true;
}

bool parseSignatureTable(std::string_view text, SigNode::List& categories, std::string& error) {
    int lineNumber = 0;
    while (!text.empty()) {
        // Blank and comment lines count too, so the number in error matches the line in the text.
        ++lineNumber;
        size_t nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        // The last line may lack a newline; then the rest of the text is dropped, which ends the
        // loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line.front() == '#')
            continue;
        std::string why;
        if (!parseRow(line, categories, why)) {
            error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        }
    }
    return true;
}
