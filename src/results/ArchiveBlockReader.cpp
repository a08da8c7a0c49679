/*
 * Steps a cursor through a byte span and returns views into it, not copies, so the bytes must
 * outlive the results. Every read goes through raw, which does the bounds check.
 */
#include "results/ArchiveBlockReader.h"

#include <algorithm>

#include "common/ByteOrder.h"
#include "results/StreamOutput.h"

std::optional<std::span<const uint8_t>> ArchiveBlockReader::raw(size_t length) {
    // Comparing with what is left, not adding to the cursor, keeps a huge length from overflowing;
    // a refusal leaves the cursor unmoved.
    if (length > left())
        return std::nullopt;
    const auto s = bytes_.subspan(at_, length);
    at_ += length;
    return s;
}

std::optional<uint32_t> ArchiveBlockReader::u32() {
    const auto s = raw(4);
    if (!s)
        return std::nullopt;
    return loadBE32(s->data());
}

std::optional<uint64_t> ArchiveBlockReader::u64() {
    const auto s = raw(8);
    if (!s)
        return std::nullopt;
    return loadBE64(s->data());
}

std::optional<std::span<const uint8_t>> ArchiveBlockReader::archive() {
    const size_t start = at_;
    const auto length = u32();
    if (!length)
        return std::nullopt;
    // The length is already consumed here, so a body that does not fit puts the cursor back before
    // it.
    auto s = raw(*length);
    if (!s)
        at_ = start;
    return s;
}

bool writeU32(StreamOutput& out, uint32_t value) {
    uint8_t b[4];
    storeBE32(b, value);
    return out.write(b, sizeof b);
}

bool writeU64(StreamOutput& out, uint64_t value) {
    uint8_t b[8];
    storeBE64(b, value);
    return out.write(b, sizeof b);
}

bool writeArchiveBlock(StreamOutput& out, const std::vector<uint8_t>& archive) {
    if (archive.size() > UINT32_MAX)
        return false;
    return writeU32(out, static_cast<uint32_t>(archive.size())) && out.write(archive.data(), archive.size());
}
