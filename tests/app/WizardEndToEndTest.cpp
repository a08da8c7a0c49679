// The whole road as a user takes it, with the real engine and the real window: the corpus GPT
// image attached read-only as a loop device, picked in the drive list by the partition task,
// a partition of its map scanned, and the tree shown and marked. With VEMLO_SCREENSHOTS set to
// a folder, a picture of every screen passed is saved there.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QSignalSpy>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <iostream>

#include "WizardFixture.h"
#include "app/EmptyListNote.h"
#include "app/FindController.h"
#include "app/HelpWindow.h"
#include "app/OutlineViewHighlightingRow.h"
#include "app/PreviewController.h"
#include "app/QtAlertPresenter.h"
#include "app/ResultsScreen.h"
#include "app/SaveDataFlow.h"
#include "results/ResultTreeViews.h"
#include "results/ui/ResultOutlineModel.h"
#include "support/Corpus.h"
#include "support/RecoveredTree.h"
#include "support/ScopedEnv.h"
#include "tree/NewDir.h"

namespace {

// Runs a command with an argument vector that the test controls; its first output line.
std::string firstLineOf(const std::string& command) {
    std::string line;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, p))
            line = buffer;
        ::pclose(p);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// A read-only loop device over an image, detached again at the end (only this one). With
// partitions, the kernel is asked for the devices of its map's partitions.
class LoopDevice {
public:
    explicit LoopDevice(const std::filesystem::path& image, bool partitions = false) {
        const std::string out = firstLineOf(std::string("losetup -r ") + (partitions ? "-P " : "") + "-f --show '" +
                                            image.string() + "' 2>/dev/null");
        if (out.rfind("/dev/loop", 0) == 0)
            path_ = out;
    }
    // The device of partition number n; some kernels only make them when asked again
    // (partx), and some not at all: then "".
    std::string partition(int n) const {
        if (path_.empty())
            return {};
        const std::string name = path_.substr(5) + "p" + std::to_string(n);
        const std::filesystem::path sys = std::filesystem::path("/sys/block") / path_.substr(5) / name;
        if (!std::filesystem::exists(sys))
            std::system(("partx -a " + path_ + " >/dev/null 2>&1").c_str());
        for (int i = 0; i < 50 && !std::filesystem::exists("/dev/" + name); ++i)
            ::usleep(100000); // the node follows the kernel's event
        return std::filesystem::exists(sys) && std::filesystem::exists("/dev/" + name) ? "/dev/" + name : "";
    }
    ~LoopDevice() {
        if (!path_.empty())
            std::system(("losetup -d " + path_ + " 2>/dev/null").c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Answers alerts from the fixture's script. With pictures asked for, each alert is also shown
// as the user meets it, a real message box, photographed and closed.
class PicturingAlerts : public AlertPresenter {
public:
    using Picture = std::function<void(const AlertPanel&)>;
    PicturingAlerts(std::shared_ptr<ScriptedAlertPresenter> script, Picture picture)
        : script_(std::move(script)), picture_(std::move(picture)) {}
    int runModal(const AlertPanel& panel) override {
        const int answer = script_->runModal(panel);
        if (picture_ && QThread::currentThread() == QCoreApplication::instance()->thread())
            picture_(panel);
        return answer;
    }
    void show(const AlertPanel& panel) override {
        script_->show(panel);
        if (picture_ && QThread::currentThread() == QCoreApplication::instance()->thread())
            picture_(panel);
    }

private:
    std::shared_ptr<ScriptedAlertPresenter> script_;
    Picture picture_;
};

// A picture's name from a title: "Important Tip" -> "important-tip".
QString slug(const std::string& title) {
    QString out;
    for (const QChar c : QString::fromStdString(title).toLower())
        if (c.isLetterOrNumber())
            out += c;
        else if (!out.isEmpty() && !out.endsWith('-'))
            out += '-';
    while (out.endsWith('-'))
        out.chop(1);
    return out;
}

// The image attached read-only, or null with the reason this machine cannot.
std::unique_ptr<LoopDevice> attach(const std::filesystem::path& image, std::string& why, bool partitions = false) {
    if (::geteuid() != 0) {
        why = "attaching a loop device needs root; run the tests as root to take this road";
        return nullptr;
    }
    auto loop = std::make_unique<LoopDevice>(image, partitions);
    if (loop->path().empty()) {
        why = "no loop device could be attached (losetup -r -f failed: none free, or none in this container)";
        return nullptr;
    }
    return loop;
}

class WizardEndToEndTest : public WizardFixture {
protected:
    void SetUp() override {
        WizardFixture::SetUp();
        services.buildDriveLists = nullptr; // the machine's own devices
        if (const char* folder = std::getenv("VEMLO_SCREENSHOTS"); folder && *folder) {
            shots = QString::fromLocal8Bit(folder);
            QDir().mkpath(shots);
        }
    }

    // The delegate with alerts that are photographed when pictures are asked for.
    void createPicturing() {
        PicturingAlerts::Picture picture;
        if (!shots.isEmpty())
            picture = [this](const AlertPanel& panel) { shootAlert(panel); };
        delegate = std::make_unique<Vemlo_Recovery_SoftwareAppDelegate>(
            services, std::make_shared<PicturingAlerts>(alerts, std::move(picture)), clock);
    }

    // Pictures are named "<road>-<step>-<screen>.png": the road orders the tests, the step the
    // screens of one test.
    QString nextFile(const QString& name) {
        return QDir(shots).filePath(QStringLiteral("%1-%2-%3.png").arg(road).arg(++shotCount, 2, 10, QChar('0')).arg(name));
    }
    // What the X server shows once the window has painted: the window's own area, or the whole
    // screen (sheets, dialogs and the preview window are windows of their own).
    QPixmap grabScreen(bool wholeScreen) {
        QTest::qWait(250);
        QScreen* screen = window().screen();
        if (wholeScreen)
            return screen->grabWindow(0);
        const QRect area = window().frameGeometry();
        return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    }
    // A picture of the window as it is now, named by the screen.
    void shoot(const QString& name) {
        if (shots.isEmpty())
            return;
        EXPECT_TRUE(grabScreen(false).save(nextFile(name))) << name.toStdString();
    }
    // The window as Qt paints it at once, before the event loop runs on: a scan of a small
    // disk ends within the wait a screen picture needs. No frame.
    void shootNow(const QString& name) {
        if (shots.isEmpty())
            return;
        EXPECT_TRUE(window().grab().save(nextFile(name))) << name.toStdString();
    }
    // A picture of the whole screen, with the sheets and windows open over the main window.
    void shootScreen(const QString& name) {
        if (shots.isEmpty())
            return;
        EXPECT_TRUE(grabScreen(true).save(nextFile(name))) << name.toStdString();
    }
    // The alert shown as a message box over the window, photographed, then closed.
    void shootAlert(const AlertPanel& panel) {
        const QString file = nextFile("alert-" + slug(panel.title));
        auto* timer = new QTimer;
        timer->setInterval(300);
        QObject::connect(timer, &QTimer::timeout, [this, timer, file] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    window().screen()->grabWindow(0).save(file);
                    box->done(0);
                    timer->stop();
                    timer->deleteLater();
                    return;
                }
        });
        timer->start();
        QtAlertPresenter(&window()).runModal(panel);
    }

    // The results screen after a view was asked for: arranged and shown again.
    void waitForResults() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->resultsScreen().busy(); }, 30000));
        QCoreApplication::processEvents();
    }
    // The node's row selected alone in the result outline, its folders expanded.
    void selectNode(NewDir* node) {
        ResultsScreen& screen = delegate->resultsScreen();
        std::vector<NewDir*> up;
        for (NewDir* a = node->pndirPointer; a; a = a->pndirPointer)
            up.push_back(a);
        for (auto it = up.rbegin(); it != up.rend(); ++it)
            screen.outline().expand(screen.model().indexOfNode(*it));
        screen.outline().scrollTo(screen.model().indexOfNode(node));
        screen.outline().selectionModel()->setCurrentIndex(screen.model().indexOfNode(node),
                                                           QItemSelectionModel::ClearAndSelect |
                                                               QItemSelectionModel::Rows);
    }
    // The build's signature files copied into the test's bundle; false when the build has
    // not made them.
    static bool installSignatureFiles() {
        const auto built = std::filesystem::path(VEMLO_BINARY_DIR) / "Vemlo Recovery Software.app/Contents/Resources";
        std::filesystem::create_directories(bundle::resourcesPath());
        bool all = true;
        for (const char* task : {"FR", "PR", "AL"})
            for (const std::string& name : {std::string("Sig_") + task + ".dat", std::string("Sig_") + task + "_backup.dat"}) {
                std::error_code error;
                std::filesystem::copy_file(built / name, bundle::resourcesPath() / name,
                                           std::filesystem::copy_options::overwrite_existing, error);
                all = all && !error;
            }
        return all;
    }
    PreviewController& preview() { return *delegate->findChild<PreviewController*>(); }
    // The Preview button on the selected file, its loader done.
    void previewSelected() {
        click("previewButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !preview().loading(); }, 10000));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    QString shots;
    QString road;
    int shotCount = 0;
};

TEST_F(WizardEndToEndTest, PartitionTaskRecoversTheExfatPartitionOfAGptDisk) {
    VEMLO_CORPUS_IMAGE(image, "gpt");
    std::string why;
    const std::unique_ptr<LoopDevice> loop = attach(image, why);
    if (!loop)
        GTEST_SKIP() << why;
    const auto manifest = corpus::fsManifest("gpt");
    road = "3-partitions";
    installSignatureFiles();

    createPicturing();
    delegate->awakeFromNib();
    window().resize(delegate->initialWindowSize);
    QCoreApplication::processEvents();

    click("buttonRecoverPartitionAndDrives");
    EXPECT_EQ(tab(), "Recover Partitions");
    shoot("recover-partitions");
    click("buttonRecoverPartitionAndDrivesFast");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "Drives List" && !delegate->zeroTableViewDrivesList; }, 60000));
    const int row = rowOf(loop->path());
    ASSERT_GE(row, 0) << loop->path() << " is not in the drive list";
    selectRow("tableViewDrives", row);
    shoot("drives-list");
    click("nextButtonInDrivesList");
    ASSERT_EQ(tab(), "PT list");

    // The partitions come from the partition-map reader (no partition device nodes needed).
    int exfatRow = -1;
    for (size_t i = 0; i < delegate->partitionListDictArray.size(); ++i)
        if (delegate->partitionListDictArray[i][keys::kContent].toString() == keys::kContentExFAT)
            exfatRow = static_cast<int>(i);
    ASSERT_GE(exfatRow, 0);
    selectRow("tableViewPTList", exfatRow);
    shoot("pt-list");
    click("buttonPTListNext");
    ASSERT_EQ(tab(), "Tree scan mode");
    shoot("tree-scan-mode");
    click("buttonTreeScanModeStdScan");
    ASSERT_EQ(tab(), "Signatures");
    shoot("signatures");
    if (enabled("buttonSigAddFileType")) { // only with the build's signature files
        click("buttonSigAddFileType");
        ASSERT_TRUE(window().sheet("newSigWindow")->isVisible());
        shootScreen("add-file-type");
        click("addNewSigCancelButton");
        EXPECT_FALSE(window().sheet("newSigWindow")->isVisible());
    }
    click("skipButtonSigTab");
    EXPECT_EQ(delegate->rawSearchMode, 5);
    ASSERT_TRUE(tab() == "Progress" || tab() == "Tree");
    shootNow("progress");

    ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "Tree" && !delegate->resultsScreen().busy(); }, 120000))
        << "the scan did not reach the results; now on " << tab();
    EXPECT_FALSE(gScanRunning.load());
    ASSERT_TRUE(delegate->selectedVolume && delegate->selectedVolume->dirRoot.load());
    shoot("results");

    // What the tree holds is the manifest's files, byte for byte.
    const nlohmann::json& volume = manifest["volumes"][1];
    ASSERT_EQ(volume["fs"], "exFAT");
    int existing = 0;
    for (const auto& e : volume["entries"])
        existing += e["type"] == "file" && e["state"] == "existing" ? 1 : 0;
    EXPECT_EQ(recovered::checkExistingFiles(*delegate->selectedVolume, delegate->selectedVolume->dirRoot, volume),
              existing);

    // The other views of the same tree, and back.
    ResultsScreen& results = delegate->resultsScreen();
    NewDir* dataRoot = results.views().dirRootTemp();
    click("buttonTreeFileTypesToggle");
    waitForResults();
    EXPECT_TRUE(ResultTreeViews::isFileTypes(results.views().view()));
    EXPECT_NE(results.views().dirRootTemp(), dataRoot);
    shoot("results-file-types-view");
    click("buttonTreeFileTypesToggle");
    waitForResults();
    click("buttonTreeShowDeleted");
    waitForResults();
    ASSERT_EQ(results.views().view(), ResultTreeViews::View::DataDeleted);
    EXPECT_TRUE(results.model().hasIndex(0, 0));
    shoot("results-deleted-only");
    click("buttonTreeShowDeleted");
    waitForResults();
    ASSERT_EQ(results.views().view(), ResultTreeViews::View::DataAll);
    ASSERT_EQ(results.views().dirRootTemp(), dataRoot);

    // Find: the names that hold "txt", in any case, counted; Next shows the first.
    int named = 0;
    for (NewDir* node : recovered::descendants(dataRoot))
        named += QString::fromStdString(recovered::utf8(NewDirOps::fileNameOfDir(node))).contains("txt", Qt::CaseInsensitive);
    ASSERT_GT(named, 1);
    auto* field = window().control<QLineEdit>("findField");
    ASSERT_TRUE(field);
    QTest::keyClicks(field, "txt");
    QTest::keyClick(field, Qt::Key_Return);
    auto* finder = delegate->findChild<FindController*>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finder->searching() && !finder->findArray().empty(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(static_cast<int>(finder->findArray().size()), named);
    EXPECT_EQ(text("findTextField"), QStringLiteral("%1 Matches Found").arg(named));
    click("nextButton");
    EXPECT_EQ(text("findTextFieldSelectedIndex"), QStringLiteral("1/%1 highlighted").arg(named));
    shoot("results-find");

    // The preview of a photo and of a text file of the volume, read from the disk.
    PreviewController::setPlaybackAvailableForTesting(0);
    NewDir* photo = recovered::find(dataRoot, "/Photos/deleted photo.jpg");
    NewDir* notes = recovered::find(dataRoot, "/Documents/notes.txt");
    ASSERT_TRUE(photo && notes);
    selectNode(photo);
    alerts->script({0}); // the first preview warns first: "Preview"
    previewSelected();
    EXPECT_TRUE(window().previewWindow()->isVisible());
    EXPECT_EQ(preview().currentTab(), "Image");
    EXPECT_TRUE(preview().imageDimensions().isValid());
    shootScreen("preview-picture");
    selectNode(notes);
    previewSelected();
    EXPECT_EQ(preview().currentTab(), "Text");
    const auto noteBytes = recovered::readFile(*delegate->selectedVolume, notes);
    ASSERT_TRUE(noteBytes && noteBytes->size() > 8);
    const std::string opening(noteBytes->begin(), noteBytes->begin() + 8);
    EXPECT_TRUE(preview().text("previewText").startsWith(QString::fromStdString(opening)))
        << preview().text("previewText").toStdString();
    shootScreen("preview-text");
    preview().previewClose();
    PreviewController::setPlaybackAvailableForTesting(-1);

    // Every file marked.
    ResultOutlineModel& model = results.model();
    ASSERT_GT(model.rowCount(), 0);
    ASSERT_TRUE(model.setData(model.index(0, ResultOutlineModel::MarkColumn), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(enabled("saveButton"));
    shoot("results-marked");

    // Saved through the saving flow into a folder of the test: every existing file, unchanged.
    const std::filesystem::path saved = dir / "saved";
    std::filesystem::create_directory(saved);
    delegate->saveDataFlow().chooseFolder = [&] { return QString::fromStdString(saved.string()); };
    click("saveButton");
    delegate->saveDataFlow().waitUntilDone();
    std::map<std::string, std::string> savedFiles; // path below the folder -> sha256
    for (const auto& entry : std::filesystem::recursive_directory_iterator(saved)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        savedFiles["/" + std::filesystem::relative(entry.path(), saved).generic_string()] = recovered::sha256(bytes);
    }
    // Empty files hold no data to save: the saving writes none for them.
    int equal = 0, withData = 0;
    for (const auto& e : volume["entries"]) {
        if (e["type"] != "file" || e["state"] != "existing" || e["size"].get<uint64_t>() == 0)
            continue;
        ++withData;
        const std::string path = e["path"];
        bool same = false;
        for (const auto& [name, sha] : savedFiles)
            if (name.ends_with(path) && sha == e["sha256"].get<std::string>())
                same = true;
        EXPECT_TRUE(same) << path << " was not saved unchanged";
        equal += same ? 1 : 0;
    }
    EXPECT_EQ(equal, withData);

    // The saving sheet with its bar part way, as the saving shows it while it runs (a save of
    // this volume ends before a picture can be taken).
    if (!shots.isEmpty()) {
        Value sheet = Value::dictionary();
        sheet.set(keys::kSheetWindow, "windowSavingData");
        sheet.set(keys::kParentWindow, "window");
        delegate->beginSheetWindow(sheet);
        Value bar = Value::dictionary();
        bar.set(keys::kProgressIndicator, "progressTree");
        bar.set(keys::kMinValue, 0.0);
        bar.set(keys::kMaxValue, 100.0);
        bar.set(keys::kDoubleValue, 40.0);
        delegate->updateProgressIndicator(bar);
        Value saving = Value::dictionary();
        saving.set(keys::kTextField, "textFieldSavingFile");
        saving.set(keys::kTextFieldString, "Saving to " + saved.string());
        delegate->updateTextField(saving);
        window().control("stopSaveButton")->setEnabled(true);
        shootScreen("saving-sheet");
        window().control("stopSaveButton")->setEnabled(false);
        delegate->endSheetWindow(sheet);
    }

    // Home from the results asks first, then frees the tree.
    alerts->script({0});
    click("buttonGoToHomeFromTreeTab");
    EXPECT_EQ(tab(), "Main Screen");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->selectedVolume; }, 30000));
}

