/*
 * Exercises the Ndio block-file layer end to end. Files are created, or built byte by byte, then
 * filled through a write buffer from NdioGet and handed back with NdioPut. They are then reopened
 * and read back box by box. Most files are filled from valueAt, so each read checks both the point
 * and the order of every value, with dimension 0 varying fastest. The cache limit is set through
 * the free function NdioSetMemLimit, so tests that lower it set it back before ending. Other cases
 * check header words, byte order, parameters, the reduced copy from NdioGetCompressed, and the
 * exact text of every reported error.
 */
#include "spectrum/Ndio.h"

#include "SpecTestUtil.h"
#include "spectrum/BlockTab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace {

// A value that tells every point of a file apart.
float valueAt(const int p[], int n) {
    // Digits in base 100, highest dimension first. For p = {3, 2, 1}: 1·10000 + 2·100 + 3 = 10203,
    // negated because p[0] is odd. Points stay distinct while every coordinate is below 100, and
    // the sign also catches a value shifted by one along dimension 0.
    float v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v * 100 + float(p[i]);
    return p[0] % 2 ? -v : v;
}

// Fills the whole file through a write-only buffer.
void fillFile(NdioFile *file, int n, const int sizes[]) {
    // The box spans the whole file; last is set only for the n dimensions in use.
    int first[NDIO_MAX_DIM] = {}, last[NDIO_MAX_DIM];
    for (int i = 0; i < n; i++)
        last[i] = sizes[i] - 1;
    // Mode 1 asks for a buffer to write into. Its values run through the box with dimension 0
    // fastest, the order the odometer below follows.
    std::unique_ptr<NdioBuf> buf = NdioGet(file, first, last, 1);
    ASSERT_TRUE(buf);
    int p[NDIO_MAX_DIM] = {};
    for (float &v : buf->values) {
        v = valueAt(p, n);
        // Odometer step: dimension 0 increments, and each dimension that reaches its size wraps to
        // 0 and carries into the next.
        for (int i = 0; i < n && ++p[i] == sizes[i]; i++)
            p[i] = 0;
    }
    // Handing the buffer back in mode 1 stores its values, and 0 means success; the read-only case
    // in the raw test gets 1.
    EXPECT_EQ(NdioPut(file, std::move(buf), 1), 0);
}

// Reads first..last inclusive in read mode and compares each value with valueAt of its point. p
// steps from first with the same carry order as fillFile, so a value from the wrong point or in
// the wrong order fails at that point.
void expectBox(NdioFile *file, int n, const int first[], const int last[]) {
    std::unique_ptr<NdioBuf> buf = NdioGet(file, first, last, 0);
    ASSERT_TRUE(buf);
    int p[NDIO_MAX_DIM] = {};
    std::copy_n(first, n, p);
    for (float v : buf->values) {
        ASSERT_EQ(v, valueAt(p, n)) << "point " << p[0] << " " << p[1] << " " << p[2];
        for (int i = 0; i < n && ++p[i] > last[i]; i++)
            p[i] = first[i];
    }
    NdioPut(file, std::move(buf), 0);
}

class NdioFiles : public testing::Test {
  protected:
    void SetUp() override { NdioInit(); }
    TempDir dir;
};

