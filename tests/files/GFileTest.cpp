/*
 * Tests the GFile layer: items written through text, binary and memory files read back equal, the
 * text format and its parse errors, the binary magic with either byte order, open failures, and
 * memory files that live by name. A GFileP is the handle; GFileClose takes it by move. Memory
 * files outlive their handles until GFileResetMemFiles, so the fixtures call it in TearDown.
 * Errors read "path: message" in an IoErrors object, or go to standard error when none exists.
 */
#include "files/GFile.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

namespace {

// The same items, written and read back through each kind of file.
class GFileKinds : public testing::TestWithParam<int> {
  protected:
    // The memory file named by the path would otherwise still exist for the next parameter.
    void TearDown() override { GFileResetMemFiles(); }
    TempDir dir;
    IoErrors errors;
};

// Each item type is written once through the kind under test and read back in the same order. The
// kind is detected again on opening for reading.
TEST_P(GFileKinds, ItemsRoundTrip) {
    std::string path = dir.file("items");
    GFileP out = GFileOpenNew(path, GetParam());
    ASSERT_TRUE(out);
    EXPECT_EQ(GFileWriteStr(out.get(), "word"), 0);
    EXPECT_EQ(GFileWriteQuotedStr(out.get(), "two words"), 0);
    EXPECT_EQ(GFileWriteQuotedStr(out.get(), "say \"hi\""), 0);
    EXPECT_EQ(GFileWriteQuotedStr(out.get(), "it's"), 0);
    EXPECT_EQ(GFileWriteQuotedStr(out.get(), ""), 0);
    // The newline is not an item: the reads below skip it.
    EXPECT_EQ(GFileWriteNL(out.get()), 0);
    // Both ends of the integer ranges must survive, so no value is clipped.
    EXPECT_EQ(GFileWriteINT32(out.get(), INT32_MIN), 0);
    EXPECT_EQ(GFileWriteINT32(out.get(), INT32_MAX), 0);
    EXPECT_EQ(GFileWriteINT16(out.get(), -32768), 0);
    EXPECT_EQ(GFileWriteFLOAT32(out.get(), -0.125f), 0);
    EXPECT_EQ(GFileWriteFLOAT64(out.get(), 1.5e10), 0);
    EXPECT_EQ(GFileWriteChar(out.get(), 'x'), 0);
    EXPECT_EQ(GFileClose(std::move(out)), 0);

    GFileP in = GFileOpenRead(path);
    ASSERT_TRUE(in);
    EXPECT_EQ(GFileKindOf(in.get()), GetParam());
    std::string word, plain, dquoted, squoted, empty;
    int32_t lo = 0, hi = 0;
    int16_t shortValue = 0;
    float real32 = 0;
    double real64 = 0;
    char c = 0;
    EXPECT_EQ(GFileReadStr(in.get(), word, 100), 0);
    EXPECT_EQ(GFileReadQuotedStr(in.get(), plain), 0);
    EXPECT_EQ(GFileReadQuotedStr(in.get(), dquoted), 0);
    EXPECT_EQ(GFileReadQuotedStr(in.get(), squoted), 0);
    EXPECT_EQ(GFileReadQuotedStr(in.get(), empty), 0);
    EXPECT_EQ(GFileReadINT32(in.get(), &lo), 0);
    EXPECT_EQ(GFileReadINT32(in.get(), &hi), 0);
    EXPECT_EQ(GFileReadINT16(in.get(), &shortValue), 0);
    EXPECT_EQ(GFileReadFLOAT32(in.get(), &real32), 0);
    EXPECT_EQ(GFileReadFLOAT64(in.get(), &real64), 0);
    EXPECT_EQ(GFileReadChar(in.get(), &c), 0);
    EXPECT_EQ(word, "word");
    EXPECT_EQ(plain, "two words");
    EXPECT_EQ(dquoted, "say \"hi\"");
    EXPECT_EQ(squoted, "it's");
    EXPECT_EQ(empty, "");
    EXPECT_EQ(lo, INT32_MIN);
    EXPECT_EQ(hi, INT32_MAX);
    EXPECT_EQ(shortValue, -32768);
    EXPECT_EQ(real32, -0.125f);
    EXPECT_EQ(real64, 1.5e10);
    EXPECT_EQ(c, 'x');
    EXPECT_TRUE(errors.messages().empty());

    // Reading past the end is an error, never a value.
    int32_t more = 42;
    // A failed read leaves its target untouched (42 stays 42) and adds the one message "path: EOF
    // reached".
    EXPECT_EQ(GFileReadINT32(in.get(), &more), 1);
    EXPECT_EQ(more, 42);
    EXPECT_EQ(GFileEOF(in.get()), 1);
    ASSERT_EQ(errors.messages().size(), 1u);
    EXPECT_EQ(errors.messages()[0], path + ": EOF reached");
}

// A size of n allows at most n - 1 characters, so the ten-letter word is refused with a size of 5.
// The rest of the word is still consumed, so the quoted string after it reads with a size of 11.
// Only the refusal is reported.
TEST_P(GFileKinds, OverlongStringIsRefusedAndNextItemStillReads) {
    std::string path = dir.file("long");
    GFileP out = GFileOpenNew(path, GetParam());
    ASSERT_TRUE(out);
    GFileWriteStr(out.get(), "abcdefghij");
    GFileWriteQuotedStr(out.get(), "klmnopqrst");
    GFileWriteINT32(out.get(), 7);
    GFileClose(std::move(out));

    GFileP in = GFileOpenRead(path);
    std::string text;
    int32_t next = 0;
    EXPECT_EQ(GFileReadStr(in.get(), text, 5), 1);
    EXPECT_LE(text.size(), 4u);
    EXPECT_EQ(GFileReadQuotedStr(in.get(), text, 11), 0) << "10 characters fit a size of 11";
    EXPECT_EQ(text, "klmnopqrst");
    EXPECT_EQ(GFileReadINT32(in.get(), &next), 0);
    EXPECT_EQ(next, 7);
    EXPECT_EQ(errors.messages().size(), 1u);
}

// With a size of 10 a line keeps its first nine characters, and the rest of it is dropped rather
// than returned as the next line. A last line without a newline is still returned.
TEST_P(GFileKinds, ReadLineKeepsSizeMinusOneCharacters) {
    std::string path = dir.file("lines");
    GFileP out = GFileOpenNew(path, GetParam());
    GFileWriteLine(out.get(), "abcdefghijklmnopqrst");
    GFileWriteLine(out.get(), "short");
    GFileWriteLine(out.get(), "");
    GFileWriteChar(out.get(), 'z'); // last line without a newline
    GFileClose(std::move(out));

    GFileP in = GFileOpenRead(path);
    std::string line;
    std::vector<std::string> lines;
    while (GFileReadLine(in.get(), line, 10) == 0)
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"abcdefghi", "short", "", "z"}));
    ASSERT_EQ(errors.messages().size(), 1u) << "only the read after the last line fails";
}

