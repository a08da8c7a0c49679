/*
 * Exercises KeyedArchiver and KeyedUnarchiver with a few small classes that encode themselves
 * under string keys and rebuild themselves from the same keys. The archive is a binary property
 * list: objects sit in the $objects array, refer to each other by UID, which is an index into it,
 * and are reached from $top. The tests go from a round trip, to the layout as Python reads it, to
 * archives damaged through libplist, then to hand-built lists and random bit flips. Damage must
 * end in a null result, not a crash or a half-read object.
 */
#include <chrono>
#include <functional>
#include <random>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "support/KeyedArchiveCheck.h"

namespace {

struct Leaf {
    // Stored with the object and checked on reading: asking for a Leaf where the archive holds a
    // Node gives null.
    static constexpr std::string_view kArchiveClassName = "Leaf";
    int32_t n = 0;
    std::string name;

    // The keys here must match those in initWithCoder. A key that is absent reads as zero or null
    // without an error, so a misspelling would show only as a lost value.
    void encodeWithCoder(KeyedArchiver& c) const {
        c.encodeInt32("n", n);
        c.encodeObject("name", Value(name));
    }
    static std::shared_ptr<Leaf> initWithCoder(KeyedUnarchiver& c) {
        auto l = std::make_shared<Leaf>();
        l->n = c.decodeInt32("n");
        l->name = c.decodeObject("name").toString();
        return l;
    }
};

struct Node {
    static constexpr std::string_view kArchiveClassName = "Node";
    // Written between the class's own name and NSObject in the $classes list.
    static constexpr std::string_view kArchiveSuperclassName = "Base";
    bool flag = false;
    int64_t big = 0;
    float f = 0;
    double d = 0;
    uint32_t u = 0;
    Value extra;
    std::shared_ptr<Leaf> leaf;
    std::vector<std::shared_ptr<Leaf>> leaves;