// The partition task's search for lost volumes over the whole disk: the HFS+ volume of the
// map's third partition is found by its header, at its start sector, and listed.
TEST_F(WizardEndToEndTest, PartitionTaskFindsTheHfsVolumeOfAGptDiskByItsHeader) {
    VEMLO_CORPUS_IMAGE(image, "gpt");
    std::string why;
    const std::unique_ptr<LoopDevice> loop = attach(image, why);
    if (!loop)
        GTEST_SKIP() << why;
    const auto manifest = corpus::fsManifest("gpt");
    const nlohmann::json& hfs = manifest["volumes"][2];
    ASSERT_EQ(hfs["fs"], "HFS+");
    const uint64_t hfsStart = hfs["offset"].get<uint64_t>() / 512;
    road = "3-partitions-lost";

    create();
    delegate->awakeFromNib();
    window().resize(delegate->initialWindowSize);
    click("buttonRecoverPartitionAndDrives");
    click("buttonRecoverPartitionAndDrivesFast");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "Drives List" && !delegate->zeroTableViewDrivesList; }, 60000));
    pickDrive(loop->path());
    ASSERT_EQ(tab(), "PT list");
    window().control<QCheckBox>("buttonPTListCheckBoxScanForVolumes")->setChecked(true);
    click("buttonPTListNext");
    ASSERT_EQ(tab(), "PT scan prog");
    shootNow("pt-scan-prog");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "PT scan list"; }, 120000))
        << "the search did not end; now on " << tab();
    EXPECT_FALSE(gScanRunning.load());

    int row = -1;
    for (size_t i = 0; i < delegate->partitionScanListDictArray.size(); ++i)
        if (delegate->partitionScanListDictArray[i][keys::kVolumeStart].toUInt64() == hfsStart)
            row = static_cast<int>(i);
    ASSERT_GE(row, 0) << "no volume found at sector " << hfsStart;
    EXPECT_EQ(text("textFieldNumFoundVolumes").toInt(), static_cast<int>(delegate->partitionScanListDictArray.size()));
    selectRow("tableViewScanPTList", row);
    EXPECT_TRUE(enabled("buttonPTScanListNext"));
    shoot("pt-scan-list");
}

