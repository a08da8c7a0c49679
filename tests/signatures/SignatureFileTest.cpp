/*
 * Tests the ways a signature tree comes into being: from the shipped files, from a saved archive
 * and from the text table. The shipped files are checked against the tasks they serve, a changed
 * tree is saved and read back, and the archive layout is read by Python. FakeSig and FakeNode then
 * forge archives to show which values are cut to size and which make the whole tree refused.
 * Loading leaves parents and the categories' preinstalled flags unset, so
 * `setParentsAndPreInstalledFlags` has to run on a loaded tree before either is used.
 */
#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "TestImage.h"
#include "platform/KeyedArchiver.h"
#include "signatures/SignatureFile.h"
#include "signatures/SignatureTable.h"
#include "support/KeyedArchiveCheck.h"
#include "support/TestApp.h"

namespace {

// Points into the build directory, so the app's resources have to be built before these tests run.
const std::filesystem::path kResources =
    std::filesystem::path(VEMLO_BINARY_DIR) / "Vemlo Recovery Software.app" / "Contents" / "Resources";

// A failed load is recorded but does not end the test. The caller gets an empty list and has to
// check for that before it indexes.
SigNode::List shipped(const std::string& name) {
    auto tree = loadSignatureFile(kResources / (name + ".dat"));
    EXPECT_TRUE(tree) << name << " was not built or does not load";
    return tree ? *tree : SigNode::List{};
}

// Parents and the categories' preinstalled flags are left out, because a loaded tree does not have
// them yet. A failed ASSERT leaves only this helper, and the calling test goes on.
void expectSameTree(const SigNode::List& a, const SigNode::List& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i]->category(), b[i]->category());
        EXPECT_EQ(a[i]->selected(), b[i]->selected());
        // A node may have no child list at all. Both sides must agree on that before either list
        // is dereferenced.
        ASSERT_EQ(a[i]->children() != nullptr, b[i]->children() != nullptr);
        if (!a[i]->children())
            continue;
        ASSERT_EQ(a[i]->children()->size(), b[i]->children()->size());
        for (size_t k = 0; k < a[i]->children()->size(); ++k) {
            const SigNode& x = *(*a[i]->children())[k];
            const SigNode& y = *(*b[i]->children())[k];
            EXPECT_EQ(x.fileTypeSigNode(), y.fileTypeSigNode());
            EXPECT_EQ(x.selected(), y.selected());
            EXPECT_TRUE(*x.sig() == *y.sig()) << x.sig()->software();
        }
    }
}

// The pointers are borrowed from the nodes, so the tree must outlive the result. Each top node
// must have a child list.
std::vector<const Sig*> signatures(const SigNode::List& tree) {
    std::vector<const Sig*> out;
    for (const auto& c : tree)
        for (const auto& n : *c->children())
            out.push_back(n->sig().get());
    return out;
}

TEST(SignatureFiles, ShippedFilesCoverTheirTasks) {
    std::map<std::string, std::set<uint32_t>> codes;
    std::map<std::string, std::set<std::string>> checkerExtensions;
    for (const char* name : {"Sig_FR", "Sig_PR", "Sig_AL"}) {
        const SigNode::List tree = shipped(name);
        ASSERT_FALSE(tree.empty()) << name;
        expectSameTree(tree, shipped(std::string(name) + "_backup"));
        for (const Sig* s : signatures(tree)) {
            EXPECT_TRUE(sigIsWellFormed(*s)) << s->software();
            EXPECT_TRUE(s->preInstalled());
            // A header that crosses byte 512 could not match on 512-byte sectors. An offset of 508
            // with four bytes just fits.
            EXPECT_LE(s->offset() + s->headerLength(), 512) << s->software() << ": header beyond a sector";
            codes[name].insert(s->typeOfFile());
            // These rows all share one type code, so only the extension tells them apart.
            if (s->typeOfFile() == SigTypeFileCheck)
                checkerExtensions[name].insert(s->extension());
        }
    }
    // The expected set is worked out from the type codes, so a type in this range that gains a
    // validator but no row in Sig_FR makes the test fail. Codes above SigTypeInDesign are not
    // reached and need the loop's bound moved.
    std::set<uint32_t> all;
    for (uint32_t c = SigTypeBMP; c <= SigTypeInDesign; ++c)
        if (sigTypeHasValidator(c))
            all.insert(c);
    // This code and SigTypeFileCheck are taken out so that the comparison below is between codes
    // that have a validator.
    codes["Sig_FR"].erase(SigTypeCustom);
    // Panasonic's RAW has a validator but no code of its own: its row goes by its extension.
    EXPECT_EQ(checkerExtensions["Sig_FR"], std::set<std::string>{"raw"});
    codes["Sig_FR"].erase(SigTypeFileCheck);
    EXPECT_EQ(codes["Sig_FR"], all) << "the files task covers every validator";
    const std::set<std::string> checkers = {
        "mpg", "mrw", "amr", "ra",  "rm",  "psd", "bmp", "raf", "x3f", "aif", "gif", "mp3", "arw",
        "sr2", "kdc", "k25", "dcr", "pef", "dng", "cr2", "nef", "tif", "orf", "raw", "3fr", "crw",
        "mid", "avi", "wav", "png", "jpg", "mov", "mp4", "m4a", "m4b", "m4v", "3gp", "3g2"};
    // Compared for equality: an extension too many fails as well as a missing one. The checks of
    // type codes further down only ask for presence.
    EXPECT_EQ(checkerExtensions["Sig_PR"], checkers);
    EXPECT_EQ(checkerExtensions["Sig_AL"], checkers);
    // What no checker finds keeps its validator in the photo and all-types tasks.
    for (uint32_t c : {SigTypeICNS, SigTypeMTS})
        EXPECT_TRUE(codes["Sig_PR"].count(c)) << c;
    std::set<uint32_t> noChecker = {SigTypeICNS, SigTypeZIP,      SigTypeRAR, SigTypePDF,
                                    SigTypeRTF,  SigTypeMSOffice, SigTypeMTS, SigTypeInDesign};
    for (uint32_t c = SigTypeOlk14Category; c <= SigTypeOlk14UID; ++c)
        noChecker.insert(c);
    for (uint32_t c : noChecker)
        EXPECT_TRUE(codes["Sig_AL"].count(c)) << c;
}

