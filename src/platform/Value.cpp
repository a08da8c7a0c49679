/*
 * Stores a property-list value in one variant and answers each conversion by testing which
 * alternative is held, falling back to a neutral result when none fits. Reading accessors return
 * references either into the held object or to constants kept at file level, so they need no copy
 * and no error path. Changes to arrays and dictionaries go through mutableArray and mutableDict,
 * which first detach storage that another Value still shares. A reference obtained earlier may
 * therefore stop being valid, or stop showing the current contents, once the value is changed.
 */
#include "platform/Value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
// Bound to by the accessors that return a reference when the type or key does not match; they must
// outlive the calls, so they cannot be locals.
const Value kNull;
const std::string kEmptyString;
const Value::Data kEmptyData;
const Value::Array kEmptyArray;
const Value::Dictionary kEmptyDict;
}  // namespace

Value::Type Value::type() const {
    // Works because Type lists its names in the same order as the alternatives of Storage; a new
    // kind has to be added at the same place in both.
    return static_cast<Type>(v_.index());
}

bool Value::isUnsignedInteger() const {
    auto* i = std::get_if<Int>(&v_);
    return i && i->isUnsigned;
}

bool Value::toBool() const {
    if (auto* b = std::get_if<bool>(&v_))
        return *b;
    if (auto* i = std::get_if<Int>(&v_))
        return i->bits != 0;
    if (auto* d = std::get_if<double>(&v_))
        return *d != 0;
    // The first character alone decides: "Yes", "true" and "12" are true, while "", "no", "0" and
    // "01" are false.
    if (auto* s = std::get_if<std::string>(&v_))
        return !s->empty() && (s->front() == 'Y' || s->front() == 'y' || s->front() == 'T' ||
                               s->front() == 't' || (s->front() >= '1' && s->front() <= '9'));
    return false;
}

int64_t Value::toInt64() const {
    if (auto* i = std::get_if<Int>(&v_))
        return static_cast<int64_t>(i->bits);
    if (auto* b = std::get_if<bool>(&v_))
        return *b ? 1 : 0;
    if (auto* d = std::get_if<double>(&v_)) {
        // Converting a double outside the integer's range is undefined, so NaN, infinities and
        // values near or past the 64-bit limit (about 9.22e18) give 0.
        if (!std::isfinite(*d) || *d >= 9.2e18 || *d <= -9.2e18)
            return 0;
        return static_cast<int64_t>(*d);
    }
    if (auto* s = std::get_if<std::string>(&v_))
        return std::strtoll(s->c_str(), nullptr, 10);
    return 0;
}

uint64_t Value::toUInt64() const {
    if (auto* i = std::get_if<Int>(&v_))
        return i->bits;
    if (auto* d = std::get_if<double>(&v_)) {
        // The bound lies just under 2^64 (about 1.845e19); negative reals give 0 here instead of
        // wrapping, unlike negative integers, whose bits are returned as they are.
        if (!std::isfinite(*d) || *d < 0 || *d >= 1.8e19)
            return 0;
        return static_cast<uint64_t>(*d);
    }
    if (auto* s = std::get_if<std::string>(&v_))
        return std::strtoull(s->c_str(), nullptr, 10);
    return static_cast<uint64_t>(toInt64());
}

double Value::toDouble() const {
    if (auto* d = std::get_if<double>(&v_))
        return *d;
    // The same bits mean different numbers: all ones is -1 when stored signed and
    // 18446744073709551615 when stored unsigned.
    if (auto* i = std::get_if<Int>(&v_))
        return i->isUnsigned ? static_cast<double>(i->bits) : static_cast<double>(static_cast<int64_t>(i->bits));
    if (auto* s = std::get_if<std::string>(&v_))
        return std::strtod(s->c_str(), nullptr);
    if (auto* dt = std::get_if<Date>(&v_))
        return dt->secondsSinceReference;
    return toBool() ? 1.0 : 0.0;
}

std::string Value::toString() const {
    if (auto* s = std::get_if<std::string>(&v_))
        return *s;
    if (auto* i = std::get_if<Int>(&v_))
        return i->isUnsigned ? std::to_string(i->bits) : std::to_string(static_cast<int64_t>(i->bits));
    if (auto* b = std::get_if<bool>(&v_))
        return *b ? "1" : "0";
    if (auto* d = std::get_if<double>(&v_)) {
        char buf[64];
        // %g keeps six significant digits, so 1234567.0 becomes "1.23457e+06"; the text is not
        // exact enough to restore the number.
        std::snprintf(buf, sizeof buf, "%g", *d);
        return buf;
    }
    return {};
}

