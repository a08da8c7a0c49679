/*
 * Turns the figures of result nodes into display text and picks the message for a view without
 * files. The functions keep no state between calls; where a flag has no text, they return an empty
 * optional and leave the choice to the caller. emptyResultMessage tests its cases from the most
 * specific to the general, so their order decides which advice is given.
 */
#include "results/ResultTexts.h"

#include <cstdio>
#include <ctime>

namespace {

// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kSeconds1904To1970 = 2082844800;

} // namespace

std::string decimalSizeText(uint64_t bytes) {
    const float v = static_cast<float>(bytes);
    float quotient;
    const char* unit;
    // The exact integer picks the unit before the division is rounded: 999,999 gives "1000.00 KB"
    // and 1,000,000 gives "1.00 MB".
    if (bytes <= 999999) {
        quotient = v / 1000.0f;
        unit = "KB";
    } else if (bytes <= 999999999) {
        quotient = v / 1000000.0f;
        unit = "MB";
    } else {
        quotient = v / 1000000000.0f;
        unit = "GB";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", static_cast<double>(quotient), unit);
    return text;
}

std::string sizeTextOfBytes(uint64_t bytes) {
    return bytes == 0 ? "0 KB" : decimalSizeText(bytes);
}

std::optional<std::string> dateText(uint32_t stamp, uint8_t isFATEntry) {
    if (stamp == 0)
        return " - ";
    if (isFATEntry == 1)
        return getStringForDOSDate(stamp);
    if (isFATEntry != 0)
        return std::nullopt;
    // Widening to signed 64 bits first lets stamps before 1970 become negative times; a stamp of
    // 2082844800 gives 0, the start of 1970 in GMT.
    const std::time_t t = static_cast<std::time_t>(int64_t{stamp} - kSeconds1904To1970);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return " - ";
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string getStringForDOSDate(uint32_t packed) {
    // From the top the fields take 7, 4, 5, 5, 6 and 5 bits. 0x586573C5 has year bits 44, month 3,
    // day 5, hour 14, minute 30 and 5 two-second steps, hence "2024-3-5 14:30:10".
    const unsigned yearBits = (packed >> 25) & 0x7F;
    const unsigned month = (packed >> 21) & 0x0F;
    const unsigned day = (packed >> 16) & 0x1F;
    const unsigned hour = (packed >> 11) & 0x1F;
    const unsigned minute = (packed >> 5) & 0x3F;
    const unsigned second = 2 * (packed & 0x1F);
    // Midnight and full hours are real times: only values no clock shows are refused.
    if (yearBits == 0 || month < 1 || month > 12 || day == 0 || hour > 23 || minute > 59)
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%u-%u-%u %u:%u:%u", 1980 + yearBits, month, day, hour, minute, second);
    return text;
}

std::optional<std::string> completeText(uint8_t complete) {
    switch (complete) {
    case 0:
        return "N.A.";
    case 1:
        return "Good";
    case 2:
        return "Bad";
    default:
        return std::nullopt;
    }
}

std::optional<std::string> completeToolTip(uint8_t complete) {
    if (complete == 0)
        return "Not Applicable";
    return completeText(complete);
}

EmptyResultMessage emptyResultMessage(const EmptyResultContext& c) {
    if (c.filesShown > 0)
        return {};
    // Tested before the scan modes, because files were found and are merely hidden by the view;
    // advice to scan again would mislead.
    if (c.deletedOnlyView && c.filesInTree > 0)
        return {"No deleted files were found here.", "Press \"Show All\" to see every file found."};
    // Raw-search modes: 1 to 3 carve, 4 is a tree scan with carving, 5 one without.
    if (c.rawSearchMode >= 1 && c.rawSearchMode <= 3) {
        const bool wholeDisk = c.rawSearchMode == 3;
        std::string further;
        // Joins the steps into one sentence: two offers read "choose more file types, or move the
        // range sliders ...".
        auto offer = [&further](const char* step) {
            further += further.empty() ? step : std::string(", or ") + step;
        };
        if (!c.everyFileType)
            offer("choose more file types");
        if (!c.wholeRange)
            offer(wholeDisk ? "move the range sliders to take in the whole disk"
                            : "move the range sliders to take in the whole volume");
        if (!wholeDisk)
            offer("search the whole disk (Advanced Photo Recovery, with the disk itself chosen)");
        // Reached only in mode 3 with every type and the whole range searched, as modes 1 and 2
        // have always been offered the whole disk.
        if (further.empty())
            return {"No known file start was found.",
                    "The whole disk was searched for every file type of the list, and none of them begins "
                    "anywhere on it: its files were overwritten, or are of types the list does not hold."};
        // Capitalises the sentence by ASCII arithmetic, so the text of each offer must begin with
        // a lower-case letter from a to z.
        further[0] = static_cast<char>(further[0] - 'a' + 'A');
        return {c.everyFileType ? "No known file start was found." : "No files were found.",
                further + ", to look further."};
    }
    // Mode 5 after an advanced tree scan does not stop here but falls through to the last message,
    // so Advanced Scan is not suggested twice.
    if (c.treeScanMode == 0 && c.rawSearchMode == 5)
        return {"No files were found in this partition.",
                "Go Back and choose Advanced Scan, which also reads damaged and lost folder records."};
    if (c.rawSearchMode == 4)
        return {"No files were found in this partition.",
                "Advanced File Recovery can search the whole disk for files by their type."};
    return {"No files were found on this volume.",
            "Advanced File Recovery also searches its free space for files by their type."};
}
