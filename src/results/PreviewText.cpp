#include "results/PreviewText.h"

#include <algorithm>

std::string printableText(std::span<const uint8_t> block, uint64_t fileSize) {
    if (block.empty())
        return {};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size() - 1, fileSize));
    std::string out(n, '.');
    for (size_t i = 0; i < n; ++i)
        if (block[i] >= 32 && block[i] <= 126)
            out[i] = static_cast<char>(block[i]);
    return out;
}