// Runs every GFileKinds test once per kind, named Text, Binary and Memory.
INSTANTIATE_TEST_SUITE_P(AllKinds, GFileKinds, testing::Values(GF_TEXT, GF_BINARY, GF_MEMORY),
                         [](const auto &info) {
                             return std::string(info.param == GF_TEXT     ? "Text"
                                                : info.param == GF_BINARY ? "Binary"
                                                                          : "Memory");
                         });

// In text files each item is followed by one blank. A string holding a double quote gets single
// quotes. Floats keep six significant digits, so 3.14159265358979 becomes 3.14159 and 1e-7 becomes
// 1e-07. The newline, the single character and the line get no blank.
TEST(GFileText, WritesBlankSeparatedItems) {
    TempDir dir;
    std::string path = dir.file("text");
    GFileP out = GFileOpenNew(path, GF_TEXT);
    GFileWriteStr(out.get(), "Rendering");
    GFileWriteQuotedStr(out.get(), "a b");
    GFileWriteQuotedStr(out.get(), "say \"hi\"");
    GFileWriteINT32(out.get(), -12);
    GFileWriteINT16(out.get(), 300);
    GFileWriteFLOAT32(out.get(), 0.1f);
    GFileWriteFLOAT64(out.get(), 3.14159265358979);
    GFileWriteFLOAT64(out.get(), 1e-7);
    GFileWriteNL(out.get());
    GFileWriteChar(out.get(), 'c');
    GFileWriteLine(out.get(), "line");
    GFileClose(std::move(out));
    EXPECT_EQ(readBytes(path), "Rendering \"a b\" 'say \"hi\"' -12 300 0.1 3.14159 1e-07 \nc"
                               "line\n");
}

