/*
 * Checks the attribute store, which interns records. AttrGet returns one shared pointer per
 * distinct contents and takes a reference, AttrReturn drops one, and the last return removes the
 * record. AttrCount gives the number of live records and AttrGetIndex their dense index. AttrDump
 * writes the table, and AttrUndumpStart, AttrFindIndex and AttrUndumpEnd read it back onto the
 * same interned records. The fixture clears the store around each case, and recolor shows the
 * order in which a changed copy replaces a held reference.
 */
#include "data/Attr.h"

#include "tests/files/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using Words = std::array<uint32_t, 34>;

class AttrTest : public testing::Test {
  protected:
    // Cleared first so that counts and indices do not depend on records left by other cases.
    void SetUp() override { AttrReset(); }
    void TearDown() override {
        AttrReset();
        // Drops the files kept in memory by the GF_MEMORY round of WrittenRecordsReadBack.
        GFileResetMemFiles();
    }

    // How the appearance commands change one object's attributes.
    static void recolor(const AttrStruc *&attr, float r, float g, float b) {
        AttrStruc copy;
        // The copy must be taken before AttrReturn, since returning the last reference removes the
        // record attr points to.
        AttrCopy(&copy, attr);
        AttrReturn(attr);
        copy.red = r;
        copy.green = g;
        copy.blue = b;
        // attr now holds a reference to the record for the new contents, which other holders may
        // already share.
        attr = AttrGet(copy);
    }
};

