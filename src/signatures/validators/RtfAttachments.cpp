/*
 * Finds the pictures an RTF text refers to and later decides whether a picture found on the disk
 * is one of them. rtfGraphicsOfText cuts each reference into a name, a width and a height, then
 * filters the list by extension and repeated name. rtfGraphicMatches compares one such entry with
 * a hit, going from the extension and size to the dimensions the probe reads from the image bytes.
 */
#include "signatures/validators/RtfAttachments.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <unordered_set>

#include "formats/image/ImageProbe.h"

namespace {

constexpr std::string_view kNeXTGraphic = "NeXTGraphic";
constexpr size_t kLongestName = 255;
constexpr uint64_t kLargestAttachment = 20000000;

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Where "NeXTGraphic" next stands in the text, in any case, from `from` on.
size_t findNeXTGraphic(std::string_view text, size_t from) {
    // Must stay as long as kNeXTGraphic, whose length the caller adds to step past a match.
    constexpr std::string_view kLower = "nextgraphic";
    for (size_t i = from; i + kLower.size() <= text.size(); ++i) {
        if (asciiLower(text[i]) != 'n')
            continue;
        size_t k = 1;
        while (k < kLower.size() && asciiLower(text[i + k]) == kLower[k])
            ++k;
        if (k == kLower.size())
            return i;
    }
    return std::string_view::npos;
}

// A number as text gives it: blanks, a sign and digits, up to the first other character;
// held to the range of a 32-bit integer.
int64_t leadingInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t n = 0;
    // Stopping at INT32_MAX + 1 keeps a long run of digits from overflowing, yet still lets
    // "-2147483648" come out exact; the clamp below brings a positive value down to INT32_MAX.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        n = std::min<int64_t>(n * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
    n = negative ? -n : n;
    return std::clamp<int64_t>(n, INT32_MIN, INT32_MAX);
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, from)) {
        parts.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    // The rest after the last separator is a part too, so the result holds at least one part, even
    // for an empty text.
    parts.push_back(text.substr(from));
    return parts;
}

// The name as one file name: backslashes removed, and a slash or control character (which no
// attachment name holds) made harmless. None when nothing usable is left.
std::optional<std::string> attachmentName(std::string_view raw) {
    std::string name;
    for (char c : raw) {
        if (c == '\\')
            continue;
        const auto u = static_cast<unsigned char>(c);
        name.push_back(c == '/' || u < 0x20 || u == 0x7F ? '_' : c);
    }
    // The length is checked after the backslashes are gone, so they do not count towards the 255
    // bytes.
    if (name.empty() || name.size() > kLongestName || name == "." || name == "..")
        return std::nullopt;
    return name;
}

} // namespace

bool isSupportedRTFGraphic(std::string_view extension) {
    static constexpr std::array<std::string_view, 21> kExtensions{
        "bmp", "Bmp", "BMP", "jpg", "JPG",  "Jpg",  "jpeg", "JPEG", "Jpeg", "png", "PNG",
        "Png", "tif", "TIF", "Tif", "tiff", "TIFF", "Tiff", "gif",  "GIF",  "Gif"};
    return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

std::optional<std::string> standardSigExtensionForExtension(std::string_view extension) {
    if (extension.size() <= 3) {
        std::string lower(extension);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lower;
    }
    // Only the last letter decides: "tiff" gives "tif" and "jpeg" gives "jpg".
    if (extension.size() == 4) {
        const char last = extension[3];
        if (last == 'F' || last == 'f')
            return "tif";
        if (last == 'G' || last == 'g')
            return "jpg";
    }
    return std::nullopt;
}

std::vector<RtfdEntry> rtfGraphicsOfText(std::string_view text, bool* anyReference) {
    std::vector<RtfdEntry> entries;
    // The search resumes right after the word, not after the closing brace, so a skipped reference
    // cannot hide another one that begins before that brace.
    for (size_t k = findNeXTGraphic(text, 0); k != std::string_view::npos;
         k = findNeXTGraphic(text, k + kNeXTGraphic.size())) {
        // One more than the word's length, to step over the single character between it and the
        // name.
        const size_t from = k + kNeXTGraphic.size() + 1;
        const size_t close = from <= text.size() ? text.find('}', from) : std::string_view::npos;
        // With no "}" from here on, no later reference can have one either, so the search ends.
        if (close == std::string_view::npos)
            break;
        // The reference runs to the "}", less the line break before it.
        if (close < from + 1)
            continue;
        // The guard above keeps this length from wrapping when "}" stands right at `from`.
        // "pic.png \width6400 \height4800" splits into "pic.png", "width6400" and "height4800".
        const std::vector<std::string_view> parts = split(text.substr(from, close - 1 - from), " \\");
        // The least lengths are the five letters of "width" and the six of "height" plus one
        // character, which keeps both substr calls below within range.
        if (parts.size() < 3 || parts[1].size() < 6 || parts[2].size() < 7)
            continue;
        RtfdEntry entry;
        const std::optional<std::string> name = attachmentName(parts[0]);
        if (!name)
            continue;
        entry.fileName = *name;
        // RTF measures in twips, 20 to a point: 6400 becomes 320, and any fraction is dropped.
        entry.width = leadingInteger(parts[1].substr(5)) / 20;
        entry.height = leadingInteger(parts[2].substr(6)) / 20;
        entries.push_back(std::move(entry));
    }
    // Set before the filter below, so a text that names only unsupported files still reports a
    // reference.
    if (anyReference)
        *anyReference = !entries.empty();

    std::vector<RtfdEntry> kept;
    std::unordered_set<std::string> names;
    for (RtfdEntry& e : entries) {
        const size_t dot = e.fileName.rfind('.');
        if (dot == std::string::npos || !isSupportedRTFGraphic(std::string_view(e.fileName).substr(dot + 1)))
            continue;
        // Names are compared with their case, and the first entry of a name wins, with its width
        // and height.
        if (names.insert(e.fileName).second)
            kept.push_back(std::move(e));
    }
    return kept;
}

bool rtfGraphicMatches(const RtfdEntry& description, std::string_view sigExtension, uint64_t foundSize,
                       std::span<const uint8_t> image, const ImageProbe& probe) {
    const size_t dot = description.fileName.rfind('.');
    if (description.isWrapper() || dot == std::string::npos)
        return false;
    const auto standard =
        standardSigExtensionForExtension(std::string_view(description.fileName).substr(dot + 1));
    if (!standard || *standard != sigExtension)
        return false;
    // The cheap tests come first, so the probe runs only on a hit of the right type and a
    // plausible size.
    if (foundSize == 0 || foundSize >= kLargestAttachment || image.empty())
        return false;
    const auto size = probe.dimensions(image);
    // Compared as signed 64-bit values, so a negative size in the text is not turned into a large
    // unsigned one. An image the probe cannot measure does not match.
    return size && static_cast<int64_t>(size->width) == description.width &&
           static_cast<int64_t>(size->height) == description.height;
}
