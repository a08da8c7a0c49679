#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"

class KeyedArchiver;
class KeyedUnarchiver;

// An archivable class names itself (kArchiveClassName, optionally kArchiveSuperclassName) and
// writes its values with encodeWithCoder; KeyedUnarchiver rebuilds it with T::initWithCoder.
template <class T>
concept KeyedArchivable = requires(const T& object, KeyedArchiver& coder) {
    { T::kArchiveClassName } -> std::convertible_to<std::string_view>;
    object.encodeWithCoder(coder);
};

namespace keyed_archive_detail {
template <class T> const T* objectPointer(const T& o) {
    return &o;
}
template <class T> const T* objectPointer(const T* o) {
    return o;
}
template <class T> const T* objectPointer(T* o) {
    return o;
}
template <class T> const T* objectPointer(const std::shared_ptr<T>& o) {
    return o.get();
}
template <class T, class D> const T* objectPointer(const std::unique_ptr<T, D>& o) {
    return o.get();
}
} // namespace keyed_archive_detail

// Writes the standard keyed-archive layout as a binary property list: "$archiver"
// "NSKeyedArchiver", "$version" 100000, "$top" {"root": UID}, and "$objects" with "$null"
// first, every object a dictionary of its values whose "$class" points at a class entry
// ("$classname", "$classes"). Any binary-plist reader opens the result.
class KeyedArchiver {
public:
    KeyedArchiver();
    ~KeyedArchiver();
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    template <KeyedArchivable T> static std::vector<uint8_t> archivedDataWithRootObject(const T& root) {
        KeyedArchiver a;
        return a.finish(a.objectUid(&root));
    }
    // The root is an array of objects (elements: objects, pointers or smart pointers).
    template <class Range> static std::vector<uint8_t> archivedDataWithRootObjectArray(const Range& objects) {
        KeyedArchiver a;
        return a.finish(a.arrayUid(objects));
    }
    // The root is a plain property-list value (strings, numbers, data, dates, arrays, dictionaries).
    static std::vector<uint8_t> archivedDataWithRootValue(const Value& root);

    // Values of the object being encoded, stored under its keys in the order written.
    void encodeBool(std::string_view key, bool value);
    void encodeInt32(std::string_view key, int32_t value);
    void encodeInt64(std::string_view key, int64_t value);
    void encodeFloat(std::string_view key, float value);
    void encodeDouble(std::string_view key, double value);
    // A property-list value as Foundation objects (NSString, NSNumber, NSData, NSDate, NSArray,
    // NSDictionary); a null value is stored as "$null".
    void encodeObject(std::string_view key, const Value& value);
    template <KeyedArchivable T> void encodeObject(std::string_view key, const T* object) {
        setReference(key, objectUid(object));
    }
    // Stored on its own every time: the object may be a temporary, and a later temporary can
    // sit at the same address.
    template <KeyedArchivable T> void encodeObject(std::string_view key, const T& object) {
        setReference(key, objectUid(&object, false));
    }
    template <class Range> void encodeObjectArray(std::string_view key, const Range& objects) {
        setReference(key, arrayUid(objects));
    }

private:
    using EncodeFn = void (*)(const void*, KeyedArchiver&);

    // An object met again at the same address (shared or cyclic) is stored once.
    template <KeyedArchivable T> uint64_t objectUid(const T* object, bool shareByAddress = true) {
        if (!object)
            return 0;
        std::string_view superclass;
        if constexpr (requires { T::kArchiveSuperclassName; })
            superclass = T::kArchiveSuperclassName;
        return encodeObjectAt(
            object, shareByAddress, T::kArchiveClassName, superclass,
            [](const void* o, KeyedArchiver& a) { static_cast<const T*>(o)->encodeWithCoder(a); });
    }
    template <class Range> uint64_t arrayUid(const Range& objects) {
        std::vector<uint64_t> uids;
        for (const auto& o : objects)
            uids.push_back(objectUid(keyed_archive_detail::objectPointer(o)));
        return encodeArrayOfUids(uids);
    }

    uint64_t encodeObjectAt(const void* object, bool shareByAddress, std::string_view className,
                            std::string_view superclass, EncodeFn encode);
    uint64_t encodeArrayOfUids(const std::vector<uint64_t>& uids);
    void setReference(std::string_view key, uint64_t uid);
    std::vector<uint8_t> finish(uint64_t rootUid);

    struct Impl;
    std::unique_ptr<Impl> d_;
};