const std::string& Value::stringRef() const {
    auto* s = std::get_if<std::string>(&v_);
    return s ? *s : kEmptyString;
}

const Value::Data& Value::data() const {
    auto* d = std::get_if<std::shared_ptr<Data>>(&v_);
    return d ? **d : kEmptyData;
}

Value::Date Value::date() const {
    auto* d = std::get_if<Date>(&v_);
    return d ? *d : Date{};
}

size_t Value::size() const {
    if (auto* a = std::get_if<std::shared_ptr<Array>>(&v_))
        return (*a)->size();
    if (auto* d = std::get_if<std::shared_ptr<Dictionary>>(&v_))
        return (*d)->size();
    return 0;
}

const Value& Value::at(size_t i) const {
    const Array& a = arrayRef();
    return i < a.size() ? a[i] : kNull;
}

const Value::Array& Value::arrayRef() const {
    auto* a = std::get_if<std::shared_ptr<Array>>(&v_);
    return a ? **a : kEmptyArray;
}

Value::Array& Value::mutableArray() {
    auto* a = std::get_if<std::shared_ptr<Array>>(&v_);
    // Any other type is replaced by an empty array, so appending to a string discards the string.
    // Shared storage is cloned one level deep; nested containers stay shared until they are
    // changed themselves.
    if (!a) {
        v_ = std::make_shared<Array>();
        a = std::get_if<std::shared_ptr<Array>>(&v_);
    } else if (a->use_count() > 1) {
        *a = std::make_shared<Array>(**a);
    }
    return **a;
}

Value::Dictionary& Value::mutableDict() {
    auto* d = std::get_if<std::shared_ptr<Dictionary>>(&v_);
    if (!d) {
        v_ = std::make_shared<Dictionary>();
        d = std::get_if<std::shared_ptr<Dictionary>>(&v_);
    } else if (d->use_count() > 1) {
        *d = std::make_shared<Dictionary>(**d);
    }
    return **d;
}

void Value::append(Value v) {
    mutableArray().push_back(std::move(v));
}

const Value& Value::operator[](std::string_view key) const {
    // The map's transparent comparison lets a string_view be looked up without building a
    // std::string.
    const Dictionary& d = dictRef();
    auto it = d.find(key);
    return it == d.end() ? kNull : it->second;
}

bool Value::contains(std::string_view key) const {
    const Dictionary& d = dictRef();
    return d.find(key) != d.end();
}

void Value::set(std::string_view key, Value v) {
    Dictionary& d = mutableDict();
    auto it = d.find(key);
    if (it == d.end())
        d.emplace(std::string(key), std::move(v));
    else
        it->second = std::move(v);
}

void Value::remove(std::string_view key) {
    // Without this test mutableDict would turn a value of another type into an empty dictionary.
    if (!isDictionary())
        return;
    Dictionary& d = mutableDict();
    auto it = d.find(key);
    if (it != d.end())
        d.erase(it);
}

const Value::Dictionary& Value::dictRef() const {
    auto* d = std::get_if<std::shared_ptr<Dictionary>>(&v_);
    return d ? **d : kEmptyDict;
}

bool Value::operator==(const Value& o) const {
    // Types are not converted for comparison: integer 1, real 1.0 and true all differ from one
    // another.
    if (type() != o.type())
        return false;
    switch (type()) {
    case Type::Null:
        return true;
    case Type::Bool:
        return toBool() == o.toBool();
    case Type::Integer:
        // Compares the bits without the signedness mark, so a signed 5 equals an unsigned 5.
        return toUInt64() == o.toUInt64();
    case Type::Real:
        return toDouble() == o.toDouble();
    case Type::String:
        return stringRef() == o.stringRef();
    case Type::Data:
        return data() == o.data();
    case Type::Date:
        return date() == o.date();
    case Type::Array:
        return arrayRef() == o.arrayRef();
    case Type::Dictionary:
        return dictRef() == o.dictRef();
    }
    return false;
}