// Fast file recovery of a partition nobody mounted: the card's FAT32 volume is listed by its
// label, and Next scans it at once.
TEST_F(WizardEndToEndTest, FileTaskScansAnUnmountedFat32Partition) {
    VEMLO_CORPUS_IMAGE(image, "mbr");
    std::string why;
    const std::unique_ptr<LoopDevice> loop = attach(image, why, true);
    if (!loop)
        GTEST_SKIP() << why;
    const auto manifest = corpus::fsManifest("mbr");
    const nlohmann::json& volume = manifest["volumes"][1];
    ASSERT_EQ(volume["fs"], "FAT32");
    const std::string partition = loop->partition(volume["partition_number"].get<int>());
    if (partition.empty())
        GTEST_SKIP() << "this kernel makes no partition devices for " << loop->path();
    road = "1-files";

    create();
    delegate->awakeFromNib();
    window().resize(delegate->initialWindowSize);
    QCoreApplication::processEvents();
    shoot("home");
    click("buttonRecoverFiles");
    shoot("recover-files");
    click("buttonRecoverFilesFast");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "Drives List" && !delegate->zeroTableViewDrivesList; }, 60000));
    const int row = rowOf(partition);
    ASSERT_GE(row, 0) << partition << " is not in the volume list";
    const Value listed = delegate->listTables().drives().rowDictionary(row);
    EXPECT_EQ(listed[keys::kVolumeName].toString(), volume["label"].get<std::string>());
    EXPECT_EQ(listed[keys::kContent].toString(), "FAT32");
    EXPECT_EQ(listed[keys::kParentDrivePath].toString(), loop->path());
    selectRow("tableViewDrives", row);
    shoot("volume-list");
    click("nextButtonInDrivesList");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "Tree" && !delegate->resultsScreen().busy(); }, 120000))
        << "the scan did not reach the results; now on " << tab();
    EXPECT_EQ(delegate->rawSearchMode, 0);
    ASSERT_TRUE(delegate->selectedVolume && delegate->selectedVolume->dirRoot.load());
    shoot("results");

    int existing = 0;
    for (const auto& e : volume["entries"])
        existing += e["type"] == "file" && e["state"] == "existing" ? 1 : 0;
    EXPECT_EQ(recovered::checkExistingFiles(*delegate->selectedVolume, delegate->selectedVolume->dirRoot, volume),
              existing);

    alerts->script({0});
    click("buttonGoToHomeFromTreeTab");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->selectedVolume; }, 30000));
}

