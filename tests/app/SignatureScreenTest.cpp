/*
 * Exercises the signature list at two levels: first the editing functions on trees built in
 * memory, then the signature screen working on real files in a temporary folder. The in-memory
 * tests share a small shipped tree and one valid entry, which each test bends to reach a rule. The
 * screen tests save trees as .dat files, create the delegate, set scanMode and call loadSigData,
 * in that order, because the mode decides which files are read. They then drive the window's own
 * controls and check labels, buttons, alerts and the bytes on disk.
 */
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTreeView>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "ShellFixture.h"
#include "app/ListTables.h"
#include "app/SignatureEditing.h"
#include "app/SignatureScreen.h"
#include "results/ui/SignatureOutlineModel.h"
#include "signatures/SignatureFile.h"

namespace {

// Builds a leaf of the tree: node kind 2 carrying a Sig. The category is stored on both the node
// and its signature. The length is passed apart from the header because the number alone can't
// show leading zero bytes. The shipped flag is what later decides whether the type may be removed.
std::shared_ptr<SigNode> fileType(const std::string& category, const std::string& name, const std::string& ext,
                                  uint64_t header, uint8_t length, uint16_t offset, bool shipped) {
    Sig s;
    s.setCategory(category);
    s.setSoftware(name);
    s.setExtension(ext);
    s.setHeader(header);
    s.setHeaderLength(length);
    s.setOffset(offset);
    s.setDefaultSize(100);
    s.setPreInstalled(shipped);
    auto n = std::make_shared<SigNode>();
    n->setFileTypeSigNode(2);
    n->setCategory(category);
    n->setSig(s);
    return n;
}

// Builds a parent node of kind 1. It takes the finished children, so a tree is written from the
// leaves up.
std::shared_ptr<SigNode> category(const std::string& name, SigNode::List children) {
    auto c = std::make_shared<SigNode>();
    c->setFileTypeSigNode(1);
    c->setCategory(name);
    c->setChildren(children);
    return c;
}

// Shipped types in two categories.
SigNode::List shippedTree() {
    return {category("Images", {fileType("Images", "JPEG", "jpg", 0xFFD8FF, 3, 0, true),
                                fileType("Images", "PNG", "png", 0x89504E47, 4, 0, true)}),
            category("Documents", {fileType("Documents", "PDF", "pdf", 0x25504446, 4, 0, true)})};
}

// The fields are category, name, extension, signature, offset and maximum size. The blank in "AB
// CD" is deliberate: it is accepted and the text counts as two bytes. The signature and the name
// are both free in shippedTree(), so the entry passes each check until a test changes it.
sigedit::NewSignature validEntry() {
    return {"Images", "MyType", "myt", "AB CD", "0", 100};
}

// Reads the file whole, in binary, so that two snapshots can be compared. A file that can't be
// opened gives an empty vector, so two missing files would compare equal.
std::vector<uint8_t> bytesOf(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SignatureChecks, EveryCheckInOrder) {
    const SigNode::List tree = shippedTree();
    // One row of the table: a change to the valid entry and the message expected for it. No
    // message means that the entry is accepted.
    struct Case {
        const char* what;
        std::function<void(sigedit::NewSignature&)> change;
        std::optional<std::string> message;
    };
    // An empty maxFileSize stands for a number out of range and has its own message, apart from 0.
    // The long offset is 2^64 + 1, which would become an acceptable 1 if it wrapped in 64 bits.
    // "00FFD8FF" is four bytes against JPEG's three, yet both are the number 0xFFD8FF at offset 0,
    // so the pair counts as taken: the length plays no part in the comparison.
    const Case cases[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"no category", [](auto& e) { e.category.clear(); }, "Category cannot be nil"},
        {"no name", [](auto& e) { e.software.clear(); }, "File Type Name cannot be nil"},
        {"no extension", [](auto& e) { e.extension.clear(); }, "Extension cannot be nil"},
        {"no signature", [](auto& e) { e.signature.clear(); }, "Signature cannot be nil"},
        {"no offset", [](auto& e) { e.offset.clear(); }, "Offset cannot be nil"},
        {"size out of range", [](auto& e) { e.maxFileSize.reset(); },
         "Maximum File Size to recover has to be in range of 1 to 50000."},
        {"size 0", [](auto& e) { e.maxFileSize = 0; }, "Maximum File Size to recover cannot be nil"},
        {"dotted extension", [](auto& e) { e.extension = ".myt"; },
         "Please remove dot \".\" from the beginning of the extension"},
        {"blanks only", [](auto& e) { e.signature = "   "; }, "Signature cannot be nil"},
        {"not hex", [](auto& e) { e.signature = "0xFF"; }, "Please enter correct signature: A-F, a-f, 0-9"},
        {"odd", [](auto& e) { e.signature = "FFD8F"; }, "Incorrect signature: enter even number of characters"},
        {"nine bytes", [](auto& e) { e.signature = "0102030405060708AB"; },
         "Incorrect signature: enter only a maximum of 8 bytes"},
        {"eight bytes", [](auto& e) { e.signature = "0102030405060708"; }, std::nullopt},
        {"negative offset", [](auto& e) { e.offset = "-1"; }, "Please enter numeric value in offset"},
        {"offset 1024", [](auto& e) { e.offset = "1024"; }, std::nullopt},
        {"offset 1025", [](auto& e) { e.offset = "1025"; }, "Offset cannot be more then 1024"},
        {"offset that would wrap", [](auto& e) { e.offset = "18446744073709551617"; },
         "Offset cannot be more then 1024"},
        {"name taken in its category", [](auto& e) { e.software = "JPEG"; },
         "File Type \"JPEG\" under category \"Images\" already exists. Please enter different names"},
        {"name free in another category", [](auto& e) {
             // Names need to be unique within a category, not across the tree, so JPEG is free
             // under "Mine".
             e.software = "JPEG";
             e.category = "Mine";
         },
         std::nullopt},
        {"blanks in a taken signature", [](auto& e) { e.signature = "ff d8 ff"; },
         "This signature/offset pair already exists in file type \"JPEG\" under category \"Images\"."},
        {"same number, more digits", [](auto& e) { e.signature = "00FFD8FF"; },
         "This signature/offset pair already exists in file type \"JPEG\" under category \"Images\"."},
        {"taken signature at another offset", [](auto& e) {
             // JPEG holds FFD8FF at offset 0. The same bytes at offset 4 form a different pair.
             e.signature = "FFD8FF";
             e.offset = "4";
         },
         std::nullopt},
        {"the first failing check wins", [](auto& e) {
             // Three fields are wrong at once, and the category is reported because it is checked
             // first. Reordering the checks would change which message the user sees.
             e.category.clear();
             e.extension = ".x";
             e.signature = "zz";
         },
         "Category cannot be nil"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh entry, so one row's change can't leak into the next.
        sigedit::NewSignature e = validEntry();
        c.change(e);
        EXPECT_EQ(sigedit::checkNewSignature(e, tree), c.message) << c.what;
    }
}

TEST(SignatureChecks, HeaderTextsAndDigits) {
    EXPECT_EQ(sigedit::getHeaderFromString("FFD8FF"), 0xFFD8FFu);
    EXPECT_EQ(sigedit::getHeaderFromString("ffd8ff"), 0xFFD8FFu);
    EXPECT_EQ(sigedit::getHeaderFromString("00FF"), 0xFFu);
    // One digit makes no whole byte, so the result is 0.
    EXPECT_EQ(sigedit::getHeaderFromString("F"), 0u);
    EXPECT_EQ(sigedit::getHeaderFromString("FFD8F"), 0xFFD8u); // whole bytes only
    EXPECT_EQ(sigedit::getHeaderFromString("0102030405060708"), 0x0102030405060708u);
    // The pair that isn't hex adds nothing to the value, and reading goes on with 01. Such text is
    // therefore not reported here; stringIsHex has to be asked first.
    EXPECT_EQ(sigedit::getHeaderFromString("zz01"), 0x0001u);
    // Empty text passes as hex. Its absence is caught by the separate "cannot be nil" check.
    EXPECT_TRUE(sigedit::stringIsHex(""));
    EXPECT_TRUE(sigedit::stringIsHex("09afAF"));
    EXPECT_FALSE(sigedit::stringIsHex("0x"));
    EXPECT_TRUE(sigedit::stringIsNumeric("0123"));
    EXPECT_FALSE(sigedit::stringIsNumeric("1.5"));
}

TEST(SignatureEdits, AddAppendsAnUnmarkedTypeAndNewCategoriesGoLast) {
    SigNode::List tree = shippedTree();
    sigedit::NewSignature e = validEntry();
    // Lower case and blanks are both accepted: "ab cd ef" becomes 0xABCDEF with a length of 3.
    e.signature = "ab cd ef";
    e.offset = "12";
    sigedit::addSignature(tree, e);
    ASSERT_EQ(tree[0]->children()->size(), 3u);
    const auto& added = tree[0]->children()->back();
    EXPECT_EQ(added->selected(), 0);
    EXPECT_EQ(added->parent(), tree[0].get());
    EXPECT_EQ(added->sig()->header(), 0xABCDEFu);
    EXPECT_EQ(added->sig()->headerLength(), 3);
    EXPECT_EQ(added->sig()->offset(), 12);
    EXPECT_EQ(added->sig()->userSize(), 100u);
    EXPECT_EQ(added->sig()->typeOfFile(), 0u);
    EXPECT_FALSE(added->sig()->preInstalled());

    // No such category exists in the tree, so adding creates one at the end and the shipped
    // categories keep their places.
    e.category = "Mine";
    sigedit::addSignature(tree, e);
    ASSERT_EQ(tree.size(), 3u);
    EXPECT_EQ(tree.back()->category(), "Mine");
    EXPECT_EQ(tree.back()->children()->size(), 1u);
}

TEST(SignatureEdits, RemoveTakesOnlyWhatTheUserAdded) {
    SigNode::List tree = shippedTree();
    // Images now holds two shipped types and one of the user's, which makes it a mixed category
    // for the refusals below.
    sigedit::addSignature(tree, validEntry());
    const SigNode* jpeg = (*tree[0]->children())[0].get();
    EXPECT_FALSE(sigedit::removeFileType(tree, jpeg));
    EXPECT_FALSE(sigedit::removeFileType(tree, tree[0].get())); // holds shipped types
    EXPECT_FALSE(sigedit::removeFileType(tree, nullptr));
    // A node that is in no tree is refused, like a null pointer, rather than treated as an error.
    const SigNode stranger;
    EXPECT_FALSE(sigedit::removeFileType(tree, &stranger));
    // The address is taken before the removal and not used after it, since the tree then gives up
    // its reference to the node.
    const SigNode* mine = tree[0]->children()->back().get();
    EXPECT_TRUE(sigedit::removeFileType(tree, mine));
    EXPECT_EQ(tree[0]->children()->size(), 2u);

    sigedit::NewSignature other = validEntry();
    other.category = "Mine";
    sigedit::addSignature(tree, other);
    EXPECT_TRUE(sigedit::removeFileType(tree, tree.back().get())); // a category of the user's own
    EXPECT_EQ(tree.size(), 2u);
}

// The screen on a bundle in a temporary folder, with its own per-user folder.
class SignatureScreenTest : public ShellFixture {
protected:
    // Points the per-user folder into the temporary one, so the tests neither read nor change the
    // real settings of whoever runs them. The base class makes only the MacOS folder, so Resources
    // has to be created here.
    void SetUp() override {
        ShellFixture::SetUp();
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // that getenv returned. If the variable was not set, savedConfig stays empty, and TearDown
        // reads that as a sign to unset it.
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            savedConfig = old;
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        resources = dir / "Vemlo Recovery Software.app/Contents/Resources";
        std::filesystem::create_directories(resources);
    }
    // The base class goes first because it destroys the delegate, which should still see the
    // temporary per-user folder while it ends.
    void TearDown() override {
        ShellFixture::TearDown();
        if (savedConfig.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    }
    // Puts a file where the bundle keeps its shipped ones. ASSERT_TRUE returns from this helper
    // alone, so after a failed save the test is marked as failed but carries on.
    void ship(const std::string& name, const SigNode::List& tree) {
        ASSERT_TRUE(saveSignatureFile(resources / (name + ".dat"), tree));
    }
    SignatureScreen& screen() { return delegate->signatureScreen(); }
    QString text(const char* name) { return window().control<QLabel>(name)->text(); }
    // setText doesn't hold text back as typing into a validated field would, so a test can enter a
    // value out of range.
    void type(const char* name, const QString& value) { window().control<QLineEdit>(name)->setText(value); }
    // What Python's own reader makes of a file: the keyed archive's top-level keys.
    static bool readableByPlistlib(const std::filesystem::path& file) {
        QProcess p;
        p.start(QStringLiteral("python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                                "sys.exit(0 if d['$archiver']=='NSKeyedArchiver' and '$top' in d else 1)"),
                 QString::fromStdString(file.string())});
        // False also covers a python3 that can't be started, a crash, and a run longer than 20
        // seconds. An exception in the script ends it with a nonzero code, so an unreadable file
        // counts as a failure too.
        return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    // The node must belong to the tree the model is showing, such as one taken from
    // sigRootArray(), because it is looked up by address. Making it current as well as selected
    // imitates a click on the row.
    void select(const SigNode* node) {
        auto* outline = window().control<QTreeView>("outlineViewSig");
        const QModelIndex i = delegate->listTables().signatures().indexOfNode(node);
        outline->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    std::string savedConfig;
    std::filesystem::path resources;
};

// The backup is one category shorter than the main file, so the number of categories tells which
// of the two was loaded.
TEST_F(SignatureScreenTest, LoadsByTaskTheBackupFromTheSecondReloadAndCounts) {
    SigNode::List backup = shippedTree();
    backup.pop_back();
    ship("Sig_PR", shippedTree());
    ship("Sig_PR_backup", backup);
    create();
    delegate->scanMode = 3;
    // The count decides which file a reload reads, so it starts from a known 0: the first reload
    // takes the main file and the second the backup.
    screen().sigDataLoadCount = 0;
    screen().loadSigData();
    ASSERT_TRUE(screen().sigRootArray());
    EXPECT_EQ(screen().sigRootArray()->size(), 2u);
    EXPECT_EQ(text("textFieldNumMarkedUnmarkedSig"), "Marked: 0, Unmarked: 3");
    EXPECT_EQ(text("textFieldNumTotalSig"), "Total Signatures: 3");
    EXPECT_EQ(text("textFieldNumTotalSigCategories"), "Total Categories: 2");
    // Parent links are checked after a load from disk, where the tree is built anew.
    EXPECT_EQ((*screen().sigRootArray())[0]->children()->front()->parent(), (*screen().sigRootArray())[0].get());
    EXPECT_TRUE((*screen().sigRootArray())[0]->containsPreInstalledChildren());
    EXPECT_TRUE(window().control("buttonSigSelectAll")->isEnabled());
    EXPECT_FALSE(window().control("buttonSigLoadFileTypes")->isEnabled());

    screen().reloadSigData(); // 1: the main file again
    EXPECT_EQ(screen().sigRootArray()->size(), 2u);
    screen().reloadSigData(); // 2: the backup
    EXPECT_EQ(screen().sigRootArray()->size(), 1u);

    // The backup is now loaded, so there are two types to mark instead of three.
    screen().selectAllSig();
    EXPECT_EQ(text("textFieldNumMarkedUnmarkedSig"), "Marked: 2, Unmarked: 0");
    EXPECT_EQ(text("findFTStatusTextField"), "All marked");
    EXPECT_EQ(screen().sigSelArray().size(), 2u);
    EXPECT_TRUE(window().control("nextButtonSigTab")->isEnabled());
    screen().deselectAllSig();
    EXPECT_EQ(text("textFieldNumMarkedUnmarkedSig"), "Marked: 0, Unmarked: 2");
    EXPECT_EQ(text("findFTStatusTextField"), "All unmarked");
    EXPECT_FALSE(window().control("nextButtonSigTab")->isEnabled());
}

// Nothing is shipped here, so each load fails and the hint moves on a step: load, then reload for
// the backup, then contact support.
TEST_F(SignatureScreenTest, MissingFilesOfferLoadingAgainWithTheirMessages) {
    create();
    delegate->scanMode = 0;
    screen().loadSigData();
    EXPECT_TRUE(window().control("buttonSigLoadFileTypes")->isEnabled());
    EXPECT_FALSE(window().control("buttonSigSelectAll")->isEnabled());
    auto& model = delegate->listTables().signatures();
    EXPECT_EQ(model.placeholderText(), "No file types shown here? Click on \"Load File Types\" button");
    screen().reloadSigData();
    EXPECT_EQ(model.placeholderText(),
              "Still no file types showing here. Click on \"Load File Types\" button to reload backup.");
    screen().reloadSigData();
    EXPECT_EQ(model.placeholderText(), "Still no file types showing here. Contact support.");
    // Marking everything in an empty list still lets the user go on.
    screen().selectAllSig();
    EXPECT_TRUE(window().control("nextButtonSigTab")->isEnabled());
}

TEST_F(SignatureScreenTest, AddWritesBothFilesRemoveOnlyTheMain) {
    ship("Sig_FR", shippedTree());
    ship("Sig_FR_backup", shippedTree());
    create();
    delegate->scanMode = 1;
    screen().loadSigData();
    const auto main = resources / "Sig_FR.dat", backup = resources / "Sig_FR_backup.dat";

    // A refused entry: the alert, the sheet stays, nothing written.
    screen().addNewSig();
    auto* sheet = window().sheet("newSigWindow");
    EXPECT_TRUE(sheet->isVisible());
    window().control<QComboBox>("comboBoxSigCategory")->setCurrentText("Images");
    type("textFieldSigSoftware", "MyType");
    type("textFieldSigExtension", "myt");
    type("textFieldSigHeader", "AB CD");
    type("textFieldSigOffset", "0");
    type("textFieldMaxFileSize", "60000"); // the field takes 1 to 50000 only
    // Taken before the refused attempt, these snapshots serve twice: the main file must still
    // match after the refusal, and both files must differ after the accepted entry.
    const auto mainBefore = bytesOf(main), backupBefore = bytesOf(backup);
    screen().addNewSigOKClicked();
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].title, "!Error");
    EXPECT_EQ(alerts->shown()[0].message, "Maximum File Size to recover has to be in range of 1 to 50000.");
    EXPECT_EQ(alerts->shown()[0].defaultButton, "OK");
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(bytesOf(main), mainBefore);

    // Only the size is corrected. The sheet kept the other fields after the refusal, so the entry
    // is now complete.
    type("textFieldMaxFileSize", "200");
    screen().addNewSigOKClicked();
    // The count is still 1, from the earlier refusal, so accepting the entry raised no alert.
    EXPECT_EQ(alerts->shown().size(), 1u);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_NE(bytesOf(main), mainBefore);
    EXPECT_NE(bytesOf(backup), backupBefore);
    EXPECT_EQ(text("textFieldNumTotalSig"), "Total Signatures: 4");
    EXPECT_TRUE(readableByPlistlib(main));
    EXPECT_TRUE(readableByPlistlib(backup));
    // Reads the backup back from disk to show that the new type itself arrived there, as the last
    // child of Images, and not merely that some bytes changed.
    const auto reread = loadSignatureFile(backup);
    ASSERT_TRUE(reread);
    EXPECT_EQ((*reread)[0]->children()->back()->sig()->software(), "MyType");

    // Removing the user's type writes the main file only.
    const auto backupAfterAdd = bytesOf(backup), mainAfterAdd = bytesOf(main);
    // Adding appends, so the last child of Images is the user's type.
    select((*screen().sigRootArray())[0]->children()->back().get());
    EXPECT_TRUE(window().control("buttonRemoveFileType")->isEnabled());
    screen().removeFileType();
    EXPECT_EQ(bytesOf(backup), backupAfterAdd);
    EXPECT_NE(bytesOf(main), mainAfterAdd);
    EXPECT_TRUE(readableByPlistlib(main));
    EXPECT_EQ(text("textFieldNumTotalSig"), "Total Signatures: 3");

    // A shipped type is neither offered for removal nor removed.
    select((*screen().sigRootArray())[0]->children()->front().get());
    EXPECT_FALSE(window().control("buttonRemoveFileType")->isEnabled());
    const auto mainAfterRemove = bytesOf(main);
    // Calls the action directly although its button is disabled, so the refusal doesn't depend on
    // the button alone.
    screen().removeFileType();
    EXPECT_EQ(bytesOf(main), mainAfterRemove);
}

TEST_F(SignatureScreenTest, PerUserCopyIsReadFirstAndWrittenWhereTheBundleCannotBe) {
    ship("Sig_AL", shippedTree());
    create();
    delegate->scanMode = 4;
    // A per-user copy with one category wins over the shipped file.
    SigNode::List mine = shippedTree();
    mine.pop_back();
    // The second argument chooses between the main file (false) and the backup (true).
    const auto user = userSignatureFilePath(4, false);
    ASSERT_EQ(user, dir / "config/vemlo-recovery/Sig_AL.dat");
    ASSERT_TRUE(saveSignatureFile(user, mine));
    screen().loadSigData();
    EXPECT_EQ(screen().sigRootArray()->size(), 1u);
    const auto shippedBefore = bytesOf(resources / "Sig_AL.dat");
    screen().addNewSig();
    // This category is in neither file, so the box has to accept a name that is not in its list.
    window().control<QComboBox>("comboBoxSigCategory")->setCurrentText("Mine");
    type("textFieldSigSoftware", "Mine");
    type("textFieldSigExtension", "mine");
    type("textFieldSigHeader", "0A0B");
    type("textFieldSigOffset", "2");
    type("textFieldMaxFileSize", "5");
    screen().addNewSigOKClicked();
    // Resources could still be written at this point, yet the change goes to the per-user copy,
    // because that is the file the list was read from. The copy grows from Images alone to Images
    // and Mine.
    EXPECT_EQ(bytesOf(resources / "Sig_AL.dat"), shippedBefore);
    EXPECT_EQ(loadSignatureFile(user)->size(), 2u);

    // Without a resources folder it may write, the changes go to the per-user folder.
    std::filesystem::remove_all(resources);
    EXPECT_EQ(signatureFileToWrite(2, true), dir / "config/vemlo-recovery/Sig_PR_backup.dat");
}

} // namespace
