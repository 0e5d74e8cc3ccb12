#include "files/ColorList.h"

#include "files/Dirs.h"
#include "files/ParHandler.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace std::literals;

TEST(ColorList, LinesOfThreeValuesAndANameAreEntries) {
    struct Case {
        std::string_view line;
        bool entry;
        const char *name;
    };
    const Case cases[] = {
        {"1.0 0.0 0.0 red", true, "red"},
        // The name is the rest of the line without the blanks around it.
        {"  0.0\t0.5   1.0   sky  blue \r", true, "sky  blue"},
        {".25 1 0 lime", true, "lime"},
        {"0 0 0", false, ""},
        {"0 0 0    ", false, ""},
        {"1.0 0.0 red", false, ""},
        {"# 1 1 1 white", false, ""},
        {"", false, ""},
        // Values are numbers between 0 and 1 of at most five characters, whole words.
        {"1.5 0 0 too bright", false, ""},
        {"-0.1 0 0 below", false, ""},
        {"0.12345 0 0 too long", false, ""},
        {"nan 0 0 not a number", false, ""},
        {"1;Quit 0 0 a command", false, ""},
        {"0 0 0 \0zero"sv, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.line));
        std::vector<ColorListEntry> list = ColorListParse(c.line);
        ASSERT_EQ(list.size(), c.entry ? 1u : 0u);
        if (c.entry) {
            EXPECT_EQ(list[0].name, c.name);
        }
    }
}

TEST(ColorList, ValuesKeepTheirTextsAndAreFoundByNameAndValue) {
    std::vector<ColorListEntry> list =
        ColorListParse("1.0 0.0 0.0 red\n.5 .5 .5 grey\n0.500 0.500 0.500 gray\nnoise\n");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].valText[0], ".5");
    EXPECT_EQ(list[1].value[2], 0.5f);
    EXPECT_EQ(ColorListFind(list, "gray"), &list[2]);
    EXPECT_EQ(ColorListFind(list, "Gray"), nullptr);
    // The first colour within 0.00001 in every value; two equal colours give the first name.
    const float near[3] = {0.500009f, 0.499992f, 0.5f};
    EXPECT_EQ(ColorListMatch(list, near), &list[1]);
    const float off[3] = {0.50002f, 0.5f, 0.5f};
    EXPECT_EQ(ColorListMatch(list, off), nullptr);
}

// The parameter names another file; one that cannot be read gives the setup directory's.
TEST(ColorList, ReadFromTheSetupFileOrTheNamedOne) {
    TempDir dir;
    std::ofstream(dir.file("ColorList")) << "0 0 0 black\n";
    std::ofstream(dir.file("mine")) << "1 1 1 white\n1 0 0 red\n";
    DirsReset();
    ParReset();
    ProgDirSet(nullptr, dir.path().c_str());
    SetupSetDir(".");
    EXPECT_EQ(ColorListRead().size(), 1u);
    ParSetStrVal("ColorList", dir.file("mine"));
    EXPECT_EQ(ColorListRead().size(), 2u);
    ParSetStrVal("ColorList", dir.file("missing"));
    EXPECT_EQ(ColorListRead().size(), 1u);
    std::filesystem::remove(dir.file("ColorList"));
    EXPECT_TRUE(ColorListRead().empty());
    ParReset();
    DirsReset();
}

// The list the program ships: the usual colours, all readable.
TEST(ColorList, ShippedListHasTheUsualColours) {
    std::ifstream in(PELTRIX_SOURCE_DIR "/share/setup/ColorList");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<ColorListEntry> list = ColorListParse(text);
    EXPECT_GE(list.size(), 40u);
    for (const char *name : {"white", "black", "red", "green", "blue", "yellow", "grey"})
        EXPECT_NE(ColorListFind(list, name), nullptr) << name;
    const ColorListEntry *red = ColorListFind(list, "red");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->value[0], 1.0f);
    EXPECT_EQ(red->value[1], 0.0f);
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    // Only the comment lines at the top are no entries.
    EXPECT_EQ(list.size() + 2, lines);
}