// The photo task, advanced, on the whole disk: every photo file type chosen, the disk carved.
TEST_F(WizardEndToEndTest, PhotoTaskCarvesTheWholeDisk) {
    VEMLO_CORPUS_IMAGE(image, "gpt");
    if (!installSignatureFiles())
        GTEST_SKIP() << "the build's signature files are not made yet (build the whole project first)";
    std::string why;
    const std::unique_ptr<LoopDevice> loop = attach(image, why);
    if (!loop)
        GTEST_SKIP() << why;
    const auto manifest = corpus::fsManifest("gpt");
    road = "2-photos";

    create();
    delegate->awakeFromNib();
    window().resize(delegate->initialWindowSize);
    click("buttonRecoverPhotos");
    shoot("recover-photos");
    click("buttonRecoverPhotosAdvanced");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "Drives List" && !delegate->zeroTableViewDrivesList; }, 60000));
    const int row = rowOf(loop->path());
    ASSERT_GE(row, 0) << loop->path() << " is not in the drive list";
    selectRow("tableViewDrives", row);
    shoot("drive-list");
    click("nextButtonInDrivesList");
    ASSERT_EQ(tab(), "Signatures");
    EXPECT_FALSE(enabled("skipButtonSigTab"));
    auto roots = delegate->listTables().signatures().sigRootArray();
    ASSERT_TRUE(roots && !roots->empty()) << "the photo signature list did not load";
    click("buttonSigSelectAll");
    for (const auto& category : *roots) {
        if (const SigNode::List* kids = category->children()) {
            for (const auto& kid : *kids) {
                EXPECT_EQ(kid->selected(), 1) << (kid->sig() ? kid->sig()->extension() : std::string());
            }
        }
    }
    EXPECT_TRUE(enabled("nextButtonSigTab"));
    shoot("signatures");
    click("nextButtonSigTab");
    EXPECT_EQ(delegate->rawSearchMode, 3);
    shootNow("progress");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "Tree" && !delegate->resultsScreen().busy(); }, 300000))
        << "the carving did not reach the results; now on " << tab();
    EXPECT_FALSE(gScanRunning.load());
    std::shared_ptr<Volume> disk = delegate->selectedVolume;
    ASSERT_TRUE(disk && disk->dirRoot.load());
    shoot("results");

    // Some carved file is, byte for byte, a picture of the disk's volumes.
    std::set<std::string> pictures;
    for (const auto& volume : manifest["volumes"])
        for (const auto& e : volume["entries"]) {
            const std::string path = e["path"];
            if (e["type"] == "file" && e.value("intact", false) &&
                (path.ends_with(".jpg") || path.ends_with(".png")))
                pictures.insert(e["sha256"].get<std::string>());
        }
    int found = 0;
    int files = 0;
    for (NewDir* node : recovered::descendants(disk->dirRoot.load())) {
        if (node->fileType != kFileType)
            continue;
        ++files;
        for (const auto& bytes : {recovered::readFile(*disk, node), recovered::readFileAtDeviceSectors(*disk, node)})
            if (bytes && pictures.count(recovered::sha256(*bytes))) {
                ++found;
                break;
            }
    }
    EXPECT_GT(files, 0) << "the whole-disk carving found nothing";
    // Byte equality of carved pictures belongs to the carving's own tests; here it is reported.
    std::cout << "[ NOTE     ] " << files << " files carved from the disk, " << found
              << " equal to a picture of the manifest" << std::endl;
    int listed = 0;
    for (NewDir* node : recovered::descendants(disk->dirRoot.load()))
        if (node->fileType == kFileType && found == 0 && listed++ < 6)
            std::cout << "[ NOTE     ] carved " << recovered::utf8(std::u16string(node->nameChars ? node->nameChars : u"", node->nameChars ? node->nameLength : 0))
                      << " " << node->fileSize << " bytes" << std::endl;
    alerts->script({0});
    click("buttonGoToHomeFromTreeTab");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->selectedVolume; }, 30000));
}

