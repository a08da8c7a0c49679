/*
 * Drives the scan wizard through its real window while replacing the steps that would touch
 * devices. SetUp() prepares the services and a made-up set of drives, and open() then builds the
 * delegate and swaps the wizard's worker, device-check and signature-loading hooks for lambdas.
 * From there a test clicks through with chooseMode() and pickDrive(), then looks at the window or
 * at the recorded vectors. The hooks capture the fixture and read its fields when called, so a
 * test steers them by changing those fields before the step concerned.
 */
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QSlider>
#include <QTableView>

#include <cerrno>
#include <set>

#include "ShellFixture.h"
#include "app/ControlText.h"
#include "app/ListTables.h"
#include "app/HoverButton.h"
#include "app/InterfaceImages.h"
#include "app/ScanWizard.h"
#include "common/Keys.h"
#include "core/Volume.h"
#include "results/ui/DriveTableModel.h"
#include "results/ui/PartitionTableModel.h"
#include "results/ui/SignatureOutlineModel.h"
#include "signatures/Sig.h"
#include "signatures/SigTypes.h"

// A delegate on fixture drive lists, with the wizard's engine steps recorded instead of run:
// scans started, lost-volume scans started, devices refused.
class WizardFixture : public ShellFixture {
protected:
    // One recorded call of startScanWorker. The shared pointer keeps the volume alive and the
    // request is a copy, so both can be examined after the wizard has moved on.
    struct Started {
        std::shared_ptr<Volume> volume;
        ScanRequest request;
    };

    void SetUp() override {
        ShellFixture::SetUp();
        useOwnResultsScreen();
        // The wizard's own answers to these, not the recording stand-ins.
        services.showPTScanList = nullptr;
        services.destroyVolumeAndBackToPartList = nullptr;
        services.sheetDidEnd = nullptr;
        services.fillCellArrayPTList = nullptr;
        // Reads the field at call time, which is why it can be installed before the lists are
        // filled, and why a test can replace them after SetUp().
        services.buildDriveLists = [this] { return lists; };
        lists = fixtureLists();
    }

    // Builds the delegate and shows its window; the wizard's engine steps are recorded.
    void open() {
        create();
        delegate->awakeFromNib();
        // Comes after create(), because the wizard is reached through the delegate. The hooks are
        // therefore not yet replaced while awakeFromNib() runs.
        recordEngineSteps();
    }
    void recordEngineSteps() {
        ScanWizard& w = wizard();
        w.startScanWorker = [this](std::shared_ptr<Volume> v, const ScanRequest& r) {
            started.push_back({std::move(v), r});
            // With startAnswer false the request is still recorded, but the wizard is told false.
            return startAnswer;
        };
        w.startVolumeScanWorker = [this](std::shared_ptr<DMedia> drive, std::shared_ptr<DMedia::VolumeScanLists> l) {
            volumeScans.push_back({std::move(drive), std::move(l)});
            return true;
        };
        // Nothing is opened: a path in the set yields an errno value and any other path yields 0,
        // for no error.
        w.openDeviceError = [this](const std::string& path) { return refused.count(path) ? EACCES : 0; };
        w.scanTargetError = [this](const std::string& path) { return vanished.count(path) ? ENXIO : 0; };
        // Each load builds a new tree, so marks set on the nodes of an earlier tree do not carry
        // over.
        w.loadSigData = [this] { delegate->listTables().setSigRootArray(signatureTree(!emptySignatures)); };
        QCoreApplication::processEvents();
    }

    ScanWizard& wizard() { return delegate->scanWizard(); }
    std::string tab() { return window().currentTabIdentifier().toStdString(); }
    QString text(const char* name) {
        if (auto* l = window().control<QLabel>(name))
            return l->text();
        // A missing label reads the same as an empty one.
        return {};
    }
    // A name without a control gives false here and in hidden(), so a false answer alone does not
    // show that the control exists.
    bool enabled(const char* name) { return window().control(name) && window().control(name)->isEnabled(); }
    bool hidden(const char* name) { return window().control(name) && window().control(name)->isHidden(); }
    void click(const char* name) {
        auto* b = window().control<QAbstractButton>(name);
        // A failed ASSERT leaves only this helper; the calling test carries on unless it checks
        // for the failure itself.
        ASSERT_TRUE(b) << name;
        // Qt ignores click() on a disabled button, so the wizard's enabling rules still apply.
        b->click();
    }
    void selectRow(const char* table, int row) {
        auto* t = window().control<QTableView>(table);
        ASSERT_TRUE(t) << table;
        t->selectRow(row);
    }
    // A mode of a task, then the loader, until "Drives List" is up.
    void chooseMode(int mode) {
        // The mode must be 0 to 5, with two modes to a task, fast before advanced. Mode 3 gives
        // tasks[3 / 2], which is tasks[1], the photos task, and then modes[3], its advanced
        // button.
        const char* tasks[] = {"buttonRecoverFiles", "buttonRecoverPhotos", "buttonRecoverPartitionAndDrives"};
        const char* modes[] = {"buttonRecoverFilesFast",  "buttonRecoverFilesAdvanced",
                               "buttonRecoverPhotosFast", "buttonRecoverPhotosAdvanced",
                               "buttonRecoverPartitionAndDrivesFast", "buttonRecoverPartitionAndDrivesAdvanced"};
        click(tasks[mode / 2]);
        click(modes[mode]);
        // Both conditions are needed: the tab can be current while the loader flag is still set.
        ASSERT_TRUE(waitFor([&] { return tab() == "Drives List" && !delegate->zeroTableViewDrivesList; }))
            << "now on " << tab();
    }
    // The row of the drive table whose dictionary has this path.
    int rowOf(const std::string& path) {
        DriveTableModel& m = delegate->listTables().drives();
        for (int r = 0; r < m.rowCount(); ++r)
            if (m.rowDictionary(r)[keys::kPath].toString() == path)
                return r;
        return -1;
    }
    void pickDrive(const std::string& path) {
        const int row = rowOf(path);
        // Stops on rowOf()'s -1; otherwise the next button would be clicked with whatever
        // selection the table already had.
        ASSERT_GE(row, 0) << path << " is not listed";
        selectRow("tableViewDrives", row);
        click("nextButtonInDrivesList");
    }

