#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The texts the result views show for a node's figures.

// A byte count in decimal units with two decimals, the quotient taken in single precision:
// up to 999,999 in KB, up to 999,999,999 in MB, above in GB ("1.00 MB", "0.00 KB").
std::string decimalSizeText(uint64_t bytes);
// The same, except that 0 is "0 KB" (the result outline, the totals and the marked figures).
std::string sizeTextOfBytes(uint64_t bytes);

// A time stamp as the outline shows it: " - " for 0; seconds since 1904-01-01 00:00 GMT in
// the local time zone ("%Y-%m-%d %H:%M:%S") when isFATEntry is 0; a FAT date and time when it
// is 1; nothing for any other flag.
std::optional<std::string> dateText(uint32_t stamp, uint8_t isFATEntry);
// A FAT date (high 16 bits) and time (low 16 bits) as "Y-M-D h:m:s" without padding; "-" when
// a field is out of range (year bits 0, month not 1-12, day 0, hour above 23, minute above 59).
std::string getStringForDOSDate(uint32_t packed);

// The completeness flag: 0 "N.A.", 1 "Good", 2 "Bad"; nothing otherwise. The tool tip says
// "Not Applicable" for 0.
std::optional<std::string> completeText(uint8_t complete);
std::optional<std::string> completeToolTip(uint8_t complete);

// What the results say when the view shown holds no file: nothing when it holds some. The
// advice follows the scan that ran (raw-search mode 0 to 5, tree-scan mode 0 normal or 1
// advanced, and for a search by file type how far it reached) and whether only deleted
// entries are shown. It never suggests what the scan already did.
struct EmptyResultContext {
    uint32_t filesShown = 0;     // files in the view shown
    uint32_t filesInTree = 0;    // files in the whole tree found
    bool deletedOnlyView = false;
    int32_t rawSearchMode = 0;
    int32_t treeScanMode = 0;
    bool everyFileType = false;  // the search looked for every file type of the list
    bool wholeRange = false;     // the search ran from the target's start to its end
};
struct EmptyResultMessage {
    std::string heading; // what is missing; empty when nothing is to be said
    std::string advice;  // what to try next
};
EmptyResultMessage emptyResultMessage(const EmptyResultContext& context);
