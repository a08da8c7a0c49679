/*
 * Runs the signature list screen: it loads the tree for the current scan mode, shows it through
 * the shared list tables, and keeps counts and buttons in step with it. Buttons are found by name
 * and wired to methods, which change sigRootArray_, hand it to the outline again, save it and
 * recount. The rules for adding and removing live in sigedit; this code gathers the input and
 * reports the outcome. countSig clears the status line, so a status text has to be set after it.
 */
#include "app/SignatureScreen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>

#include "app/AlertPresenter.h"
#include "app/ColorGradientView.h"
#include "app/ListTables.h"
#include "app/MainWindow.h"
#include "app/SignatureEditing.h"
#include "app/Vemlo_Recovery_SoftwareAppDelegate.h"
#include "platform/Log.h"
#include "results/ui/SignatureOutlineModel.h"
#include "signatures/CheckControllerSig.h"
#include "signatures/SignatureFile.h"

namespace {

const char* const kNewSigFields[] = {"textFieldSigSoftware", "textFieldSigExtension", "textFieldSigHeader",
                                     "textFieldSigOffset", "textFieldMaxFileSize"};

} // namespace

// Hooks itself into the shared tables, so that they can ask for a recount and the model can save
// marks without knowing this screen.
SignatureScreen::SignatureScreen(Vemlo_Recovery_SoftwareAppDelegate& delegate)
    : QObject(&delegate), delegate_(delegate), window_(delegate.window()),
      model_(delegate.listTables().signatures()) {
    delegate_.listTables().countSig = [this] { countSig(); };
    model_.saveSignatures = [this](const SigNode::List& categories) {
        // The path is worked out at each save, so it follows a scan mode changed since the screen
        // was built.
        return saveSignatureFile(signatureFileToWrite(delegate_.scanMode, false), categories);
    };
    // addNewSigOKClicked relies on this validator: hasAcceptableInput there is what turns an entry
    // outside 1 to 50000 into no value.
    if (auto* size = window_.control<QLineEdit>(QStringLiteral("textFieldMaxFileSize")))
        size->setValidator(new QIntValidator(1, 50000, size));
    connectControls();
}

SignatureScreen::~SignatureScreen() = default;

// A control that the window does not have is skipped, so its action is simply not offered.
void SignatureScreen::connectControls() {
    auto onClick = [this](const char* name, void (SignatureScreen::*action)()) {
        if (auto* b = window_.control<QAbstractButton>(QString::fromLatin1(name)))
            connect(b, &QAbstractButton::clicked, this, [this, action] { (this->*action)(); });
    };
    onClick("buttonSigSelectAll", &SignatureScreen::selectAllSig);
    onClick("buttonSigDeselectAll", &SignatureScreen::deselectAllSig);
    onClick("buttonSigAddFileType", &SignatureScreen::addNewSig);
    onClick("buttonRemoveFileType", &SignatureScreen::removeFileType);
    onClick("buttonSigLoadFileTypes", &SignatureScreen::reloadSigData);
    onClick("addNewSigOKButton", &SignatureScreen::addNewSigOKClicked);
    onClick("addNewSigCancelButton", &SignatureScreen::addNewSigCancelled);
    // Escape and the window's close button reject a dialog without a click on Cancel, so they are
    // led to the same handler.
    if (QDialog* sheet = window_.sheet(QStringLiteral("newSigWindow")))
        connect(sheet, &QDialog::rejected, this, [this] { addNewSigCancelled(); });
}

void SignatureScreen::setEnabled(const char* name, bool enabled) {
    if (QWidget* w = window_.control(QString::fromLatin1(name)))
        w->setEnabled(enabled);
}

void SignatureScreen::setText(const char* name, const QString& text) {
    if (auto* l = window_.control<QLabel>(QString::fromLatin1(name)))
        l->setText(text);
}

void SignatureScreen::showTree() {
    delegate_.listTables().setSigRootArray(sigRootArray_);
}

// Having no tree counts as a failed write, so an unloaded list never replaces the file's contents.
bool SignatureScreen::write(bool backup) {
    const auto path = signatureFileToWrite(delegate_.scanMode, backup);
    if (sigRootArray_ && saveSignatureFile(path, *sigRootArray_))
        return true;
    logging::logf("signature file %s could not be written", path.c_str());
    QApplication::beep();
    return false;
}