// The default record word by word, as the devices and the write form see it.
TEST_F(AttrTest, DefaultRecord) {
    // std::bit_cast compiles only when AttrStruc is trivially copyable and exactly 34 words long,
    // so this line also pins the record's size.
    Words w = std::bit_cast<Words>(AttrInitS);
    auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
    struct Case {
        int word;
        uint32_t value;
    };
    // Float words are given as the bits from f and integer words as plain numbers, so word 22
    // holds the integer 1 while word 2 holds the bits of 1.0f.
    const Case cases[] = {
        {0, f(0)},    {1, f(0)},    {2, f(1)},     {3, f(1)},      {4, f(0)},  {5, f(0)},
        {6, f(0.2f)}, {7, f(0.8f)}, {8, f(0.4f)},  {9, f(30)},     {10, f(0)}, {11, f(1)},
        {12, f(1)},   {13, 0},      {14, 0},       {15, 0},        {16, 0},    {17, 0},
        {18, f(1)},   {19, f(0)},   {20, f(1)},    {21, 0},        {22, 1},    {23, 0},
        {24, 0},      {25, 0},      {26, 0},       {27, f(0.01f)}, {28, f(0)}, {29, f(0)},
        {30, f(0)},   {31, 0},      {32, 0xFFFFu}, {33, f(0.04f)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(w[static_cast<size_t>(c.word)], c.value) << "word " << c.word;
}

TEST_F(AttrTest, EqualRecordsAreSharedAndChangedByCopy) {
    const AttrStruc *a = AttrGetInit();
    const AttrStruc *b = AttrGetInit();
    // Two requests for the default contents give one record with two references.
    EXPECT_EQ(a, b);
    EXPECT_EQ(AttrCount(), 1);

    recolor(a, 1, 0, 0);
    // The changed copy is a new record. b still holds the default, with red 0 and blue 1, and a
    // keeps every other default value, such as shininess 30.
    EXPECT_NE(a, b);
    EXPECT_EQ(b->red, 0.0f);
    EXPECT_EQ(b->blue, 1.0f);
    EXPECT_EQ(a->red, 1.0f);
    EXPECT_EQ(a->shininess, 30.0f);
    EXPECT_EQ(AttrCount(), 2);

    // Colouring the other one alike joins it, and the default record goes with its last user.
    recolor(b, 1, 0, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(AttrCount(), 1);
    AttrReturn(a);
    AttrReturn(b);
    // a and b now share one record with two references, so both returns are needed before the
    // count reaches 0.
    EXPECT_EQ(AttrCount(), 0);
}

// Texts are compared up to their end only, and a text without end is cut to fit.
TEST_F(AttrTest, TextsCompareByContents) {
    AttrStruc x = AttrInitS, y = AttrInitS;
    std::strcpy(x.labelFormat, "N A Q");
    std::memset(y.labelFormat, 'z', sizeof y.labelFormat);
    // y repeats the text after its whole buffer was filled with 'z', so the bytes behind the
    // terminator differ from x's.
    std::strcpy(y.labelFormat, "N A Q");
    x.shadePad = 7;
    const AttrStruc *px = AttrGet(x);
    const AttrStruc *py = AttrGet(y);
    EXPECT_EQ(px, py);
    // x's shadePad of 7 does not prevent the match, and the interned record holds 0 there.
    EXPECT_EQ(px->shadePad, 0);

    AttrStruc full = AttrInitS;
    std::memset(full.texName, 'w', sizeof full.texName);
    const AttrStruc *pf = AttrGet(full);
    // A buffer without a terminator keeps all but its last byte: sizeof texName - 1 letters, then
    // the end.
    EXPECT_EQ(std::string(pf->texName), std::string(sizeof full.texName - 1, 'w'));
    AttrReturn(px);
    AttrReturn(py);
    AttrReturn(pf);
}

TEST_F(AttrTest, IndicesFollowRemovals) {
    std::vector<const AttrStruc *> records;
    for (int i = 0; i < 5; i++) {
        AttrStruc r = AttrInitS;
        // Different radii make five distinct records, with indices 0 to 4.
        r.radius = 0.1f * static_cast<float>(i + 1);
        records.push_back(AttrGet(r));
    }
    auto indices = [&] {
        std::set<int> seen;
        for (const AttrStruc *r : records)
            seen.insert(AttrGetIndex(r));
        return seen;
    };
    EXPECT_EQ(indices(), (std::set<int>{0, 1, 2, 3, 4}));

    // An extra reference keeps the record; the last one removes it.
    const AttrStruc *again = AttrGet(*records[2]);
    EXPECT_EQ(again, records[2]);
    AttrReturn(records[2]);
    EXPECT_EQ(AttrCount(), 5);
    AttrReturn(records[2]);
    EXPECT_EQ(AttrCount(), 4);
    records.erase(records.begin() + 2);
    // Indices stay dense after a removal: the four survivors take 0 to 3.
    EXPECT_EQ(indices(), (std::set<int>{0, 1, 2, 3}));

    // A record that is not interned has no index and is not counted down.
    AttrStruc local = *records[0];
    EXPECT_EQ(AttrGetIndex(&local), -1);
    // A record outside the store is left alone, and the count stays 4.
    AttrReturn(&local);
    EXPECT_EQ(AttrCount(), 4);
    for (const AttrStruc *r : records)
        AttrReturn(r);
}

// Reading a written table gives back the same records, in index order.
TEST_F(AttrTest, WrittenRecordsReadBack) {
    TempDir dir;
    for (int kind : {GF_TEXT, GF_BINARY, GF_MEMORY}) {
        // Each round starts from an empty store, so its three records take indices 0 to 2.
        AttrReset();
        AttrStruc r = AttrInitS;
        std::vector<const AttrStruc *> records = {AttrGetInit()};
        r.red = 0.25f;
        r.alpha = 0.5f;
        std::strcpy(r.texName, "marble");
        records.push_back(AttrGet(r));
        r.peakStyle = 2;
        r.lineStyle = 1;
        r.shadeModel = 2;
        r.fontSize = 0.005f;
        std::strcpy(r.labelFormat, "N: A");
        records.push_back(AttrGet(r));
        // Sorted by index so that records[i] is what AttrFindIndex(i) must return after reading.
        std::sort(records.begin(), records.end(), [](const AttrStruc *x, const AttrStruc *y) {
            return AttrGetIndex(x) < AttrGetIndex(y);
        });

        // The memory kind takes a bare name with no directory.
        std::string path = kind == GF_MEMORY ? "attrs" : dir.file("attrs");
        GFileP out = GFileOpenNew(path, kind);
        ASSERT_TRUE(out);
        ASSERT_EQ(AttrDump(out.get()), 0);
        ASSERT_EQ(GFileClose(std::move(out)), 0);

        GFileP in = GFileOpenRead(path);
        ASSERT_TRUE(in);
        ASSERT_EQ(AttrUndumpStart(in.get()), 0) << kind;
        for (size_t i = 0; i < records.size(); i++)
            EXPECT_EQ(AttrFindIndex(static_cast<int>(i)), records[i]) << kind << " " << i;
        EXPECT_EQ(AttrFindIndex(static_cast<int>(records.size())), nullptr);
        AttrUndumpEnd();
        // After AttrUndumpEnd the reading holds no extra references; the three records remain
        // through the case's own references.
        EXPECT_EQ(AttrCount(), 3);
        for (const AttrStruc *p : records)
            AttrReturn(p);
        EXPECT_EQ(AttrCount(), 0);
    }
}

TEST_F(AttrTest, MissingFieldsKeepTheDefaults) {
    TempDir dir;
    IoErrors errors;
    // The text gives one record with only two colour lines; every later field is absent.
    writeBytes(dir.file("attrs"), "1\n\n0.5 0.5 0.5\n1 1 1\n");
    GFileP in = GFileOpenRead(dir.file("attrs"));
    ASSERT_TRUE(in);
    EXPECT_EQ(AttrUndumpStart(in.get()), 0);
    AttrStruc expected = AttrInitS;
    expected.red = expected.green = expected.blue = 0.5f;
    expected.secondGreen = expected.secondBlue = 1.0f;
    const AttrStruc *read = AttrFindIndex(0);
    ASSERT_NE(read, nullptr);
    // Compared word by word, so every field not read must keep exactly its AttrInitS bits.
    EXPECT_EQ(std::bit_cast<Words>(*read), std::bit_cast<Words>(expected));
    AttrUndumpEnd();
    // The read record had no holder but the reading, so ending the read removes it.
    EXPECT_EQ(AttrCount(), 0);
}

} // namespace