    void encodeWithCoder(KeyedArchiver& c) const {
        c.encodeBool("flag", flag);
        c.encodeInt64("big", big);
        c.encodeFloat("f", f);
        c.encodeDouble("d", d);
        // There is no unsigned 32-bit call in use here, so the bits travel as a signed value:
        // 0xFFFFFFF0 is stored as -16 and cast back on reading.
        c.encodeInt32("u", static_cast<int32_t>(u));
        c.encodeObject("extra", extra);
        c.encodeObject("leaf", leaf.get());
        c.encodeObjectArray("leaves", leaves);
    }
    // Returns a unique_ptr where Leaf returns a shared_ptr; the unarchiver has to work with both.
    static std::unique_ptr<Node> initWithCoder(KeyedUnarchiver& c) {
        auto n = std::make_unique<Node>();
        n->flag = c.decodeBool("flag");
        n->big = c.decodeInt64("big");
        n->f = c.decodeFloat("f");
        n->d = c.decodeDouble("d");
        n->u = static_cast<uint32_t>(c.decodeInt32("u"));
        n->extra = c.decodeObject("extra");
        n->leaf = c.decodeObjectOfClass<Leaf>("leaf");
        // With the key absent the result is empty and leaves stays an empty vector.
        if (auto a = c.decodeArrayOfObjectsOfClass<Leaf>("leaves"))
            n->leaves = std::move(*a);
        return n;
    }
};

// Objects handed over by value: temporaries that may share one address in turn.
struct ByValue {
    static constexpr std::string_view kArchiveClassName = "ByValue";
    std::shared_ptr<Leaf> a, b;
    // Returns a temporary, so the archiver cannot tell objects apart by address alone: the second
    // Leaf may sit where the first one was and must still be stored as its own object.
    static Leaf make(int n) { return Leaf{n, std::to_string(n)}; }
    void encodeWithCoder(KeyedArchiver& c) const {
        // One temporary per turn, at the same address in every build.
        for (int n : {1, 2})
            c.encodeObject(n == 1 ? "a" : "b", make(n));
    }
    static std::shared_ptr<ByValue> initWithCoder(KeyedUnarchiver& c) {
        auto v = std::make_shared<ByValue>();
        v->a = c.decodeObjectOfClass<Leaf>("a");
        v->b = c.decodeObjectOfClass<Leaf>("b");
        return v;
    }
};

Node sampleNode() {
    Node n;
    n.flag = true;
    // Values are picked to break a narrower path: -2^40 does not fit 32 bits, and the dictionary's
    // count does not fit a signed 64-bit integer.
    n.big = -(int64_t{1} << 40);
    n.f = 12.5f;
    n.d = 0.1;
    n.u = 0xFFFFFFF0u;
    Value::Dictionary dict;
    dict["text"] = "Données été";
    dict["count"] = uint64_t{0xFFFFFFFFFFFFFFFFull};
    dict["bytes"] = Value::Data{0, 1, 0xFF};
    dict["when"] = Value::Date{700000000.5};
    dict["list"] = Value::Array{Value(1), Value("two"), Value(false), Value()};
    n.extra = Value(dict);
    n.leaf = std::make_shared<Leaf>(Leaf{7, "seven"});
    // The first element is the same object as n.leaf, so the archive holds one Leaf that is
    // referenced twice; the second has a negative number and an empty name.
    n.leaves = {n.leaf, std::make_shared<Leaf>(Leaf{-3, ""})};
    return n;
}

// Rewrites an archive through libplist so a test can damage one part of it.
std::vector<uint8_t> rewrite(const std::vector<uint8_t>& bytes,
                             const std::function<void(plist_t root)>& change) {
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
    EXPECT_NE(root, nullptr);
    // The callback edits the tree in place and must not free root, which is released below. Nodes
    // it inserts belong to the tree from then on.
    change(root);
    char* out = nullptr;
    uint32_t length = 0;
    // libplist allocates the output, so it is copied into the vector before being handed back to
    // the library's own free function.
    plist_to_bin(root, &out, &length);
    std::vector<uint8_t> v(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + length);
    plist_to_bin_free(out);
    plist_free(root);
    return v;
}

plist_t objectAt(plist_t root, uint32_t uid) {
    // A UID is simply a position in $objects. The node returned still belongs to the tree.
    return plist_array_get_item(plist_dict_get_item(root, "$objects"), uid);
}

uint64_t rootUid(plist_t root) {
    // Goes from $top to its "root" entry, whose UID names the archived root object.
    uint64_t uid = 0;
    plist_get_uid_val(plist_dict_get_item(plist_dict_get_item(root, "$top"), "root"), &uid);
    return uid;
}

uint64_t uidUnder(plist_t dict, const char* key) {
    uint64_t uid = 0;
    plist_get_uid_val(plist_dict_get_item(dict, key), &uid);
    return uid;
}

// A binary property list built by hand: count objects, each given as its bytes; 1-byte refs.
std::vector<uint8_t> handBuiltPlist(const std::vector<std::vector<uint8_t>>& objects) {
    // The layout is the magic, the objects, a table of their offsets and a 32-byte trailer.
    // Offsets and references take four bytes each, big-endian, so callers build references with
    // ref32.
    std::vector<uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint32_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        out.insert(out.end(), o.begin(), o.end());
    }
    const uint64_t table = out.size();
    for (uint32_t o : offsets)
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(static_cast<uint8_t>(o >> s));
    // Bytes 8 to 15 hold the object count, 16 to 23 the index of the top object and 24 to 31 the
    // position of the offset table. The top index is left at 0, so the first object given is the
    // root.
    std::vector<uint8_t> trailer(32, 0);
    trailer[6] = 4; // offset size
    trailer[7] = 4; // ref size
    for (int i = 0; i < 8; ++i) {
        trailer[8 + i] = static_cast<uint8_t>(uint64_t{objects.size()} >> (56 - 8 * i));
        trailer[24 + i] = static_cast<uint8_t>(table >> (56 - 8 * i));
    }
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

std::vector<uint8_t> ref32(uint32_t r) {
    return {static_cast<uint8_t>(r >> 24), static_cast<uint8_t>(r >> 16), static_cast<uint8_t>(r >> 8),
            static_cast<uint8_t>(r)};
}

} // namespace

