// The property and selection commands, InitAll and the help commands on the terminal device,
// with spectra and peaks made in the test; the history's echo of single selections.
#include "app/ExProp.h"

#include "app/Arg.h"
#include "app/Break.h"
#include "app/Cip.h"
#include "app/History.h"
#include "data/Dh.h"
#include "data/Prim.h"
#include "data/Sel.h"
#include "engine/Peak.h"
#include "graph/GraphDraw.h"
#include "spectrum/SpecSynth.h"
#include "tests/app/ProgramFixture.h"
#include "tests/files/TempDir.h"
#include "ui/Pu.h"
#include "ui/PuTTY.h"

#include "CmdFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

namespace fs = std::filesystem;

// Adds readers for a command's outcome: the last status line in err, the spectra and peaks that
// carry a property, and the newest history line.
class ExPropTest : public CmdFixture {
  protected:
    // Takes the text after the last "STATUS: " in err up to the next newline, so "STATUS: 2 specs
    // selected\n" gives "2 specs selected"; an empty string means no status line was printed.
    std::string status() const {
        size_t at = err.rfind("STATUS: ");
        if (at == std::string::npos)
            return "";
        return err.substr(at + 8, err.find('\n', at) - at - 8);
    }

    // Collects the numbers of spectra whose bit for the named property is set, in list order.
    static std::vector<int> specsWith(const char *prop) {
        std::vector<int> out;
        PropRef ref = PropGetRef(prop, 0);
        for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
            if (DhSpecGetProp(ref, s))
                out.push_back(DhSpecGetNumber(s));
        return out;
    }

    // Encodes each peak as spectrum number times ten plus peak number, so peak 3 of spectrum 2
    // becomes 23; the code is unambiguous only while every spectrum has fewer than ten peaks, as
    // in these tests.
    static std::vector<int> peaksWith(const char *prop) {
        std::vector<int> out;
        PropRef ref = PropGetRef(prop, 0);
        for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
            for (DhPeak *p = ListFirst(s->peaks.get()); p; p = ListNext(s->peaks.get(), p))
                if (DhPeakGetProp(ref, p))
                    out.push_back(DhSpecGetNumber(s) * 10 + DhPeakGetNumber(p));
        return out;
    }

    std::string lastHistory() const {
        const std::string *line = HistoryGetCmd(0);
        return line ? *line : "<none>";
    }
};

