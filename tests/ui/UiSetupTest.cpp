// The readers of the menu, button and valuator setup files, on small files written here.
#include "ui/UiSetup.h"

#include "tests/files/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test writes its setup text to a file in its own temporary directory and hands the open file
// to the reader.
class UiSetupTest : public ::testing::Test {
  protected:
    // The reader's result for a file holding text.
    template <class Reader> auto read(Reader reader, const std::string &text) {
        // Uses EXPECT_TRUE, not ASSERT, so if the open fails the reader still runs on a null file,
        // which AMissingFileGivesNothing shows yields an empty result.
        writeBytes(dir.file("f"), text);
        GFileP file = GFileOpenRead(dir.file("f"));
        EXPECT_TRUE(file);
        auto result = reader(file.get());
        // The file is closed before the result is returned, so the reader must not keep the
        // pointer.
        GFileClose(std::move(file));
        return result;
    }
    TempDir dir;
};

TEST_F(UiSetupTest, MenuBarTakesMnemonicAndLabelAndSkipsTheRest) {
    // Traced: the comment, empty and blank-only lines give nothing, and so do the "-x" line, the
    // indented line and "X", which has no label. "P   Peak picking  " loses its extra blanks, a
    // tab also separates, and the 60-character line gives 'L' with a label of 59 cut to 50. That
    // leaves F, P, H and L.
    std::vector<UiMenuDef> menus = read(UiReadMenuBar, "# comment\n"
                                                       "F File\n"
                                                       "\n"
                                                       "   \t\n"
                                                       "-x not a menu\n"
                                                       " P indented\n"
                                                       "P   Peak picking  \n"
                                                       "H\tHelp\n"
                                                       "X\n" +
                                                           std::string(60, 'L') + "\n");
    ASSERT_EQ(menus.size(), 4u);
    EXPECT_EQ(menus[0].mnemonic, 'F');
    EXPECT_EQ(menus[0].label, "File");
    EXPECT_EQ(menus[1].label, "Peak picking");
    EXPECT_EQ(menus[2].mnemonic, 'H');
    EXPECT_EQ(menus[2].label, "Help");
    // The first character is the mnemonic, the rest (cut at 50) the label.
    EXPECT_EQ(menus[3].label, std::string(50, 'L'));
}

TEST_F(UiSetupTest, MenuEntriesAccelsAndNestedPullrights) {
    // Traced: double quotes and single quotes each hold one item with blanks; an accel line
    // belongs to the entry before it; indenting does not set depth; a pullright raises the depth
    // of what follows until its "end"; an entry with no command uses its label; unknown words are
    // skipped; the final "end" closes the menu, so "entry A" is never read.
    std::vector<UiMenuItem> items = read(UiReadMenu, "# entries\n"
                                                     "entry O \"Open Vesk\" 'OpenVesk a.param'\n"
                                                     "accel Ctrl<Key>o Ctrl+O\n"
                                                     "\n"
                                                     "  entry L Level\n"
                                                     "pullright V View\n"
                                                     "  entry Z Zoom 'ZoomRel 2'\n"
                                                     "  pullright R \"Rotate it\"\n"
                                                     "    entry X x RotateX\n"
                                                     "    unknown words are ignored\n"
                                                     "  end\n"
                                                     "  entry I Init RotateInit\n"
                                                     "end\n"
                                                     "entry Q Quit\n"
                                                     "end\n"
                                                     "entry A After 'after the end of the menu'\n");
    struct Want {
        int kind, depth;
        char mnemonic;
        const char *label, *command;
    };
    const Want want[] = {
        {UI_ITEM_ENTRY, 0, 'O', "Open Vesk", "OpenVesk a.param"},
        {UI_ITEM_ENTRY, 0, 'L', "Level", "Level"},
        {UI_ITEM_PULLRIGHT, 0, 'V', "View", ""},
        {UI_ITEM_ENTRY, 1, 'Z', "Zoom", "ZoomRel 2"},
        {UI_ITEM_PULLRIGHT, 1, 'R', "Rotate it", ""},
        {UI_ITEM_ENTRY, 2, 'X', "x", "RotateX"},
        {UI_ITEM_ENTRY, 1, 'I', "Init", "RotateInit"},
        {UI_ITEM_ENTRY, 0, 'Q', "Quit", "Quit"},
    };
    ASSERT_EQ(items.size(), std::size(want));
    for (size_t i = 0; i < items.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].kind, want[i].kind);
        EXPECT_EQ(items[i].depth, want[i].depth);
        EXPECT_EQ(items[i].mnemonic, want[i].mnemonic);
        EXPECT_EQ(items[i].label, want[i].label);
        // The command of a pullright is not checked.
        if (want[i].kind == UI_ITEM_ENTRY) {
            EXPECT_EQ(items[i].command, want[i].command);
        }
    }
    EXPECT_EQ(items[0].accel, "Ctrl<Key>o");
    EXPECT_EQ(items[0].accelText, "Ctrl+O");
    // An entry without an accel line gets empty accel texts.
    EXPECT_EQ(items[1].accel, "");
}

