/*
 * Writes a recovered file tree as JSON lines, one per node, and returns the totals counted on the
 * way. The walk keeps its own stack and one shared path string, so each node must be written
 * before the walk moves on and changes that path. Extents are converted to device sectors by one
 * function, used both for the printed runs and for reading a file's bytes to hash, so the digest
 * covers the places the line names. The JSON helpers only append to the caller's string, which
 * lets the other output of the driver use them too.
 */
#include <sys/resource.h>

#include <chrono>
#include <vector>

#include "tree/NewDir.h"
#include "device/DeviceIO.h"
#include "common/Utf16Text.h"
#include "platform/Sha256.h"
#include "scan_image.h"

namespace scanimage {

void appendJsonString(std::string& out, std::string_view utf8) {
    static const char* const kHex = "0123456789abcdef";
    out.push_back('"');
    for (const char c : utf8) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass the test for
        // control characters, then index kHex out of range.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\u00";
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

void appendJsonValue(std::string& out, const Value& value) {
    switch (value.type()) {
    case Value::Type::Null:
        out += "null";
        break;
    case Value::Type::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case Value::Type::Integer:
        // Values above the signed 64-bit range need the unsigned branch, or they would print as
        // negative numbers.
        out += value.isUnsignedInteger() ? std::to_string(value.toUInt64()) : std::to_string(value.toInt64());
        break;
    case Value::Type::Real: {
        char text[32];
        // Six significant digits are kept, so 1234567.0 prints as 1.23457e+06, which is still a
        // JSON number.
        std::snprintf(text, sizeof text, "%.6g", value.toDouble());
        out += text;
        break;
    }
    case Value::Type::Array: {
        out.push_back('[');
        bool first = true;
        for (const Value& v : value.arrayRef()) {
            if (!first)
                out.push_back(',');
            first = false;
            appendJsonValue(out, v);
        }
        out.push_back(']');
        break;
    }
    case Value::Type::Dictionary: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, v] : value.dictRef()) {
            if (!first)
                out.push_back(',');
            first = false;
            appendJsonString(out, validUtf8(key));
            out.push_back(':');
            appendJsonValue(out, v);
        }
        out.push_back('}');
        break;
    }
    default:
        appendJsonString(out, validUtf8(value.toString()));
        break;
    }
}

uint64_t peakMemoryKiB() {
    rusage usage{};
    // The figure is the peak of the whole process so far, not of one scan; 0 means that it could
    // not be obtained.
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    return static_cast<uint64_t>(usage.ru_maxrss); // KiB on Linux
}

namespace {

// Saturates instead of wrapping: a sector past 2^64 lies beyond any device.
uint64_t mulSat(uint64_t a, uint64_t b) {
    uint64_t r;
    // On overflow r holds the wrapped value, which could be a small sector number that passes the
    // range check in hashFile; the maximum cannot pass for a real position.
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

uint64_t addSat(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

struct DeviceRun {
    uint64_t start;
    uint64_t count;
};

// Where one extent lies on the device, in device sectors, as saving reads it.
DeviceRun deviceRun(const Addressing& a, const NewDir* node, const ExtP* e) {
    // These extents already count device sectors, so neither the volume's start nor the block size
    // may be applied again.
    if (a.deviceSectors)
        return {e->startBlock, e->blockCount};
    const uint64_t perBlock = node->sectorsPerBlock;
    // With a volume start of 2048, no node offset and 8 sectors per block, an extent of 3 blocks
    // at block 100 becomes 24 sectors at 2848.
    return {addSat(addSat(node->startSectorOffset, a.volumeStart), mulSat(e->startBlock, perBlock)),
            mulSat(e->blockCount, perBlock)};
}

class Hasher {
public:
    // Keeps a reference to the addressing, which must outlive the hasher. The buffer is allocated
    // once and reused for every file.
    explicit Hasher(const Addressing& a) : a_(a), buffer_(kChunk) {}

    // The file's bytes through its extents, cut to its size; nothing when the extents fall
    // short of the size or leave the device.
    std::optional<std::string> hashFile(const NewDir* node) {
        Sha256 sha;
        // An empty file skips the loop and gets the digest of no bytes, not a missing one.
        uint64_t left = node->fileSize;
        for (const ExtP* e = node->extentList; e && left > 0; e = e->next) {
            const DeviceRun run = deviceRun(a_, node, e);
            // Subtracting instead of adding start and count avoids overflow, and the first test
            // keeps the difference from wrapping. On 1000 sectors, a run of 200 at 900 fails
            // because 200 exceeds 100. The whole run must fit, even where the file needs only part
            // of it.
            if (run.start > a_.sizeInSectors || run.count > a_.sizeInSectors - run.start)
                return std::nullopt;
            uint64_t offset = run.start * a_.sectorSize;
            // Cuts the last run to the file's size: 5000 bytes in two runs of 4096 take 4096 from
            // the first and 904 from the second.
            uint64_t bytes = std::min(run.count * a_.sectorSize, left);
            while (bytes > 0) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(bytes, kChunk));
                const devio::ReadResult r = devio::readAt(a_.path, offset, buffer_.data(), want);
                // A short read fails the file, because a digest of part of the bytes would look
                // like a valid one.
                if (!r.ok || r.bytesRead != want)
                    return std::nullopt;
                sha.update(buffer_.data(), want);
                offset += want;
                bytes -= want;
                left -= want;
            }
        }
        if (left > 0)
            return std::nullopt;
        return sha.finishHex();
    }

private:
    static constexpr size_t kChunk = 1 << 20;
    const Addressing& a_;
    std::vector<uint8_t> buffer_;
};

void appendNumber(std::string& out, uint64_t n) {
    out += std::to_string(n);
}

} // namespace

