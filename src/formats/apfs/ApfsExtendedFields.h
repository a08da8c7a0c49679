#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// Extended-field types the recovery reads.
inline constexpr uint8_t kInoExtTypeName = 4;
inline constexpr uint8_t kInoExtTypeDstream = 8;
// Fields larger than this are passed over (kept as placeholders).
inline constexpr uint16_t kXFieldMaxReadSize = 512;

// x_field_t: one descriptor of an extended-field blob.
struct XFieldTBytes {
    uint8_t x_type[1];
    uint8_t x_flags[1];
    uint8_t x_size[2];
};
static_assert(sizeof(XFieldTBytes) == 4);

struct XFieldT {
    uint8_t x_type = 0;
    uint8_t x_flags = 0;
    uint16_t x_size = 0;

    // Nothing when the descriptor does not lie inside the blob.
    static std::optional<XFieldT> initXFieldTWithBlock(std::span<const uint8_t> blob, size_t offset);

    uint8_t getX_Type() const { return x_type; }
    uint8_t getX_Flags() const { return x_flags; }
    uint16_t getX_Size() const { return x_size; }
};

// The name field: the bytes up to the first zero byte (UTF-8 as stored, not checked here).
struct XfName {
    std::string name;

    static XfName initXfNameWithBlock(std::span<const uint8_t> field);
    const std::string& getXfName() const { return name; }
};

// j_dstream_t: the data-stream field.
struct JDstreamTBytes {
    uint8_t size[8];
    uint8_t alloced_size[8];
    uint8_t default_crypto_id[8];
    uint8_t total_bytes_written[8];
    uint8_t total_bytes_read[8];
};
static_assert(sizeof(JDstreamTBytes) == 40);

struct XfSize {
    uint64_t size = 0;
    uint64_t alloced_size = 0;
    uint64_t default_crypto_id = 0;
    uint64_t total_bytes_written = 0;
    uint64_t total_bytes_read = 0;

    // Nothing when the field is shorter than a data stream.
    static std::optional<XfSize> initXfSizeWithBlock(std::span<const uint8_t> field);
    uint64_t getXfSize() const { return size; }
};

// One field's object: a placeholder (monostate) for a type not read, a field above
// kXFieldMaxReadSize, or one whose bytes do not lie inside the blob.
using XfField = std::variant<std::monostate, XfName, XfSize>;

// xf_blob_t header.
struct XfBlobTBytes {
    uint8_t xf_num_exts[2];
    uint8_t xf_used_data[2];
};
static_assert(sizeof(XfBlobTBytes) == 4);

// xf_blob_t: the descriptors, then their data, each field's data starting on a multiple of 8
// bytes from the start of the data area. xf[i] belongs to xf_data[i].
struct XfBlobT {
    uint16_t xf_num_exts = 0; // as stored
    uint16_t xf_used_data = 0;
    std::vector<XFieldT> xf_data; // the descriptors that lie inside the blob
    std::vector<XfField> xf;

    // The blob from offset to the end of the span (the record that holds it). Nothing when
    // not even its header fits.
    static std::optional<XfBlobT> initXfBlobTWithBlock(std::span<const uint8_t> record, size_t offset);

    uint16_t getXfBlobT_xf_num_exts() const { return xf_num_exts; }
    const std::vector<XFieldT>& getXfBlobT_xf_data() const { return xf_data; }
    const std::vector<XfField>& getXfBlobT_xf() const { return xf; }
};
