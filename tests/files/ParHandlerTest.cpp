/*
 * Tests the parameter store: scalars and growable arrays of int, double and string, keyed by name,
 * with errors printed as "PARAMETER ERROR: name - reason" that leave the store unchanged. The
 * store is written by ParDump, in the text or binary GFile format, and read back by ParUndump. The
 * ParStore fixture clears the store before and after each test. Its helpers dumpText and
 * undumpText pass the store or a given text through a file in a temporary directory. stderrOf
 * captures the printed errors so a test can compare them exactly.
 */
#include "files/ParHandler.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

class ParStore : public testing::Test {
  protected:
    void SetUp() override { ParReset(); }
    void TearDown() override {
        ParReset();
        GFileResetMemFiles();
    }

    // Runs an action and returns what it printed on standard error.
    static std::string stderrOf(const std::function<void()> &action) {
        testing::internal::CaptureStderr();
        action();
        return testing::internal::GetCapturedStderr();
    }

    // Dumps the whole store to a text file and returns the bytes written, so the exact format can
    // be compared.
    std::string dumpText() {
        std::string path = dir.file("par");
        GFileP file = GFileOpenNew(path, GF_TEXT);
        EXPECT_EQ(ParDump(file.get()), 0);
        GFileClose(std::move(file));
        return readBytes(path);
    }

    // Writes the given text as a file, undumps it into the store and returns ParUndump's result (0
    // or 1).
    int undumpText(const std::string &text) {
        std::string path = dir.file("par");
        writeBytes(path, text);
        GFileP file = GFileOpenRead(path);
        return ParUndump(file.get());
    }

    TempDir dir;
};

// Setting a name again with the same type replaces its value, as DrawPrec goes from 3 to -4.
TEST_F(ParStore, ScalarsKeepTheirTypeAndValue) {
    ParSetIntVal("DrawPrec", 3);
    ParSetDoubleVal("ZoomFact", 1.25);
    ParSetStrVal("GraphDev", "X11");
    ParSetIntVal("DrawPrec", -4);
    EXPECT_EQ(ParDefined("DrawPrec"), 1);
    EXPECT_EQ(ParDefined("Fog"), 0);
    EXPECT_EQ(ParGetIntVal("DrawPrec"), -4);
    EXPECT_EQ(ParGetDoubleVal("ZoomFact"), 1.25);
    EXPECT_EQ(ParGetStrVal("GraphDev"), "X11");
    ParUndefine("GraphDev");
    ParUndefine("NeverDefined");
    EXPECT_EQ(ParDefined("GraphDev"), 0);
}

// Setting index 3 of a new array gives it size 4, with the other elements 0. A later set inside
// the array keeps the size. Double arrays fill with 0.0 and string arrays with "".
TEST_F(ParStore, ArraysGrowToTheIndexSet) {
    ParSetIntArrVal("Rendering", 3, 7);
    EXPECT_EQ(ParGetArrSize("Rendering"), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ParGetIntArrVal("Rendering", i), i == 3 ? 7 : 0);
    ParSetIntArrVal("Rendering", 1, 5);
    EXPECT_EQ(ParGetArrSize("Rendering"), 4);
    EXPECT_EQ(ParGetIntArrVal("Rendering", 1), 5);

    ParSetDoubleArrVal("LightPos", 2, -0.5);
    EXPECT_EQ(ParGetDoubleArrVal("LightPos", 0), 0.0);
    EXPECT_EQ(ParGetDoubleArrVal("LightPos", 2), -0.5);
    ParSetStrArrVal("Names", 1, "second");
    EXPECT_EQ(ParGetStrArrVal("Names", 0), "");
    EXPECT_EQ(ParGetStrArrVal("Names", 1), "second");
}