// The text holds both quote kinds, so it is written in double quotes with its own double quotes
// turned into single ones; the integer after it still reads.
TEST(GFileText, StringWithBothQuotesStaysReadable) {
    TempDir dir;
    std::string path = dir.file("quotes");
    GFileP out = GFileOpenNew(path, GF_TEXT);
    EXPECT_EQ(GFileWriteQuotedStr(out.get(), "it's \"odd\""), 0);
    GFileWriteINT32(out.get(), 5);
    GFileClose(std::move(out));

    GFileP in = GFileOpenRead(path);
    std::string text;
    int32_t next = 0;
    EXPECT_EQ(GFileReadQuotedStr(in.get(), text), 0);
    EXPECT_EQ(text, "it's 'odd'");
    EXPECT_EQ(GFileReadINT32(in.get(), &next), 0);
    EXPECT_EQ(next, 5);
}

// Each case puts one content in the file, applies one read, and expects the result 1 and exactly
// the one message "path: " plus the reason. Trailing letters, a fraction for an integer or a lone
// minus are malformed. A hundred digits are reported as malformed, while 2147483648, one above
// INT32_MAX, is out of range. Blanks alone are the end of the file.
TEST(GFileText, MalformedItemsAreReported) {
    using Read = std::function<int(GFile *)>;
    std::string word;
    int32_t i32;
    int16_t i16;
    float f32;
    double f64;
    char c;
    struct Case {
        std::string content;
        Read read;
        const char *message;
    };
    const Case cases[] = {
        {"12abc ", [&](GFile *f) { return GFileReadINT32(f, &i32); }, "malformed number"},
        {"1.5 ", [&](GFile *f) { return GFileReadINT32(f, &i32); }, "malformed number"},
        {"- ", [&](GFile *f) { return GFileReadINT16(f, &i16); }, "malformed number"},
        {"abc", [&](GFile *f) { return GFileReadFLOAT64(f, &f64); }, "malformed number"},
        {"1e5x", [&](GFile *f) { return GFileReadFLOAT32(f, &f32); }, "malformed number"},
        {std::string(100, '1'), [&](GFile *f) { return GFileReadINT32(f, &i32); },
         "malformed number"},
        {"2147483648", [&](GFile *f) { return GFileReadINT32(f, &i32); }, "number out of range"},
        {"-32769", [&](GFile *f) { return GFileReadINT16(f, &i16); }, "number out of range"},
        {"  \n ", [&](GFile *f) { return GFileReadINT32(f, &i32); }, "EOF reached"},
        {"", [&](GFile *f) { return GFileReadStr(f, word); }, "EOF reached"},
        {"", [&](GFile *f) { return GFileReadChar(f, &c); }, "EOF reached"},
        {"", [&](GFile *f) { return GFileReadLine(f, word, 100); }, "EOF reached"},
        {"plain", [&](GFile *f) { return GFileReadQuotedStr(f, word); }, "missing quote"},
        {"\"no end\n", [&](GFile *f) { return GFileReadQuotedStr(f, word); },
         "missing closing quote"},
        {"'mixed\" ", [&](GFile *f) { return GFileReadQuotedStr(f, word); },
         "missing closing quote"},
        {"toolongword", [&](GFile *f) { return GFileReadStr(f, word, 5); }, "word too long"},
        {"\"too long\"", [&](GFile *f) { return GFileReadQuotedStr(f, word, 5); },
         "string too long"},
    };
    // One path is reused: each case replaces the bytes and gets its own IoErrors.
    TempDir dir;
    std::string path = dir.file("bad");
    for (const Case &test : cases) {
        SCOPED_TRACE(test.content);
        writeBytes(path, test.content);
        IoErrors errors;
        GFileP in = GFileOpenRead(path);
        ASSERT_TRUE(in);
        EXPECT_EQ(test.read(in.get()), 1);
        EXPECT_EQ(errors.messages(), std::vector<std::string>{path + ": " + test.message});
    }
}

