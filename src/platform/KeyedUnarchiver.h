#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/KeyedArchiver.h"
#include "platform/Value.h"

// Reads what KeyedArchiver writes. The bytes are hostile input: the binary property list is
// checked before it is parsed, and every decode checks the kind of what it finds. A wrong
// type, a missing class, a reference out of range or a reference cycle marks the archive
// failed, and the unarchive functions then give null. A key that is absent is not a failure:
// scalars read 0, objects null.
class KeyedUnarchiver {
public:
    // What T::initWithCoder gives back: a pointer or optional that is null on failure.
    template <class T> using Decoded = decltype(T::initWithCoder(std::declval<KeyedUnarchiver&>()));

    // Null when the bytes are not a well-formed keyed archive.
    static std::unique_ptr<KeyedUnarchiver> open(std::span<const uint8_t> bytes);
    ~KeyedUnarchiver();
    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

    template <class T> static Decoded<T> unarchiveObject(std::span<const uint8_t> bytes) {
        auto u = open(bytes);
        return u ? u->decodeAt<T>(u->rootUid()) : Decoded<T>{};
    }
    template <class T>
    static std::optional<std::vector<Decoded<T>>> unarchiveObjectArray(std::span<const uint8_t> bytes) {
        auto u = open(bytes);
        if (!u)
            return std::nullopt;
        auto r = u->decodeArrayAt<T>(u->rootUid());
        return u->failed() ? std::nullopt : r;
    }
    // A plain property-list root; nullopt when the archive is bad.
    static std::optional<Value> unarchiveValue(std::span<const uint8_t> bytes);

    // Inside T::initWithCoder: the values of the object being decoded.
    bool containsValueForKey(std::string_view key) const;
    bool decodeBool(std::string_view key);
    int32_t decodeInt32(std::string_view key);
    int64_t decodeInt64(std::string_view key);
    float decodeFloat(std::string_view key);
    double decodeDouble(std::string_view key);
    // Foundation objects as a property-list value; null when absent.
    Value decodeObject(std::string_view key);
    template <class T> Decoded<T> decodeObjectOfClass(std::string_view key) {
        auto uid = referenceFor(key);
        return uid ? decodeAt<T>(*uid) : Decoded<T>{};
    }
    // An array of objects of class T; nullopt when absent (or failed).
    template <class T>
    std::optional<std::vector<Decoded<T>>> decodeArrayOfObjectsOfClass(std::string_view key) {
        auto uid = referenceFor(key);
        if (!uid)
            return std::nullopt;
        return decodeArrayAt<T>(*uid);
    }

    bool failed() const { return failed_; }
    // For an initWithCoder that finds its values inconsistent.
    void fail() { failed_ = true; }

private:
    KeyedUnarchiver();

    template <class T> Decoded<T> decodeAt(uint64_t uid) {
        if (!enterObject(uid, T::kArchiveClassName))
            return Decoded<T>{};
        Decoded<T> r = T::initWithCoder(*this);
        leaveObject(uid);
        if (!r)
            fail();
        return failed_ ? Decoded<T>{} : std::move(r);
    }
    template <class T> std::optional<std::vector<Decoded<T>>> decodeArrayAt(uint64_t uid) {
        auto members = arrayMembers(uid);
        if (!members)
            return std::nullopt;
        std::vector<Decoded<T>> out;
        out.reserve(members->size());
        for (uint64_t m : *members) {
            out.push_back(decodeAt<T>(m));
            if (failed_)
                return std::nullopt;
        }
        return out;
    }

    uint64_t rootUid() const;
    // The UID stored under key in the current object; nullopt when absent, or when it is no
    // reference (then failed).
    std::optional<uint64_t> referenceFor(std::string_view key);
    bool enterObject(uint64_t uid, std::string_view className);
    void leaveObject(uint64_t uid);
    std::optional<std::vector<uint64_t>> arrayMembers(uint64_t uid);

    struct Impl;
    std::unique_ptr<Impl> d_;
    bool failed_ = false;
};