TEST_F(NdioFiles, WrittenBoxesReadBackAcrossBlocksWithPaddedEdges) {
    const int n = 3;
    // Blocks of 4 × 3 × 2 = 24 values. ceil(13/4) = 4, ceil(7/3) = 3 and ceil(5/2) = 3 give 36
    // blocks, and the last block along each dimension holds only one real layer, the rest being
    // padding.
    const int sizes[] = {13, 7, 5}, smx[] = {4, 3, 2};
    std::string path = dir.file("cube.nd");
    {
        NdioFileP file = NdioCreate(path, n, sizes, smx, 1);
        ASSERT_TRUE(file);
        fillFile(file.get(), n, sizes);
        NdioClose(std::move(file));
    }
    // 24 floats of 4 bytes make 96 bytes per block, so the limit is 288 bytes.
    NdioSetMemLimit(3 * 4 * 24); // three blocks: reading evicts and reloads
    NdioFileP file = NdioOpen(path, 0);
    ASSERT_TRUE(file);
    struct Box {
        int first[3], last[3];
    };
    for (Box b : std::vector<Box>{{{0, 0, 0}, {12, 6, 4}}, // everything
                                  {{1, 1, 1}, {2, 2, 1}},  // inside one block
                                  {{3, 2, 1}, {4, 3, 2}},  // across a corner of eight blocks
                                  {{12, 6, 4}, {12, 6, 4}},
                                  {{9, 0, 3}, {12, 6, 4}}}) // the padded last blocks
        expectBox(file.get(), n, b.first, b.last);

    // Random boxes against the same rule.
    std::mt19937 rng(5);
    // Seed 5 makes the 50 boxes identical on every run. Taking min and max of two draws per
    // dimension keeps first <= last, and a box may shrink to a single point.
    for (int k = 0; k < 50; k++) {
        Box b;
        for (int i = 0; i < n; i++) {
            int a = int(rng() % unsigned(sizes[i])), c = int(rng() % unsigned(sizes[i]));
            b.first[i] = std::min(a, c);
            b.last[i] = std::max(a, c);
        }
        expectBox(file.get(), n, b.first, b.last);
    }
    NdioClose(std::move(file));
    // The limit set above outlives this test, so it goes back to 4194304 bytes.
    NdioSetMemLimit(4194304);
}

// Boxes of a million values and more, whose blocks the cache holds several times over, are
// copied out by two threads from blocks held meanwhile; afterwards every block can leave again.
TEST_F(NdioFiles, LargeBoxesReadBackAndLetTheirBlocksGo) {
    const int n = 3;
    // 1,170,000 values in blocks of 16 × 16 × 8 = 2048 floats (8192 bytes). That makes 10 × 9 × 8
    // = 720 blocks, about 5.9 MB, well inside the 64 MiB set below.
    const int sizes[] = {150, 130, 60}, smx[] = {16, 16, 8};
    const std::string path = dir.file("large.nd"), other = dir.file("other.nd");
    // The second file gives something to open after the limit drops while the first is still open.
    for (const std::string &p : {path, other}) {
        NdioFileP file = NdioCreate(p, n, sizes, smx, 1);
        ASSERT_TRUE(file);
        fillFile(file.get(), n, sizes);
        NdioClose(std::move(file));
    }
    NdioSetMemLimit(size_t(64) << 20);
    NdioFileP file = NdioOpen(path, 0);
    ASSERT_TRUE(file);
    const int whole[2][3] = {{0, 0, 0}, {149, 129, 59}}, inner[2][3] = {{3, 5, 2}, {148, 127, 58}};
    expectBox(file.get(), n, whole[0], whole[1]);
    expectBox(file.get(), n, inner[0], inner[1]);

    const size_t block = 16 * 16 * 8 * sizeof(float);
    // The limit drops to three blocks of this layout while the first file, with its large reads
    // done, stays open. One point of the second file needs one block, so the memory check shows
    // the earlier blocks were let go.
    NdioSetMemLimit(3 * block);
    NdioFileP second = NdioOpen(other, 0);
    ASSERT_TRUE(second);
    const int one[3] = {20, 20, 10};
    expectBox(second.get(), n, one, one);
    EXPECT_LE(BlockGetMemUse(), 3 * block);
    NdioClose(std::move(second));
    NdioClose(std::move(file));
    NdioSetMemLimit(4194304);
}

TEST_F(NdioFiles, RawFilesRoundTripInBothByteOrders) {
    const int sizes[] = {5, 6}, smx[] = {2, 4};
    // Orders 1 and 0 choose the two byte orders. The test does not check which one the host uses,
    // only that both read back and that their bytes mirror each other.
    for (int order : {1, 0}) {
        std::string path = dir.file("raw" + std::to_string(order));
        NdioFileP file = NdioRawCreate(path, 2, sizes, smx, 1, order);
        ASSERT_TRUE(file);
        fillFile(file.get(), 2, sizes);
        NdioClose(std::move(file));
        // Reopened read-only with the same layout, because a raw file has no header to describe
        // it.
        file = NdioRawOpen(path, NDIO_FLOAT, 2, sizes, smx, 0, order);
        int first[] = {0, 0}, last[] = {4, 5};
        expectBox(file.get(), 2, first, last);
        ErrorCapture errors; // a read-only file takes no values
        // A write buffer can still be requested on the read-only file. Only NdioPut refuses it,
        // returning 1 with the message, and the read that follows shows the values unchanged.
        EXPECT_EQ(NdioPut(file.get(), NdioGet(file.get(), first, last, 1), 1), 1);
        EXPECT_EQ(errors.all(), "file " + path + " is not open for writing\n");
        expectBox(file.get(), 2, first, last);
        NdioClose(std::move(file));
    }
    // A file written in the other order holds reversed words.
    std::string a = readFile(dir.file("raw1")), b = readFile(dir.file("raw0"));
    ASSERT_EQ(a.size(), b.size());
    // Each 4-byte float of one file must equal the same word of the other with its bytes reversed.
    for (size_t k = 0; k < a.size(); k += 4) {
        std::string word = b.substr(k, 4);
        std::reverse(word.begin(), word.end());
        ASSERT_EQ(a.substr(k, 4), word);
    }
}