// Each '#' term becomes a parenthesised num or name test, and several terms are joined with ||; a
// '#' inside quotes and plain expressions pass through unchanged.
TEST_F(ExPropTest, ShorthandExpansion) {
    struct Case {
        const char *text;
        const char *expanded;
    };
    const Case cases[] = {
        {"#1-3,7", " ((num = 1..3 || num = 7))"},
        {"#noesy", " ((name = \"noesy\"))"},
        {"#1 #tocsy", " ((num = 1) || (name = \"tocsy\"))"},
        // A blank follows when more text does, whatever was there.
        {"#2 & visible", " ((num = 2))  & visible"},
        {"!(#2)", "!( ((num = 2)) )"},
        {"name = \"#1\"", "name = \"#1\""},
        {"visible", "visible"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ExExpandShorthand(c.text), c.expanded) << c.text;
}

// Three spectra with three peaks each, at amplitudes 50, 150 and 250 by peak number, so "amp >
// 100" matches peaks 2 and 3 of every spectrum.
TEST_F(ExPropTest, SelectByExpression) {
    makeSpectra({"noesy", "tocsy", "noesy2"}, {50.0f, 150.0f, 250.0f});
    struct Case {
        const char *line;
        int result;
        const char *message; // error text, or the status line
        std::vector<int> specs;
        std::vector<int> peaks;
    };
    // Peak codes from peaksWith: 11 is peak 1 of spectrum 1, 33 is peak 3 of spectrum 3.
    const std::vector<int> allPeaks = {11, 12, 13, 21, 22, 23, 31, 32, 33};
    // Selecting peaks selects their spectra too.
    const std::vector<int> allSpecs = {1, 2, 3};
    // The cases share one selection state and run in order, so each expectation depends on the
    // case before it; an empty expression matches every spectrum, and '#1-2,noesy2' mixes a number
    // range with a name.
    const std::vector<Case> cases = {
        {"SelectSpec '0'", 0, "0 specs selected", {}, allPeaks},
        {"SelectSpec ''", 0, "3 specs selected", {1, 2, 3}, allPeaks},
        {"SelectSpec '#2'", 0, "1 spec selected", {2}, allPeaks},
        {"SelectSpec '#1-2,noesy2'", 0, "3 specs selected", {1, 2, 3}, allPeaks},
        {"SelectSpec 'name = \"noesy*\"'", 0, "2 specs selected", {1, 3}, allPeaks},
        {"SelectSpec 'name = \"nothing\"'", 0, "0 specs selected", {}, allPeaks},
        {"SelectPeak 'amp > 100'", 0, "6 peaks selected", allSpecs, {12, 13, 22, 23, 32, 33}},
        {"SelectPeak 'spec.name = \"tocsy\" & num = 1..2'",
         0,
         "2 peaks selected",
         allSpecs,
         {21, 22}},
        {"SelectPeak '0'", 0, "0 peaks selected", allSpecs, {}},
        // Errors leave the selection as it was.
        {"SelectPeak 'amp >'", 2, "identifier expected", allSpecs, {}},
        {"SelectPeak 'amp'", 2, "expression must be boolean", allSpecs, {}},
        {"SelectSpec 'amp > 1'", 2, "amp only defined for peak", allSpecs, {}},
        {"SelectPrim 'num = \"x\"'", 2, "different types for binary operation", allSpecs, {}},
    };
    // Selection state carries over between cases; the error cases expect no peaks because
    // "SelectPeak '0'" ran just before them.
    for (const Case &c : cases) {
        int res = exec(c.line);
        EXPECT_EQ(res, c.result) << c.line;
        // Only a successful command prints a status line; a failed one is checked through the
        // interpreter's error text.
        if (c.result == 0)
            EXPECT_EQ(status(), c.message) << c.line;
        else
            EXPECT_EQ(CipGetError(), c.message) << c.line;
        EXPECT_EQ(specsWith("selected"), c.specs) << c.line;
        EXPECT_EQ(peaksWith("selected"), c.peaks) << c.line;
    }
    // The failing commands after "SelectPeak '0'" left no history line, so it is still the newest,
    // stored with a trailing blank.
    EXPECT_EQ(lastHistory(), "SelectPeak '0' ");
}

// Defining a property sets it on the matching objects and clears it on all others of that kind:
// after '' marks all four spectra, '#1,3' leaves only 1 and 3.
TEST_F(ExPropTest, DefPropSetsThePropertyOnEveryObjectOfTheKind) {
    makeSpectra({"a", "b", "c", "d"}, {10.0f, 20.0f});
    ASSERT_EQ(exec("DefPropSpec 'noesy' ''"), 0);
    EXPECT_EQ(specsWith("noesy"), (std::vector<int>{1, 2, 3, 4}));
    ASSERT_EQ(exec("DefPropSpec 'noesy' '#1,3'"), 0);
    EXPECT_EQ(status(), "2 specs noesy");
    EXPECT_EQ(specsWith("noesy"), (std::vector<int>{1, 3}));

    // Peaks pass the property on to their spectra; clearing leaves the spectra's bits.
    ASSERT_EQ(exec("DefPropPeak 'strong' 'amp > 15 & spec.num = 2'"), 0);
    // The amplitudes are 10 and 20, so "amp > 15 & spec.num = 2" matches peak 2 of spectrum 2
    // only, which peaksWith reports as 22.
    EXPECT_EQ(peaksWith("strong"), (std::vector<int>{22}));
    EXPECT_EQ(specsWith("strong"), (std::vector<int>{2}));
    ASSERT_EQ(exec("DefPropPeak 'strong' '0'"), 0);
    EXPECT_EQ(peaksWith("strong"), (std::vector<int>{}));
    // Clearing the peaks with '0' does not take the property back from spectrum 2.
    EXPECT_EQ(specsWith("strong"), (std::vector<int>{2}));

    // UndefProp clears spectra and primitives, not peaks.
    PrimStruc *prim = PrimNew(PRIM_TEXT, nullptr);
    ASSERT_EQ(exec("DefPropPrim 'strong' ''"), 0);
    ASSERT_EQ(exec("DefPropPeak 'strong' '#1'"), 0);
    ASSERT_EQ(exec("UndefProp 'strong'"), 0);
    EXPECT_EQ(specsWith("strong"), (std::vector<int>{}));
    EXPECT_FALSE(PrimGetProp(PropGetRef("strong", 0), prim));
    // The peaks keep the bit from "DefPropPeak 'strong' '#1'": peak 1 of each of the four spectra.
    EXPECT_EQ(peaksWith("strong"), (std::vector<int>{11, 21, 31, 41}));
    // Undefining a name that was never defined still succeeds.
    EXPECT_EQ(exec("UndefProp 'neverdefined'"), 0);

    // Defining the displayed spectra redraws once the command ends.
    int frames = GraphRedrawCount();
    ASSERT_EQ(exec("DefPropSpec 'displayed' '#2'"), 0);
    EXPECT_EQ(GraphRedrawCount(), frames + 1);
    EXPECT_EQ(specsWith("displayed"), (std::vector<int>{2}));

    // A non-boolean expression fails with result 2.
    EXPECT_EQ(exec("DefPropSpec 'bad' 'num'"), 2);
    EXPECT_EQ(CipGetError(), "expression must be boolean");
}

// Each DefPropSpec with '' sets the new name on both spectra, so after the table is full every
// user index is set on every spectrum.
TEST_F(ExPropTest, NewNameReusesTheLeastRecentlyUsedUserProperty) {
    makeSpectra({"a", "b"}, {1.0f});
    // 5 standard names and 123 user names fill the table.
    for (int i = 1; i <= 123; i++)
        ASSERT_EQ(exec("DefPropSpec 'p" + std::to_string(i) + "' ''"), 0) << i;
    ASSERT_EQ(exec("SelectSpec 'p1'"), 0); // p1 is used again; p2 is the oldest now
    // The new name takes the slot of the least recently used user name, p2; the peak-only '0'
    // clears peaks but not the spectrum bits that p2 had set.
    ASSERT_EQ(exec("DefPropPeak 'p124' '0'"), 0);
    // The spectra had p2, so they have p124, whose index it was.
    EXPECT_EQ(specsWith("p124"), (std::vector<int>{1, 2}));
    // p2 is a new definition now, and no spectrum carries it.
    EXPECT_EQ(exec("SelectSpec 'p2'"), 0);
    EXPECT_EQ(status(), "0 specs selected");
    EXPECT_EQ(exec("SelectSpec 'p1 & p3 & p123'"), 0);
    // Both spectra still match, so the remaining names kept their bits.
    EXPECT_EQ(status(), "2 specs selected");
}

// ListProp prints the names shared by every selected item, standard names first; names starting
// with '_' are not printed.
TEST_F(ExPropTest, ListPropShowsTheCommonSetWithoutHiddenNames) {
    makeSpectra({"a", "b"}, {10.0f, 20.0f});
    ASSERT_EQ(exec("DefPropSpec 'noesy' ''"), 0);
    ASSERT_EQ(exec("DefPropSpec '_hidden' ''"), 0);
    CaptureStdout();
    EXPECT_EQ(exec("ListPropSpec"), 0);
    // Two spectra, both selected, share the five standard names and noesy; _hidden is set but not
    // shown.
    EXPECT_EQ(GetCapturedStdout(), "all\nvisible\nselected\ndisplayed\nmovable\nnoesy\n");
    ASSERT_EQ(exec("SelectSpec '#2'"), 0);
    EXPECT_EQ(specsWith("selected"), (std::vector<int>{2}));

    struct Case {
        const char *setup;
        const char *line;
        const char *error;
    };
    // Each command in this table fails with result 2 and prints nothing to stdout.
    const Case cases[] = {
        {"SelectSpec '0'", "ListPropSpec", "no item selected"},
        {"SelectPrim ''", "ListPropPrim", "no item selected"},
        // Selecting the peaks selects their spectra, whose peaks are looked at.
        {"SelectPeak ''", "ListPropPeak", "not all selected items have same properties"},
    };
    // Only peak 1 of each spectrum gets 'odd', so peaks 1 and 2 no longer share one property set.
    ASSERT_EQ(exec("DefPropPeak 'odd' '#1'"), 0);
    for (const Case &c : cases) {
        ASSERT_EQ(exec(c.setup), 0) << c.setup;
        CaptureStdout();
        EXPECT_EQ(exec(c.line), 2) << c.line;
        EXPECT_EQ(GetCapturedStdout(), "") << c.line;
        EXPECT_EQ(CipGetError(), c.error) << c.line;
    }
    ASSERT_EQ(exec("SelectPeak '#2'"), 0);
    CaptureStdout();
    EXPECT_EQ(exec("ListPropPeak"), 0);
    // Only peak 2 of each spectrum is selected, and none of these has 'odd'; unlike the spectra,
    // the peaks do not list 'visible'.
    EXPECT_EQ(GetCapturedStdout(), "all\nselected\ndisplayed\nmovable\n");
}

TEST_F(ExPropTest, InitAllOnTheTerminalDeletesEverything) {
    // Two spectra plus the noise spectrum of the first make three, alongside a text primitive
    // attached to a spectrum and a free draw object.
    makeSpectra({"a", "b"}, {10.0f});
    DhSpecNewNoise(DhSpecFirst());
    PrimNew(PRIM_TEXT, DhSpecFirst());
    PrimNew(PRIM_DRAWOBJ, nullptr);
    // Answering "no" deletes nothing.
    EXPECT_EQ(exec("InitAll no"), 0);
    EXPECT_EQ(DhGetSpecNo(), 3);
    int frames = GraphRedrawCount();
    // No argument: the terminal accepts the dialog with "yes".
    EXPECT_EQ(exec("InitAll"), 0);
    EXPECT_EQ(DhGetSpecNo(), 0);
    EXPECT_EQ(ListSize(PrimListGet()), 0);
    EXPECT_EQ(ListSize(PeakListGet()), 0);
    // Deleting everything redraws once.
    EXPECT_EQ(GraphRedrawCount(), frames + 1);
    // The history stores the answer the dialog gave, so replaying the line runs without asking
    // again.
    EXPECT_EQ(lastHistory(), "InitAll yes ");
    // Any answer other than yes or no is refused.
    EXPECT_EQ(exec("InitAll maybe"), 2);
    EXPECT_EQ(CipGetError(), "unknown enumeration");
}

// Three spectra with two peaks each, amplitudes 10 and 20, plus two text primitives; the second is
// number 2.
TEST_F(ExPropTest, SingleSelectionsAreEchoedAsSelectCommands) {
    makeSpectra({"a", "b", "c"}, {10.0f, 20.0f});
    PrimNew(PRIM_TEXT, nullptr);
    PrimStruc *prim = PrimNew(PRIM_TEXT, nullptr);
    // Clearing every kind of selection gives each case a known starting point.
    ASSERT_EQ(exec("SelectSpec '0'"), 0);
    ASSERT_EQ(exec("SelectPeak '0'"), 0);
    ASSERT_EQ(exec("SelectPrim '0'"), 0);
    DhSpec *spec2 = DhSpecFindNumber(2);
    // Peak 2 of spectrum 3, code 32 in peaksWith.
    DhPeak *peak2 = DhPeakFind(DhSpecFindNumber(3), 2);

    // Each case makes one single selection through the selection API, then replays the recorded
    // line after first running peaksBefore.
    struct Case {
        void (*select)(DhSpec *, DhPeak *, PrimStruc *);
        const char *line;
        // After running the recorded line on a cleared spectrum selection and on the given peak
        // selection.
        std::vector<int> specs;
        const char *peaksBefore = "SelectPeak '0'";
        std::vector<int> peaks = {};
    };
    // The add case on peaks starts from peak 11 and adds 32, so spectra 1 and 3 end up selected;
    // the remove case starts from every peak and drops 32.
    const Case cases[] = {
        {[](DhSpec *s, DhPeak *, PrimStruc *) { SelSpec(s, SEL_ADD); },
         "SelectSpec 'selected |  num = 2' ",
         {2}},
        {[](DhSpec *s, DhPeak *, PrimStruc *) { SelSpec(s, SEL_REMOVE); },
         "SelectSpec 'selected & ! ( num = 2)' ",
         {}},
        {[](DhSpec *s, DhPeak *, PrimStruc *) { SelSpec(s, SEL_REPLACE); },
         "SelectSpec ' num = 2' ",
         {2}},
        // Peaks are numbered per spectrum, so the line names the spectrum too.
        {[](DhSpec *, DhPeak *p, PrimStruc *) { SelPeak(p, SEL_ADD); },
         "SelectPeak 'selected |  spec.num = 3 & num = 2' ",
         {1, 3},
         "SelectPeak 'spec.num = 1 & num = 1'",
         {11, 32}},
        {[](DhSpec *, DhPeak *p, PrimStruc *) { SelPeak(p, SEL_REMOVE); },
         "SelectPeak 'selected & ! ( spec.num = 3 & num = 2)' ",
         {1, 2, 3},
         "SelectPeak ''",
         {11, 12, 21, 22, 31}},
        {[](DhSpec *, DhPeak *p, PrimStruc *) { SelPeak(p, SEL_REPLACE); },
         "SelectPeak ' spec.num = 3 & num = 2' ",
         {3},
         "SelectPeak ''",
         {32}},
        {[](DhSpec *, DhPeak *, PrimStruc *q) { PrimSel(q, SEL_ADD); },
         "SelectPrim 'selected | num = 2' ",
         {}},
        {[](DhSpec *, DhPeak *, PrimStruc *q) { PrimSel(q, SEL_REMOVE); },
         "SelectPrim 'selected & ! (num = 2)' ",
         {}},
    };
    // The replay runs peaksBefore first and clears the spectra after it, because selecting peaks
    // also selects their spectra.
    for (const Case &c : cases) {
        c.select(spec2, peak2, prim);
        EXPECT_EQ(lastHistory(), c.line);
        // The recorded line reproduces the selection.
        ASSERT_EQ(exec(c.peaksBefore), 0);
        ASSERT_EQ(exec("SelectSpec '0'"), 0);
        ASSERT_EQ(exec(c.line), 0) << c.line;
        EXPECT_EQ(specsWith("selected"), c.specs) << c.line;
        EXPECT_EQ(peaksWith("selected"), c.peaks) << c.line;
    }

    // Inside a macro nothing is recorded.
    HistorySwitch(0);
    SelSpec(spec2, SEL_ADD);
    HistorySwitch(1);
    EXPECT_EQ(lastHistory(), "SelectPrim 'selected & ! (num = 2)' ");
}

// The whole program on the terminal.

struct HistoryRun : RunResult {
    // The history file's text, one command per line.
    std::string history;
};

// Runs the program with the temporary home, then reads peltrix/history from it and strips the
// trailing blanks of each line, so the lines compare without them.
HistoryRun runPeltrix(const TempDir &home, const std::string &input) {
    HistoryRun r;
    // Assigns only the RunResult part of r, leaving history empty until it is filled below.
    static_cast<RunResult &>(r) = RunProgram(home.path(), input);
    // Without the blanks that end every line.
    std::istringstream in(ReadText(home.file("peltrix/history")));
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        r.history += line + "\n";
    }
    return r;
}