TEST(KeyedArchiver, RoundTripsValuesNestedObjectsAndArrays) {
    const Node in = sampleNode();
    const auto bytes = KeyedArchiver::archivedDataWithRootObject(in);
    auto out = KeyedUnarchiver::unarchiveObject<Node>(bytes);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->flag);
    // Compares with the input rather than a literal, so changing sampleNode does not need a change
    // here.
    EXPECT_EQ(out->big, in.big);
    EXPECT_EQ(out->f, 12.5f);
    EXPECT_EQ(out->d, 0.1);
    EXPECT_EQ(out->u, 0xFFFFFFF0u);
    EXPECT_EQ(out->extra, in.extra);
    EXPECT_EQ(out->extra["count"].toUInt64(), 0xFFFFFFFFFFFFFFFFull);
    ASSERT_TRUE(out->leaf);
    EXPECT_EQ(out->leaf->n, 7);
    EXPECT_EQ(out->leaf->name, "seven");
    ASSERT_EQ(out->leaves.size(), 2u);
    EXPECT_EQ(out->leaves[1]->n, -3);

    // An object written twice is stored once.
    auto array = KeyedArchiver::archivedDataWithRootObjectArray(in.leaves);
    auto leaves = KeyedUnarchiver::unarchiveObjectArray<Leaf>(array);
    ASSERT_TRUE(leaves);
    ASSERT_EQ(leaves->size(), 2u);
    EXPECT_EQ((*leaves)[0]->name, "seven");

    auto value = KeyedUnarchiver::unarchiveValue(KeyedArchiver::archivedDataWithRootValue(in.extra));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, in.extra);
    auto byValue =
        KeyedUnarchiver::unarchiveObject<ByValue>(KeyedArchiver::archivedDataWithRootObject(ByValue{}));
    // Equal numbers in a and b would mean the second temporary was mistaken for the first.
    ASSERT_TRUE(byValue && byValue->a && byValue->b);
    EXPECT_EQ(byValue->a->n, 1);
    EXPECT_EQ(byValue->b->n, 2);

    // A root of the wrong class is refused.
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObject<Leaf>(bytes));
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectArray<Leaf>(bytes));
}

TEST(KeyedArchiver, OutsideReaderSeesTheKeyedArchiveLayout) {
    const auto bytes = KeyedArchiver::archivedDataWithRootObject(sampleNode());
    // An independent reader catches a mistake that the archiver and unarchiver share, which a
    // round trip would hide.
    VEMLO_READ_ARCHIVE_WITH_PYTHON(r, bytes);
    const auto& root = r.root;
    EXPECT_EQ(root["$classname"], "Node");
    EXPECT_EQ(root["$classes"], nlohmann::ordered_json::array({"Node", "Base", "NSObject"}));
    // The JSON type keeps insertion order, so this also fixes the order of the keys: class
    // information first, then fields in the order they were encoded.
    std::vector<std::string> keys;
    for (auto it = root.begin(); it != root.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"$classname", "$classes", "flag", "big", "f", "d", "u", "extra",
                                              "leaf", "leaves"}));
    EXPECT_EQ(root["flag"], true);
    EXPECT_EQ(root["big"], -(int64_t{1} << 40));
    EXPECT_EQ(root["extra"]["text"], "Données été");
    EXPECT_EQ(root["extra"]["bytes"], "0001ff");
    EXPECT_EQ(root["extra"]["list"], nlohmann::ordered_json::parse(R"([1, "two", false, null])"));
    EXPECT_EQ(root["extra"]["when"]["NS.time"], 700000000.5);
    EXPECT_EQ(root["leaf"]["name"], "seven");
    EXPECT_EQ(root["leaves"][0], root["leaf"]);
}