TEST_F(UiSetupTest, MenuTextsAreCutAndLongLinesDropTheirRest) {
    // Each text is longer than its limit: label 50, command 100, accel 50 and accel text 20.
    std::string label(60, 'l'), command(120, 'c'), accel(60, 'a'), accelText(30, 't');
    // A line over 199 characters: what follows character 199 is no line of its own.
    std::vector<UiMenuItem> items =
        read(UiReadMenu, "entry A " + label + " " + command + "\naccel " + accel + " " + accelText +
                             "\nentry B '" + std::string(250, 'y') + " entry C c\n" +
                             "entry D \"\" LabelLess\n");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].label, std::string(50, 'l'));
    EXPECT_EQ(items[0].command, std::string(100, 'c'));
    EXPECT_EQ(items[0].accel, std::string(50, 'a'));
    EXPECT_EQ(items[0].accelText, std::string(20, 't'));
    // The unclosed quote runs to the end of the (cut) line; its label is cut at 50, and the
    // command it stands for at 100.
    EXPECT_EQ(items[1].label, std::string(50, 'y'));
    // The command is expected to equal the cut 50-character label, not 100 characters.
    EXPECT_EQ(items[1].command, std::string(50, 'y'));
    // An empty quoted label is kept, and the next word is the command.
    EXPECT_EQ(items[2].label, "");
    EXPECT_EQ(items[2].command, "LabelLess");
}

TEST_F(UiSetupTest, PullrightsNestedTooDeepAreLeftOutWithTheirEntries) {
    std::string text;
    // With UiMenuDepthMax as D, D + 3 nested pullrights are written, each followed by one entry,
    // then D + 3 ends. For D = 4 that is seven pairs.
    for (int i = 0; i < UiMenuDepthMax + 3; i++)
        text += "pullright P p" + std::to_string(i) + "\nentry E e" + std::to_string(i) + "\n";
    for (int i = 0; i < UiMenuDepthMax + 3; i++)
        text += "end\n";
    std::vector<UiMenuItem> items = read(UiReadMenu, text + "entry L last\n");
    // Only the first D pullrights and their entries are kept, plus "last": 2D + 1 items, 9 for D =
    // 4.
    ASSERT_EQ(items.size(), 2u * UiMenuDepthMax + 1);
    const UiMenuItem &deepest = items[2 * UiMenuDepthMax - 1];
    EXPECT_EQ(deepest.label, "e" + std::to_string(UiMenuDepthMax - 1));
    // The deepest kept entry sits one below the last kept pullright, at depth D.
    EXPECT_EQ(deepest.depth, UiMenuDepthMax);
    // The ends of the submenus left out do not end those built.
    EXPECT_EQ(items.back().label, "last");
    EXPECT_EQ(items.back().depth, 0);
}

