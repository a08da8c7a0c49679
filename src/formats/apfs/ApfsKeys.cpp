#include "formats/apfs/ApfsKeys.h"

#include <algorithm>

#include "common/RecordCopy.h"

namespace {

// count bytes from offset, never past the span, up to the first zero byte.
std::string textAt(std::span<const uint8_t> bytes, size_t offset, size_t count) {
    if (offset >= bytes.size())
        return {};
    const std::span<const uint8_t> field = bytes.subspan(offset, std::min(count, bytes.size() - offset));
    return std::string(field.begin(), std::find(field.begin(), field.end(), uint8_t{0}));
}

} // namespace

std::optional<JKeyT> JKeyT::initWithJKeyTBlock(std::span<const uint8_t> key, size_t offset) {
    JKeyTBytes raw;
    if (!copyRecord(key, offset, raw))
        return std::nullopt;
    return JKeyT{loadLE64(raw.obj_id_and_type)};
}

std::optional<JExtentKeyT> JExtentKeyT::initJExtentKeyTWithBlock(std::span<const uint8_t> key, size_t offset) {
    JExtentKeyTBytes raw;
    if (!copyRecord(key, offset, raw))
        return std::nullopt;
    return JExtentKeyT{loadLE64(raw.logical_addr)};
}

std::optional<JDrecKeyT> JDrecKeyT::initJDrecKeyWithBlock(std::span<const uint8_t> key, size_t offset) {
    JDrecKeyTBytes raw;
    if (!copyRecord(key, offset, raw))
        return std::nullopt;
    JDrecKeyT k;
    const uint32_t field = loadLE32(raw.name_len_and_hash);
    k.name_len = field & kNameLenMask;
    k.hash = field >> kHashShift;
    k.name = textAt(key, offset + sizeof raw, k.name_len);
    return k;
}

std::optional<JXattrKeyT> JXattrKeyT::initJXattrKeyWithBlock(std::span<const uint8_t> key, size_t offset) {
    JXattrKeyTBytes raw;
    if (!copyRecord(key, offset, raw))
        return std::nullopt;
    JXattrKeyT k;
    k.name_len = loadLE16(raw.name_len);
    k.name = textAt(key, offset + sizeof raw, k.name_len);
    return k;
}

std::optional<JSiblingKeyT> JSiblingKeyT::initJSiblingKeyWithBlock(std::span<const uint8_t> key, size_t offset) {
    JSiblingKeyTBytes raw;
    if (!copyRecord(key, offset, raw))
        return std::nullopt;
    return JSiblingKeyT{loadLE64(raw.sibling_id)};
}

ApfsKey typedKeyOf(uint8_t recordType, std::span<const uint8_t> key, size_t offset) {
    auto take = [](auto optional) -> ApfsKey {
        if (optional)
            return *optional;
        return std::monostate{};
    };
    switch (recordType) {
    case kApfsTypePhysExtent:
    case kApfsTypeInode:
    case kApfsTypeDstreamId:
    case kApfsTypeSiblingMap:
        return JEmptyKeyT{};
    case kApfsTypeXattr:
        return take(JXattrKeyT::initJXattrKeyWithBlock(key, offset));
    case kApfsTypeSiblingLink:
        return take(JSiblingKeyT::initJSiblingKeyWithBlock(key, offset));
    case kApfsTypeFileExtent:
        return take(JExtentKeyT::initJExtentKeyTWithBlock(key, offset));
    case kApfsTypeDirRec:
        return take(JDrecKeyT::initJDrecKeyWithBlock(key, offset));
    default:
        return std::monostate{};
    }
}
