/*
 * Flattens values and objects into one table of property-list nodes that refer to each other by
 * index (UID). Encoding an object pushes its dictionary on a scope stack and calls the object's
 * own encoder, whose encode calls write into the innermost dictionary and may start further
 * objects. The finishing step hands the table to the output tree and serializes it, so it comes
 * last and once per archiver.
 */
#include "platform/KeyedArchiver.h"

#include <functional>
#include <map>
#include <utility>

#include <plist/plist.h>

#include "platform/KeyedArchiveFormat.h"

struct KeyedArchiver::Impl {
    // $objects, index = UID; a slot is reserved before an object's contents are written, so
    // references (and cycles) point at it while it is being encoded.
    std::vector<plist_t> objects;
    std::vector<plist_t> scope; // dictionaries of the objects being encoded, innermost last
    // The class name is part of the key because an object and its first member can share an
    // address.
    std::map<std::pair<const void*, std::string>, uint64_t> identities;
    std::map<std::string, uint64_t> classes;
    std::map<std::string, uint64_t, std::less<>> strings;

    // "$null" has to take slot 0: null values and null pointers are encoded as UID 0 without a
    // lookup.
    Impl() { objects.push_back(plist_new_string(keyed_archive::kNull)); }
    ~Impl() {
        // Frees what finish has not handed over; null slots are reserved or already given away.
        for (plist_t p : objects)
            if (p)
                plist_free(p);
    }

    // Takes ownership of the node; the returned index is its UID.
    uint64_t add(plist_t p) {
        objects.push_back(p);
        return objects.size() - 1;
    }

    uint64_t classUid(std::string_view name, std::string_view superclass) {
        std::string id(name);
        // The zero byte keeps pairs apart: "AB" with "C" and "A" with "BC" would otherwise both
        // give "ABC" and share a class entry.
        id.append(1, '\0').append(superclass);
        if (auto it = classes.find(id); it != classes.end())
            return it->second;
        plist_t entry = plist_new_dict();
        plist_t chain = plist_new_array();
        // The chain runs from the class up to the root, so "Foo" with superclass "Bar" gives Foo,
        // Bar, NSObject.
        plist_array_append_item(chain, plist_new_string(std::string(name).c_str()));
        if (!superclass.empty())
            plist_array_append_item(chain, plist_new_string(std::string(superclass).c_str()));
        plist_array_append_item(chain, plist_new_string("NSObject"));
        plist_dict_set_item(entry, keyed_archive::kClassName, plist_new_string(std::string(name).c_str()));
        plist_dict_set_item(entry, keyed_archive::kClasses, chain);
        const uint64_t uid = add(entry);
        classes.emplace(std::move(id), uid);
        return uid;
    }

    plist_t uidArray(const std::vector<uint64_t>& uids) {
        plist_t a = plist_new_array();
        for (uint64_t u : uids)
            plist_array_append_item(a, plist_new_uid(u));
        return a;
    }

    // A Foundation container object: its slot first, then its members, then its class.
    uint64_t container(std::string_view className, const std::function<void(plist_t)>& fill) {
        // fill may add more entries and so move the vector's storage, hence the slot is kept as an
        // index. Archiving the array ["a"] as root gives the array UID 1, "a" UID 2 and the
        // NSArray class entry UID 3.
        const uint64_t uid = add(nullptr);
        plist_t dict = plist_new_dict();
        fill(dict);
        plist_dict_set_item(dict, keyed_archive::kClass, plist_new_uid(classUid(className, {})));
        objects[uid] = dict;
        return uid;
    }

    uint64_t value(const Value& v) {
        switch (v.type()) {
        case Value::Type::Null:
            return 0;
        case Value::Type::Bool:
            return add(plist_new_bool(v.toBool()));
        case Value::Type::Integer:
            return add(plist_new_uint(v.toUInt64()));
        case Value::Type::Real:
            return add(plist_new_real(v.toDouble()));
        case Value::Type::String: {
            // Equal strings share one slot, which keeps repeated dictionary keys small; numbers
            // and data get a new slot each time.
            if (auto it = strings.find(v.stringRef()); it != strings.end())
                return it->second;
            const uint64_t uid = add(plist_new_string(v.stringRef().c_str()));
            strings.emplace(v.stringRef(), uid);
            return uid;
        }
        case Value::Type::Data:
            return add(plist_new_data(reinterpret_cast<const char*>(v.data().data()), v.data().size()));
        case Value::Type::Date:
            return container(keyed_archive::kNSDate, [&](plist_t dict) {
                plist_dict_set_item(dict, keyed_archive::kNSTime,
                                    plist_new_real(v.date().secondsSinceReference));
            });
        case Value::Type::Array:
            return container(keyed_archive::kNSArray, [&](plist_t dict) {
                std::vector<uint64_t> uids;
                for (const Value& e : v.arrayRef())
                    uids.push_back(value(e));
                plist_dict_set_item(dict, keyed_archive::kNSObjects, uidArray(uids));
            });
        case Value::Type::Dictionary:
            return container(keyed_archive::kNSDictionary, [&](plist_t dict) {
                // Two parallel lists: {"x": 5} as root takes UID 1, "x" 2 and 5 UID 3, so
                // "NS.keys" holds [2] and "NS.objects" holds [3].
                std::vector<uint64_t> keys, values;
                for (const auto& [k, e] : v.dictRef()) {
                    keys.push_back(value(Value(k)));
                    values.push_back(value(e));
                }
                plist_dict_set_item(dict, keyed_archive::kNSKeys, uidArray(keys));
                plist_dict_set_item(dict, keyed_archive::kNSObjects, uidArray(values));
            });
        }
        return 0;
    }

