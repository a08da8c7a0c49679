#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "results/MarkedFilesWriter.h"

struct NewDir;

// The saving thread: the warning for a non-native destination, the saving sheet and its
// progress bar, the writer over the shown tree, and the end alert, all through the
// AppController (each call waits on the main thread). The window restores its buttons after it.
class MarkedFilesSaver {
public:
    struct Request {
        NewDir* root = nullptr; // the shown tree's root (dirRootTemp)
        std::string path;       // the chosen folder
        SaveSource source;
        SavedName::Rules rules;
        uint64_t markedData = 0;
        std::atomic<bool>* abortSaving = nullptr;        // raised by Abort
        std::atomic<bool>* showSavingProgress = nullptr; // raised once a second; none: never shown
        std::function<void()> startElapsedTime;          // the once-a-second elapsed-time display
        std::function<void()> stopElapsedTime;
    };
    struct Outcome {
        bool cancelled = false; // "Cancel" at the non-native warning: nothing was written
        MarkedFilesWriter::Tally tally;
    };

    static Outcome saveFilesAndFolders(const Request& request);

    // "Saved: 1.50 MB" for the saved-amount field; nothing for 0.
    static std::string savedText(uint64_t bytes);
    // The end alert's title and body.
    static std::string endTitle(const MarkedFilesWriter::Tally& tally);
    static std::string endBody(const std::string& path, const MarkedFilesWriter::Tally& tally);

    static const char* const kNonNativeWarning;
};