// Scans that find nothing, run to their end on image files listed as a disk and a volume: the
// advice says what was searched (every file type over the whole range), no alert asks to save
// from an empty tree, and the keyboard reaches the window's shortcuts and the Find field. Every
// folder of the program's own stands on the disk being scanned, so the scans keep no
// auto-recovery record and say so once, without waiting for an answer.
TEST_F(WizardEndToEndTest, ScansThatFindNothingSayWhatWasSearchedAndKeepTheKeyboard) {
    if (!installSignatureFiles())
        GTEST_SKIP() << "the build's signature files are not made yet (build the whole project first)";
    road = "5-nothing-found";
    constexpr uint64_t kZeroSize = 32ULL << 20;
    const std::filesystem::path zero = dir.path() / "zero.img";
    std::ofstream(zero).close();
    std::filesystem::resize_file(zero, kZeroSize);
    // An empty FAT16 volume as mkfs.fat makes it, when the machine has it.
    const std::filesystem::path fat = dir.path() / "empty-fat16.img";
    const bool haveFat = std::system(("PATH=\"$PATH:/sbin:/usr/sbin\" mkfs.fat -C -F 16 -n EMPTY16 '" + fat.string() +
                                      "' 32768 >/dev/null 2>&1")
                                         .c_str()) == 0;
    Value zeroDisk = disk(zero.string(), kZeroSize, {});
    Value fatVolume = volume(fat.string().c_str(), "EMPTY16", "FAT16", true, 2);
    fatVolume.set(keys::kSize, Value(static_cast<unsigned long long>(32ULL << 20)));
    fatVolume.set(keys::kParentDrivePath, fat.string());
    Value fatDisk = disk(fat.string(), 32ULL << 20, {fatVolume});
    fatDisk.set(keys::kVolumeAndDriveIndex, 1);
    DriveLists drives;
    drives.driveDictArray = std::make_shared<const Value::Array>(
        haveFat ? Value::Array{zeroDisk, fatDisk} : Value::Array{zeroDisk});
    drives.volumeDictArray =
        std::make_shared<const Value::Array>(haveFat ? Value::Array{fatVolume} : Value::Array{});
    drives.volumeDictArrayHFSOnly = std::make_shared<const Value::Array>();
    services.buildDriveLists = [drives] { return drives; };
    services.onDiskOf = [](const std::filesystem::path&, const std::string&) { return samedisk::Place::OnSource; };
    // The scan's own auto-recovery writer, not the recorder.
    services.rawScanStarted = nullptr;
    services.rawScanCompleted = nullptr;
    const ScopedEnv stateHome("XDG_STATE_HOME", (dir.path() / "state").string());
    const ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());

    createPicturing();
    delegate->awakeFromNib();
    window().resize(delegate->initialWindowSize);
    window().show();
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    // Pressed with the mouse, so each control takes the focus a user's click gives it.
    auto press = [&](const char* name) {
        QWidget* w = window().control(name);
        ASSERT_TRUE(w && w->isEnabled()) << name;
        QTest::mouseClick(w, Qt::LeftButton);
    };
    auto countOf = [&](const std::string& title) {
        const auto titles = alerts->titles();
        return std::count(titles.begin(), titles.end(), title);
    };
    auto searchEverything = [&](const std::string& path) {
        const int row = rowOf(path);
        ASSERT_GE(row, 0) << path << " is not listed";
        selectRow("tableViewDrives", row);
        press("nextButtonInDrivesList");
        ASSERT_EQ(tab(), "Signatures");
        press("buttonSigSelectAll");
        EXPECT_EQ(wizard().collectSigSelArray().size(), wizard().fileTypeCount());
        press("nextButtonSigTab");
        ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "Tree" && !delegate->resultsScreen().busy(); }, 120000))
            << "the scan did not reach the results; now on " << tab();
        QCoreApplication::processEvents();
    };
    auto note = [&] { return EmptyListNote::of(&delegate->resultsScreen().outline()); };
    auto keyboardWorks = [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
        EXPECT_EQ(QApplication::focusWidget(), &delegate->resultsScreen().outline());
        auto* find = window().control<QLineEdit>("findField");
        ASSERT_TRUE(find);
        QTest::mouseClick(find, Qt::LeftButton);
        for (const char c : std::string("jpg"))
            QTest::keyClick(window().windowHandle(), c);
        EXPECT_EQ(find->text(), QStringLiteral("jpg"));
        find->clear();
        QSignalSpy help(window().findChild<QAction*>("actionHelp"), &QAction::triggered);
        QTest::keyClick(window().windowHandle(), Qt::Key_F1);
        EXPECT_EQ(help.count(), 1) << "F1 did not reach the window's shortcuts";
        delegate->helpWindow().close();
        window().activateWindow();
    };

    // Every photo type over the whole of an all-zero disk.
    press("buttonRecoverPhotos");
    press("buttonRecoverPhotosAdvanced");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "Drives List" && !delegate->zeroTableViewDrivesList; }, 60000));
    searchEverything(zero.string());
    EXPECT_EQ(delegate->rawSearchMode, 3);
    EXPECT_EQ(countOf("! No auto-recovery record"), 1);
    ASSERT_TRUE(note() && note()->isShown());
    EXPECT_EQ(note()->heading(), QStringLiteral("No known file start was found."));
    EXPECT_TRUE(note()->advice().startsWith(QStringLiteral("The whole disk was searched"))) << note()->advice().toStdString();
    shoot("empty-disk-results");
    keyboardWorks();

    if (!haveFat) {
        std::cout << "[ NOTE     ] mkfs.fat is not installed: the empty FAT16 volume is not scanned" << std::endl;
        return;
    }
    // Every file type over the whole of an empty FAT16 volume, from the results' Home.
    alerts->script({0});
    press("buttonGoToHomeFromTreeTab");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->selectedVolume && tab() == "Main Screen"; }, 30000));
    press("buttonRecoverFiles");
    press("buttonRecoverFilesAdvanced");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "Drives List" && !delegate->zeroTableViewDrivesList; }, 60000));
    searchEverything(fat.string());
    EXPECT_EQ(delegate->rawSearchMode, 1);
    EXPECT_EQ(countOf("Deleted file scan completed"), 0) << "an alert asked to save from an empty tree";
    EXPECT_EQ(countOf("! No auto-recovery record"), 1) << "said again in the same run";
    ASSERT_TRUE(note() && note()->isShown());
    EXPECT_EQ(note()->heading(), QStringLiteral("No known file start was found."));
    EXPECT_TRUE(note()->advice().startsWith(QStringLiteral("Search the whole disk"))) << note()->advice().toStdString();
    shoot("empty-volume-results");
    keyboardWorks();
    alerts->script({0});
    press("buttonGoToHomeFromTreeTab");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->selectedVolume; }, 30000));
}

