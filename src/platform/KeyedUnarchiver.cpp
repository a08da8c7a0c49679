/*
 * Checks an archive's header, indexes its object table by UID and then resolves references on
 * demand. Plain values are decoded recursively and cached, while archived objects are entered and
 * left in pairs around their own initWithCoder, whose decode calls read from the innermost entered
 * object. Both routes share the open marks, the nesting depth and the step budget, so a cycle is
 * refused whichever route it takes. Once the failed flag is set it stays set, and later lookups by
 * key give zero or null.
 */
#include "platform/KeyedUnarchiver.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <plist/plist.h>

#include "platform/BinaryPlist.h"
#include "platform/KeyedArchiveFormat.h"

namespace {

// Nesting of objects and values inside one another, and the total number of objects and
// values a decode may visit (shared references are visited again for objects).
constexpr unsigned kMaxNesting = 64;
// Depth alone would not bound the work: if each object refers to the next one twice, 30 levels
// already mean over a billion visits.
constexpr uint64_t kMaxSteps = uint64_t{1} << 20;

bool isString(plist_t p, const char* text) {
    // The type test is false for a null node too, so the result of a failed lookup can be passed
    // straight in.
    return PLIST_IS_STRING(p) && plist_string_val_compare(p, text) == 0;
}

std::string stringOf(plist_t p) {
    uint64_t length = 0;
    // The pointer belongs to the tree and is not freed; the explicit length sets how much is
    // copied.
    const char* s = plist_get_string_ptr(p, &length);
    return s ? std::string(s, length) : std::string();
}

bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

// A scalar stored under a key: an integer, a real or a boolean. Absent: 0.
struct Scalar {
    bool present = false;
    bool isReal = false;
    int64_t i = 0;
    // Filled for each accepted kind, whereas i stays 0 for a real, so a caller that wants an
    // integer checks isReal first.
    double d = 0;
};

// False means a node of an unusable kind; an absent key gives true and leaves the zeros in place.
bool readScalar(plist_t item, Scalar& s) {
    if (!item)
        return true;
    s.present = true;
    switch (plist_get_node_type(item)) {
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(item, &u);
        // Undoes the cast in encodeInt64, so 18446744073709551615 reads as -1; d is taken from the
        // signed number and becomes -1.0.
        s.i = static_cast<int64_t>(u);
        s.d = static_cast<double>(s.i);
        return true;
    }
    case PLIST_REAL:
        plist_get_real_val(item, &s.d);
        s.isReal = true;
        // Infinities and NaN are refused here, so the range checks in the callers compare finite
        // numbers only.
        return std::isfinite(s.d);
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(item, &b);
        s.i = b ? 1 : 0;
        s.d = s.i;
        return true;
    }
    default:
        return false;
    }
}

} // namespace

struct KeyedUnarchiver::Impl {
    // Owns the whole tree; the nodes in objects and scope are borrowed from it.
    plist_t root = nullptr;
    // Index = UID, in the order of "$objects".
    std::vector<plist_t> objects;
    std::vector<uint8_t> open; // 1 while the object or value is being decoded
    // Results of value() by UID; an empty entry means not decoded yet, or failed.
    std::vector<std::optional<Value>> values;
    // Objects whose initWithCoder is running, innermost last.
    std::vector<plist_t> scope;
    uint64_t rootUid = 0;
    unsigned nesting = 0;
    // Only grows: leaving an object gives back nesting but not steps.
    uint64_t steps = 0;

    ~Impl() {
        if (root)
            plist_free(root);
    }

    // The class name of an archived object (a dictionary with a "$class" reference); empty
    // when it is none.
    std::string classNameOf(plist_t object) {
        if (!PLIST_IS_DICT(object))
            return {};
        plist_t ref = plist_dict_get_item(object, keyed_archive::kClass);
        if (!PLIST_IS_UID(ref))
            return {};
        uint64_t uid = 0;
        plist_get_uid_val(ref, &uid);
        // UID 0 is "$null" and can't be a class; the range test has to come before the table is
        // indexed.
        if (uid == 0 || uid >= objects.size() || !PLIST_IS_DICT(objects[uid]))
            return {};
        plist_t name = plist_dict_get_item(objects[uid], keyed_archive::kClassName);
        return PLIST_IS_STRING(name) ? stringOf(name) : std::string();
    }