TEST(KeyedUnarchiver, MissingKeysReadAsZeroAndDamageGivesNull) {
    const auto good = KeyedArchiver::archivedDataWithRootObject(sampleNode());
    // Removes keys but leaves the rest intact, since a missing key is allowed where a wrong one is
    // not.
    auto missing = rewrite(good, [](plist_t root) {
        plist_t node = objectAt(root, static_cast<uint32_t>(rootUid(root)));
        for (const char* k : {"big", "flag", "extra", "leaf", "leaves"})
            plist_dict_remove_item(node, k);
    });
    auto m = KeyedUnarchiver::unarchiveObject<Node>(missing);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->big, 0);
    EXPECT_FALSE(m->flag);
    EXPECT_TRUE(m->extra.isNull());
    EXPECT_FALSE(m->leaf);
    EXPECT_TRUE(m->leaves.empty());

    using Change = std::function<void(plist_t root, plist_t node)>;
    // Each change gets the tree and the root object's dictionary. One damaged field deep inside
    // must make the whole unarchive return null, not just leave that field empty.
    const std::vector<std::pair<const char*, Change>> damage = {
        {"scalar of the wrong type",
         [](plist_t, plist_t n) { plist_dict_set_item(n, "big", plist_new_string("x")); }},
        {"float out of range",
         [](plist_t, plist_t n) { plist_dict_set_item(n, "f", plist_new_real(1e300)); }},
        {"32-bit value out of range",
         [](plist_t, plist_t n) { plist_dict_set_item(n, "u", plist_new_uint(uint64_t{1} << 40)); }},
        {"object key holding a number",
         [](plist_t, plist_t n) { plist_dict_set_item(n, "leaf", plist_new_uint(3)); }},
        {"reference out of range",
         [](plist_t, plist_t n) { plist_dict_set_item(n, "leaf", plist_new_uid(9999)); }},
        {"object of another class",
         [](plist_t r, plist_t n) { plist_dict_set_item(n, "leaf", plist_new_uid(rootUid(r))); }},
        {"class entry renamed",
         [](plist_t r, plist_t n) {
             // $class is itself a UID; the name checked on reading sits in the class entry it
             // points to.
             plist_dict_set_item(objectAt(r, static_cast<uint32_t>(uidUnder(n, "$class"))), "$classname",
                                 plist_new_string("Other"));
         }},
        {"object inside itself",
         [](plist_t r, plist_t n) {
             plist_t leaves = objectAt(r, static_cast<uint32_t>(uidUnder(n, "leaves")));
             // The array inside the root now refers back to the root, which would make a careless
             // decoder recurse without end.
             plist_array_append_item(plist_dict_get_item(leaves, "NS.objects"), plist_new_uid(rootUid(r)));
         }},
        {"value inside itself",
         [](plist_t r, plist_t n) {
             plist_t extra = objectAt(r, static_cast<uint32_t>(uidUnder(n, "extra")));
             // Both lists of the dictionary get an entry, so their lengths still agree and the
             // self-reference is what has to be noticed.
             plist_array_append_item(plist_dict_get_item(extra, "NS.keys"),
                                     plist_new_uid(uidUnder(n, "extra")));
             plist_array_append_item(plist_dict_get_item(extra, "NS.objects"),
                                     plist_new_uid(uidUnder(n, "extra")));
         }},
        {"$null inside an array",
         [](plist_t r, plist_t n) {
             plist_t leaves = objectAt(r, static_cast<uint32_t>(uidUnder(n, "leaves")));
             // UID 0 is the $null entry; an array of objects may not contain it.
             plist_array_append_item(plist_dict_get_item(leaves, "NS.objects"), plist_new_uid(0));
         }},
        {"no $null first", [](plist_t r, plist_t) { plist_set_string_val(objectAt(r, 0), "nil"); }},
        {"other version", [](plist_t r, plist_t) { plist_dict_set_item(r, "$version", plist_new_uint(1)); }},
        {"other archiver",
         [](plist_t r, plist_t) { plist_dict_set_item(r, "$archiver", plist_new_string("Something")); }},
        {"root out of range",
         [](plist_t r, plist_t) {
             plist_dict_set_item(plist_dict_get_item(r, "$top"), "root", plist_new_uid(500));
         }},
        {"objects not an array",
         [](plist_t r, plist_t) { plist_dict_set_item(r, "$objects", plist_new_dict()); }},
    };
    for (const auto& [what, change] : damage) {
        // Starts from the good archive each time, so damage does not pile up from case to case.
        auto bad = rewrite(
            good, [&](plist_t root) { change(root, objectAt(root, static_cast<uint32_t>(rootUid(root)))); });
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObject<Node>(bad)) << what;
    }
}

