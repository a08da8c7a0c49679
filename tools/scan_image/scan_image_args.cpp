#include <charconv>
#include <cstring>

#include "scan_image.h"

namespace scanimage {

const char* const kUsage =
    "usage: vemlo-scan-image IMAGE [--offset BYTES] [--sector-size N] [--mode normal|advanced] [--no-hash]";

namespace {

bool parseNumber(std::string_view text, uint64_t& value) {
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end;
}

} // namespace

std::optional<Options> parseArguments(int argc, const char* const* argv, std::string& error) {
    Options o;
    bool haveImage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool takesValue = arg == "--offset" || arg == "--sector-size" || arg == "--mode";
        if (takesValue && i + 1 >= argc) {
            error = std::string(arg) + " needs a value";
            return std::nullopt;
        }
        if (arg == "--offset") {
            if (!parseNumber(argv[++i], o.offset)) {
                error = "--offset takes a byte count";
                return std::nullopt;
            }
        } else if (arg == "--sector-size") {
            uint64_t n = 0;
            // Sector sizes that devices use: powers of two from 512 bytes to 64 KiB.
            if (!parseNumber(argv[++i], n) || n < 512 || n > 65536 || (n & (n - 1)) != 0) {
                error = "--sector-size takes a power of two from 512 to 65536";
                return std::nullopt;
            }
            o.sectorSize = static_cast<uint32_t>(n);
        } else if (arg == "--mode") {
            const std::string_view mode = argv[++i];
            if (mode != "normal" && mode != "advanced") {
                error = "--mode takes normal or advanced";
                return std::nullopt;
            }
            o.advanced = mode == "advanced";
        } else if (arg == "--no-hash") {
            o.hash = false;
        } else if (arg.starts_with("-") && arg.size() > 1) {
            error = "unknown option " + std::string(arg);
            return std::nullopt;
        } else if (haveImage) {
            error = "only one image may be given";
            return std::nullopt;
        } else {
            o.image = std::string(arg);
            haveImage = true;
        }
    }
    if (!haveImage || o.image.empty()) {
        error = "no image given";
        return std::nullopt;
    }
    if (o.offset % o.sectorSize != 0) {
        error = "--offset must be a multiple of the sector size";
        return std::nullopt;
    }
    return o;
}

} // namespace scanimage