TEST(SignatureFiles, SavedTreeReadsBackEqualWithoutParents) {
    TestApp app;
    TempDir dir;
    SigNode::List tree = shipped("Sig_AL");
    ASSERT_FALSE(tree.empty());
    (*tree[0]->children())[1]->setSelected(1);
    // Marks and a user size are set before saving, so that the comparison covers values that
    // differ from the shipped ones.
    tree[0]->setSelected(1);
    (*tree[0]->children())[1]->sig()->setUserSize(123);
    ASSERT_TRUE(saveSignatureFile(dir / "Sig_AL.dat", tree));
    auto back = loadSignatureFile(dir / "Sig_AL.dat");
    ASSERT_TRUE(back);
    expectSameTree(tree, *back);
    EXPECT_EQ((*(*back)[0]->children())[1]->sig()->userSize(), 123u);
    EXPECT_EQ((*(*back)[0]->children())[1]->parent(), nullptr);
    EXPECT_FALSE((*back)[0]->containsPreInstalledChildren());
    setParentsAndPreInstalledFlags(*back);
    EXPECT_EQ((*(*back)[0]->children())[1]->parent(), (*back)[0].get());
    EXPECT_TRUE((*back)[0]->containsPreInstalledChildren());

    // Saving again replaces the file; a link in its place is not followed.
    ASSERT_TRUE(saveSignatureFile(dir / "Sig_AL.dat", *back));
    // The link leads to the file just saved, which loads under its own name, so the refusal can
    // only come from the link.
    std::filesystem::create_symlink(dir / "Sig_AL.dat", dir / "link.dat");
    EXPECT_FALSE(loadSignatureFile(dir / "link.dat"));
}

// An outside reader shows mistakes that the program's own writer and reader might share and so
// hide from a round trip.
TEST(SignatureFiles, OpenAsKeyedArchivesInPython) {
    SigNode::List tree = shipped("Sig_PR");
    ASSERT_FALSE(tree.empty());
    const std::vector<uint8_t> bytes = archiveSignatureTree(tree);
    VEMLO_READ_ARCHIVE_WITH_PYTHON(r, bytes);
    ASSERT_TRUE(r.root.is_array());
    ASSERT_EQ(r.root.size(), tree.size());
    const auto& category = r.root[0];
    EXPECT_EQ(category["$classname"], "SigNode");
    // Keys are gathered in a vector, so the test fixes their order as well as their names. Keys
    // that begin with '$' belong to the archive format and are skipped. A category writes neither
    // a parent nor a signature.
    std::vector<std::string> nodeKeys;
    for (auto it = category.begin(); it != category.end(); ++it)
        if (it.key()[0] != '$')
            nodeKeys.push_back(it.key());
    EXPECT_EQ(nodeKeys, (std::vector<std::string>{"fileType", "children", "selected", "category"}));
    const auto& sig = category["children"][0]["sig"];
    EXPECT_EQ(sig["$classname"], "Sig");
    std::vector<std::string> sigKeys;
    for (auto it = sig.begin(); it != sig.end(); ++it)
        if (it.key()[0] != '$')
            sigKeys.push_back(it.key());
    EXPECT_EQ(sigKeys,
              (std::vector<std::string>{"preInstalled", "skipFileSize", "categoryID", "category",
                                        "typeOfFile", "software", "extension", "offset", "headerLength",
                                        "header", "defaultSize", "userSize", "foundSize", "skipSize"}));
    EXPECT_EQ(sig["extension"], (*tree[0]->children())[0]->sig()->extension());
    EXPECT_EQ(sig["header"], (*tree[0]->children())[0]->sig()->header());
}

