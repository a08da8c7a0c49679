/*
 * Turns the command line into an Options value, or into one line saying why it cannot be used.
 * parseArguments walks the arguments once and checks each value on its own as it stores it. Rules
 * that join several options wait until the loop is over, so that the options can come in any order
 * after the program name. Three check functions then look at the filled Options and return a
 * message when the kind of run conflicts with another option, or nullopt when it does not. They
 * tell a given option from an absent one by comparing with the defaults in Options.
 */
#include <charconv>
#include <cstring>

#include "scan_image.h"

namespace scanimage {

// A const pointer at namespace scope has internal linkage by default; the extern declaration in
// scan_image.h is what lets other sources link to this one.
const char* const kUsage =
    "usage: vemlo-scan-image --list-drives | IMAGE [--find-volumes | --found-volume N] [--offset BYTES] [--sector-size N] [--content TEXT] [--raw-search-mode 0-5] "
    "[--mode normal|advanced] [--method 0|1] [--signatures files|photos|all] [--no-hash] [--save DIR] "
    "[--session-out FILE] [--session-in FILE] [--state-dir DIR] [--resume] [--verbose]";

namespace {

// Takes decimal digits only: from_chars accepts no sign, leading blank or 0x prefix for an
// unsigned type, and a number beyond 64 bits fails as out of range. A false result can still leave
// value changed: "12x" stores 12, then fails because parsing stopped before the end.
bool parseNumber(std::string_view text, uint64_t& value) {
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end;
}

// Must name every option whose branch in parseArguments reads argv[++i]. The loop uses it to
// refuse such an option in last place; one left out here would read the null pointer at
// argv[argc].
bool takesValue(std::string_view arg) {
    for (const char* o : {"--found-volume", "--offset", "--sector-size", "--content", "--raw-search-mode", "--mode", "--method",
                          "--signatures", "--save", "--session-out", "--session-in", "--state-dir"})
        if (arg == o)
            return true;
    return false;
}

// A content text as the drive list writes it: printable ASCII.
bool isContentText(std::string_view text) {
    if (text.empty() || text.size() > 100)
        return false;
    // Both bounds are needed whatever the sign of char: a byte from 0x80 up is negative and fails
    // the first test where char is signed, and fails the second where it is unsigned.
    for (const char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// The lost-volume scan reads the whole image as a disk: only the sector size and --verbose
// go with it.
std::optional<std::string> checkFindVolumes(const Options& o) {
    if (!o.findVolumes)
        return std::nullopt;
    // hash starts out true, so !o.hash means that --no-hash was given.
    if (o.foundVolume != 0 || o.offsetGiven || o.content || o.rawSearchMode || o.advanced || o.method || o.signatures || !o.hash ||
        !o.stateDir.empty() || !o.sessionOut.empty() || !o.sessionIn.empty() || o.resume || !o.saveDir.empty())
        return std::string("--find-volumes scans the whole image: only --sector-size and --verbose go with it");
    return std::nullopt;
}

// A found volume is tree-scanned as the window scans a row of its found-volume list: the
// target comes from the row, and nothing is carved.
std::optional<std::string> checkFoundVolume(const Options& o) {
    // Zero can stand for "not given" because the parser refuses 0 as a row number.
    if (o.foundVolume == 0)
        return std::nullopt;
    // What is left out of this test may be combined with a found volume: --mode, --save,
    // --session-out, --state-dir, --no-hash, --sector-size and --verbose.
    if (o.findVolumes || o.offsetGiven || o.content || o.rawSearchMode || o.method || o.signatures ||
        !o.sessionIn.empty() || o.resume)
        return std::string("--found-volume scans a volume the lost-volume scan lists: --find-volumes, --offset, "
                           "--content, --raw-search-mode, --method, --signatures, --session-in and --resume do "
                           "not go with it");
    return std::nullopt;
}

std::optional<std::string> checkAgainstMode(const Options& o) {
    const std::optional<int> mode = o.rawSearchMode;
    // An empty optional never equals 3, so without --raw-search-mode both options pass here.
    if (mode == 3 && (o.offsetGiven || o.content))
        return std::string("--offset and --content do not belong to --raw-search-mode 3 (the image is a whole disk)");
    // Without a raw-search mode --mode is accepted, unlike --method and --signatures below, which
    // need the mode spelled out: "--mode advanced" passes alone, "--method 1" does not.
    if (o.advanced && mode && *mode != 4 && *mode != 5)
        return std::string("--mode belongs to --raw-search-mode 4 and 5 (tree scans)");
    if (o.method && (!mode || *mode < 1 || *mode > 3))
        return std::string("--method belongs to --raw-search-mode 1 to 3 (a tree scan carves photos and files)");
    if (o.signatures && (!mode || *mode < 1 || *mode > 4))
        return std::string("--signatures belongs to --raw-search-mode 1 to 4 (the modes that carve)");
    return std::nullopt;
}

} // namespace

std::optional<Options> parseArguments(int argc, const char* const* argv, std::string& error) {
    Options o;
    bool haveImage = false;
    // The drive list takes no image and no scan option.
    if (argc >= 2 && std::string_view(argv[1]) == "--list-drives") {
        // The option is recognised only as the first argument; anywhere later the loop reports it
        // as unknown.
        if (argc > 2) {
            error = "--list-drives takes no other argument";
            return std::nullopt;
        }
        // Returns ahead of the image check, so image stays empty in this case.
        o.listDrives = true;
        return o;
    }
    // Returns nullopt, which converts to the empty optional of the caller, so each refusal sets
    // its reason and leaves in one statement.
    auto fail = [&](std::string message) {
        error = std::move(message);
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (takesValue(arg) && i + 1 >= argc)
            return fail(std::string(arg) + " needs a value");
        if (arg == "--find-volumes") {
            o.findVolumes = true;
        } else if (arg == "--found-volume") {
            if (!parseNumber(argv[++i], o.foundVolume) || o.foundVolume == 0)
                return fail("--found-volume takes a row number of --find-volumes, from 1");
        } else if (arg == "--offset") {
            if (!parseNumber(argv[++i], o.offset))
                return fail("--offset takes a byte count");
            o.offsetGiven = true;
        } else if (arg == "--sector-size") {
            // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1536
            // & 1535 is 1024 and is refused. The upper limit also keeps the cast to 32 bits exact.
            uint64_t n = 0;
            // Sector sizes that devices use: powers of two from 512 bytes to 64 KiB.
            if (!parseNumber(argv[++i], n) || n < 512 || n > 65536 || (n & (n - 1)) != 0)
                return fail("--sector-size takes a power of two from 512 to 65536");
            o.sectorSize = static_cast<uint32_t>(n);
        } else if (arg == "--content") {
            const std::string_view text = argv[++i];
            if (!isContentText(text))
                return fail("--content takes a content text of printable characters, such as FAT32 or Apple_HFS");
            o.content = std::string(text);
        } else if (arg == "--raw-search-mode") {
            uint64_t n = 0;
            if (!parseNumber(argv[++i], n) || n > 5)
                return fail("--raw-search-mode takes 0 to 5");
            o.rawSearchMode = static_cast<int>(n);
        } else if (arg == "--mode") {
            const std::string_view mode = argv[++i];
            if (mode != "normal" && mode != "advanced")
                return fail("--mode takes normal or advanced");
            o.advanced = mode == "advanced";
        } else if (arg == "--method") {
            const std::string_view method = argv[++i];
            if (method != "0" && method != "1")
                return fail("--method takes 0 (plain) or 1 (photo-and-file)");
            o.method = method == "1" ? 1 : 0;
        } else if (arg == "--signatures") {
            const std::string_view set = argv[++i];
            if (set == "files")
                o.signatures = SignatureSet::Files;
            else if (set == "photos")
                o.signatures = SignatureSet::Photos;
            else if (set == "all")
                o.signatures = SignatureSet::All;
            else
                return fail("--signatures takes files, photos or all");
        } else if (arg == "--state-dir") {
            o.stateDir = argv[++i];
            if (o.stateDir.empty())
                return fail("--state-dir takes a folder");
        } else if (arg == "--save") {
            o.saveDir = argv[++i];
            if (o.saveDir.empty())
                return fail("--save takes a folder");
        } else if (arg == "--session-out" || arg == "--session-in") {
            const std::string file = argv[++i];
            if (file.empty())
                return fail(std::string(arg) + " takes a file");
            (arg == "--session-out" ? o.sessionOut : o.sessionIn) = file;
        } else if (arg == "--resume") {
            o.resume = true;
        } else if (arg == "--no-hash") {
            o.hash = false;
        } else if (arg == "--verbose") {
            o.verbose = true;
        } else if (arg.starts_with("-") && arg.size() > 1) {
            // A lone "-" is too short to count as an option and is taken as the image name.
            return fail("unknown option " + std::string(arg));
        } else if (haveImage) {
            return fail("only one image may be given");
        } else {
            o.image = std::string(arg);
            haveImage = true;
        }
    }
    // An empty argument sets haveImage but names nothing, hence the second test.
    if (!haveImage || o.image.empty())
        return fail("no image given");
    // Checked here because --sector-size may follow --offset. Offset 1024 passes with 512-byte
    // sectors but not with 4096. The divisor is never zero, as the size is 512 or more.
    if (o.offset % o.sectorSize != 0)
        return fail("--offset must be a multiple of the sector size");
    if (o.resume && o.stateDir.empty())
        return fail("--resume needs --state-dir, the folder of the interrupted run");
    if (!o.sessionIn.empty() && (o.resume || !o.sessionOut.empty()))
        return fail("--session-in opens a session instead of scanning: --resume and --session-out do not go with it");
    // The order decides which message is shown when several rules are broken: --find-volumes
    // together with --found-volume is reported by this check, not the next.
    if (const auto wrong = checkFindVolumes(o))
        return fail(*wrong);
    if (const auto wrong = checkFoundVolume(o))
        return fail(*wrong);
    if (const auto wrong = checkAgainstMode(o))
        return fail(*wrong);
    return o;
}

} // namespace scanimage