// Failing commands print "ERROR (command): text" on stderr; the help commands print a heading
// followed by the contents of a file from the source tree.
TEST(ExPropProgramTest, CommandsOnTheTerminal) {
    TempDir home;
    HistoryRun r = runPeltrix(home, "SelectSpec '#1'\n"
                                    "SelectPeak 'amp >'\n"
                                    "DefPropPrim 'x' 'num'\n"
                                    "ListPropSpec\n"
                                    "DefPropSpec 'noesy' ''\n"
                                    "InitAll\n"
                                    "HelpMouse\n"
                                    "HelpProp\n"
                                    "Quit\n");
    EXPECT_EQ(r.status, 2); // Quit tells that a command failed
    EXPECT_NE(r.err.find("ERROR (SelectPeak): identifier expected\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ERROR (DefPropPrim): expression must be boolean\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("ERROR (ListPropSpec): no item selected\n"), std::string::npos) << r.err;
    // The Mouse help file is read from the source tree, so the test follows any edit to that file.
    std::string mouse = ReadText(PELTRIX_SOURCE_DIR "/share/help/Mouse");
    ASSERT_FALSE(mouse.empty());
    EXPECT_NE(r.err.find("HELP: Help\n" + mouse), std::string::npos) << r.err;
    std::string propDef = ReadText(PELTRIX_SOURCE_DIR "/share/setup/PropDef");
    ASSERT_FALSE(propDef.empty());
    EXPECT_NE(r.err.find("HELP: Properties\n" + propDef), std::string::npos) << r.err;
    // Failed commands leave no line.
    EXPECT_EQ(r.history,
              "SelectSpec '#1'\nDefPropSpec 'noesy' ''\nInitAll yes\nHelpMouse\nHelpProp\n");
}

// Each help file must start with "name - " on its first line and "SYNOPSIS" on its second.
TEST(ExPropProgramTest, EveryNewCommandHasAHelpFile) {
    for (const char *name : {"SelectSpec", "SelectPeak", "SelectPrim", "DefPropSpec", "DefPropPeak",
                             "DefPropPrim", "UndefProp", "ListPropSpec", "ListPropPeak",
                             "ListPropPrim", "InitAll", "HelpMouse", "HelpButton", "HelpProp"}) {
        std::ifstream in(std::string(PELTRIX_SOURCE_DIR "/share/help/") + name);
        std::string first, second;
        ASSERT_TRUE(std::getline(in, first)) << name;
        std::getline(in, second);
        // rfind with start position 0 returning 0 is a starts-with test.
        EXPECT_EQ(first.rfind(std::string(name) + " - ", 0), 0u) << first;
        EXPECT_EQ(second, "SYNOPSIS") << name;
    }
}

} // namespace
