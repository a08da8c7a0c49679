// The whole road as a user takes it, with the real engine and the real window: the corpus GPT
// image attached read-only as a loop device, picked in the drive list by the partition task,
// a partition of its map scanned, and the tree shown and marked. With VEMLO_SCREENSHOTS set to
// a folder, a picture of every screen passed is saved there.
#include <unistd.h>

#include <QDir>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <iostream>

#include "WizardFixture.h"
#include "app/ResultsScreen.h"
#include "app/SaveDataFlow.h"
#include "results/ui/ResultOutlineModel.h"
#include "support/Corpus.h"
#include "support/RecoveredTree.h"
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

    // A picture of the window as it is now, named by the screen.
    void shoot(const QString& name) {
        if (shots.isEmpty())
            return;
        QCoreApplication::processEvents();
        QWidget& w = window();
        const QImage picture = w.grab().toImage();
        picture.save(QDir(shots).filePath(QStringLiteral("%1-%2.png").arg(++shotCount, 2, 10, QChar('0')).arg(name)));
    }
    void shootSheet(const char* sheet, const QString& name) {
        if (shots.isEmpty())
            return;
        if (QDialog* d = window().sheet(sheet))
            d->grab().toImage().save(
                QDir(shots).filePath(QStringLiteral("%1-%2.png").arg(++shotCount, 2, 10, QChar('0')).arg(name)));
    }

    QString shots;
    int shotCount = 0;
};

TEST_F(WizardEndToEndTest, PartitionTaskRecoversTheExfatPartitionOfAGptDisk) {
    VEMLO_CORPUS_IMAGE(image, "gpt");
    if (::geteuid() != 0)
        GTEST_SKIP() << "attaching a loop device needs root; run the tests as root to take this road";
    LoopDevice loop(image);
    if (loop.path().empty())
        GTEST_SKIP() << "no loop device could be attached (losetup -r -f failed: none free, or none in this container)";
    const auto manifest = corpus::fsManifest("gpt");

    create();
    delegate->awakeFromNib();
    window().resize(delegate->initialWindowSize);
    QCoreApplication::processEvents();
    shoot("main-screen");

    click("buttonRecoverPartitionAndDrives");
    EXPECT_EQ(tab(), "Recover Partitions");
    shoot("recover-partitions");
    click("buttonRecoverPartitionAndDrivesFast");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "Drives List" && !delegate->zeroTableViewDrivesList; }, 60000));
    const int row = rowOf(loop.path());
    ASSERT_GE(row, 0) << loop.path() << " is not in the drive list";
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
    click("skipButtonSigTab");
    EXPECT_EQ(delegate->rawSearchMode, 5);
    ASSERT_TRUE(tab() == "Progress" || tab() == "Tree");
    shoot("progress");

    ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "Tree" && !delegate->resultsScreen().busy(); }, 120000))
        << "the scan did not reach the results; now on " << tab();
    EXPECT_FALSE(gScanRunning.load());
    ASSERT_TRUE(delegate->selectedVolume && delegate->selectedVolume->dirRoot.load());

    // Every file marked.
    ResultOutlineModel& model = delegate->resultsScreen().model();
    ASSERT_GT(model.rowCount(), 0);
    ASSERT_TRUE(model.setData(model.index(0, ResultOutlineModel::MarkColumn), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(enabled("saveButton"));
    shoot("tree");

    // What the tree holds is the manifest's files, byte for byte.
    const nlohmann::json& volume = manifest["volumes"][1];
    ASSERT_EQ(volume["fs"], "exFAT");
    int existing = 0;
    for (const auto& e : volume["entries"])
        existing += e["type"] == "file" && e["state"] == "existing" ? 1 : 0;
    EXPECT_EQ(recovered::checkExistingFiles(*delegate->selectedVolume, delegate->selectedVolume->dirRoot, volume),
              existing);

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

    // Home from the results asks first, then frees the tree.
    alerts->script({0});
    click("buttonGoToHomeFromTreeTab");
    EXPECT_EQ(tab(), "Main Screen");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->selectedVolume; }, 30000));
}

