/*
 * Checks, adds and removes the user's own file types in a signature tree held as a list of
 * category nodes. checkNewSignature must pass before addSignature runs, because the number
 * conversions behind addSignature trust their input and report no errors. Both go through
 * withoutBlanks, getHeaderFromString and offsetValue, so the values compared for duplicates are
 * the ones stored. Nothing here keeps state or writes a file; the caller's list is changed in
 * place.
 */
#include "app/SignatureEditing.h"

#include <algorithm>

#include "platform/HexDigit.h"

namespace sigedit {
namespace {

constexpr uint16_t kCategory = 1;
constexpr uint16_t kFileType = 2;
constexpr uint64_t kMaxOffset = 1024;

// Drops spaces only, so "FF D8" becomes "FFD8"; a tab stays in and then fails the hex check.
std::string withoutBlanks(std::string_view text) {
    std::string out;
    for (char ch : text)
        if (ch != ' ')
            out += ch;
    return out;
}

// The offset's value, saturated so that a long run of digits never wraps into range.
uint64_t offsetValue(std::string_view digits) {
    // Expects digits only, which checkNewSignature tests first. "1025" runs 1, 10, 102, 1025 and
    // returns 1025, the one value that means too large; leading zeros do no harm.
    uint64_t v = 0;
    for (char ch : digits) {
        v = v * 10 + static_cast<uint64_t>(ch - '0');
        if (v > kMaxOffset)
            return kMaxOffset + 1;
    }
    return v;
}

// The first %@ takes a and each later one takes b. Only the format is scanned, so a %@ typed by
// the user inside a name is copied as it stands.
std::string quoted(const char* format, const std::string& a, const std::string& b) {
    std::string out;
    int arg = 0;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == '@') {
            out += arg++ == 0 ? a : b;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// Builds the node from an entry that passed the checks: at most 16 hex digits, so the length is 1
// to 8 bytes, and an offset up to 1024, so neither narrowing cast loses anything.
std::shared_ptr<SigNode> fileTypeNode(const NewSignature& e, SigNode* category) {
    const std::string bytes = withoutBlanks(e.signature);
    Sig sig;
    sig.setCategory(e.category);
    sig.setSoftware(e.software);
    sig.setExtension(e.extension);
    sig.setHeader(getHeaderFromString(bytes));
    sig.setHeaderLength(static_cast<uint8_t>(bytes.size() / 2));
    sig.setOffset(static_cast<uint16_t>(offsetValue(e.offset)));
    sig.setUserSize(e.maxFileSize.value_or(0));
    sig.setTypeOfFile(0);
    // Marks the type as the user's own, which is what lets removeFileType take it out again.
    sig.setPreInstalled(false);
    auto node = std::make_shared<SigNode>();
    node->setFileTypeSigNode(kFileType);
    node->setCategory(e.category);
    node->setParent(category);
    node->setSig(sig);
    return node;
}

} // namespace

// For "FFD8FF" n is 3 and the shifts are 16, 8 and 0, giving 0xFF0000 + 0xD800 + 0xFF. An odd last
// character is left out by the division.
uint64_t getHeaderFromString(std::string_view text) {
    const size_t n = text.size() / 2;
    uint64_t header = 0;
    for (size_t i = 0; i < n; ++i) {
        const int hi = hexDigit(text[2 * i]);
        const int lo = hexDigit(text[2 * i + 1]);
        const uint64_t byte = static_cast<uint64_t>((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo));
        const size_t shift = 8 * (n - 1 - i);
        // Shifting a 64-bit value by 64 or more is undefined in C++, so in a text longer than 8
        // bytes the leading ones are skipped.
        if (shift < 64)
            header += byte << shift;
    }
    return header;
}

bool stringIsHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char ch) { return hexDigit(ch) >= 0; });
}