TreeFigures writeTree(std::FILE* out, const Addressing& addressing, const NewDir* root,
                      const NewDir* lostFiles, const NewDir* lostFolders, bool hash) {
    TreeFigures figures;
    Hasher hasher(addressing);
    std::chrono::steady_clock::duration hashing{};
    std::string line;
    std::string path;

    auto emit = [&](const NewDir* node, bool lost) {
        const bool folder = node->fileType == kFolderType;
        ++figures.nodes;
        ++(folder ? figures.dirs : figures.files);
        figures.deleted += node->deleted ? 1 : 0;
        figures.lost += lost ? 1 : 0;
        line.clear();
        line += "{\"path\":";
        appendJsonString(line, path.empty() ? "/" : path);
        line += folder ? ",\"type\":\"dir\"" : ",\"type\":\"file\"";
        line += ",\"size\":";
        appendNumber(line, node->fileSize);
        line += node->deleted ? ",\"deleted\":true" : ",\"deleted\":false";
        line += lost ? ",\"lost\":true" : ",\"lost\":false";
        line += ",\"extents\":[";
        bool first = true;
        for (const ExtP* e = node->extentList; e; e = e->next) {
            const DeviceRun run = deviceRun(addressing, node, e);
            line += first ? "[" : ",[";
            first = false;
            appendNumber(line, run.start);
            line.push_back(',');
            appendNumber(line, run.count);
            line.push_back(']');
        }
        line.push_back(']');
        if (hash && !folder) {
            const auto started = std::chrono::steady_clock::now();
            const std::optional<std::string> digest = hasher.hashFile(node);
            // Only the hashing is timed, so hashSeconds leaves out walking the tree and writing
            // the lines.
            hashing += std::chrono::steady_clock::now() - started;
            line += ",\"sha256\":";
            if (digest) {
                appendJsonString(line, *digest);
            } else {
                line += "null";
                ++figures.unhashed;
            }
        }
        line += "}\n";
        std::fwrite(line.data(), 1, line.size(), out);
    };

    // Depth first without recursion: one frame per open folder, holding its next cell and
    // the length its path had before a child's name was added.
    struct Frame {
        const NewDirP* next;
        size_t pathLength;
        bool lost;
    };
    std::vector<Frame> stack;
    // Without a root nothing is written and all figures stay zero. The root has an empty path,
    // which emit prints as "/", and it counts as a node like any other.
    if (root) {
        emit(root, false);
        stack.push_back({root->childList, 0, false});
    }
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (!top.next) {
            stack.pop_back();
            continue;
        }
        const NewDir* node = top.next->dir;
        // Step to the next sibling before a child frame is pushed: push_back may move the frames
        // and leave top dangling. The path length and lost flag are copied out below for the same
        // reason.
        top.next = top.next->next;
        if (!node)
            continue;
        const size_t base = top.pathLength;
        const bool lost = top.lost;
        // Drops what the previous sibling and its descendants added: after "/a/b.txt", a base of 2
        // restores "/a", and the next name makes "/a/c.txt".
        path.resize(base);
        path.push_back('/');
        path += utf16ToUtf8(NewDirOps::fileNameOfDir(node));
        emit(node, lost);
        // The mark applies to what lies below the two lost folders, at any depth, not to the
        // folders themselves, which are printed with lost false.
        const bool holdsLost = node == lostFiles || node == lostFolders;
        if (node->childList)
            stack.push_back({node->childList, path.size(), lost || holdsLost});
    }
    figures.hashSeconds = std::chrono::duration<double>(hashing).count();
    return figures;
}

} // namespace scanimage
