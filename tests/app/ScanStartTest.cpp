// The signature choice, the raw-search decision, the start and the resume replay.
#include "WizardFixture.h"

#include "app/RawSearchDecision.h"

namespace {

class ScanStartTest : public WizardFixture {
protected:
    // The selected target as a dictionary of the kind the row came from.
    void select(const Value& dict) {
        wizard().selectedDrvOrVolDict = dict;
        delegate->selectedVolume = std::shared_ptr<Volume>(Volume::initWithDictionary(dict));
        ASSERT_TRUE(delegate->selectedVolume);
    }
    Value partition(int scanType) {
        Value p = Value::dictionary();
        p.set(keys::kPath, "/dev/fixa1");
        p.set(keys::kContent, "Apple_HFS");
        p.set(keys::kVolumeName, "Macintosh HD");
        p.set(keys::kPreferredBlockSize, 512);
        p.set(keys::kVolumeSizeInSectors, 2000);
        p.set(keys::kVolumeScanType, scanType);
        return p;
    }
    void setSliders(int start, int end) {
        window().control<QSlider>("sliderStart")->setValue(start);
        window().control<QSlider>("sliderEnd")->setValue(end);
    }
};

TEST(RawSearchDecisionTest, EveryRowOfTheTable) {
    using S = RawSearchStep;
    struct Case {
        int scanType, mode;
        bool support, empty;
        std::optional<RawSearchDecision> expected;
    };
    const Case cases[] = {
        {2, 0, false, false, RawSearchDecision{2, S::RangeStep}},
        {2, 3, false, true, RawSearchDecision{2, S::RangeStep}},
        {2, 0, true, false, RawSearchDecision{0, S::Start}},
        {2, 0, true, true, RawSearchDecision{0, S::Start}},
        {2, 1, true, true, RawSearchDecision{0, S::Start}},
        {2, 2, true, true, RawSearchDecision{0, S::Start}},
        {2, 3, true, true, RawSearchDecision{0, S::Start}},
        {2, 1, true, false, RawSearchDecision{1, S::RangeStep}},
        {2, 3, true, false, RawSearchDecision{1, S::RangeStep}},
        {2, 2, true, false, RawSearchDecision{1, S::TextsThenStart}},
        {3, 3, false, false, RawSearchDecision{3, S::RangeStep}},
        {3, 1, true, true, RawSearchDecision{3, S::RangeStep}},
        {0, 4, false, false, RawSearchDecision{4, S::RangeStep}},
        {1, 4, false, false, RawSearchDecision{4, S::RangeStep}},
        {2, 5, true, false, RawSearchDecision{4, S::RangeStep}},
        {3, 5, false, false, RawSearchDecision{4, S::RangeStep}},
        {0, 4, false, true, RawSearchDecision{5, S::TextsThenStart}},
        {2, 5, true, true, RawSearchDecision{5, S::TextsThenStart}},
        {2, 4, true, false, std::nullopt},
        {7, 1, true, false, std::nullopt},
        {-1, 0, true, false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decideRawSearchMode(c.scanType, c.mode, c.support, c.empty), c.expected)
            << c.scanType << " " << c.mode << " " << c.support << " " << c.empty;
}

// Through the window: each row's mode, next screen and exact request.
TEST_F(ScanStartTest, ConfirmingTheSignaturesStartsTheRightScan) {
    const DriveLists fixture = fixtureLists();
    const Value card = (*fixture.volumeDictArray)[0];
    const Value home = (*fixture.volumeDictArray)[1];
    const Value wholeDisk = (*fixture.driveDictArray)[0];
    struct Case {
        const char* name;
        Value target;
        int scanMode;
        int treeScanMode;
        bool signatures; // a tree with one marked type
        bool rawCheckBox;
        int rawSearchMode;
        const char* screen;
        std::optional<ScanRequest> request;
    };
    using E = ScanRequest::Entry;
    auto req = [](E entry, int64_t del, int64_t carve, bool sigs, std::optional<int64_t> method, std::string tree = {}) {
        ScanRequest r;
        r.entry = entry;
        r.deletedFileFlag = del;
        r.carveFlag = carve;
        if (sigs)
            r.signatures = ScanRequest::Signatures{};
        r.method = method;
        r.treeScanText = std::move(tree);
        return r;
    };
    const Case cases[] = {
        {"unsupported volume", home, 1, -1, true, false, 2, "Progress", req(E::DeletedFiles, 0, 1, true, 0)},
        {"unsupported volume, range", home, 1, -1, true, true, 2, "Raw slider", std::nullopt},
        {"files fast", card, 0, -1, false, false, 0, "Progress", req(E::DeletedFiles, 1, 0, false, std::nullopt)},
        {"skip", card, 1, -1, false, true, 0, "Progress", req(E::DeletedFiles, 1, 0, false, std::nullopt)},
        {"files advanced", card, 1, -1, true, false, 1, "Progress", req(E::DeletedFiles, 1, 1, true, 0)},
        {"photos advanced", card, 3, -1, true, false, 1, "Progress", req(E::DeletedFiles, 1, 1, true, 1)},
        {"photos fast", card, 2, -1, true, true, 1, "Progress", req(E::DeletedFiles, 1, 1, true, 1)},
        {"whole disk", wholeDisk, 3, -1, true, false, 3, "Progress", req(E::Disk, 0, 0, true, 1)},
        {"partition, signatures", Value(), 4, 0, true, false, 4, "Progress",
         req(E::Tree, 0, 1, true, std::nullopt, "Normal Scan")},
        {"found volume, skip", Value(), 4, 1, false, true, 5, "Progress",
         req(E::Tree, 0, 0, false, std::nullopt, "Advanced Scan")},
        {"advanced partitions", card, 5, 1, true, false, 4, "Progress",
         req(E::Tree, 0, 1, true, std::nullopt, "Advanced Scan")},
        {"advanced partitions, skip", card, 5, 1, false, true, 5, "Progress",
         req(E::Tree, 0, 0, false, std::nullopt, "Advanced Scan")},
        {"no row fits", card, 4, -1, true, false, -1, "Signatures", std::nullopt},
    };
    int scanType = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptySignatures = !c.signatures;
        markFirst = c.signatures;
        open();
        delegate->scanMode = c.scanMode;
        delegate->treeScanMode = c.treeScanMode;
        delegate->rawSearchMode = -1;
        select(c.target.isNull() ? partition(scanType++ % 2) : c.target);
        wizard().prepareForSignatureSearch();
        ASSERT_EQ(tab(), "Signatures");
        if (c.signatures)
            markFirstSignature();
        window().control<QCheckBox>("rawSearchCheckBox")->setChecked(c.rawCheckBox);
        setSliders(2500, 5000); // a visit of the screen starts from the whole target again
        wizard().sigSelNextClicked();
        EXPECT_EQ(delegate->rawSearchMode, c.rawSearchMode);
        EXPECT_EQ(tab(), c.screen);
        EXPECT_EQ(window().control<QSlider>("sliderStart")->value(), 0);
        EXPECT_EQ(window().control<QSlider>("sliderEnd")->value(), ScanWizard::kSliderScale);
        if (!c.request) {
            EXPECT_TRUE(started.empty());
        } else {
            ASSERT_EQ(started.size(), 1u);
            ScanRequest expected = *c.request;
            if (expected.signatures)
                expected.signatures = wizard().sigSelArray;
            EXPECT_TRUE(started[0].request == expected) << started[0].request.treeScanText;
            if (c.signatures) {
                ASSERT_EQ(wizard().sigSelArray.size(), 1u);
                EXPECT_EQ(wizard().sigSelArray[0]->sig()->extension(), "jpg");
            }
            EXPECT_EQ(started[0].volume, delegate->selectedVolume);
            EXPECT_FLOAT_EQ(delegate->selectedVolume->startPos, 0.0f);
            EXPECT_FLOAT_EQ(delegate->selectedVolume->endPos, 100.0f);
        }
        started.clear();
        gScanRunning = false;
        delegate.reset();
    }
}

TEST_F(ScanStartTest, TheRangeStepAndItsChecks) {
    open();
    delegate->scanMode = 1;
    select((*fixtureLists().volumeDictArray)[1]); // 100 MB, no file-system support
    wizard().prepareForSignatureSearch();
    window().control<QCheckBox>("rawSearchCheckBox")->setChecked(true);
    wizard().sigSelNextClicked();
    ASSERT_EQ(tab(), "Raw slider");
    EXPECT_EQ(text("textFieldSizeOfRawScanDrvVol"), "100.00 MB");
    EXPECT_EQ(text("textFieldStartSliderStatus"), "0% 0 KB");
    EXPECT_EQ(text("textFieldEndSliderStatus"), "100% 100.00 MB");
    setSliders(5050, 7500);
    EXPECT_EQ(text("textFieldStartSliderStatus"), "50% 50.50 MB");

    // The end not after the start: the alert, nothing started, nothing running.
    setSliders(6000, 6000);
    click("rawSliderNextButton");
    EXPECT_EQ(alerts->titles().back(), "! Can not continue");
    EXPECT_EQ(alerts->shown().back().message,
              "The start position should be less than end position. Please set them accordingly.");
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(gScanRunning.load());
    EXPECT_EQ(tab(), "Raw slider");

    // A device that opens but refuses the scan: the alert names the error, nothing starts.
    setSliders(2500, 7500);
    wizard().scanTargetError = [](const std::string&) { return EIO; };
    click("rawSliderNextButton");
    EXPECT_EQ(alerts->titles().back(), "!Error");
    EXPECT_EQ(alerts->shown().back().message, "Drive cannot open or not found, error: " + std::to_string(EIO));
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(gScanRunning.load());
    EXPECT_EQ(tab(), "Raw slider");
    wizard().scanTargetError = [](const std::string&) { return 0; };

    click("rawSliderNextButton");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(tab(), "Progress");
    EXPECT_FLOAT_EQ(delegate->selectedVolume->startPos, 25.0f);
    EXPECT_FLOAT_EQ(delegate->selectedVolume->endPos, 75.0f);
    EXPECT_EQ(text("textFieldStatus"), "Searching for deleted files from HOME");
    EXPECT_EQ(text("textFieldScanStartTime").size(), 19);

    // One scan at a time, and no quitting while it runs.
    wizard().rawSliderNextClicked(ScanWizard::Sender::Button);
    EXPECT_EQ(started.size(), 1u);
    delegate->terminateApplication();
    EXPECT_EQ(alerts->titles().back(), "Scan running");
    EXPECT_EQ(log->count("quit"), 0);
    gScanRunning = false;

    // Back from the range: the marks and the check box are cleared.
    delegate->selectTabViewItemWithIdentifier("Raw slider");
    click("rawSliderBackButton");
    EXPECT_EQ(tab(), "Signatures");
    EXPECT_TRUE(wizard().sigSelArray.empty());
    EXPECT_FALSE(window().control<QCheckBox>("rawSearchCheckBox")->isChecked());
}

TEST_F(ScanStartTest, TheStatusLineNamesTheTarget) {
    struct Case {
        int mode;
        bool disk;
        const char* status;
    };
    for (const Case& c : {Case{0, false, "Searching for deleted files from CARD"},
                          Case{1, false, "Searching for deleted files from CARD"},
                          Case{2, false, "Searching for music, video and photos from CARD"},
                          Case{3, true, "Searching for music, video and photos from Model SN1 R1"},
                          Case{4, false, "Creating tree from CARD"},
                          Case{5, false, "Creating tree from CARD"},
                          Case{-1, false, "kept"}}) {
        open();
        delegate->scanMode = c.mode;
        delegate->rawSearchMode = 0;
        delegate->mainScanStatus = "kept";
        setSliders(0, ScanWizard::kSliderScale);
        select(c.disk ? (*fixtureLists().driveDictArray)[0] : (*fixtureLists().volumeDictArray)[0]);
        wizard().rawSliderNextClicked(ScanWizard::Sender::Delegate);
        EXPECT_EQ(delegate->mainScanStatus, c.status);
        gScanRunning = false;
        delegate.reset();
    }
}

TEST_F(ScanStartTest, AFailedStartLeavesNothingRunning) {
    startAnswer = false;
    open();
    setSliders(0, ScanWizard::kSliderScale);
    delegate->scanMode = 0;
    delegate->rawSearchMode = 0;
    select((*fixtureLists().volumeDictArray)[0]);
    wizard().rawSliderNextClicked(ScanWizard::Sender::Delegate);
    EXPECT_FALSE(gScanRunning.load());
    EXPECT_NE(tab(), "Progress");
    // A raw-search mode that no entry fits (a damaged restore) starts nothing either.
    startAnswer = true;
    delegate->rawSearchMode = 9;
    wizard().rawSliderNextClicked(ScanWizard::Sender::Delegate);
    EXPECT_TRUE(started.size() == 1u && !gScanRunning.load());
    EXPECT_EQ(tab(), "Main Screen");
}

TEST_F(ScanStartTest, TheResumeReplayStartsTheRestoredScanWhereItStood) {
    struct Case {
        int scanMode;
        int rawSearchMode;
        bool tail;
    };
    for (const Case& c : {Case{1, 1, true}, Case{3, 3, true}, Case{2, 2, true}, Case{4, 4, true}, Case{0, 0, false},
                          Case{5, 5, false}}) {
        SCOPED_TRACE(c.scanMode);
        open();
        gAutoRecoveryLaunch = true;
        delegate->scanMode = c.scanMode;
        delegate->treeScanMode = 1;
        delegate->rawSearchMode = c.rawSearchMode;
        delegate->mainScanStatus = "Searching for deleted files from CARD";
        select(c.rawSearchMode == 3 ? (*fixtureLists().driveDictArray)[0] : (*fixtureLists().volumeDictArray)[0]);
        delegate->selectedVolume->setRawSearchStart(10, 90);
        wizard().autoRecSigExtArray = std::vector<std::string>{"jpg", "pdf"};
        wizard().autoRecBeginSize = 123456789012ULL;
        wizard().scanAutoRecovery();
        ASSERT_EQ(started.size(), 1u);
        const ScanRequest& r = started[0].request;
        EXPECT_EQ(r.resumes(), c.tail);
        if (c.tail) {
            EXPECT_EQ(*r.resumePosition, 123456789012ULL);
        }
        // Both "jpg" types and "pdf", never "JPG".
        std::vector<std::string> names;
        for (const auto& n : wizard().sigSelArray)
            names.push_back(n->category());
        EXPECT_EQ(names, (std::vector<std::string>{"JPEG", "JPEG EXIF", "PDF"}));
        EXPECT_FALSE(wizard().autoRecSigExtArray);
        EXPECT_EQ(tab(), "Progress");
        EXPECT_EQ(text("textFieldStatus"), "Searching for deleted files from CARD");
        EXPECT_FLOAT_EQ(delegate->selectedVolume->startPos, 10.0f) << "the restored range stays";
        EXPECT_EQ(delegate->selectedVolume->filterTreeForMedia, (c.scanMode == 2 || c.scanMode == 3) ? 1 : 0);
        gScanRunning = false;
        started.clear();
        delegate.reset();
    }
}

TEST_F(ScanStartTest, AResumeWithNothingRestoredGoesHome) {
    open();
    gAutoRecoveryLaunch = true;
    delegate->scanMode = -1;
    wizard().scanAutoRecovery();
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(gScanRunning.load());
    EXPECT_FALSE(gAutoRecoveryLaunch.load());
    EXPECT_EQ(tab(), "Main Screen");

    // An empty saved extension list resumes with no signatures.
    gAutoRecoveryLaunch = true;
    delegate->scanMode = 1;
    delegate->rawSearchMode = 1;
    select((*fixtureLists().volumeDictArray)[0]);
    wizard().autoRecSigExtArray = std::vector<std::string>{};
    wizard().scanAutoRecovery();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(wizard().sigSelArray.empty());
}

} // namespace