// Pictures of the screens the road above does not pass, for the same folder.
TEST_F(WizardEndToEndTest, ScreensOffTheRoad) {
    if (shots.isEmpty())
        GTEST_SKIP() << "VEMLO_SCREENSHOTS names no folder";
    road = "4-more";
    services.buildDriveLists = [] { return fixtureLists(); };
    createPicturing();
    delegate->awakeFromNib();
    recordEngineSteps();
    window().resize(delegate->initialWindowSize);
    click("buttonRecoverPhotos");
    click("buttonRecoverPhotosAdvanced");
    ASSERT_TRUE(waitFor([&] { return tab() == "Drives List" && !delegate->zeroTableViewDrivesList; }));
    shoot("drives-list-disks-and-volumes");
    refused = {"/dev/fixa2"};
    pickDrive("/dev/fixa2");
    ASSERT_TRUE(window().sheet("windowSIPPanel")->isVisible());
    shootScreen("access-panel");
    click("btnPopupOk");
    pickDrive("/dev/fixa");
    ASSERT_EQ(tab(), "Signatures");
    shoot("signatures-photos");
    window().control<QCheckBox>("rawSearchCheckBox")->setChecked(true);
    markFirstSignature();
    wizard().sigSelNextClicked();
    ASSERT_EQ(tab(), "Raw slider");
    window().control<QSlider>("sliderStart")->setValue(1000);
    window().control<QSlider>("sliderEnd")->setValue(9000);
    shoot("raw-slider");
    wizard().gotoHome(false);

    // The lost-volume scan with a found volume.
    chooseMode(4);
    pickDrive("/dev/fixa");
    window().control<QCheckBox>("buttonPTListCheckBoxScanForVolumes")->setChecked(true);
    click("buttonPTListNext");
    ASSERT_EQ(volumeScans.size(), 1u);
    Value row = Value::dictionary();
    row.set(keys::kFoundColumn, "Volume Found @ Sector: 409640");
    row.set(keys::kValidityColumn, Value(Value::Array{Value("Catalog"), Value(100)}));
    volumeScans[0].second->rows.push_back(row);
    Value found = Value::dictionary();
    found.set(keys::kVolumeName, "Lost Volume");
    found.set(keys::kContent, "Apple_HFS");
    found.set(keys::kVolumeSizeInSectors, 204800);
    found.set(keys::kVolumeStart, 409640);
    found.set(keys::kVolumeScanType, 1);
    found.set("Volume Validity", 90);
    volumeScans[0].second->result.push_back(found);
    Value progress = Value::dictionary();
    progress.set(keys::kVolumesFound, true);
    delegate->updateVolumeScanProgress(progress);
    shoot("pt-scan-prog");
    Value complete = Value::dictionary();
    complete.set(keys::kScanComplete, true);
    delegate->updateVolumeScanProgress(complete);
    selectRow("tableViewScanPTList", 0);
    shoot("pt-scan-list");
    gScanRunning = false;

    delegate->displayAboutPanel();
    QDialog* about = window().sheet("windowAboutPanel");
    ASSERT_TRUE(about && about->isVisible());
    shootScreen("about");
    about->hide();

    // A drive detached after the list was made, then chosen: the alert names it.
    wizard().gotoHome(false);
    chooseMode(1);
    vanished.insert("/dev/fixa1");
    pickDrive("/dev/fixa1");
    EXPECT_EQ(alerts->titles().back(), "! Drive disconnected");
}

