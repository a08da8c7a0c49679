/*
 * Checks the texts shown for sizes, dates, completeness and empty results, mostly through tables
 * of input and expected output. The functions under test get plain values, so no tree is built.
 * Only the date test touches process-wide state, the time zone, and it puts that back before it
 * ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "results/ResultTexts.h"

namespace {

// The unit is chosen from the byte count before rounding, so 999999 stays in KB although it prints
// as 1000.00. GB is the largest unit here. The two functions differ only at zero, where
// sizeTextOfBytes drops the decimals.
TEST(ResultTexts, SizesInDecimalUnitsWithZeroAsKB) {
    const struct {
        uint64_t bytes;
        const char* shown;
        const char* decimal;
    } cases[] = {
        {0, "0 KB", "0.00 KB"},
        {1, "0.00 KB", "0.00 KB"},
        {999, "1.00 KB", "1.00 KB"},
        {999999, "1000.00 KB", "1000.00 KB"}, // single precision: 999.999 prints 1000.00
        {1000000, "1.00 MB", "1.00 MB"},
        {999999999, "1000.00 MB", "1000.00 MB"},
        {1000000000, "1.00 GB", "1.00 GB"},
        {4000000000000ull, "4000.00 GB", "4000.00 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sizeTextOfBytes(c.bytes), c.shown) << c.bytes;
        EXPECT_EQ(decimalSizeText(c.bytes), c.decimal) << c.bytes;
    }
}

// Packs the fields without masking them. Hour 24, minute 60 and month 13 still fit their 5, 6 and
// 4 bits, so a bad value stays in its own field. Seconds are stored in steps of two: 56 becomes
// 28, and an odd second would lose one. Year 2107 gives 127, the largest 7-bit value.
uint32_t dos(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
    return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) | (second / 2);
}

// One field out of range turns the whole text into a dash, even when the others are valid.
TEST(ResultTexts, FatDatesUnpaddedAndOutOfRangeFieldsAsDash) {
    const struct {
        uint32_t packed;
        const char* text;
    } cases[] = {
        {dos(2010, 5, 4, 12, 34, 56), "2010-5-4 12:34:56"},
        // Full hours and midnight are real times and show as such.
        {dos(2010, 5, 4, 10, 0, 0), "2010-5-4 10:0:0"},
        {dos(2010, 5, 4, 0, 30, 2), "2010-5-4 0:30:2"},
        {dos(2107, 12, 31, 23, 59, 58), "2107-12-31 23:59:58"},
        {dos(1981, 1, 1, 24, 0, 0), "-"},
        {dos(1981, 1, 1, 1, 60, 0), "-"},
        {dos(1981, 13, 1, 1, 1, 0), "-"},
        {dos(1981, 0, 1, 1, 1, 0), "-"},
        {dos(1981, 1, 0, 1, 1, 0), "-"},
        {dos(1980, 1, 1, 1, 1, 0), "-"}, // year bits 0: no date was stored
    };
    for (const auto& c : cases)
        EXPECT_EQ(getStringForDOSDate(c.packed), c.text) << std::hex << c.packed;
}

TEST(ResultTexts, DateTextByEntryKind) {
    const char* oldTz = std::getenv("TZ");
    // Copied because the setenv below may invalidate the pointer getenv returned.
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(dateText(0, 0), " - ");
    EXPECT_EQ(dateText(0, 1), " - ");
    // Kind 0 counts seconds from the start of 1904, so 86400 is one day later. Kind 1 takes the
    // packed DOS form, and kind 2 has no text. Zero gives a spaced dash for both 0 and 1.
    EXPECT_EQ(dateText(86400, 0), "1904-01-02 00:00:00");
    EXPECT_EQ(dateText(3786912000u, 0), "2024-01-01 00:00:00");
    EXPECT_EQ(dateText(dos(2010, 5, 4, 12, 34, 56), 1), "2010-5-4 12:34:56");
    EXPECT_EQ(dateText(86400, 2), std::nullopt);
    // The pointer now serves only to tell a variable that was unset from one that was set but
    // empty.
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(ResultTexts, CompletenessTexts) {
    EXPECT_EQ(completeText(0), "N.A.");
    EXPECT_EQ(completeText(1), "Good");
    EXPECT_EQ(completeText(2), "Bad");
    EXPECT_EQ(completeText(3), std::nullopt);
    EXPECT_EQ(completeToolTip(0), "Not Applicable");
    EXPECT_EQ(completeToolTip(2), "Bad");
    EXPECT_EQ(completeToolTip(7), std::nullopt);
}

// An empty view says why and what to try next, by the scan that ran.
TEST(ResultTexts, EmptyResultMessageFollowsTheScan) {
    struct Case {
        EmptyResultContext context;
        const char* contains; // "" for no message
    };
    // A first number above zero gives no message. With zero there and 5 in second place, the
    // advice is Show All; with both zero, the remaining fields choose the text. Fields left out at
    // the end take their defaults.
    const Case cases[] = {
        {{3, 3, false, 0, 0}, ""},
        {{1, 5, true, 0, 0}, ""},
        {{0, 5, true, 0, 0}, "Show All"},
        {{0, 0, true, 0, 0}, "free space"},        // nothing at all: not the deleted-view text
        {{0, 0, false, 0, 0}, "Advanced File Recovery"},
        {{0, 0, false, 5, 0}, "Advanced Scan"},    // normal tree scan of a partition
        {{0, 0, false, 5, 1}, "free space"},       // an advanced one already ran
        {{0, 0, false, 4, 1}, "whole disk"},
        {{0, 0, false, 1, 0}, "more file types"},
        {{0, 0, false, 3, 0}, "more file types"},
        {{0, 0, false, 3, 0, true, true}, "No known file start was found"}, // nothing left to widen
        {{0, 0, false, 3, 0, true, false}, "range sliders"},
        {{0, 0, false, 1, 0, true, true}, "Search the whole disk"},
    };
    for (const Case& c : cases) {
        const EmptyResultMessage m = emptyResultMessage(c.context);
        const std::string text = m.heading + " " + m.advice;
        // The empty case needs its own branch, since find("") succeeds in every string and would
        // prove nothing.
        if (*c.contains == 0)
            EXPECT_TRUE(m.heading.empty() && m.advice.empty()) << c.context.rawSearchMode;
        else
            EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    }
}

} // namespace
