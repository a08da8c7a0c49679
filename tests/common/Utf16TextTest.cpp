/*
 * Pins how the two conversions treat bad input differently: malformed UTF-8 is refused as a whole,
 * while UTF-16 with a lone surrogate still converts, with U+FFFD (EF BF BD) in its place.
 */
#include <gtest/gtest.h>

#include "common/Utf16Text.h"

TEST(Utf16Text, Utf8ToUtf16TakesOnlyWellFormedText) {
    struct Case {
        std::string bytes;
        std::optional<std::u16string> units;
    };
    // Empty text is valid and gives an empty string, not nullopt.
    const Case cases[] = {
        {"", u""},
        {"caf\xc3\xa9 \xe2\x82\xac", u"caf\u00e9 \u20ac"},
        {"\xf0\x9f\x93\xb7", u"\U0001F4F7"}, // past the BMP: a surrogate pair
        {"\xc3", std::nullopt},              // cut short
        {"\xc3(", std::nullopt},             // no continuation byte
        {"\xc0\xaf", std::nullopt},          // overlong
        {"\xed\xa0\x80", std::nullopt},      // a surrogate
        {"\xf4\x90\x80\x80", std::nullopt},  // past U+10FFFF
        {"\xff", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8ToUtf16(c.bytes), c.units) << c.bytes;
}

TEST(Utf16Text, Utf16ToUtf8PairsSurrogatesAndReplacesStrayOnes) {
    EXPECT_EQ(utf16ToUtf8(u"caf\u00e9 \U0001F4F7"), "caf\xc3\xa9 \xf0\x9f\x93\xb7");
    // The literal is split because a b right after \xbd would be read as another hex digit.
    EXPECT_EQ(utf16ToUtf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xef\xbf\xbd"
                                                                         "b");
    EXPECT_EQ(utf16ToUtf8(std::u16string{char16_t(0xDC00)}), "\xef\xbf\xbd");
}