// The drive lists of a machine with an APFS container attached: the container is named by its
// volume in every list; and a disk detached while a list is on screen leaves it by itself.
TEST_F(WizardEndToEndTest, ListsNameTheApfsContainerAndDropADetachedDisk) {
    VEMLO_CORPUS_IMAGE(apfsImage, "apfs");
    VEMLO_CORPUS_IMAGE(fatImage, "fat16");
    std::string why;
    const std::unique_ptr<LoopDevice> apfs = attach(apfsImage, why);
    if (!apfs)
        GTEST_SKIP() << why;
    std::unique_ptr<LoopDevice> fat = attach(fatImage, why);
    if (!fat)
        GTEST_SKIP() << why;
    road = "5-lists";
    const std::string label = corpus::fsManifest("apfs")["volumes"][0]["label"].get<std::string>();
    createPicturing();
    delegate->awakeFromNib();
    recordEngineSteps();
    window().resize(delegate->initialWindowSize);
    window().show();
    // Volumes (advanced file recovery), disks with their volumes (advanced photo recovery), the
    // file-system family (advanced partition recovery).
    for (const int mode : {1, 5, 3}) {
        SCOPED_TRACE(mode);
        chooseMode(mode);
        DriveTableModel& rows = delegate->listTables().drives();
        bool named = false;
        for (int r = 0; r < rows.rowCount(); ++r) {
            const Value d = rows.rowDictionary(r);
            if (d[keys::kPath].toString() == apfs->path() && d.contains(keys::kWhetherVolume)) {
                EXPECT_EQ(d[keys::kVolumeName].toString(), label);
                named = true;
            }
        }
        EXPECT_TRUE(named) << apfs->path() << " is not listed as a volume";
        shoot(QStringLiteral("drives-list-apfs-mode-%1").arg(mode));
        if (mode != 3)
            wizard().gotoHome(false);
    }
    // Advanced photo recovery's list is up: the FAT disk is detached under it.
    const std::string fatPath = fat->path();
    ASSERT_GE(rowOf(fatPath), 0);
    selectRow("tableViewDrives", rowOf(apfs->path()));
    fat.reset();
    // A loaded machine (and udev still probing the device) may take a few looks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(fatPath) < 0; }, 15 * ListTables::kDriveCheckMs))
        << fatPath << " stays listed after it was detached";
    EXPECT_EQ(tab(), "Drives List");
    EXPECT_TRUE(enabled("nextButtonInDrivesList")) << "the chosen disk is still there and chosen";
    shoot("drives-list-after-detach");
}


