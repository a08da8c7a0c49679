/*
 * Looks up one text value in a property list, either in bytes the caller holds or in the bundle's
 * own Info.plist, which is read and then goes through the same lookup. Oversized input, a failed
 * parse and a value of another type all end as nullopt.
 */
#include "platform/InfoPlist.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

#include "platform/BinaryPlist.h"
#include "platform/Bundle.h"
#include "platform/OwnFile.h"

namespace infoplist {

std::optional<std::string> stringForKey(std::span<const uint8_t> bytes, std::string_view key) {
    if (bytes.empty() || bytes.size() > kMaxBytes)
        return std::nullopt;
    const char* data = reinterpret_cast<const char*>(bytes.data());
    // The kMaxBytes limit above keeps this narrowing lossless.
    const auto length = static_cast<uint32_t>(bytes.size());
    plist_t root = nullptr;
    if (plist_is_binary(data, length)) {
        if (!bplist::isSafeToParse(bytes))
            return std::nullopt;
        plist_from_bin(data, length, &root);
    } else {
        plist_from_xml(data, length, &root);
    }
    // Frees the whole tree on each return below; item is a node borrowed from it and is not freed
    // on its own.
    const std::unique_ptr<void, void (*)(plist_t)> owned(root, plist_free);
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        return std::nullopt;
    const std::string k(key);
    plist_t item = plist_dict_get_item(root, k.c_str());
    if (!item || plist_get_node_type(item) != PLIST_STRING)
        return std::nullopt;
    char* text = nullptr;
    // libplist allocates this copy, so it is freed once out holds the text.
    plist_get_string_val(item, &text);
    if (!text)
        return std::nullopt;
    std::string out(text);
    std::free(text);
    return out;
}

std::optional<std::string> bundleString(std::string_view key) {
    const auto bytes = ownfile::readRegular(bundle::bundlePath() / "Contents" / "Info.plist", kMaxBytes);
    if (!bytes)
        return std::nullopt;
    return stringForKey(*bytes, key);
}

} // namespace infoplist
