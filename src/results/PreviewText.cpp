/*
 * Turns a raw block into preview text byte by byte, looking one byte ahead at a CR so that CR LF
 * yields a single line feed.
 */
#include "results/PreviewText.h"

#include <algorithm>

std::string printableText(std::span<const uint8_t> block, uint64_t fileSize) {
    if (block.empty())
        return {};
    // The empty check above keeps size() - 1 from wrapping. A 512-byte block shows at most 511
    // bytes.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size() - 1, fileSize));
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = block[i];
        if (b == '\r') {
            // A line ends with CR LF, LF or CR alike.
            if (i + 1 >= n || block[i + 1] != '\n')
                out.push_back('\n');
        } else if (b == '\n' || b == '\t' || (b >= 32 && b <= 126)) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back('.');
        }
    }
    return out;
}