bool stringIsNumeric(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// The order decides which message the user sees, and later steps lean on earlier ones: the hex and
// length tests come before the header is computed, the numeric test before offsetValue.
std::optional<std::string> checkNewSignature(const NewSignature& e, const SigNode::List& categories) {
    if (e.category.empty())
        return "Category cannot be nil";
    if (e.software.empty())
        return "File Type Name cannot be nil";
    if (e.extension.empty())
        return "Extension cannot be nil";
    if (e.signature.empty())
        return "Signature cannot be nil";
    if (e.offset.empty())
        return "Offset cannot be nil";
    if (!e.maxFileSize)
        return "Maximum File Size to recover has to be in range of 1 to 50000.";
    if (*e.maxFileSize == 0)
        return "Maximum File Size to recover cannot be nil";
    if (e.extension.front() == '.')
        return "Please remove dot \".\" from the beginning of the extension";
    // An entry of spaces alone passes the first empty test, so emptiness is tested again once they
    // are gone.
    const std::string bytes = withoutBlanks(e.signature);
    if (bytes.empty())
        return "Signature cannot be nil";
    if (!stringIsHex(bytes))
        return "Please enter correct signature: A-F, a-f, 0-9";
    if (bytes.size() % 2 != 0)
        return "Incorrect signature: enter even number of characters";
    // Sixteen digits are 8 bytes, the most that fits the 64-bit header.
    if (bytes.size() > 16)
        return "Incorrect signature: enter only a maximum of 8 bytes";
    if (!stringIsNumeric(e.offset))
        return "Please enter numeric value in offset";
    const uint64_t offset = offsetValue(e.offset);
    if (offset > kMaxOffset)
        return "Offset cannot be more then 1024";
    // A name has to be new only within its own category, compared exactly, case included.
    for (const auto& category : categories)
        if (category && category->category() == e.category && category->children())
            for (const auto& n : *category->children())
                if (n && n->sig() && n->sig()->software() == e.software)
                    return quoted("File Type \"%@\" under category \"%@\" already exists. Please enter different "
                                  "names",
                                  e.software, e.category);
    // The header and offset pair has to be new across the whole tree, and the message names the
    // file type that already holds it.
    const uint64_t header = getHeaderFromString(bytes);
    for (const auto& category : categories)
        if (category && category->children())
            for (const auto& n : *category->children())
                if (n && n->sig() && n->sig()->header() == header && n->sig()->offset() == offset)
                    return quoted("This signature/offset pair already exists in file type \"%@\" under category "
                                  "\"%@\".",
                                  n->sig()->software(), n->sig()->category());
    return std::nullopt;
}

// Each category of that name gets a node of its own, since a node is tied to one parent.
void addSignature(SigNode::List& categories, const NewSignature& e) {
    bool matched = false;
    for (const auto& category : categories)
        if (category && category->category() == e.category) {
            category->addChild(fileTypeNode(e, category.get()));
            matched = true;
        }
    if (matched)
        return;
    auto category = std::make_shared<SigNode>();
    category->setFileTypeSigNode(kCategory);
    category->setCategory(e.category);
    category->setChildren({fileTypeNode(e, category.get())});
    categories.push_back(category);
}

// A node with a signature is a file type, one without is a category. A category is refused as soon
// as one child is shipped.
bool removeFileType(SigNode::List& categories, const SigNode* selected) {
    if (!selected)
        return false;
    const bool fileType = static_cast<bool>(selected->sig());
    if (fileType && selected->sig()->preInstalled())
        return false;
    if (!fileType && selected->children())
        for (const auto& n : *selected->children())
            if (n && n->sig() && n->sig()->preInstalled())
                return false;
    bool removed = false;
    // Matching categories first, then the removal: nothing is erased while being walked.
    std::vector<SigNode*> fromCategories;
    for (const auto& category : categories)
        if (category && category->category() == selected->category())
            fromCategories.push_back(category.get());
    for (SigNode* category : fromCategories) {
        if (fileType) {
            if (!category->children())
                continue;
            SigNode::List kept;
            // Null entries are kept, so a shorter list can only mean that the selected type was
            // found.
            for (const auto& n : *category->children())
                if (!(n && n->sig() == selected->sig()))
                    kept.push_back(n);
            if (kept.size() != category->children()->size()) {
                category->setChildren(kept);
                removed = true;
            }
        } else if (category == selected) {
            // The category goes by identity, so another one of the same name stays. The erase may
            // destroy the selected node, so from here on its pointer is compared but not followed.
            std::erase_if(categories, [category](const auto& c) { return c.get() == category; });
            removed = true;
        }
    }
    return removed;
}

} // namespace sigedit
