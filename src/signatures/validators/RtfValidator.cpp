#include <algorithm>
#include <string>

#include "signatures/Sig.h"
#include "signatures/validators/RtfAttachments.h"
#include "signatures/validators/SigValidator.h"

namespace {
// The text is held whole to find its pictures; beyond this it is cut.
constexpr uint64_t kLongestText = uint64_t{256} << 20;
} // namespace

// The text: ASCII up to the first zero or non-ASCII byte, cut after its last "}". The pictures
// an RTFD text names are left for the scan to find among the files that follow it.
bool SigValidator::checkRTF_FileAtBlock(uint64_t block, Sig& sig) {
    const uint32_t ss = sectorSize();
    sig.setSkipSize(0);
    if (ss == 0)
        return false;
    const uint64_t limit = std::min(walkLimit(block, sig), kLongestText);
    const size_t chunk = 64 * size_t{ss};
    BlockBytes bytes(*this, block, 64);
    std::string text;
    bool ended = false;
    for (uint64_t from = 0; from < limit && !ended && !stopRequested(); from += chunk) {
        const std::span<const uint8_t> s =
            bytes.span(from, static_cast<size_t>(std::min<uint64_t>(chunk, limit - from)));
        const auto stop = std::find_if(s.begin(), s.end(), [](uint8_t b) { return b == 0 || b >= 0x80; });
        text.append(s.begin(), stop);
        ended = stop != s.end() || s.empty();
    }
    if (text.empty())
        return false;
    // Cut after the last "}" and the line break that ends its line, the file's last bytes.
    if (size_t end = text.rfind('}'); end != std::string::npos) {
        ++end;
        if (end < text.size() && text[end] == '\r')
            ++end;
        if (end < text.size() && text[end] == '\n')
            ++end;
        text.resize(end);
    }
    sig.setFoundSize(text.size());

    // A text that names pictures replaces the pending list; one that names none leaves it, and
    // only this text's own pictures make the hit an RTFD.
    bool referenced = false;
    std::vector<RtfdEntry> pictures = rtfGraphicsOfText(text, &referenced);
    if (referenced) {
        ValidatorScanState& scan = scanState();
        scan.rtfdArray = std::move(pictures);
        if (!scan.rtfdArray.empty()) {
            sig.setSkipSize(scan.rtfdArray.size());
            scan.lookForRtfAttachments = 1;
        }
    }
    return true;
}
