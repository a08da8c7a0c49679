/*
 * Decodes the values of APFS B-tree entries from little-endian bytes into host-order structs.
 * typedValueOf chooses one init function by node level and record type and wraps its result in the
 * variant. Each init function copies its fixed part with copyRecord and gives nothing when that
 * fails, while names, attribute data and extended fields behind the fixed part are read leniently:
 * a short or unreadable tail leaves the record itself usable.
 */
#include "formats/apfs/ApfsValues.h"

#include <algorithm>

#include "common/RecordCopy.h"
#include "formats/apfs/ApfsKeys.h"

namespace {

// At most count bytes from offset, never past the span.
std::span<const uint8_t> bytesAt(std::span<const uint8_t> value, size_t offset, size_t count) {
    // This test must precede the subtraction below, which would wrap around for an offset past the
    // end. In a 10-byte value, offset 4 with count 20 gives 6 bytes, and offset 10 gives none.
    if (offset >= value.size())
        return {};
    return value.subspan(offset, std::min(count, value.size() - offset));
}

// Without a zero byte, takes all the bytes given.
std::string textOf(std::span<const uint8_t> bytes) {
    return std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t{0}));
}

// Extended fields after a fixed part: an empty blob when the value ends there.
XfBlobT blobAfter(std::span<const uint8_t> value, size_t offset) {
    // A blob that initXfBlobTWithBlock rejects also becomes an empty one, so the caller keeps the
    // fixed part but can't tell absent fields from unreadable ones.
    return XfBlobT::initXfBlobTWithBlock(value, offset).value_or(XfBlobT{});
}

} // namespace

std::optional<PointerValT> PointerValT::initPointerValTWithBlock(std::span<const uint8_t> value, size_t offset) {
    PointerValTBytes raw;
    if (!copyRecord(value, offset, raw))
        return std::nullopt;
    return PointerValT{loadLE64(raw.pointer)};
}

std::optional<JPhysExtValT> JPhysExtValT::initJPhysExtValTWithBlock(std::span<const uint8_t> value,
                                                                    size_t offset) {
    JPhysExtValTBytes raw;
    if (!copyRecord(value, offset, raw))
        return std::nullopt;
    JPhysExtValT v;
    // Stays packed as stored; blockCount() and kind() split it. 0x1000000000000008 is kind 1 with
    // 8 blocks.
    v.len_and_kind = loadLE64(raw.len_and_kind);
    v.owning_obj_id = loadLE64(raw.owning_obj_id);
    // Loaded as unsigned, then reinterpreted: stored 0xFFFFFFFF becomes -1.
    v.refcnt = static_cast<int32_t>(loadLE32(raw.refcnt));
    return v;
}

std::optional<JInodeValT> JInodeValT::initJInodeValTWithBlock(std::span<const uint8_t> value, size_t offset) {
    JInodeValTBytes raw;
    if (!copyRecord(value, offset, raw))
        return std::nullopt;
    JInodeValT v;
    v.parent_id = loadLE64(raw.parent_id);
    v.private_id = loadLE64(raw.private_id);
    v.create_time = loadLE64(raw.create_time);
    v.mod_time = loadLE64(raw.mod_time);
    v.change_time = loadLE64(raw.change_time);
    v.access_time = loadLE64(raw.access_time);
    v.internal_flags = loadLE64(raw.internal_flags);
    v.nchildren_or_nlink = loadLE32(raw.nchildren_or_nlink);
    v.default_protection_class = loadLE32(raw.default_protection_class);
    v.write_generation_counter = loadLE32(raw.write_generation_counter);
    v.bsd_flags = loadLE32(raw.bsd_flags);
    v.owner = loadLE32(raw.owner);
    v.group = loadLE32(raw.group);
    v.mode = loadLE16(raw.mode);
    v.pad1 = loadLE16(raw.pad1);
    v.pad2 = loadLE64(raw.pad2);
    // The extended fields start right behind the 92 fixed bytes, counted from offset and not from
    // the start of the value.
    v.xfields = blobAfter(value, offset + sizeof raw);
    return v;
}

std::optional<JXattrValT> JXattrValT::initJXattrValTWithBlock(std::span<const uint8_t> value, size_t offset) {
    JXattrValTBytes raw;
    if (!copyRecord(value, offset, raw))
        return std::nullopt;
    JXattrValT v;
    v.flags = loadLE16(raw.flags);
    v.xdata_length = loadLE16(raw.xdata_len);
    // May hold fewer bytes than xdata_length, which keeps the stored number: a length of 100 in a
    // value with 40 bytes left gives 40.
    const std::span<const uint8_t> data = bytesAt(value, offset + sizeof raw, v.xdata_length);
    // The flags are compared as a whole, not bit by bit: 6 fills text, while 2 or 7 fills xdata.
    // The other member stays empty, so readers must look at flags first.
    if (v.flags == kTextFlags)
        v.text = textOf(data);
    else
        v.xdata.assign(data.begin(), data.end());
    return v;
}