// White space is skipped after an item as well as before it. So EOF is 0 after "-2", with "3.5"
// still to come, and 1 straight after "3.5", although blanks and a newline follow it.
TEST(GFileText, ReadsSkipWhiteSpaceSoEofFollowsTheLastItem) {
    TempDir dir;
    std::string path = dir.file("nums");
    writeBytes(path, "  1\t-2\n\n 3.5  \n");
    GFileP in = GFileOpenRead(path);
    int32_t a, b;
    double c;
    EXPECT_EQ(GFileReadINT32(in.get(), &a), 0);
    EXPECT_EQ(GFileReadINT32(in.get(), &b), 0);
    EXPECT_EQ(GFileEOF(in.get()), 0);
    EXPECT_EQ(GFileReadFLOAT64(in.get(), &c), 0);
    EXPECT_EQ(GFileEOF(in.get()), 1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, -2);
    EXPECT_EQ(c, 3.5);
}

// Returns the four bytes of value in the byte order of the host.
std::string nativeBytes(uint32_t value) {
    auto bytes = std::bit_cast<std::array<char, 4>>(value);
    return {bytes.begin(), bytes.end()};
}

// Returns the bytes of value reversed, the opposite order to the host's.
template <class T> std::string otherOrder(T value) {
    auto bytes = std::bit_cast<std::array<char, sizeof(T)>>(value);
    std::reverse(bytes.begin(), bytes.end());
    return {bytes.begin(), bytes.end()};
}

// Because EOF already holds after the last newline, testing it before each read ends the loop with
// no failed read and no message.
TEST(GFileText, EofIsSeenAfterTheLastLineWithoutAFailingRead) {
    TempDir dir;
    IoErrors errors;
    std::string path = dir.file("lines");
    writeBytes(path, "first\nsecond\n");
    GFileP in = GFileOpenRead(path);
    std::vector<std::string> lines;
    std::string line;
    while (!GFileEOF(in.get()) && GFileReadLine(in.get(), line, 100) == 0)
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(errors.messages().empty());
}

// The magic in either byte order makes a binary file, whatever follows it. Three other bytes, an
// empty file or digits are read as text.
TEST(GFileBinary, KindIsDetectedByTheMagic) {
    struct Case {
        std::string content;
        int kind;
    };
    const Case cases[] = {
        {nativeBytes(GFMagic) + "rest of a text", GF_BINARY},
        {otherOrder(GFMagic), GF_BINARY},
        {std::string("\x3B\x7A\x12", 3), GF_TEXT},
        {"", GF_TEXT},
        {"12 34", GF_TEXT},
    };
    TempDir dir;
    std::string path = dir.file("kind");
    for (const Case &test : cases) {
        writeBytes(path, test.content);
        GFileP in = GFileOpenRead(path);
        ASSERT_TRUE(in);
        EXPECT_EQ(GFileKindOf(in.get()), test.kind) << test.content.size() << " bytes";
    }
}