TEST_F(NdioFiles, HeaderedFileOfTheOtherByteOrderIsRecognised) {
    const int n = 2;
    // 128 words make a 512-byte header. The words are magic, header size, total size 6 = 3 × 2,
    // block size 4 = 2 × 2, dimension count 2, sizes {3, 2} and block sizes {2, 2}, as the
    // parameter checks below confirm.
    std::vector<int32_t> header(128, 0);
    int32_t words[] = {int32_t(NDIO_MAGIC), 512, 6, 4, n, 3, 2, 2, 2};
    std::copy(std::begin(words), std::end(words), header.begin());
    // Reversing header and data unconditionally puts the file in the opposite order to the host on
    // any host, so NDIO_PAR_SWAPPED reads 1.
    Reverse4ByteOrder(header.size(), header.data());
    // Blocks of 2 x 2 values; the second block is padded along dimension 0.
    std::vector<float> data = {0, -1, 100, -101, 2, 0, 102, 0};
    Reverse4ByteOrder(data.size(), data.data());
    std::string bytes(reinterpret_cast<const char *>(header.data()), 512);
    bytes.append(reinterpret_cast<const char *>(data.data()), data.size() * 4);
    std::string path = dir.file("swapped.nd");
    writeFile(path, bytes);

    NdioFileP file = NdioOpen(path, 0);
    ASSERT_TRUE(file);
    int first[] = {0, 0}, last[] = {2, 1};
    expectBox(file.get(), n, first, last);
    int v = -1;
    struct Case {
        int kind, index, value;
    };
    for (Case c : std::vector<Case>{{NDIO_PAR_SWAPPED, 0, 1},
                                    {NDIO_PAR_HEADER_SIZE, 0, 512},
                                    {NDIO_PAR_DIM, 0, 2},
                                    {NDIO_PAR_SIZE, 1, 2},
                                    {NDIO_PAR_SIZE, 0, 3},
                                    {NDIO_PAR_TOTAL_SIZE, 0, 6},
                                    {NDIO_PAR_SMX_SIZE, 1, 2},
                                    {NDIO_PAR_SMX_TOTAL_SIZE, 0, 4}}) {
        // On success NdioGetPar writes into the given int and returns that same pointer.
        ASSERT_EQ(NdioGetPar(file.get(), &v, c.kind, c.index), &v) << "kind " << c.kind;
        EXPECT_EQ(v, c.value) << "kind " << c.kind;
    }
    ErrorCapture errors;
    // Index 2 is past both dimensions, and kind 8 is not read. Each failure returns null and adds
    // one line to the messages checked below.
    EXPECT_EQ(NdioGetPar(file.get(), &v, NDIO_PAR_SIZE, 2), nullptr);
    EXPECT_EQ(NdioGetPar(file.get(), &v, NDIO_PAR_SMX_SIZE, 2), nullptr);
    EXPECT_EQ(NdioGetPar(file.get(), &v, 8, 0), nullptr);
    EXPECT_EQ(NdioSetPar(), 0);
    int sizesRaw[] = {1}, smxRaw[] = {1};
    // Opening the same bytes as a raw 1D file gives a handle without a header, so even the
    // dimension count is refused.
    NdioFileP raw = NdioRawOpen(path, NDIO_FLOAT, 1, sizesRaw, smxRaw, 0, 1);
    EXPECT_EQ(NdioGetPar(raw.get(), &v, NDIO_PAR_DIM, 0), nullptr);
    EXPECT_EQ(errors.all(), "array index out of bounds for SIZE in NdioGetPar\n"
                            "array index out of bounds for SMX_SIZE in NdioGetPar\n"
                            "reading of optional parameters not implemented in NdioGetPar\n"
                            "NdioSetPar not implemented\n"
                            "file has not header for NdioGetPar\n");
}