    // The UIDs of an array of references, each in range; "$null" only where allowed (plain
    // values may hold nulls, arrays of archived objects may not).
    bool uidList(plist_t array, std::vector<uint64_t>& out, bool allowNull) {
        if (!PLIST_IS_ARRAY(array))
            return false;
        const uint32_t n = plist_array_get_size(array);
        out.clear();
        out.reserve(n);
        plist_array_iter it = nullptr;
        plist_array_new_iter(array, &it);
        plist_t item = nullptr;
        bool ok = true;
        for (plist_array_next_item(array, it, &item); item; plist_array_next_item(array, it, &item)) {
            uint64_t uid = 0;
            if (!PLIST_IS_UID(item)) {
                // Leaves the loop rather than the function, so the iterator is still freed below.
                ok = false;
                break;
            }
            plist_get_uid_val(item, &uid);
            if ((uid == 0 && !allowNull) || uid >= objects.size()) {
                ok = false;
                break;
            }
            out.push_back(uid);
        }
        free(it);
        // Members are charged as well as visits, because a long list can be reached again and
        // again: 1,000 references read 2,000 times exceed the 1,048,576 steps.
        return ok && (steps += out.size()) <= kMaxSteps;
    }

    // Refuses an entry that is already open (a cycle), a 65th level or an exhausted budget. After
    // true the caller owes one leave; after false it must not call leave, since nothing was
    // marked.
    bool enter(uint64_t uid) {
        if (open[uid] || nesting >= kMaxNesting || ++steps > kMaxSteps)
            return false;
        open[uid] = 1;
        ++nesting;
        return true;
    }
    void leave(uint64_t uid) {
        open[uid] = 0;
        --nesting;
    }

    // nullopt means the data is bad, while a null Value is the valid result for UID 0.
    std::optional<Value> value(uint64_t uid) {
        if (uid >= objects.size())
            return std::nullopt;
        if (uid == 0)
            return Value();
        // Comes before enter, so a shared value is decoded once and costs no further visit. A
        // value still being decoded has no entry yet, so a cycle falls through to enter and is
        // refused there.
        if (values[uid])
            return values[uid];
        if (!enter(uid))
            return std::nullopt;
        std::optional<Value> v = decodeValue(objects[uid]);
        leave(uid);
        values[uid] = v;
        return v;
    }