// A new binary file holds the native magic and then the raw value; a newline adds no bytes in
// binary files.
TEST(GFileBinary, NewFileStartsWithNativeMagic) {
    TempDir dir;
    std::string path = dir.file("bin");
    GFileP out = GFileOpenNew(path, GF_BINARY);
    GFileWriteINT16(out.get(), 0x0102);
    GFileWriteNL(out.get());
    GFileClose(std::move(out));
    uint16_t value = 0x0102;
    auto bytes = std::bit_cast<std::array<char, 2>>(value);
    EXPECT_EQ(readBytes(path), nativeBytes(GFMagic) + std::string(bytes.begin(), bytes.end()));
}

// The file's byte order is taken from its magic, and values are swapped on reading. In binary
// files a string ends with a zero byte. Appending writes 77 in the file's order; rewriting empties
// the file but keeps that order, magic included.
TEST(GFileBinary, FileOfTheOtherByteOrderIsReadAndExtendedInItsOrder) {
    TempDir dir;
    std::string path = dir.file("swapped");
    writeBytes(path, otherOrder(GFMagic) + otherOrder<int32_t>(-123456789) +
                         otherOrder<int16_t>(-2) + otherOrder(2.5f) + otherOrder(-1e300) +
                         std::string("name\0", 5));
    {
        GFileP in = GFileOpenRead(path);
        ASSERT_TRUE(in);
        int32_t i32;
        int16_t i16;
        float f32;
        double f64;
        std::string name;
        EXPECT_EQ(GFileReadINT32(in.get(), &i32), 0);
        EXPECT_EQ(GFileReadINT16(in.get(), &i16), 0);
        EXPECT_EQ(GFileReadFLOAT32(in.get(), &f32), 0);
        EXPECT_EQ(GFileReadFLOAT64(in.get(), &f64), 0);
        EXPECT_EQ(GFileReadStr(in.get(), name), 0);
        EXPECT_EQ(i32, -123456789);
        EXPECT_EQ(i16, -2);
        EXPECT_EQ(f32, 2.5f);
        EXPECT_EQ(f64, -1e300);
        EXPECT_EQ(name, "name");
    }
    std::string before = readBytes(path);
    GFileP append = GFileOpenAppend(path);
    GFileWriteINT32(append.get(), 77);
    GFileClose(std::move(append));
    EXPECT_EQ(readBytes(path), before + otherOrder<int32_t>(77));

    GFileP rewrite = GFileOpenRewrite(path);
    GFileWriteINT32(rewrite.get(), 78);
    GFileClose(std::move(rewrite));
    EXPECT_EQ(readBytes(path), otherOrder(GFMagic) + otherOrder<int32_t>(78));
}