std::optional<JSiblingValT> JSiblingValT::initJSiblingValTWithBlock(std::span<const uint8_t> value,
                                                                    size_t offset) {
    JSiblingValTBytes raw;
    if (!copyRecord(value, offset, raw))
        return std::nullopt;
    JSiblingValT v;
    v.parent_id = loadLE64(raw.parent_id);
    v.name_len = loadLE16(raw.name_len);
    // A closing zero byte counted in name_len is dropped here, so name can be shorter than
    // name_len even when the value is complete.
    v.name = textOf(bytesAt(value, offset + sizeof raw, v.name_len));
    return v;
}

std::optional<JExtentRefcountValT>
JExtentRefcountValT::initJExtentRefcountValTWithBlock(std::span<const uint8_t> value, size_t offset) {
    JExtentRefcountValTBytes raw;
    if (!copyRecord(value, offset, raw))
        return std::nullopt;
    return JExtentRefcountValT{loadLE32(raw.refcnt)};
}

std::optional<JExtentValT> JExtentValT::initJExtentValTWithBlock(std::span<const uint8_t> value, size_t offset) {
    JExtentValTBytes raw;
    if (!copyRecord(value, offset, raw))
        return std::nullopt;
    JExtentValT v;
    // The flag bits remain in len, so use getLen() for a size: 0x0100000000001000 is 4096 bytes
    // with flag bits 0x01.
    v.len = loadLE64(raw.len_and_flags);
    v.phys_block_num = loadLE64(raw.phys_block_num);
    v.flags = loadLE64(raw.crypto_id);
    return v;
}

std::optional<JDrecValT> JDrecValT::initJDrecValTWithBlock(std::span<const uint8_t> value, size_t offset) {
    JDrecValTBytes raw;
    if (!copyRecord(value, offset, raw))
        return std::nullopt;
    JDrecValT v;
    v.file_id = loadLE64(raw.file_id);
    v.date_added = loadLE64(raw.date_added);
    v.flags = loadLE16(raw.flags);
    v.xfields = blobAfter(value, offset + sizeof raw);
    return v;
}

std::optional<JSiblingMapValT> JSiblingMapValT::initJSiblingMapValTWithBlock(std::span<const uint8_t> value,
                                                                           size_t offset) {
    JSiblingMapValTBytes raw;
    if (!copyRecord(value, offset, raw))
        return std::nullopt;
    return JSiblingMapValT{loadLE64(raw.file_id)};
}

ApfsValue typedValueOf(uint16_t btnLevel, uint8_t recordType, std::span<const uint8_t> value) {
    // Generic, so one body serves each optional type: a decoded struct becomes the variant
    // alternative of its own type, an empty optional becomes monostate.
    auto take = [](auto optional) -> ApfsValue {
        if (optional)
            return *optional;
        return std::monostate{};
    };
    // The level must be tested before the record type, since the key in an index node doesn't
    // describe the value beside it. An inode key gives a PointerValT at level 1 and a JInodeValT
    // at level 0.
    if (btnLevel != 0)
        return take(PointerValT::initPointerValTWithBlock(value, 0));
    switch (recordType) {
    case kApfsTypePhysExtent:
        return take(JPhysExtValT::initJPhysExtValTWithBlock(value, 0));
    case kApfsTypeInode:
        return take(JInodeValT::initJInodeValTWithBlock(value, 0));
    case kApfsTypeXattr:
        return take(JXattrValT::initJXattrValTWithBlock(value, 0));
    case kApfsTypeSiblingLink:
        return take(JSiblingValT::initJSiblingValTWithBlock(value, 0));
    case kApfsTypeDstreamId:
        return take(JExtentRefcountValT::initJExtentRefcountValTWithBlock(value, 0));
    case kApfsTypeFileExtent:
        return take(JExtentValT::initJExtentValTWithBlock(value, 0));
    case kApfsTypeDirRec:
        return take(JDrecValT::initJDrecValTWithBlock(value, 0));
    case kApfsTypeSiblingMap:
        return take(JSiblingMapValT::initJSiblingMapValTWithBlock(value, 0));
    default:
        // The same result as for a value too short, so the variant alone doesn't tell a caller
        // which of the two happened.
        return std::monostate{};
    }
}