// Objects that archive as "Sig" and "SigNode" with whatever values a test gives them.
struct FakeSig {
    static constexpr std::string_view kArchiveClassName = "Sig";
    // The defaults form a valid signature, two header bytes 42 4D with length 2, so a test can
    // change one value and know what caused the result. The fields are wider than the real ones to
    // carry values that do not fit.
    int64_t categoryID = 1, offset = 0, headerLength = 2, header = 0x424D;
    // A Value and not a string, so that a test can archive a number under this key.
    Value extension = "bmp";
    // The skip and size keys that a real Sig writes are left out here, and the tree still loads,
    // so the reader does not depend on them.
    void encodeWithCoder(KeyedArchiver& c) const {
        c.encodeBool("preInstalled", true);
        c.encodeInt64("categoryID", categoryID);
        c.encodeObject("category", Value("Pictures"));
        c.encodeInt32("typeOfFile", SigTypeBMP);
        c.encodeObject("software", Value("Bitmap"));
        c.encodeObject("extension", extension);
        c.encodeInt64("offset", offset);
        c.encodeInt64("headerLength", headerLength);
        c.encodeInt64("header", header);
    }
};
struct FakeNode {
    static constexpr std::string_view kArchiveClassName = "SigNode";
    int64_t fileType = SigNodeCategory, selected = 0;
    // A vector may be declared with the still incomplete FakeNode, which lets nodes nest to any
    // depth.
    std::vector<FakeNode> children;
    std::optional<FakeSig> sig;
    void encodeWithCoder(KeyedArchiver& c) const {
        c.encodeInt64("fileType", fileType);
        // A node without children writes no such key, and one without a signature writes no "sig",
        // which is how the cases below leave parts out.
        if (!children.empty())
            c.encodeObjectArray("children", children);
        c.encodeInt64("selected", selected);
        c.encodeObject("category", Value("Pictures"));
        if (sig)
            c.encodeObject("sig", &*sig);
    }
};
FakeNode fileTypeNode(FakeSig s = {}) {
    FakeNode n;
    n.fileType = SigNodeFileType;
    n.sig = s;
    return n;
}
// The root of a signature archive is an array of categories, even when there is just one.
std::vector<uint8_t> archive(const FakeNode& category) {
    return KeyedArchiver::archivedDataWithRootObjectArray(std::vector<FakeNode>{category});
}

// Values are cut to the field's width before they are checked. Offset 0x10005 is far above the
// limit of 1024, yet it keeps its low 16 bits and passes as 5. Header length 0x102 keeps its low 8
// bits, 2, which fits the default two-byte header.
TEST(SignatureFiles, WideValuesAreCutToTheirFields) {
    FakeSig wide;
    wide.offset = 0x10005;
    wide.headerLength = 0x102;
    wide.categoryID = 0x1FF;
    FakeNode category;
    category.fileType = 0x10001;
    category.selected = 0x101;
    category.children.push_back(fileTypeNode(wide));
    auto tree = unarchiveSignatureTree(archive(category));
    ASSERT_TRUE(tree);
    const SigNode& c = *(*tree)[0];
    EXPECT_EQ(c.fileTypeSigNode(), SigNodeCategory);
    EXPECT_EQ(c.selected(), 1);
    const Sig& s = *(*c.children())[0]->sig();
    EXPECT_EQ(s.offset(), 5);
    EXPECT_EQ(s.headerLength(), 2);
    EXPECT_EQ(s.categoryID(), 0xFF);
}