    // Decodes one table entry: scalars, strings and data directly, dictionaries by their class. A
    // bare array or a UID node is refused, since arrays arrive wrapped in a class.
    std::optional<Value> decodeValue(plist_t p) {
        switch (plist_get_node_type(p)) {
        case PLIST_STRING:
            return Value(stringOf(p));
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(p, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(p, &u);
            // The signed cast brings back negative numbers, which are stored as their 64-bit
            // pattern.
            return Value(static_cast<long long>(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(p, &d);
            return Value(d);
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(p, &length);
            const auto* b = reinterpret_cast<const uint8_t*>(bytes);
            // A null pointer gives an empty range, whatever length says.
            return Value(Value::Data(b, b + (bytes ? length : 0)));
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(p, &sec, &usec);
            // Joins both parts into fractional seconds: 2 s and 500000 µs give 2.5.
            return Value(Value::Date{sec + usec / 1e6});
        }
        case PLIST_DICT:
            return decodeFoundationObject(p);
        default:
            return std::nullopt;
        }
    }

    // Takes only the Foundation classes named here; any other class, such as that of an archived
    // object, gives nullopt and has to be read through decodeObjectOfClass.
    std::optional<Value> decodeFoundationObject(plist_t p) {
        using namespace keyed_archive;
        const std::string name = classNameOf(p);
        // KeyedArchiver writes strings as bare nodes, but this wrapped form is read as well.
        if (isOneOf(name, {kNSString, kNSMutableString})) {
            plist_t s = plist_dict_get_item(p, kNSStringKey);
            return PLIST_IS_STRING(s) ? std::optional<Value>(Value(stringOf(s))) : std::nullopt;
        }
        if (isOneOf(name, {kNSData, kNSMutableData})) {
            plist_t data = plist_dict_get_item(p, kNSDataKey);
            return PLIST_IS_DATA(data) ? decodeValue(data) : std::nullopt;
        }
        if (name == kNSDate) {
            plist_t t = plist_dict_get_item(p, kNSTime);
            double d = 0;
            // An integer under "NS.time" is refused; the archiver writes a real.
            if (!PLIST_IS_REAL(t))
                return std::nullopt;
            plist_get_real_val(t, &d);
            return Value(Value::Date{d});
        }
        // A set becomes an array in stored order, so archiving the result again writes an NSArray.
        if (isOneOf(name, {kNSArray, kNSMutableArray, kNSSet, kNSMutableSet})) {
            std::vector<uint64_t> members;
            if (!uidList(plist_dict_get_item(p, kNSObjects), members, true))
                return std::nullopt;
            Value::Array a;
            a.reserve(members.size());
            for (uint64_t m : members) {
                auto v = value(m);
                // One bad member fails the whole array rather than leaving a gap that would shift
                // the others.
                if (!v)
                    return std::nullopt;
                a.push_back(std::move(*v));
            }
            return Value(std::move(a));
        }
        if (isOneOf(name, {kNSDictionary, kNSMutableDictionary})) {
            std::vector<uint64_t> keys, members;
            // Keys may not be null but values may. The lists are matched by position, so their
            // lengths must agree: keys [2, 3] with objects [4, 5] pair 2 with 4 and 3 with 5.
            if (!uidList(plist_dict_get_item(p, kNSKeys), keys, false) ||
                !uidList(plist_dict_get_item(p, kNSObjects), members, true) || keys.size() != members.size())
                return std::nullopt;
            Value::Dictionary d;
            for (size_t i = 0; i < keys.size(); ++i) {
                auto k = value(keys[i]);
                auto v = value(members[i]);
                if (!k || !v || !k->isString())
                    return std::nullopt;
                // With a repeated key the last value wins.
                d.insert_or_assign(k->stringRef(), std::move(*v));
            }
            return Value(std::move(d));
        }
        return std::nullopt;
    }
};

KeyedUnarchiver::KeyedUnarchiver() : d_(std::make_unique<Impl>()) {}
KeyedUnarchiver::~KeyedUnarchiver() = default;

std::unique_ptr<KeyedUnarchiver> KeyedUnarchiver::open(std::span<const uint8_t> bytes) {
    using namespace keyed_archive;
    // Both tests precede the parser: the size has to fit the 32-bit length it takes, and the
    // structure has to pass the check.
    if (bytes.size() > std::numeric_limits<uint32_t>::max() || !bplist::isSafeToParse(bytes))
        return nullptr;
    // The constructor is private, which rules out make_unique.
    std::unique_ptr<KeyedUnarchiver> u(new KeyedUnarchiver());
    Impl& d = *u->d_;
    // The tree goes straight into Impl, so each early return below frees it.
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &d.root);
    if (!PLIST_IS_DICT(d.root) || !isString(plist_dict_get_item(d.root, kArchiverKey), kArchiverName))
        return nullptr;
    plist_t version = plist_dict_get_item(d.root, kVersionKey);
    if (!PLIST_IS_UINT(version) || plist_uint_val_compare(version, kVersion) != 0)
        return nullptr;
    plist_t top = plist_dict_get_item(d.root, kTopKey);
    plist_t rootRef = PLIST_IS_DICT(top) ? plist_dict_get_item(top, kRootKey) : nullptr;
    plist_t objects = plist_dict_get_item(d.root, kObjectsKey);
    if (!PLIST_IS_UID(rootRef) || !PLIST_IS_ARRAY(objects))
        return nullptr;
    plist_array_iter it = nullptr;
    plist_array_new_iter(objects, &it);
    plist_t item = nullptr;
    // Collecting the nodes once lets a UID be used as a plain vector index afterwards.
    for (plist_array_next_item(objects, it, &item); item; plist_array_next_item(objects, it, &item))
        d.objects.push_back(item);
    free(it);
    plist_get_uid_val(rootRef, &d.rootUid);
    // Entry 0 must be "$null" because UID 0 is treated as null everywhere below. A root UID of 0
    // passes and stands for a null root.
    if (d.objects.empty() || !isString(d.objects[0], kNull) || d.rootUid >= d.objects.size())
        return nullptr;
    // Both tables match objects in size, so one range check on a UID covers all three.
    d.open.assign(d.objects.size(), 0);
    d.values.resize(d.objects.size());
    return u;
}

// An archive whose root is "$null" gives a null Value, not nullopt.
std::optional<Value> KeyedUnarchiver::unarchiveValue(std::span<const uint8_t> bytes) {
    auto u = open(bytes);
    if (!u)
        return std::nullopt;
    return u->d_->value(u->rootUid());
}

uint64_t KeyedUnarchiver::rootUid() const {
    return d_->rootUid;
}

// True makes the object the source of the decode calls and must be matched by leaveObject. The
// class name has to be equal; a superclass in "$classes" does not count.
bool KeyedUnarchiver::enterObject(uint64_t uid, std::string_view className) {
    if (failed_ || uid == 0)
        return false; // "$null": no object, and no fault
    // The order matters: the range is checked before indexing, and enter comes last so that a
    // refusal leaves nothing to undo.
    if (uid >= d_->objects.size() || d_->classNameOf(d_->objects[uid]) != className || !d_->enter(uid)) {
        fail();
        return false;
    }
    d_->scope.push_back(d_->objects[uid]);
    return true;
}

void KeyedUnarchiver::leaveObject(uint64_t uid) {
    d_->scope.pop_back();
    d_->leave(uid);
}

// nullopt without a failure means a null array; otherwise the archive is marked failed. The array
// itself is not entered, as a cycle shows when decodeAt enters a member.
std::optional<std::vector<uint64_t>> KeyedUnarchiver::arrayMembers(uint64_t uid) {
    using namespace keyed_archive;
    if (failed_ || uid == 0)
        return std::nullopt;
    std::vector<uint64_t> members;
    if (uid >= d_->objects.size() ||
        !isOneOf(d_->classNameOf(d_->objects[uid]), {kNSArray, kNSMutableArray, kNSSet, kNSMutableSet}) ||
        !d_->uidList(plist_dict_get_item(d_->objects[uid], kNSObjects), members, false)) {
        fail();
        return std::nullopt;
    }
    return members;
}

// A stored null gives UID 0, unlike an absent key. The range is not checked here; value,
// enterObject and arrayMembers do that.
std::optional<uint64_t> KeyedUnarchiver::referenceFor(std::string_view key) {
    if (failed_ || d_->scope.empty())
        return std::nullopt;
    plist_t item = plist_dict_get_item(d_->scope.back(), std::string(key).c_str());
    if (!item)
        return std::nullopt;
    uint64_t uid = 0;
    if (!PLIST_IS_UID(item)) {
        fail();
        return std::nullopt;
    }
    plist_get_uid_val(item, &uid);
    return uid;
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const {
    // True also for a key that holds "$null".
    return !d_->scope.empty() && plist_dict_get_item(d_->scope.back(), std::string(key).c_str()) != nullptr;
}

bool KeyedUnarchiver::decodeBool(std::string_view key) {
    // Follows the integer reading, so a real of 0.5 truncates to 0 and gives false.
    return decodeInt64(key) != 0;
}

int32_t KeyedUnarchiver::decodeInt32(std::string_view key) {
    const int64_t v = decodeInt64(key);
    // 32-bit fields may be written from unsigned values: both readings fit.
    if (v < std::numeric_limits<int32_t>::min() || v > int64_t{std::numeric_limits<uint32_t>::max()}) {
        fail();
        return 0;
    }
    // Keeps the low 32 bits: 4294967295 and -1 both come out as -1.
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

int64_t KeyedUnarchiver::decodeInt64(std::string_view key) {
    Scalar s;
    if (failed_ || d_->scope.empty())
        return 0;
    if (!readScalar(plist_dict_get_item(d_->scope.back(), std::string(key).c_str()), s) ||
        (s.isReal && (s.d < -9.2e18 || s.d > 9.2e18))) {
        fail();
        return 0;
    }
    return s.isReal ? static_cast<int64_t>(s.d) : s.i;
}

float KeyedUnarchiver::decodeFloat(std::string_view key) {
    const double d = decodeDouble(key);
    // Tested before narrowing: 1e39 is a valid double but too large for a float, so it fails the
    // archive.
    if (std::fabs(d) > std::numeric_limits<float>::max()) {
        fail();
        return 0;
    }
    return static_cast<float>(d);
}

double KeyedUnarchiver::decodeDouble(std::string_view key) {
    Scalar s;
    if (failed_ || d_->scope.empty())
        return 0;
    if (!readScalar(plist_dict_get_item(d_->scope.back(), std::string(key).c_str()), s)) {
        fail();
        return 0;
    }
    // Integers and booleans are accepted too: a stored 3 reads as 3.0 and true as 1.0.
    return s.d;
}

Value KeyedUnarchiver::decodeObject(std::string_view key) {
    auto uid = referenceFor(key);
    // An absent key and a failed lookup both give null; failed() tells them apart.
    if (!uid)
        return Value();
    auto v = d_->value(*uid);
    if (!v) {
        fail();
        return Value();
    }
    return *v;
}