void SignatureScreen::loadSigData() {
    // With a count of 0 or 1 the main file is read, from 2 on the backup.
    const auto path = signatureFileToRead(delegate_.scanMode, sigDataLoadCount >= 2);
    auto loaded = loadSignatureFile(path);
    if (!loaded)
        logging::logf("signature file %s could not be read", path.c_str());
    // A failed read leaves a null pointer, a file without categories an empty list. The buttons
    // treat both alike, but only the null one makes write refuse.
    sigRootArray_ = loaded ? std::make_shared<SigNode::List>(std::move(*loaded)) : nullptr;
    // Done before showTree, so the outline never gets a tree without its parent links.
    if (sigRootArray_)
        setParentsAndPreInstalledFlags(*sigRootArray_);
    const bool any = sigRootArray_ && !sigRootArray_->empty();
    for (const char* name : {"buttonSigSelectAll", "buttonSigDeselectAll", "buttonSigAddFileType", "nextButtonSigTab"})
        setEnabled(name, any);
    // Removing follows the outline's selection: only a file type the user added.
    setEnabled("buttonRemoveFileType", false);
    // Load File Types is offered exactly while there is nothing to choose from.
    if (QWidget* load = window_.control(QStringLiteral("buttonSigLoadFileTypes"))) {
        load->setEnabled(!any);
        load->setVisible(!any);
    }
    // Also called with a null tree, so that the outline lets go of the one shown before.
    showTree();
    countSig();
}

// The count goes up before loading: the first click makes it 1 and tries the main file again, the
// second makes it 2 and reads the backup. The placeholder chosen below follows the same count, so
// the first failure still points to the backup.
void SignatureScreen::reloadSigData() {
    ++sigDataLoadCount;
    loadSigData();
    if (sigRootArray_ && !sigRootArray_->empty())
        return;
    model_.setPlaceholderText(sigDataLoadCount == 1
                                  ? "Still no file types showing here. Click on \"Load File Types\" button to "
                                    "reload backup."
                                  : "Still no file types showing here. Contact support.");
}

// Recounts from the tree itself instead of adjusting totals, so it can be called after any change.
// With 5 file types of which 4 are marked, the texts read "Marked: 4, Unmarked: 1" and "Total
// Signatures: 5". Without a tree all figures are 0.
void SignatureScreen::countSig() {
    int32_t marked = 0, unmarked = 0;
    const int64_t categories = sigRootArray_ ? static_cast<int64_t>(sigRootArray_->size()) : 0;
    if (sigRootArray_)
        for (const auto& category : *sigRootArray_)
            if (category && category->children())
                for (const auto& n : *category->children())
                    (n && n->selected() == 1 ? marked : unmarked)++;
    setText("textFieldNumMarkedUnmarkedSig", QStringLiteral("Marked: %1, Unmarked: %2").arg(marked).arg(unmarked));
    setText("textFieldNumTotalSig", QStringLiteral("Total Signatures: %1").arg(marked + unmarked));
    setText("textFieldNumTotalSigCategories", QStringLiteral("Total Categories: %1").arg(categories));
    if (auto* bar = window_.control<ColorGradientView>(QStringLiteral("imageViewSigSpeedGradient"))) {
        bar->setNumMarkedSig(marked, marked + unmarked);
        bar->update();
    }
    setText("findFTStatusTextField", QString());
}

void SignatureScreen::selectAllSig() {
    markEverything(true);
}

void SignatureScreen::deselectAllSig() {
    markEverything(false);
}

// The marks are set on the nodes behind the model's back, so refreshMarks has to follow before the
// outline shows them.
void SignatureScreen::markEverything(bool mark) {
    if (sigRootArray_)
        for (const auto& category : *sigRootArray_)
            if (category)
                CheckControllerSig::initWithSigNode(category.get(), mark ? 1 : 0).run();
    model_.refreshMarks();
    // With everything unmarked there is nothing to scan for, so the way on is closed until
    // something is marked again.
    setEnabled("nextButtonSigTab", mark);
    countSig();
    // Comes last because countSig has just emptied this field.
    setText("findFTStatusTextField", mark ? QStringLiteral("All marked") : QStringLiteral("All unmarked"));
}

