#include "formats/apfs/ApfsExtendedFields.h"

#include <algorithm>

#include "common/RecordCopy.h"

std::optional<XFieldT> XFieldT::initXFieldTWithBlock(std::span<const uint8_t> blob, size_t offset) {
    XFieldTBytes raw;
    if (!copyRecord(blob, offset, raw))
        return std::nullopt;
    XFieldT f;
    f.x_type = raw.x_type[0];
    f.x_flags = raw.x_flags[0];
    f.x_size = loadLE16(raw.x_size);
    return f;
}

XfName XfName::initXfNameWithBlock(std::span<const uint8_t> field) {
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    return XfName{std::string(field.begin(), end)};
}

std::optional<XfSize> XfSize::initXfSizeWithBlock(std::span<const uint8_t> field) {
    JDstreamTBytes raw;
    if (!copyRecord(field, 0, raw))
        return std::nullopt;
    XfSize s;
    s.size = loadLE64(raw.size);
    s.alloced_size = loadLE64(raw.alloced_size);
    s.default_crypto_id = loadLE64(raw.default_crypto_id);
    s.total_bytes_written = loadLE64(raw.total_bytes_written);
    s.total_bytes_read = loadLE64(raw.total_bytes_read);
    return s;
}

std::optional<XfBlobT> XfBlobT::initXfBlobTWithBlock(std::span<const uint8_t> record, size_t offset) {
    XfBlobTBytes raw;
    if (!copyRecord(record, offset, raw))
        return std::nullopt;
    const std::span<const uint8_t> blob = record.subspan(offset);
    XfBlobT b;
    b.xf_num_exts = loadLE16(raw.xf_num_exts);
    b.xf_used_data = loadLE16(raw.xf_used_data);
    // No more descriptors than the blob holds: a huge count reads nothing outside it.
    const size_t room = (blob.size() - sizeof raw) / sizeof(XFieldTBytes);
    const size_t count = std::min<size_t>(b.xf_num_exts, room);
    const size_t dataStart = sizeof raw + count * sizeof(XFieldTBytes);
    size_t dataOffset = 0; // from the data area's start; never wraps, fields are at most 64 KiB
    b.xf_data.reserve(count);
    b.xf.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const XFieldT f = *XFieldT::initXFieldTWithBlock(blob, sizeof raw + i * sizeof(XFieldTBytes));
        b.xf_data.push_back(f);
        XfField value;
        const size_t at = dataStart + dataOffset;
        if (f.x_size <= kXFieldMaxReadSize && fits(blob, at, f.x_size)) {
            const std::span<const uint8_t> bytes = blob.subspan(at, f.x_size);
            if (f.x_type == kInoExtTypeName) {
                value = XfName::initXfNameWithBlock(bytes);
            } else if (f.x_type == kInoExtTypeDstream) {
                if (auto size = XfSize::initXfSizeWithBlock(bytes))
                    value = *size;
            }
        }
        b.xf.push_back(std::move(value));
        dataOffset += (static_cast<size_t>(f.x_size) + 7) & ~size_t{7};
    }
    return b;
}