TEST(KeyedUnarchiver, RefusesHostilePropertyListsQuickly) {
    // Nesting far deeper than a recursive parser's stack allows.
    std::vector<std::vector<uint8_t>> deep;
    // 0xA1 is an array of one reference, here to the next object, so the chain nests 200000 deep;
    // 0xA0, an empty array, ends it.
    for (uint32_t i = 0; i < 200000; ++i) {
        std::vector<uint8_t> o{0xA1};
        auto r = ref32(i + 1);
        o.insert(o.end(), r.begin(), r.end());
        deep.push_back(o);
    }
    deep.push_back({0xA0});
    EXPECT_FALSE(KeyedUnarchiver::open(handBuiltPlist(deep)));

    // Shared references that would expand to 2^40 nodes.
    std::vector<std::vector<uint8_t>> wide;
    // 0xA2 is an array of two references, both to the next object. The file has just 41 objects,
    // but copying out each reference doubles the work at every level.
    for (uint32_t i = 0; i < 40; ++i) {
        std::vector<uint8_t> o{0xA2};
        for (int k = 0; k < 2; ++k) {
            auto r = ref32(i + 1);
            o.insert(o.end(), r.begin(), r.end());
        }
        wide.push_back(o);
    }
    wide.push_back({0xA0});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(KeyedUnarchiver::open(handBuiltPlist(wide)));
    // A generous limit: expanding 2^40 nodes would far exceed it, while a refusal stays well below
    // even on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // A reference cycle and a reference past the last object.
    EXPECT_FALSE(KeyedUnarchiver::open(handBuiltPlist({{0xA1, 0, 0, 0, 0}})));
    // There is a single object, so index 7 points past the table.
    EXPECT_FALSE(KeyedUnarchiver::open(handBuiltPlist({{0xA1, 0, 0, 0, 7}})));
    EXPECT_FALSE(KeyedUnarchiver::open({}));
}

TEST(KeyedUnarchiver, TruncatedAndFlippedArchivesGiveAnObjectOrNull) {
    const auto good = KeyedArchiver::archivedDataWithRootObject(sampleNode());
    // Covers every proper prefix, the empty one included. The trailer is found from the end of the
    // data, so a cut takes other bytes for it.
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObject<Node>(cut)) << n;
    }
    // The fixed seed gives the same flips on each run, and plain remainders are used because the
    // library's distributions may differ between implementations.
    std::mt19937 rng(20240611);
    int decoded = 0;
    for (int round = 0; round < 4000; ++round) {
        auto bad = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k)
            bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        if (auto n = KeyedUnarchiver::unarchiveObject<Node>(bad)) {
            ++decoded;
            // An archive that still decodes must keep the promise that leaves holds no null
            // pointers, as its users dereference them.
            for (const auto& l : n->leaves)
                EXPECT_TRUE(l);
        }
    }
    // Most single flips land in values and still decode; the rest must have been refused.
    EXPECT_GT(decoded, 0);
}