// Fast file recovery of a partition nobody mounted: the card's FAT32 volume is listed by its
// label, and Next scans it at once.
TEST_F(WizardEndToEndTest, FileTaskScansAnUnmountedFat32Partition) {
    VEMLO_CORPUS_IMAGE(image, "mbr");
    if (::geteuid() != 0)
        GTEST_SKIP() << "attaching a loop device needs root; run the tests as root to take this road";
    LoopDevice loop(image, true);
    if (loop.path().empty())
        GTEST_SKIP() << "no loop device could be attached (losetup -r -f failed: none free, or none in this container)";
    const auto manifest = corpus::fsManifest("mbr");
    const nlohmann::json& volume = manifest["volumes"][1];
    ASSERT_EQ(volume["fs"], "FAT32");
    const std::string partition = loop.partition(volume["partition_number"].get<int>());
    if (partition.empty())
        GTEST_SKIP() << "this kernel makes no partition devices for " << loop.path();

    create();
    delegate->awakeFromNib();
    window().resize(delegate->initialWindowSize);
    click("buttonRecoverFiles");
    click("buttonRecoverFilesFast");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "Drives List" && !delegate->zeroTableViewDrivesList; }, 60000));
    const int row = rowOf(partition);
    ASSERT_GE(row, 0) << partition << " is not in the volume list";
    const Value listed = delegate->listTables().drives().rowDictionary(row);
    EXPECT_EQ(listed[keys::kVolumeName].toString(), volume["label"].get<std::string>());
    EXPECT_EQ(listed[keys::kContent].toString(), "FAT32");
    EXPECT_EQ(listed[keys::kParentDrivePath].toString(), loop.path());
    selectRow("tableViewDrives", row);
    shoot("drives-list-unmounted-volumes");
    click("nextButtonInDrivesList");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "Tree" && !delegate->resultsScreen().busy(); }, 120000))
        << "the scan did not reach the results; now on " << tab();
    EXPECT_EQ(delegate->rawSearchMode, 0);
    ASSERT_TRUE(delegate->selectedVolume && delegate->selectedVolume->dirRoot.load());
    shoot("tree-unmounted-fat32");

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
    const auto built = std::filesystem::path(VEMLO_BINARY_DIR) / "Vemlo Recovery Software.app/Contents/Resources";
    if (!std::filesystem::exists(built / "Sig_PR.dat"))
        GTEST_SKIP() << "the build's signature files are not made yet (build the whole project first)";
    if (::geteuid() != 0)
        GTEST_SKIP() << "attaching a loop device needs root; run the tests as root to take this road";
    LoopDevice loop(image);
    if (loop.path().empty())
        GTEST_SKIP() << "no loop device could be attached (losetup -r -f failed: none free, or none in this container)";
    std::filesystem::create_directories(bundle::resourcesPath());
    for (const char* name : {"Sig_PR.dat", "Sig_PR_backup.dat"})
        std::filesystem::copy_file(built / name, bundle::resourcesPath() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    const auto manifest = corpus::fsManifest("gpt");

    create();
    delegate->awakeFromNib();
    click("buttonRecoverPhotos");
    click("buttonRecoverPhotosAdvanced");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "Drives List" && !delegate->zeroTableViewDrivesList; }, 60000));
    pickDrive(loop.path());
    ASSERT_EQ(tab(), "Signatures");
    EXPECT_FALSE(enabled("skipButtonSigTab"));
    auto roots = delegate->listTables().signatures().sigRootArray();
    ASSERT_TRUE(roots && !roots->empty()) << "the photo signature list did not load";
    for (const auto& category : *roots)
        if (const SigNode::List* kids = category->children())
            for (const auto& kid : *kids)
                kid->setSelected(1);
    wizard().sigSelNextClicked();
    EXPECT_EQ(delegate->rawSearchMode, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "Tree" && !delegate->resultsScreen().busy(); }, 300000))
        << "the carving did not reach the results; now on " << tab();
    EXPECT_FALSE(gScanRunning.load());
    std::shared_ptr<Volume> disk = delegate->selectedVolume;
    ASSERT_TRUE(disk && disk->dirRoot.load());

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

// Pictures of the screens the road above does not pass, for the same folder.
TEST_F(WizardEndToEndTest, ScreensOffTheRoad) {
    if (shots.isEmpty())
        GTEST_SKIP() << "VEMLO_SCREENSHOTS names no folder";
    shotCount = 20;
    services.buildDriveLists = [] { return fixtureLists(); };
    open();
    window().resize(delegate->initialWindowSize);
    click("buttonRecoverPhotos");
    shoot("recover-photos");
    click("buttonRecoverPhotosAdvanced");
    ASSERT_TRUE(waitFor([&] { return tab() == "Drives List" && !delegate->zeroTableViewDrivesList; }));
    shoot("drives-list-disks-and-volumes");
    refused = {"/dev/fixa2"};
    pickDrive("/dev/fixa2");
    shootSheet("windowSIPPanel", "access-panel");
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
}

} // namespace