TEST_F(UiSetupTest, ButtonsCollectTheirLinesAndHelp) {
    // Traced: "Noise before any button" and the comment give nothing. "button Pick all" starts a
    // button; "help ..." gives its help; "Noise", the indented "Segment 1 2" with its blanks
    // removed, and "helpless ..." become its lines, while the empty line is skipped. A bare
    // "button" is a spacer, "buttons Level" starts the third button, and a bare "help" gives it a
    // one-blank help.
    std::vector<UiButtonDef> buttons = read(UiReadButtons, "Noise before any button\n"
                                                           "# comment\n"
                                                           "button Pick all\n"
                                                           "help the whole pipeline\n"
                                                           "Noise\n"
                                                           "\n"
                                                           "  Segment 1 2\n"
                                                           "helpless is a command\n"
                                                           "button\n"
                                                           "buttons Level\n"
                                                           "Level 0.5\n"
                                                           "help\n");
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[0].label, "Pick all");
    EXPECT_EQ(buttons[0].help, "the whole pipeline");
    EXPECT_EQ(buttons[0].lines,
              (std::vector<std::string>{"Noise", "Segment 1 2", "helpless is a command"}));
    // An empty label is a spacer.
    EXPECT_EQ(buttons[1].label, "");
    EXPECT_TRUE(buttons[1].lines.empty());
    // Six characters make the keyword.
    EXPECT_EQ(buttons[2].label, "s Level");
    EXPECT_EQ(buttons[2].lines, (std::vector<std::string>{"Level 0.5"}));
    EXPECT_EQ(buttons[2].help, " ");
}

TEST_F(UiSetupTest, ValuatorsReadSevenValuesAndRefuseWhatNoSliderShows) {
    // Each line holds label, command, mode, minimum, maximum, decimals and value; single quotes
    // hold a label with a blank, and both "r" and "R" make the valuator relative. Refused lines:
    // "short" has five values, "bad" a word for a number, "empty" an equal minimum and maximum.
    // Also refused: "rounded" a 0.1 to 0.4 range with no decimals, "huge" a maximum of 1e12,
    // "frac" and "neg" decimals of 1.5 and -1, and "nan" a minimum that is no number.
    std::vector<UiValuatorDef> vals = read(UiReadValuators, "# label command mode min max dec val\n"
                                                            "Zoom ZoomAbs a 0.1 10 1 1\n"
                                                            "'Rotate x' RotateX r -180 180 0 0\n"
                                                            "Big Level R 0 1 3 5\n"
                                                            "short ZoomAbs a 0 1\n"
                                                            "bad ZoomAbs a 0 x 1 0\n"
                                                            "empty ZoomAbs a 1 1 0 1\n"
                                                            "rounded ZoomAbs a 0.1 0.4 0 0\n"
                                                            "huge ZoomAbs a 0 1e12 0 0\n"
                                                            "frac ZoomAbs a 0 1 1.5 0\n"
                                                            "neg ZoomAbs a 0 1 -1 0\n"
                                                            "nan ZoomAbs a nan 1 0 0\n");
    ASSERT_EQ(vals.size(), 3u);
    EXPECT_EQ(vals[0].label, "Zoom");
    EXPECT_EQ(vals[0].command, "ZoomAbs");
    EXPECT_FALSE(vals[0].relative);
    EXPECT_FLOAT_EQ(vals[0].minimum, 0.1f);
    EXPECT_FLOAT_EQ(vals[0].maximum, 10.0f);
    EXPECT_EQ(vals[0].decimals, 1);
    EXPECT_FLOAT_EQ(vals[0].value, 1.0f);
    EXPECT_EQ(vals[1].label, "Rotate x");
    EXPECT_TRUE(vals[1].relative);
    EXPECT_TRUE(vals[2].relative);
    // The initial value is kept inside the range.
    EXPECT_FLOAT_EQ(vals[2].value, 1.0f);
}

TEST(UiSetupNoFile, AMissingFileGivesNothing) {
    // Each reader gives an empty result for a null file rather than failing.
    EXPECT_TRUE(UiReadMenuBar(nullptr).empty());
    EXPECT_TRUE(UiReadMenu(nullptr).empty());
    EXPECT_TRUE(UiReadButtons(nullptr).empty());
    EXPECT_TRUE(UiReadValuators(nullptr).empty());
}

} // namespace