TEST_F(NdioFiles, HeaderOfAWritableFileIsWrittenAtClose) {
    const int sizes[] = {4}, smx[] = {4};
    std::string path = dir.file("h.nd");
    // Closing a newly created file that was never written still writes the header and one block.
    NdioClose(NdioCreate(path, 1, sizes, smx, 1));
    std::string bytes = readFile(path);
    // 512 header bytes plus one block of 4 floats, 16 bytes.
    ASSERT_EQ(bytes.size(), 512u + 16);
    int32_t words[7];
    std::memcpy(words, bytes.data(), sizeof words);
    // Same word layout as the swapped-header test, here in host order: magic, 512, total 4, block
    // 4, one dimension, size 4, block size 4.
    EXPECT_EQ(uint32_t(words[0]), NDIO_MAGIC);
    EXPECT_EQ(words[1], 512);
    EXPECT_EQ(words[2], 4);
    EXPECT_EQ(words[3], 4);
    EXPECT_EQ(words[4], 1);
    EXPECT_EQ(words[5], 4);
    EXPECT_EQ(words[6], 4);
}

// A 2D file with the values of a small table, in blocks of 2 x 2.
class Compressed : public NdioFiles {
  protected:
    // The 4 × 3 table spans 2 × 2 blocks, with the second row of blocks padded along dimension 1.
    // Rows below are y = 0..2 with x running fastest.
    void SetUp() override {
        NdioFiles::SetUp();
        const int sizes[] = {4, 3}, smx[] = {2, 2};
        file = NdioRawCreate(dir.file("c"), 2, sizes, smx, 1, 1);
        int first[] = {0, 0}, last[] = {3, 2};
        std::unique_ptr<NdioBuf> buf = NdioGet(file.get(), first, last, 1);
        buf->values = {1, -5, 2,  3,     //
                       4, 5,  -6, 0,     //
                       0, 0,  7,  -7.5}; //
        NdioPut(file.get(), std::move(buf), 1);
    }
    // Fills dstSizes cells with 99 so a cell the call leaves untouched would show. It then
    // requests the box (by default the whole file) and expects the destination pointer back.
    std::vector<float> get(std::vector<int> dstSizes, int x0 = 0, int y0 = 0, int x1 = 3,
                           int y1 = 2) {
        std::vector<float> dst(size_t(dstSizes[0] * dstSizes[1]), 99.0f);
        int first[] = {x0, y0}, last[] = {x1, y1};
        EXPECT_EQ(NdioGetCompressed(file.get(), first, last, dstSizes.data(), dst.data()),
                  dst.data());
        return dst;
    }
    NdioFileP file;
};

TEST_F(Compressed, KeepsTheValueOfLargestMagnitudeWithItsSign) {
    using V = std::vector<float>;
    EXPECT_EQ(get({4, 3}), V({1, -5, 2, 3, 4, 5, -6, 0, 0, 0, 7, -7.5}));
    // Larger destinations: the first L cells are used, the rest stay 0.
    EXPECT_EQ(get({5, 4}), V({1, -5, 2, 3, 0, 4, 5, -6, 0, 0, 0, 0, 7, -7.5, 0, 0, 0, 0, 0, 0}));
    // Halving dimension 0: cells take points (0, 1) and (2, 3); -5 beats 1, -6 beats 0,
    // 0 and 0 stay 0, -7.5 beats 7.
    EXPECT_EQ(get({2, 3}), V({-5, 3, 5, -6, 0, -7.5}));
    // One cell for everything, and a sub-box.
    EXPECT_EQ(get({1, 1}), V({-7.5}));
    // Sub-box x 1..2, y 0..1 onto one column of two cells: row 0 gives -5 over 2, and row 1 gives
    // -6 over 5.
    EXPECT_EQ(get({1, 2}, 1, 0, 2, 1), V({-5, -6}));
    // Three rows onto two cells: row 0 into cell 0, rows 1 and 2 into cell 1.
    EXPECT_EQ(get({4, 2}), V({1, -5, 2, 3, 4, 5, 7, -7.5}));
}

