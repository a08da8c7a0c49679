#include "results/MarkedFilesSaver.h"

#include <cstring>

#include "common/AppController.h"
#include "common/Keys.h"
#include "platform/Value.h"
#include "results/ResultTexts.h"

const char* const MarkedFilesSaver::kNonNativeWarning =
    "It is highly recommended to save data on a Linux native filesystem. The volume chosen for saving data "
    "does not have, a native filesystem, such as \"ext4\" or \"XFS\". Click OK to continue with saving data on "
    "this volume OR click Cancel to go back and choose another volume";

namespace {

Value request(std::initializer_list<std::pair<const char*, Value>> entries) {
    Value v = Value::dictionary();
    for (const auto& [key, value] : entries)
        v.set(key, value);
    return v;
}

std::string count(uint32_t n, const char* one, const char* many) {
    return std::to_string(n) + (n == 1 ? one : many);
}

} // namespace

std::string MarkedFilesSaver::savedText(uint64_t bytes) {
    return bytes == 0 ? std::string() : "Saved: " + decimalSizeText(bytes);
}

namespace {

// Saving stopped before its end (the device or the destination failed).
bool stopped(const MarkedFilesWriter::Tally& t) {
    return t.deviceGone || t.destinationFailed;
}

// Some marked file is not saved whole.
bool fellShort(const MarkedFilesWriter::Tally& t) {
    return stopped(t) || t.incompleteFiles > 0 || t.failedFiles > 0;
}

} // namespace

std::string MarkedFilesSaver::endTitle(const MarkedFilesWriter::Tally& t) {
    if (t.aborted)
        return "Saving Aborted";
    if (stopped(t))
        return "! Saving Failed";
    return fellShort(t) ? "! Saving Incomplete" : "Saving Completed";
}

std::string MarkedFilesSaver::endBody(const std::string& path, const MarkedFilesWriter::Tally& t) {
    std::string body = (t.aborted || fellShort(t) ? "Saving location was: " : "Saved at: ") + path;
    if (!t.partialFile.empty())
        body += "\nThe file being written when saving was aborted is kept as \"" + t.partialFile + "\".";
    if (t.incompleteFiles > 0)
        body += "\n" + count(t.incompleteFiles, " file", " files") +
                " could not be read completely; what could be read is kept under the name with \".partial\" "
                "added.";
    if (t.failedFiles > 0)
        body += "\n" + count(t.failedFiles, " file", " files") + " could not be written" +
                (t.lastError ? " (" + std::string(std::strerror(t.lastError)) + ")." : ".");
    if (t.deviceGone)
        body += "\nSaving stopped: the Drive or Volume being read is no longer available.";
    else if (t.destinationFailed)
        body += "\nSaving stopped: the chosen folder takes no more data.";
    return body;
}

MarkedFilesSaver::Outcome MarkedFilesSaver::saveFilesAndFolders(const Request& rq) {
    Outcome out;
    if (!rq.rules.canSaveSlashes || rq.rules.fatNames) {
        const int32_t answer = app::showAlertPanelWithData(
            request({{keys::kAlertTitle, Value("Information")},
                     {keys::kAlertBody, Value(kNonNativeWarning)},
                     {keys::kAlertDefaultButton, Value("OK")},
                     {keys::kAlertAlternateButton, Value("Cancel")},
                     {keys::kAlertEscapeButton, Value(static_cast<int32_t>(AlertButton::Alternate))}}));
        if (answer != 1) {
            out.cancelled = true;
            return out;
        }
    }
    app::beginSheetWindow(
        request({{keys::kSheetWindow, Value("windowSavingData")}, {keys::kParentWindow, Value("window")}}));
    app::updateProgressIndicator(request({{keys::kProgressIndicator, Value("progressTree")},
                                          {keys::kMinValue, Value(0.0)},
                                          {keys::kMaxValue, Value(static_cast<double>(rq.markedData))},
                                          {keys::kDoubleValue, Value(0.0)}}));
    if (rq.abortSaving)
        rq.abortSaving->store(false, std::memory_order_release);
    if (rq.showSavingProgress)
        rq.showSavingProgress->store(true, std::memory_order_release);
    app::updateButton(request({{keys::kButton, Value("stopSaveButton")}, {keys::kSetEnabled, Value(true)}}));
    if (rq.startElapsedTime)
        rq.startElapsedTime();

    std::atomic<bool>* show = rq.showSavingProgress;
    app::updateTextField(request({{keys::kTextField, Value("textFieldSavingFile")},
                                  {keys::kTextFieldString, Value("Saving to " + rq.path)}}));
    MarkedFilesWriter writer(rq.source, rq.rules, rq.abortSaving, [show, total = rq.markedData](uint64_t saved,
                                                                                              const std::string& name) {
        if (!show || !show->exchange(false, std::memory_order_acq_rel))
            return;
        app::updateTextField(request({{keys::kTextField, Value("textFieldSavedData")},
                                      {keys::kTextFieldString, Value(savedText(saved))}}));
        app::updateTextField(
            request({{keys::kTextField, Value("textFieldSavingFile")},
                     {keys::kTextFieldString,
                      Value(name + "\n" + decimalSizeText(saved) + " of " + decimalSizeText(total))}}));
        app::updateProgressIndicator(request({{keys::kProgressIndicator, Value("progressTree")},
                                              {keys::kDoubleValue, Value(static_cast<double>(saved))}}));
    });
    out.tally = writer.saveDir(rq.root, rq.path);

    app::updateProgressIndicator(
        request({{keys::kProgressIndicator, Value("progressTree")}, {keys::kDoubleValue, Value(0.0)}}));
    app::endSheetWindow(request({{keys::kSheetWindow, Value("windowSavingData")}}));
    if (rq.stopElapsedTime)
        rq.stopElapsedTime();
    if (out.tally.savedData > 0)
        app::updateTextField(request({{keys::kTextField, Value("textFieldSavedData")},
                                      {keys::kTextFieldString, Value(savedText(out.tally.savedData))}}));
    app::showAlertPanelWithData(request({{keys::kAlertTitle, Value(endTitle(out.tally))},
                                         {keys::kAlertBody, Value(endBody(rq.path, out.tally))},
                                         {keys::kAlertDefaultButton, Value("OK")}}));
    return out;
}