    // One disk with three volumes: a supported FAT volume, an unsupported one and one whose
    // volume header was not recognised.
    static Value volume(const char* path, const char* name, const char* content, bool support, int index) {
        Value v = Value::dictionary();
        v.set(keys::kPath, path);
        v.set(keys::kWhetherVolume, true);
        v.set(keys::kVolumeName, name);
        v.set(keys::kContent, content);
        v.set(keys::kSupportFileSystemRecovery, support ? 1 : 0);
        v.set(keys::kPreferredBlockSize, 512);
        v.set(keys::kSize, 100000000ULL);
        // Must equal the path of the disk built in fixtureLists(), since this is the volume's link
        // to its parent.
        v.set(keys::kParentDrivePath, "/dev/fixa");
        v.set(keys::kVolumeAndDriveIndex, index);
        return v;
    }
    static Value disk(const std::string& path, uint64_t size, Value::Array children) {
        Value d = Value::dictionary();
        d.set(keys::kPath, path);
        d.set(keys::kWhetherDiskDict, true);
        d.set(keys::kPreferredBlockSize, 512);
        // uint64_t is a different type on different platforms, so the cast fixes which integer
        // type is passed to Value.
        d.set(keys::kSize, Value(static_cast<unsigned long long>(size)));
        d.set(keys::kDeviceModel, "Model");
        d.set(keys::kDeviceSerial, "SN1");
        d.set(keys::kDeviceRevision, "R1");
        d.set(keys::kIOBundleResourceFile, "icon");
        d.set(keys::kBundlePath, keys::kNoBundlePath);
        d.set(keys::kVolumeAndDriveIndex, 0);
        // A disk without volumes lacks this key altogether instead of holding an empty array.
        if (!children.empty())
            d.set(keys::kChildrenVolumeArray, std::move(children));
        return d;
    }
    // The same three volumes appear both as children of the disk and in the flat volume list, with
    // indexes 1 to 3 after the disk's 0. The third list holds only the volume built with support
    // set.
    static DriveLists fixtureLists() {
        const Value card = volume("/dev/fixa1", "CARD", "FAT32", true, 1);
        const Value home = volume("/dev/fixa2", "HOME", "Linux", false, 2);
        const Value bad = volume("/dev/fixa3", "BAD", "-", false, 3);
        DriveLists l;
        l.driveDictArray =
            std::make_shared<const Value::Array>(Value::Array{disk("/dev/fixa", 1000000000ULL, {card, home, bad})});
        l.volumeDictArray = std::make_shared<const Value::Array>(Value::Array{card, home, bad});
        l.volumeDictArrayHFSOnly = std::make_shared<const Value::Array>(Value::Array{card});
        return l;
    }

    // Two categories; "jpg" is the extension of two file types, one of them marked.
    std::shared_ptr<SigNode::List> signatureTree(bool withCategories) {
        auto list = std::make_shared<SigNode::List>();
        // The result is an empty list, not a null pointer.
        if (!withCategories)
            return list;
        auto type = [](const char* ext, const char* name, bool marked) {
            auto n = std::make_shared<SigNode>();
            n->setFileTypeSigNode(SigNodeFileType);
            Sig s;
            s.setExtension(ext);
            s.setSoftware(name);
            s.setCategory(name);
            n->setSig(s);
            n->setCategory(name);
            n->setSelected(marked ? 1 : 0);
            return n;
        };
        auto pictures = std::make_shared<SigNode>();
        pictures->setFileTypeSigNode(SigNodeCategory);
        pictures->setCategory("Pictures");
        pictures->setChildren({type("jpg", "JPEG", markFirst), type("png", "PNG", false), type("jpg", "JPEG EXIF", false)});
        auto documents = std::make_shared<SigNode>();
        documents->setFileTypeSigNode(SigNodeCategory);
        documents->setCategory("Documents");
        // This extension differs from the "jpg" under Pictures only in case, and it sits in
        // another category.
        documents->setChildren({type("pdf", "PDF", false), type("JPG", "Upper JPG", false)});
        list->push_back(pictures);
        list->push_back(documents);
        setParentsAndPreInstalledFlags(*list);
        return list;
    }
    // Marks the first file type of the outline's tree (the user's choice).
    void markFirstSignature() {
        auto roots = delegate->listTables().signatures().sigRootArray();
        // The signatures must have been loaded with emptySignatures false, otherwise there is no
        // first category to reach into. The node marked is "JPEG" under Pictures.
        ASSERT_TRUE(roots && !roots->empty());
        (*(*roots)[0]->children())[0]->setSelected(1);
    }

    DriveLists lists;
    std::set<std::string> refused;
    // Devices that went away before the scan starts.
    std::set<std::string> vanished;
    // This flag and markFirst are read while the tree is built, so changing them later has no
    // effect until the next load.
    bool emptySignatures = false;
    bool markFirst = false;
    bool startAnswer = true;
    std::vector<Started> started;
    // The drive and lists of each lost-volume scan, in call order; that hook always answers true,
    // whatever startAnswer holds.
    std::vector<std::pair<std::shared_ptr<DMedia>, std::shared_ptr<DMedia::VolumeScanLists>>> volumeScans;
};