    void set(std::string_view key, plist_t item) {
        // set owns item in either case; with no object being encoded there is no dictionary to
        // take it, so it is freed.
        if (scope.empty()) {
            plist_free(item);
            return;
        }
        plist_dict_set_item(scope.back(), std::string(key).c_str(), item);
    }
};

KeyedArchiver::KeyedArchiver() : d_(std::make_unique<Impl>()) {}
KeyedArchiver::~KeyedArchiver() = default;

std::vector<uint8_t> KeyedArchiver::archivedDataWithRootValue(const Value& root) {
    KeyedArchiver a;
    return a.finish(a.d_->value(root));
}

void KeyedArchiver::encodeBool(std::string_view key, bool value) {
    d_->set(key, plist_new_bool(value));
}

void KeyedArchiver::encodeInt32(std::string_view key, int32_t value) {
    encodeInt64(key, value);
}

void KeyedArchiver::encodeInt64(std::string_view key, int64_t value) {
    // Negative numbers are stored as their 64-bit pattern: -1 becomes 18446744073709551615, and
    // decodeInt64 casts it back to -1.
    d_->set(key, plist_new_uint(static_cast<uint64_t>(value)));
}

void KeyedArchiver::encodeFloat(std::string_view key, float value) {
    // Widening to double is exact, so decodeFloat gets the same number back.
    encodeDouble(key, value);
}

void KeyedArchiver::encodeDouble(std::string_view key, double value) {
    d_->set(key, plist_new_real(value));
}

void KeyedArchiver::encodeObject(std::string_view key, const Value& value) {
    // The value's entries go into the table first; the current object then stores only the UID.
    setReference(key, d_->value(value));
}

void KeyedArchiver::setReference(std::string_view key, uint64_t uid) {
    d_->set(key, plist_new_uid(uid));
}

// Returns the UID of the object, encoding it unless it was met before. With shareByAddress false
// it neither looks up nor records the address, so a temporary can't be mistaken for a later one.
uint64_t KeyedArchiver::encodeObjectAt(const void* object, bool shareByAddress, std::string_view className,
                                       std::string_view superclass, EncodeFn encode) {
    auto id = std::make_pair(object, std::string(className));
    if (shareByAddress)
        if (auto it = d_->identities.find(id); it != d_->identities.end())
            return it->second;
    const uint64_t uid = d_->add(nullptr);
    // Recorded before encode runs: if A refers to B and B back to A, the second visit to A finds
    // this UID instead of recursing without end.
    if (shareByAddress)
        d_->identities.emplace(std::move(id), uid);
    plist_t dict = plist_new_dict();
    // The table owns the dictionary from here on; the local pointer stays valid even if nested
    // objects make the vector grow.
    d_->objects[uid] = dict;
    d_->scope.push_back(dict);
    // Nested objects push and pop their own dictionaries, so on return this one is innermost
    // again.
    encode(object, *this);
    d_->scope.pop_back();
    plist_dict_set_item(dict, keyed_archive::kClass, plist_new_uid(d_->classUid(className, superclass)));
    return uid;
}

// The members are already encoded and have lower UIDs than the array. Two distinct objects of one
// class with only scalar fields take 1 and 3, their class 2, the array 4 and its class 5.
uint64_t KeyedArchiver::encodeArrayOfUids(const std::vector<uint64_t>& uids) {
    return d_->container(keyed_archive::kNSArray, [&](plist_t dict) {
        plist_dict_set_item(dict, keyed_archive::kNSObjects, d_->uidArray(uids));
    });
}

std::vector<uint8_t> KeyedArchiver::finish(uint64_t rootUid) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, keyed_archive::kArchiverKey, plist_new_string(keyed_archive::kArchiverName));
    plist_t objects = plist_new_array();
    // Clearing each slot keeps the destructor from freeing nodes that the tree now frees.
    for (plist_t& p : d_->objects) {
        plist_array_append_item(objects, p);
        p = nullptr; // now owned by the array
    }
    plist_dict_set_item(root, keyed_archive::kObjectsKey, objects);
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, keyed_archive::kRootKey, plist_new_uid(rootUid));
    plist_dict_set_item(root, keyed_archive::kTopKey, top);
    plist_dict_set_item(root, keyed_archive::kVersionKey, plist_new_uint(keyed_archive::kVersion));

    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    plist_free(root);
    // Stays empty when serialization gave no buffer.
    std::vector<uint8_t> out;
    if (bin) {
        out.assign(reinterpret_cast<uint8_t*>(bin), reinterpret_cast<uint8_t*>(bin) + length);
        plist_to_bin_free(bin);
    }
    return out;
}