TEST_F(NdioFiles, EqualMagnitudeKeepsTheValueMetFirst) {
    const int sizes[] = {2}, smx[] = {1};
    // Blocks of one value each, two points.
    NdioFileP file = NdioRawCreate(dir.file("eq"), 1, sizes, smx, 1, 1);
    int first[] = {0}, last[] = {1}, one[] = {1};
    std::unique_ptr<NdioBuf> buf = NdioGet(file.get(), first, last, 1);
    buf->values = {-2, 2};
    NdioPut(file.get(), std::move(buf), 1);
    float dst = 0;
    // |-2| equals |2|, and the cell keeps -2, the first value met, so a tie does not replace the
    // held value.
    NdioGetCompressed(file.get(), first, last, one, &dst);
    EXPECT_EQ(dst, -2.0f);
}

TEST_F(NdioFiles, BadFilesAndLayoutsAreReportedWithoutAHandle) {
    ErrorCapture errors;
    std::string missing = dir.file("missing"), tiny = dir.file("tiny"), magic = dir.file("magic");
    writeFile(tiny, "1234");
    writeFile(magic, std::string(600, 'x'));
    const int s2[] = {4, 4}, m2[] = {2, 2};
    // zero and negative are bad layouts. big needs 1,000,000 floats, far more than the 64 bytes of
    // data written below.
    const int zero[] = {4, 0}, negative[] = {-4, 4}, big[] = {1000, 1000};
    const int s7[] = {1, 1, 1, 1, 1, 1, 1};
    writeFile(dir.file("data"), std::string(64, '\0'));

    EXPECT_FALSE(NdioOpen(missing, 0));
    EXPECT_FALSE(NdioOpen(tiny, 0));
    EXPECT_FALSE(NdioOpen(magic, 0));
    EXPECT_FALSE(NdioCreate(dir.file("ro"), 2, s2, m2, 0));
    EXPECT_FALSE(NdioRawCreate(dir.file("ro"), 2, s2, m2, 0, 1));
    EXPECT_FALSE(NdioCreate(dir.file("no/such/dir"), 2, s2, m2, 1));
    EXPECT_FALSE(NdioRawOpen(dir.file("data"), NDIO_FLOAT, 2, s2, zero, 0, 1));
    EXPECT_FALSE(NdioRawOpen(dir.file("data"), NDIO_FLOAT, 2, negative, m2, 0, 1));
    EXPECT_FALSE(NdioRawOpen(dir.file("data"), NDIO_FLOAT, 7, s7, s7, 0, 1));
    EXPECT_FALSE(NdioRawOpen(dir.file("data"), NDIO_FLOAT, 0, s2, m2, 0, 1));
    // The product of six sizes of 2,000,000,000 overflows any 64-bit count, so the layout is
    // refused as too large before the file size is checked.
    const int h6[] = {2000000000, 2000000000, 2000000000, 2000000000, 2000000000, 2000000000};
    EXPECT_FALSE(NdioRawOpen(dir.file("data"), NDIO_FLOAT, 6, h6, s7, 0, 1));
    EXPECT_FALSE(NdioRawOpen(dir.file("data"), NDIO_FLOAT, 2, big, m2, 0, 1));
    // Messages appear in the order of the calls above, one per failure.
    EXPECT_EQ(errors.all(),
              "can't open file " + missing + ": No such file or directory\n" +
                  "can't read from file " + tiny + ": unexpected end of file\n" + "file " + magic +
                  " has wrong magic number\n" + "attempt to create file " + dir.file("ro") +
                  " with read-only mode\n" + "attempt to create file " + dir.file("ro") +
                  " with read-only mode\n" + "creation of file " + dir.file("no/such/dir") +
                  " failed: No such file or directory\n" + //
                  "file " + dir.file("data") +
                  ": submatrix size 0 of dimension 1 is not positive\n" + //
                  "file " + dir.file("data") + ": size -4 of dimension 0 is not positive\n" +
                  "file " + dir.file("data") + ": number of dimensions 7 outside 1 ... 6\n" +
                  "file " + dir.file("data") + ": number of dimensions 0 outside 1 ... 6\n" +
                  "file " + dir.file("data") + ": sizes too large\n" + //
                  "file " + dir.file("data") + " is too small\n");
}