// Each case must print exactly one error line. Getters return 0, 0.0 or "" on error. An index
// equal to the size is out of bounds; a name of 33 characters and a value of 4097 characters are
// refused. The checks after the loop show that no case changed the store or created "Fresh".
TEST_F(ParStore, ErrorsAreReportedAndLeaveTheStoreUnchanged) {
    const std::string name32(32, 'n');
    const std::string name33(33, 'n');
    ParSetDoubleVal("ZoomFact", 2.0);
    ParSetIntArrVal("Rendering", 3, 7);
    ParSetStrVal("PlotUnit", "cm");
    struct Case {
        const char *what;
        std::function<void()> action;
        std::string message;
    };
    const Case cases[] = {
        {"get as another type", [] { EXPECT_EQ(ParGetIntVal("ZoomFact"), 0); },
         "ZoomFact - wrong type"},
        {"set as another type", [] { ParSetIntVal("ZoomFact", 3); }, "ZoomFact - wrong type"},
        {"array set on a scalar", [] { ParSetDoubleArrVal("ZoomFact", 0, 1.0); },
         "ZoomFact - wrong type"},
        {"array get of another element type",
         [] { EXPECT_EQ(ParGetDoubleArrVal("Rendering", 0), 0.0); }, "Rendering - wrong type"},
        {"get undefined", [] { EXPECT_EQ(ParGetStrVal("Nothing"), ""); }, "Nothing - not found"},
        {"size undefined", [] { EXPECT_EQ(ParGetArrSize("Nothing"), 0); }, "Nothing - not found"},
        {"size of a scalar", [] { EXPECT_EQ(ParGetArrSize("PlotUnit"), 0); },
         "PlotUnit - not array type"},
        {"index at the size", [] { EXPECT_EQ(ParGetIntArrVal("Rendering", 4), 0); },
         "Rendering - index out of bounds"},
        {"negative get index", [] { EXPECT_EQ(ParGetIntArrVal("Rendering", -1), 0); },
         "Rendering - index out of bounds"},
        {"negative set index", [] { ParSetIntArrVal("Fresh", -1, 1); }, "Fresh - index < 0"},
        {"huge index", [] { ParSetIntArrVal("Fresh", 2000000000, 1); }, "Fresh - out of memory"},
        {"long value", [] { ParSetStrVal("PlotUnit", std::string(4097, 'v')); },
         "PlotUnit - value too long"},
        {"long element", [] { ParSetStrArrVal("Fresh", 0, std::string(4097, 'v')); },
         "Fresh - value too long"},
        {"long name", [&] { ParSetIntVal(name33, 1); }, name33 + " - name too long"},
        {"long name get", [&] { EXPECT_EQ(ParGetIntVal(name33), 0); }, name33 + " - name too long"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(stderrOf(test.action), "PARAMETER ERROR: " + test.message + "\n");
    }
    EXPECT_EQ(ParGetDoubleVal("ZoomFact"), 2.0);
    EXPECT_EQ(ParGetArrSize("Rendering"), 4);
    EXPECT_EQ(ParGetStrVal("PlotUnit"), "cm");
    EXPECT_EQ(ParDefined("Fresh"), 0);
    EXPECT_EQ(ParDefined(name33), 0);

    // The limits themselves are accepted.
    EXPECT_EQ(stderrOf([&] {
                  ParSetIntVal(name32, 1);
                  ParSetStrVal("PlotUnit", std::string(4096, 'v'));
              }),
              "");
    EXPECT_EQ(ParGetIntVal(name32), 1);
    EXPECT_EQ(ParGetStrVal("PlotUnit").size(), 4096u);
}

// The dump starts with the count and an empty line, then lists one parameter per line sorted by
// name bytes, so "alpha" comes after the capitals. Each line holds the name, a tag (i, d, s, ia or
// sa here) and the value or the size. Array elements follow one per line, and an empty line ends
// the dump.
TEST_F(ParStore, DumpWritesTheTextFormatInByteOrder) {
    ParSetStrVal("alpha", "say \"hi\"");
    ParSetIntArrVal("Rendering", 1, 5);
    ParSetDoubleVal("ZoomFact", 3.14159265358979);
    ParSetStrArrVal("Paths", 1, "/tmp");
    ParSetIntVal("DrawPrec", 2);
    EXPECT_EQ(dumpText(), "5 \n\n"
                          "DrawPrec i 2 \n"
                          "Paths sa 2 \n\"\" \n\"/tmp\" \n"
                          "Rendering ia 2 \n0 \n5 \n"
                          "ZoomFact d 3.14159 \n"
                          "alpha s 'say \"hi\"' \n"
                          "\n");
}

TEST_F(ParStore, DumpAndUndumpRestoreTheStore) {
    // The same store goes through both formats. Text keeps six significant digits (1/3 comes back
    // as 0.333333), while binary restores doubles exactly.
    for (int kind : {GF_TEXT, GF_BINARY}) {
        SCOPED_TRACE(kind);
        ParReset();
        ParSetIntVal("Light", -7);
        ParSetDoubleVal("ZoomFact", 1.0 / 3.0);
        ParSetStrVal("GraphDev", "Motif/X11");
        ParSetStrVal("Quote", "it's \"quoted\"");
        ParSetStrVal("Empty", "");
        ParSetIntArrVal("Rendering", 7, 1);
        ParSetDoubleArrVal("BackColor", 2, 0.123456789);
        ParSetStrArrVal("Labels", 2, "two words");
        // Setting index 0 of a new array gives size 1, and the string "0" stays a plain string.
        ParSetDoubleArrVal("NoElements", 0, 1.0);
        ParSetStrVal("MenuDir", "0");

        std::string path = dir.file("par");
        GFileP out = GFileOpenNew(path, kind);
        ASSERT_EQ(ParDump(out.get()), 0);
        GFileClose(std::move(out));
        ParReset();
        GFileP in = GFileOpenRead(path);
        EXPECT_EQ(ParUndump(in.get()), 0);

        bool text = kind == GF_TEXT;
        EXPECT_EQ(ParGetIntVal("Light"), -7);
        EXPECT_EQ(ParGetDoubleVal("ZoomFact"), text ? 0.333333 : 1.0 / 3.0);
        EXPECT_EQ(ParGetStrVal("GraphDev"), "Motif/X11");
        // Text files have no escapes: the double quotes of a text with both come back single.
        EXPECT_EQ(ParGetStrVal("Quote"), text ? "it's 'quoted'" : "it's \"quoted\"");
        EXPECT_EQ(ParGetStrVal("Empty"), "");
        EXPECT_EQ(ParGetArrSize("Rendering"), 8);
        EXPECT_EQ(ParGetIntArrVal("Rendering", 7), 1);
        EXPECT_EQ(ParGetDoubleArrVal("BackColor", 2), text ? 0.123457 : 0.123456789);
        EXPECT_EQ(ParGetStrArrVal("Labels", 2), "two words");
        EXPECT_EQ(ParGetArrSize("NoElements"), 1);
        EXPECT_EQ(ParGetStrVal("MenuDir"), "0");
    }
}

// An unknown tag stops the undump at that parameter: the result is 1, A is kept, and neither B nor
// C is defined.
TEST_F(ParStore, UndumpOfAnUnknownTagStopsAtThatParameter) {
    std::string printed;
    int result = 0;
    printed = stderrOf([&] { result = undumpText("3 \n\nA i 1 \nB x 2 \nC i 3 \n\n"); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(printed, "PARAMETER ERROR: B - unknown type\n");
    EXPECT_EQ(ParGetIntVal("A"), 1);
    EXPECT_EQ(ParDefined("B"), 0);
    EXPECT_EQ(ParDefined("C"), 0);
}

// Refused entries are reported and skipped, and the undump still ends with 0. These are an ia for
// the string A, a 33-character name and a 5000-character value. The existing string A keeps
// "keep".
TEST_F(ParStore, UndumpSkipsRefusedValuesAndGoesOn) {
    ParSetStrVal("A", "keep");
    ParSetIntArrVal("Arr", 4, 9);
    std::string longName(33, 'L');
    std::string file = "5 \n\n"
                       "A ia 2 \n1 \n2 \n" +
                       longName + " i 1 \n" + "Long s \"" + std::string(5000, 'x') + "\" \n" +
                       "Arr ia 2 \n1 \n2 \n"
                       "Z d 0.5 \n\n";
    int result = 0;
    std::string printed = stderrOf([&] { result = undumpText(file); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printed, "PARAMETER ERROR: A - wrong type\n"
                       "PARAMETER ERROR: " +
                           longName +
                           " - name too long\n"
                           "PARAMETER ERROR: Long - value too long\n");
    EXPECT_EQ(ParGetStrVal("A"), "keep");
    EXPECT_EQ(ParDefined("Long"), 0);
    // An array read from the file replaces the whole of a longer one.
    EXPECT_EQ(ParGetArrSize("Arr"), 2);
    EXPECT_EQ(ParGetIntArrVal("Arr", 1), 2);
    EXPECT_EQ(ParGetDoubleVal("Z"), 0.5);
}

// A read error gives 1 and one I/O message and keeps what was set before it. The cases are an
// empty file, a count that is not a number, too few parameters, an open quote, and 1.5 for an int.
// A file of count 0 is complete. An array cut short after two of three elements still leaves A
// defined.
TEST_F(ParStore, UndumpReadErrorKeepsWhatWasRead) {
    struct Case {
        std::string file;
        int defined; // parameters A, B, ... set before the error
    };
    const Case cases[] = {
        {"", 0},
        {"two \n", 0},
        {"0 \n\n", 0},
        {"3 \n\nA i 1 \nB d 2.5 \n", 2},
        {"2 \n\nA i 1 \nB s \"open \n", 1},
        {"2 \n\nA s \"x\" \nB i 1.5 \n", 1},
        {"2 \n\nA ia 3 \n1 \n2 \n", 1},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.file);
        ParReset();
        IoErrors errors;
        // Only the file whose count is 0 reads without an error.
        bool complete = test.file.rfind("0 ", 0) == 0;
        EXPECT_EQ(undumpText(test.file), complete ? 0 : 1);
        EXPECT_EQ(errors.messages().size(), complete ? 0u : 1u);
        EXPECT_EQ(ParDefined("A"), test.defined >= 1 ? 1 : 0);
        EXPECT_EQ(ParDefined("B"), test.defined >= 2 ? 1 : 0);
    }
}

} // namespace
