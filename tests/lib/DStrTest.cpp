/*
 * Tests the dynamic string functions: building text from empty, copying and appending, appends and
 * assigns whose source is the string itself, clamped substring extraction and byte-wise
 * comparison. Strings come either from DStrNew or straight from the stack. Each result is checked
 * through DStrToStr, and most through DStrLen as well.
 */
#include "lib/DStr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A new string reads as empty text of length 0. After one assignment and two appends, the length 9
// counts every byte of peak_list. DStrFree takes the string by ownership and also accepts nullptr.
TEST(DStr, BuildsAndReplacesText) {
    auto s = DStrNew();
    EXPECT_EQ(DStrLen(s.get()), 0);
    EXPECT_STREQ(DStrToStr(s.get()), "");

    DStrAssignStr(s.get(), "peak");
    DStrAppChar(s.get(), '_');
    DStrAppStr(s.get(), "list");
    EXPECT_STREQ(DStrToStr(s.get()), "peak_list");
    EXPECT_EQ(DStrLen(s.get()), 9);

    auto t = DStrNew();
    DStrAssignDStr(t.get(), s.get());
    DStrAppDStr(t.get(), s.get());
    EXPECT_STREQ(DStrToStr(t.get()), "peak_listpeak_list");

    DStrAssignStr(s.get(), "");
    EXPECT_EQ(DStrLen(s.get()), 0);
    DStrFree(std::move(t));
    DStrFree(nullptr);
}

// Each call passes the string itself, or a pointer into its own buffer, as the source. The result
// must therefore be built from the contents before the call: for example, assigning from offset 2
// of abcabc gives cabc.
TEST(DStr, SelfAppendAndAssignUseTheOldContents) {
    DStr s;
    DStrAssignStr(&s, "abcdefghijklmnopqrstuvwxyz");
    DStrAppDStr(&s, &s);
    EXPECT_EQ(s.str, std::string("abcdefghijklmnopqrstuvwxyz") + "abcdefghijklmnopqrstuvwxyz");
    DStrAssignStr(&s, "abc");
    DStrAppStr(&s, DStrToStr(&s));
    EXPECT_STREQ(DStrToStr(&s), "abcabc");
    DStrAssignStr(&s, DStrToStr(&s) + 2);
    EXPECT_STREQ(DStrToStr(&s), "cabc");
    DStrAssignDStr(&s, &s);
    EXPECT_STREQ(DStrToStr(&s), "cabc");
}

// From and to are inclusive indices clamped to the string. For abcdef, -5..100 keeps everything,
// 2..4 gives cde and -1..1 gives ab. A from past to, or a range lying wholly outside 0..5, gives
// an empty string.
TEST(DStr, PartClampsItsBounds) {
    struct Case {
        int from, to;
        const char *expected;
    };
    const Case cases[] = {
        {3, 1, ""},    {-5, 100, "abcdef"}, {0, 0, "a"}, {2, 4, "cde"}, {4, 100, "ef"},
        {-1, 1, "ab"}, {6, 9, ""},          {5, 5, "f"}, {-9, -1, ""},
    };
    for (const auto &c : cases) {
        DStr s;
        DStrAssignStr(&s, "abcdef");
        DStrPart(&s, c.from, c.to);
        EXPECT_STREQ(DStrToStr(&s), c.expected) << c.from << ".." << c.to;
        EXPECT_EQ(DStrLen(&s), static_cast<int>(std::string(c.expected).size()));
    }
    DStr empty;
    DStrPart(&empty, 0, 3);
    EXPECT_STREQ(DStrToStr(&empty), "");
}

// Only the sign of DStrCmp is checked. Uppercase B sorts before a, and the byte 0xE9 sorts after
// z, so bytes compare as unsigned values. A prefix sorts before the longer string.
TEST(DStr, CmpIsByteWise) {
    struct Case {
        const char *a, *b;
        int sign;
    };
    const Case cases[] = {
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"b", "abc", 1},  {"", "a", -1},
        {"ab", "abc", -1}, {"B", "a", -1},     {"\xe9", "z", 1}, {"", "", 0},
    };
    for (const auto &c : cases) {
        DStr a, b;
        DStrAssignStr(&a, c.a);
        DStrAssignStr(&b, c.b);
        int r = DStrCmp(&a, &b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

} // namespace
