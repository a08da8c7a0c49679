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