// Read, Append and Rewrite each report "path: " with the system text, while TryOpenRead fails
// without a report, so there are three messages. Without an IoErrors object the text goes to
// standard error as "IO ERROR: path - reason".
TEST(GFileOpen, MissingFileIsReportedWithTheSystemText) {
    TempDir dir;
    std::string path = dir.file("missing");
    {
        IoErrors errors;
        EXPECT_FALSE(GFileOpenRead(path));
        EXPECT_FALSE(GFileOpenAppend(path));
        EXPECT_FALSE(GFileOpenRewrite(path));
        EXPECT_FALSE(GFileTryOpenRead(path));
        std::string expected = path + ": " + std::strerror(ENOENT);
        EXPECT_EQ(errors.messages(), std::vector<std::string>(3, expected));
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(GFileOpenRead(path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IO ERROR: " + path + " - " + std::strerror(ENOENT) + "\n");
}

// Append and Rewrite keep a text file text: "one " grows to "one two ", then is replaced by "three
// ".
TEST(GFileOpen, AppendAndRewriteKeepTextFilesText) {
    TempDir dir;
    std::string path = dir.file("log");
    writeBytes(path, "one ");
    GFileP append = GFileOpenAppend(path);
    EXPECT_EQ(GFileKindOf(append.get()), GF_TEXT);
    GFileWriteStr(append.get(), "two");
    GFileClose(std::move(append));
    EXPECT_EQ(readBytes(path), "one two ");
    GFileP rewrite = GFileOpenRewrite(path);
    GFileWriteStr(rewrite.get(), "three");
    GFileClose(std::move(rewrite));
    EXPECT_EQ(readBytes(path), "three ");
}

class GFileMemory : public testing::Test {
  protected:
    void TearDown() override { GFileResetMemFiles(); }
    IoErrors errors;

    // Reads integers until EOF is set or a read fails, and returns those read.
    static std::vector<int32_t> readAll(const char *name) {
        std::vector<int32_t> values;
        GFileP in = GFileOpenRead(name);
        int32_t value;
        while (!GFileEOF(in.get()) && GFileReadINT32(in.get(), &value) == 0)
            values.push_back(value);
        return values;
    }
};

TEST_F(GFileMemory, ContentSpansBlocksAndOutlivesItsHandles) {
    // 40000 values of 4 bytes fill more than two blocks.
    std::vector<int32_t> written(40000);
    for (size_t i = 0; i < written.size(); ++i)
        written[i] = static_cast<int32_t>(i * 7 - 3);
    // For a memory file the path is only a name, "mem".
    GFileP out = GFileOpenNew("mem", GF_MEMORY);
    for (int32_t value : written)
        ASSERT_EQ(GFileWriteINT32(out.get(), value), 0);
    GFileClose(std::move(out));
    EXPECT_EQ(readAll("mem"), written);
    EXPECT_TRUE(errors.messages().empty());
}

// Closing a reader early must not shorten the content. Opening New under an existing name replaces
// its content: 20000 values become 2. Append keeps the memory kind.
TEST_F(GFileMemory, RewritingShortensAndReadingLeavesTheContent) {
    GFileP out = GFileOpenNew("mem", GF_MEMORY);
    for (int32_t i = 0; i < 20000; ++i)
        GFileWriteINT32(out.get(), i);
    GFileClose(std::move(out));

    // A reader that stops early must not cut the content.
    GFileP in = GFileOpenRead("mem");
    int32_t first;
    GFileReadINT32(in.get(), &first);
    GFileClose(std::move(in));
    EXPECT_EQ(readAll("mem").size(), 20000u);

    out = GFileOpenNew("mem", GF_MEMORY);
    GFileWriteINT32(out.get(), 1);
    GFileWriteINT32(out.get(), 2);
    GFileClose(std::move(out));
    EXPECT_EQ(readAll("mem"), (std::vector<int32_t>{1, 2}));

    GFileP append = GFileOpenAppend("mem");
    EXPECT_EQ(GFileKindOf(append.get()), GF_MEMORY);
    GFileWriteINT32(append.get(), 3);
    GFileClose(std::move(append));
    EXPECT_EQ(readAll("mem"), (std::vector<int32_t>{1, 2, 3}));

    in = GFileOpenRead("mem");
    // A memory file holds raw bytes, so one 8-byte double takes the two 4-byte integers 1 and 2,
    // and 3 comes next. The read after it fails, and the message uses the name as its path.
    double twoValues;
    int32_t third, none;
    EXPECT_EQ(GFileReadFLOAT64(in.get(), &twoValues), 0);
    EXPECT_EQ(GFileReadINT32(in.get(), &third), 0);
    EXPECT_EQ(third, 3);
    EXPECT_EQ(GFileReadINT32(in.get(), &none), 1);
    EXPECT_EQ(errors.messages(), std::vector<std::string>{"mem: EOF reached"});
}

// After the reset the handle still closes with 0, but its content is not stored under "mem", so
// the later open finds nothing.
TEST_F(GFileMemory, ResetDropsMemoryFilesButNotOpenHandles) {
    GFileP out = GFileOpenNew("mem", GF_MEMORY);
    GFileWriteINT32(out.get(), 9);
    GFileResetMemFiles();
    EXPECT_EQ(GFileClose(std::move(out)), 0);
    EXPECT_FALSE(GFileTryOpenRead("mem"));
}

} // namespace