TEST_F(NdioFiles, CorruptHeadersAreRefused) {
    struct Case {
        std::vector<int32_t> words;
        std::string message;
    };
    const std::string path = dir.file("corrupt.nd");
    const int32_t magic = int32_t(NDIO_MAGIC);
    for (const Case &c : std::vector<Case>{
             {{magic, 4}, "file " + path + " has a bad header size 4"},
             {{magic, 2000000000}, "file " + path + " has a bad header size 2000000000"},
             {{magic, 512, 1, 1, 9}, "file " + path + ": number of dimensions 9 outside 1 ... 6"},
             {{magic, 24, 1, 1, 1, 1}, "file " + path + " has a bad header size 24"},
             {{magic, 512, 1, 1, 1, 0, 1},
              "file " + path + ": size 0 of dimension 0 is not positive"},
             {{magic, 1024, 1, 1, 1, 1, 1},
              "can't read header from file " + path + ": unexpected end of file"}}) {
        // Each header is padded with zeros to 128 words, so only the listed words differ from an
        // empty header. The last case claims 1024 header bytes in a file of only 512.
        std::vector<int32_t> header = c.words;
        header.resize(128, 0);
        writeFile(path, std::string(reinterpret_cast<const char *>(header.data()), 512));
        ErrorCapture errors;
        EXPECT_FALSE(NdioOpen(path, 0));
        EXPECT_EQ(errors.all(), c.message + "\n");
    }
}

TEST_F(NdioFiles, BoxesOutsideTheFileAreRefused) {
    const int sizes[] = {5, 3}, smx[] = {2, 2};
    NdioFileP file = NdioRawCreate(dir.file("b"), 2, sizes, smx, 1, 1);
    ErrorCapture errors;
    struct Box {
        int first[2], last[2];
    };
    // Sizes 5 × 3 in blocks of 2 × 2: x = 5 lies in the padding of the third block along dimension
    // 0 but still outside the file.
    for (Box b : std::vector<Box>{{{0, 0}, {5, 2}},    // beyond the size, inside the padding
                                  {{-1, 0}, {1, 1}},   //
                                  {{3, 0}, {2, 1}}}) { // first after last
        EXPECT_FALSE(NdioGet(file.get(), b.first, b.last, 0));
        float dst[4] = {1, 1, 1, 1};
        int cells[] = {2, 2};
        EXPECT_EQ(NdioGetCompressed(file.get(), b.first, b.last, cells, dst), nullptr);
    }
    // Each bad box fails in both NdioGet and NdioGetCompressed, so three boxes give six messages.
    EXPECT_EQ(errors.messages().size(), 6u);
    EXPECT_EQ(errors.messages()[0], "box outside file " + dir.file("b"));
}

TEST(NdioByteOrder, ReverseHelpers) {
    uint8_t two[] = {1, 2, 3, 4};
    // Counts are in words: 2 words of 2 bytes, then 2 words of 4 bytes, each reversed in place.
    Reverse2ByteOrder(2, two);
    EXPECT_EQ(std::vector<uint8_t>(two, two + 4), std::vector<uint8_t>({2, 1, 4, 3}));
    uint8_t four[] = {1, 2, 3, 4, 5, 6, 7, 8};
    Reverse4ByteOrder(2, four);
    EXPECT_EQ(std::vector<uint8_t>(four, four + 8), std::vector<uint8_t>({4, 3, 2, 1, 8, 7, 6, 5}));
}

TEST(NdioErrors, SystemTextAndDefaultHandler) {
    errno = ENOENT;
    EXPECT_STREQ(NdioErrorGetSys(), "No such file or directory");
    // An errno unknown to the system yields the fallback text.
    errno = 100000;
    EXPECT_STREQ(NdioErrorGetSys(), "unknown error");
    // With no ErrorCapture active, NdioError goes to its stderr handler, which adds the ERROR:
    // prefix and a newline.
    testing::internal::CaptureStderr();
    NdioError("file %s is too small", "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: file x is too small\n");
}

} // namespace