TEST(SignatureFiles, DamagedOrRetypedFilesAreRefused) {
    FakeNode good;
    good.children.push_back(fileTypeNode());
    const std::vector<uint8_t> bytes = archive(good);
    // Shows that the untouched archive loads, so each refusal below is due to the cut. Losing only
    // the last byte is enough.
    ASSERT_TRUE(unarchiveSignatureTree(bytes));
    for (size_t cut : {size_t{0}, size_t{8}, bytes.size() / 2, bytes.size() - 1}) {
        std::vector<uint8_t> shortCopy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(unarchiveSignatureTree(shortCopy)) << "cut at " << cut;
    }

    struct Case {
        const char* what;
        FakeNode tree;
    };
    std::vector<Case> cases;
    // Applies one change to a valid signature and wraps it in a category, so each case breaks a
    // single rule.
    auto withSig = [](auto change) {
        FakeSig s;
        change(s);
        FakeNode c;
        c.children.push_back(fileTypeNode(s));
        return c;
    };
    cases.push_back({"extension that is a number", withSig([](FakeSig& s) { s.extension = Value(7); })});
    cases.push_back({"extension that leaves the folder", withSig([](FakeSig& s) { s.extension = "../x"; })});
    // 0x10000 needs three bytes, while the length stays at the default of 2.
    cases.push_back({"header longer than its length", withSig([](FakeSig& s) { s.header = 0x10000; })});
    cases.push_back({"header length 9", withSig([](FakeSig& s) { s.headerLength = 9; })});
    // The first value past the limit.
    cases.push_back({"offset above 1024", withSig([](FakeSig& s) { s.offset = 1025; })});
    FakeNode typeAtTop = fileTypeNode();
    cases.push_back({"file type at the top", typeAtTop});
    FakeNode nested;
    FakeNode inner;
    // The inner category is valid by itself with its one file type, which leaves the nesting as
    // the only reason to refuse it.
    inner.children.push_back(fileTypeNode());
    nested.children.push_back(inner);
    cases.push_back({"category inside a category", nested});
    FakeNode noSig;
    noSig.children.push_back(fileTypeNode());
    noSig.children.back().sig.reset();
    cases.push_back({"file type without a signature", noSig});
    for (const Case& c : cases)
        EXPECT_FALSE(unarchiveSignatureTree(archive(c.tree))) << c.what;

    // A retyped root and plain garbage.
    EXPECT_FALSE(unarchiveSignatureTree(KeyedArchiver::archivedDataWithRootValue(Value("Sig_FR"))));
    // These bytes are no archive at all, unlike the case before, which is a sound archive whose
    // root is a string instead of an array.
    std::vector<uint8_t> garbage(300, 0x5A);
    EXPECT_FALSE(unarchiveSignatureTree(garbage));
}

// Covers the parser's error messages first, then a table that parses.
TEST(SignatureTable, RowsAreCheckedWithTheirLineNumber) {
    struct Case {
        const char* row;
        const char* error;
    };
    const Case cases[] = {
        {"A | B | jpg | FF D8 | 0 | SigTypeJPEG", "line 2: expected 7 columns"},
        {"A | B | jpg | FF D | 0 | SigTypeJPEG | 1", "line 2: header must be"},
        {"A | B | jpg | 01 02 03 04 05 06 07 08 09 | 0 | 3 | 1", "line 2: header must be"},
        {"A | B | jpg | FF | 0 | SigTypeJPG | 1", "line 2: unknown type 'SigTypeJPG'"},
        {"A | B | j/g | FF | 0 | 3 | 1", "line 2: extension must be letters and digits only"},
        {"A | B | jpg | FF | 2000 | 3 | 1", "line 2: offset above 1024"},
    };
    for (const Case& c : cases) {
        SigNode::List tree;
        std::string error;
        EXPECT_FALSE(parseSignatureTable(std::string("# comment\n") + c.row + "\n", tree, error)) << c.row;
        // True when the message starts with the expected text; what follows it is left open.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    SigNode::List tree;
    std::string error;
    // The blank line is skipped. The third row names category A again and joins the first category
    // although B stands between them, so there are two categories and A has two file types. A type
    // may be given by name or by number, as the 6 in the second row.
    ASSERT_TRUE(parseSignatureTable("A | One | jpg | FF D8 FF | 0 | SigTypeJPEG | 20\n\n"
                                    "B | Two | png | 89 50 | 4 | 6 | 5\n"
                                    "A | Three | gif | 47 | 0 | SigTypeCustom | 1\n",
                                    tree, error))
        << error;
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0]->children()->size(), 2u);
    const Sig& two = *(*tree[1]->children())[0]->sig();
    // Categories are numbered from 1 in the order they first appear, so B gets 2.
    EXPECT_EQ(two.categoryID(), 2);
    EXPECT_EQ(two.header(), 0x8950u);
    EXPECT_EQ(two.offset(), 4);
    EXPECT_EQ(two.typeOfFile(), SigTypePNG);
    EXPECT_EQ(two.defaultSize(), 5u);
}

} // namespace
