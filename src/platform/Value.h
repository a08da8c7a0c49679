#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A property-list value: what dictionaries, arrays and archived objects are made of.
// Arrays and dictionaries are shared on copy and copied on write, so a list handed to
// another thread is a cheap immutable snapshot.
class Value {
public:
    enum class Type { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary };

    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value, std::less<>>;
    using Data = std::vector<uint8_t>;
    // Seconds since 2001-01-01 00:00 GMT, the property-list epoch.
    struct Date {
        double secondsSinceReference = 0;
        bool operator==(const Date&) const = default;
    };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(Int{static_cast<uint64_t>(static_cast<int64_t>(i)), false}) {}
    Value(unsigned i) : v_(Int{i, true}) {}
    Value(long i) : v_(Int{static_cast<uint64_t>(i), false}) {}
    Value(long long i) : v_(Int{static_cast<uint64_t>(i), false}) {}
    Value(unsigned long i) : v_(Int{i, true}) {}
    Value(unsigned long long i) : v_(Int{i, true}) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Data d) : v_(std::make_shared<Data>(std::move(d))) {}
    Value(Date d) : v_(d) {}
    Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
    Value(Dictionary d) : v_(std::make_shared<Dictionary>(std::move(d))) {}

    static Value array() { return Value(Array{}); }
    static Value dictionary() { return Value(Dictionary{}); }

    Type type() const;
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isInteger() || isReal() || isBool(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    // An integer stored from an unsigned type (it round-trips as such through archives).
    bool isUnsignedInteger() const;

    // Conversions as a number object answers them: wrong types give 0, false or "".
    bool toBool() const;
    int64_t toInt64() const;
    uint64_t toUInt64() const;
    int32_t toInt32() const { return static_cast<int32_t>(toInt64()); }
    double toDouble() const;
    // The text form: strings as they are, numbers in decimal, others "".
    std::string toString() const;
    const std::string& stringRef() const;  // "" unless a string
    const Data& data() const;              // empty unless data
    Date date() const;

    // Arrays.
    size_t size() const;  // element count of an array or dictionary, else 0
    const Value& at(size_t i) const;  // null when out of range or not an array
    const Array& arrayRef() const;    // empty unless an array
    void append(Value v);             // makes this an array if null

    // Dictionaries.
    const Value& operator[](std::string_view key) const;  // null when missing
    bool contains(std::string_view key) const;
    void set(std::string_view key, Value v);  // makes this a dictionary if null
    void remove(std::string_view key);
    const Dictionary& dictRef() const;  // empty unless a dictionary

    bool operator==(const Value& o) const;

private:
    struct Int {
        uint64_t bits;
        bool isUnsigned;
    };
    using Storage = std::variant<std::monostate, bool, Int, double, std::string, std::shared_ptr<Data>, Date,
                                 std::shared_ptr<Array>, std::shared_ptr<Dictionary>>;
    Array& mutableArray();
    Dictionary& mutableDict();

    Storage v_;
};

using ValueArray = Value::Array;
using ValueDictionary = Value::Dictionary;