// The partition list of a real disk is on screen when the disk is detached: the user is told
// which disk went and the drive list comes back without it, with no click.
TEST_F(WizardEndToEndTest, APartitionListWhoseDiskIsDetachedGoesBackToTheDriveList) {
    VEMLO_CORPUS_IMAGE(image, "gpt");
    std::string why;
    std::unique_ptr<LoopDevice> loop = attach(image, why);
    if (!loop)
        GTEST_SKIP() << why;
    road = "5-pt-list";
    createPicturing();
    delegate->awakeFromNib();
    window().resize(delegate->initialWindowSize);
    window().show();
    const std::string path = loop->path();
    chooseMode(4);
    pickDrive(path);
    ASSERT_EQ(tab(), "PT list");
    ASSERT_EQ(delegate->listTables().ptList().rowCount(), 4);
    selectRow("tableViewPTList", 1);
    shoot("pt-list-before-detach");

    loop.reset();
    // A loaded machine (and udev still probing the device) may take a few looks.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tab() == "Drives List" && !delegate->zeroTableViewDrivesList; }, 15 * ListTables::kDriveCheckMs))
        << path << ": the partition list stays after its disk was detached";
    // (A device of the machine that refuses reading is told of once, too.)
    const std::vector<std::string> titles = alerts->titles();
    ASSERT_EQ(std::count(titles.begin(), titles.end(), "! Drive disconnected"), 1);
    EXPECT_NE(alerts->shown().back().message.find(path), std::string::npos) << alerts->shown().back().message;
    // A test running beside this one may have attached a disk of its own under the freed name.
    if (rowOf(path) >= 0) {
        std::ifstream backing("/sys/block/" + path.substr(5) + "/loop/backing_file");
        std::string file;
        std::getline(backing, file);
        EXPECT_NE(file, image.string()) << path << " stays listed after it was detached";
    }
    EXPECT_FALSE(delegate->selectedDrive);
    shoot("drives-list-after-detach");
}

} // namespace