SigNode::List SignatureScreen::sigSelArray() const {
    return model_.sigSelArray();
}

void SignatureScreen::removeFileType() {
    auto* outline = window_.control<QTreeView>(QStringLiteral("outlineViewSig"));
    if (!outline || !outline->selectionModel() || !outline->selectionModel()->hasSelection() || !sigRootArray_)
        return;
    const SigNode* selected = model_.nodeOf(outline->selectionModel()->currentIndex());
    // False also covers a shipped type and an index without a node; nothing changed then, so the
    // file is left alone. After a removal the selected pointer may be dangling and must not be
    // used.
    if (!sigedit::removeFileType(*sigRootArray_, selected))
        return;
    // The list was changed in place, so the outline has to be given it again before anything is
    // drawn from it.
    showTree();
    setEnabled("buttonRemoveFileType", false);
    write(false);
    countSig();
}

void SignatureScreen::addNewSig() {
    QDialog* sheet = window_.sheet(QStringLiteral("newSigWindow"));
    if (!sheet)
        return;
    // Qt applies a new window modality only to a hidden window, so a sheet still showing is hidden
    // before it is set below.
    if (sheet->isVisible())
        sheet->hide();
    if (auto* box = window_.control<QComboBox>(QStringLiteral("comboBoxSigCategory"))) {
        // Clearing the box loses its text too, so the category is saved and put back. Several
        // types can then be added to one category without choosing it again, while the other
        // fields start empty.
        const QString typed = box->currentText();
        box->clear();
        if (sigRootArray_)
            for (const auto& category : *sigRootArray_)
                if (category)
                    box->addItem(QString::fromStdString(category->category()));
        box->setCurrentText(typed);
    }
    for (const char* name : kNewSigFields)
        if (auto* e = window_.control<QLineEdit>(QString::fromLatin1(name)))
            e->clear();
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    sheet->raise();
    sheet->activateWindow();
}

void SignatureScreen::addNewSigOKClicked() {
    auto text = [this](const char* name) {
        auto* e = window_.control<QLineEdit>(QString::fromLatin1(name));
        // A missing field reads as empty and is then turned down by the checks.
        return e ? e->text().toStdString() : std::string();
    };
    sigedit::NewSignature entry;
    if (auto* box = window_.control<QComboBox>(QStringLiteral("comboBoxSigCategory")))
        entry.category = box->currentText().toStdString();
    entry.software = text("textFieldSigSoftware");
    entry.extension = text("textFieldSigExtension");
    entry.signature = text("textFieldSigHeader");
    entry.offset = text("textFieldSigOffset");
    // "0", "60000" or an empty field leaves maxFileSize unset, which the check answers with the
    // range message. Accepted text is a small whole number, so the conversion cannot fail.
    if (auto* size = window_.control<QLineEdit>(QStringLiteral("textFieldMaxFileSize")); size && size->hasAcceptableInput())
        entry.maxFileSize = size->text().toULongLong();
    // After a failed load there is no list; an empty one lets the user still add a first type,
    // which creates its category.
    if (!sigRootArray_)
        sigRootArray_ = std::make_shared<SigNode::List>();
    if (auto failed = sigedit::checkNewSignature(entry, *sigRootArray_)) {
        delegate_.alertPresenter().runModal({"!Error", *failed, "OK", std::nullopt, std::nullopt});
        // The sheet stays open with its entries, so the user can correct the one that failed.
        return;
    }
    sigedit::addSignature(*sigRootArray_, entry);
    showTree();
    write(false);
    // The backup is written even when the main file failed, so a reload from it can still bring
    // the new type back.
    write(true);
    addNewSigCancelled();
    // The tree may have been empty until now, with these buttons disabled, so they are set again.
    const bool any = !sigRootArray_->empty();
    for (const char* name : {"buttonSigSelectAll", "buttonSigDeselectAll", "buttonSigAddFileType"})
        setEnabled(name, any);
    countSig();
}

void SignatureScreen::addNewSigCancelled() {
    if (QDialog* sheet = window_.sheet(QStringLiteral("newSigWindow")); sheet && sheet->isVisible())
        sheet->hide();
}
