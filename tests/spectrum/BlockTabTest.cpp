#include "spectrum/BlockTab.h"

#include "SpecTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

std::string floatBytes(const std::vector<float> &values) {
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::vector<float> fileFloats(const std::string &path) {
    std::string bytes = readFile(path);
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// A float file of blocks of four values: block b holds 10b, 10b + 1, 10b + 2, 10b + 3.
class BlockCache : public testing::Test {
  protected:
    void SetUp() override {
        BlockInit();
        oldLimit = BlockGetMemLimit();
        path = dir.file("blocks");
        std::vector<float> values;
        for (int b = 0; b < 3; b++)
            for (int k = 0; k < 4; k++)
                values.push_back(float(10 * b + k));
        writeFile(path, floatBytes(values));
    }
    void TearDown() override { BlockSetMemLimit(oldLimit); }

    BlockFileP open(int writable = 1) { return BlockOpen(path, NDIO_FLOAT, 0, 12, 4, writable, 0); }
    // Changes the first value of block b behind the cache's back.
    void poke(int b, float v) {
        std::vector<float> values = fileFloats(path);
        values[size_t(4 * b)] = v;
        writeFile(path, floatBytes(values));
    }

    TempDir dir;
    std::string path;
    size_t oldLimit = 0;
    static constexpr size_t Block = 16; // bytes of one block in memory
};

TEST_F(BlockCache, OneBlockLimitReloadsAlternatingBlocksAndEvictsBeforeLoading) {
    BlockSetMemLimit(Block);
    BlockFileP file = open();
    size_t base = BlockGetMemUse();
    for (int round = 0; round < 3; round++) {
        for (int b = 0; b < 2; b++) {
            poke(b, float(100 * round + b)); // visible only if the block is read again
            float *v = BlockGet(file.get(), b);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v[0], float(100 * round + b));
            EXPECT_EQ(v[1], float(10 * b + 1));
            EXPECT_EQ(BlockGetMemUse() - base, Block);
            BlockPut(file.get(), b, 0);
        }
    }
    BlockClose(std::move(file));
    EXPECT_EQ(BlockGetMemUse(), base);
}

TEST_F(BlockCache, LeastRecentlyUsedBlockGoesFirst) {
    BlockSetMemLimit(2 * Block);
    BlockFileP file = open();
    for (int b : {0, 1, 0}) {
        BlockGet(file.get(), b);
        BlockPut(file.get(), b, 0);
    }
    BlockGet(file.get(), 2); // evicts block 1, the least recently used
    BlockPut(file.get(), 2, 0);
    poke(0, -1.0f);
    poke(1, -2.0f);
    float *v0 = BlockGet(file.get(), 0);
    EXPECT_EQ(v0[0], 0.0f); // still cached
    BlockPut(file.get(), 0, 0);
    float *v1 = BlockGet(file.get(), 1);
    EXPECT_EQ(v1[0], -2.0f); // reloaded
    BlockPut(file.get(), 1, 0);
}

TEST_F(BlockCache, BlockInUseIsNeverEvicted) {
    BlockSetMemLimit(Block);
    BlockFileP file = open();
    size_t base = BlockGetMemUse();
    float *held = BlockGet(file.get(), 0);
    float *other = BlockGet(file.get(), 1); // over the limit: the held block cannot go
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(BlockGetMemUse() - base, 2 * Block);
    EXPECT_EQ(held[2], 2.0f);
    EXPECT_EQ(other[2], 12.0f);
    BlockPut(file.get(), 1, 0);
    float *again = BlockGet(file.get(), 1);
    EXPECT_EQ(again[3], 13.0f);
    BlockPut(file.get(), 1, 0);
    BlockPut(file.get(), 0, 0);
}

TEST_F(BlockCache, DirtyBlocksReachTheFileOnEvictionAndOnClose) {
    BlockSetMemLimit(Block);
    BlockFileP file = open();
    float *v = BlockGet(file.get(), 0);
    v[1] = 41.0f;
    BlockPut(file.get(), 0, 1);
    EXPECT_EQ(fileFloats(path)[1], 1.0f); // not written before removal
    BlockGet(file.get(), 1);
    EXPECT_EQ(fileFloats(path)[1], 41.0f); // evicted
    float *w = BlockGet(file.get(), 1);
    w[0] = 42.0f;
    BlockPut(file.get(), 1, 1);
    BlockPut(file.get(), 1, 0);
    BlockClose(std::move(file));
    EXPECT_EQ(fileFloats(path)[4], 42.0f);
}

TEST_F(BlockCache, SwappedFilesReadAndWriteInTheirOwnByteOrder) {
    // 32-bit integers stored most significant byte first.
    std::string bytes = {0, 0, 0, 1, 0, 0, 1, 0, char(0xff), char(0xff), char(0xff), char(0xfe)};
    writeFile(path, bytes);
    BlockFileP ints = BlockOpen(path, NDIO_INT32, 0, 3, 3, 0, 1);
    float *v = BlockGet(ints.get(), 0);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 256.0f);
    EXPECT_EQ(v[2], -2.0f);
    BlockPut(ints.get(), 0, 0);
    BlockClose(std::move(ints));

    float one = 1.0f;
    std::string oneBytes(4, '\0');
    std::memcpy(oneBytes.data(), &one, 4);
    BlockFileP floats = BlockOpen(path, NDIO_FLOAT, 0, 3, 3, 1, 1);
    float *f = BlockGet(floats.get(), 0);
    f[0] = 1.0f;
    BlockPut(floats.get(), 0, 1);
    BlockClose(std::move(floats));
    std::string stored = readFile(path).substr(0, 4);
    EXPECT_EQ(stored, std::string(oneBytes.rbegin(), oneBytes.rend()));
}

TEST_F(BlockCache, ShortLastBlockReadsZerosBeyondTheFile) {
    // Ten values in blocks of four: the third block has two values on disk.
    std::vector<float> values(10, 7.0f);
    writeFile(path, floatBytes(values));
    BlockFileP file = BlockOpen(path, NDIO_FLOAT, 0, 10, 4, 0, 0);
    float *v = BlockGet(file.get(), 2);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[1], 7.0f);
    EXPECT_EQ(v[2], 0.0f);
    EXPECT_EQ(v[3], 0.0f);
    BlockPut(file.get(), 2, 0);
}

// A run of blocks comes in with one read: blocks cached already keep their values, the others
// read as BlockGet reads them (also a short last block and the packed and swapped types), each
// counts as one load, and BlockGet then finds them without reading.
TEST_F(BlockCache, PrefetchLoadsTheMissingBlocksOfARunAsBlockGetWould) {
    // Ten 4-byte words in blocks of four; as 16-bit codes, twenty codes in blocks of four.
    std::string bytes;
    for (int k = 0; k < 40; k++)
        bytes += char(k % 7 == 0 ? 0 : 3 * k + 1);
    writeFile(path, bytes);
    const struct {
        int type;
        int points;
        int swapped;
    } cases[] = {{NDIO_FLOAT, 10, 0}, {NDIO_INT32, 10, 1}, {NDIO_PACKED16, 20, 0}};
    for (const auto &c : cases) {
        const int blocks = (c.points + 3) / 4;
        // What BlockGet reads, a block at a time.
        std::vector<float> expected;
        BlockFileP single = BlockOpen(path, c.type, 0, c.points, 4, 0, c.swapped);
        for (int b = 0; b < blocks; b++) {
            float *v = BlockGet(single.get(), b);
            ASSERT_NE(v, nullptr);
            expected.insert(expected.end(), v, v + 4);
            BlockPut(single.get(), b, 0);
        }
        BlockClose(std::move(single));

        BlockFileP file = BlockOpen(path, c.type, 0, c.points, 4, 0, c.swapped);
        float *cached = BlockGet(file.get(), 0);
        ASSERT_NE(cached, nullptr);
        cached[0] = -5.0f; // shows whether the block was read again
        BlockPut(file.get(), 0, 0);
        const uint64_t loads = BlockGetLoadCount();
        BlockPrefetch(file.get(), 0, blocks);
        EXPECT_EQ(BlockGetLoadCount() - loads, uint64_t(blocks - 1)) << c.type;
        for (int b = 0; b < blocks; b++) {
            float *v = BlockGet(file.get(), b);
            ASSERT_NE(v, nullptr);
            for (int k = 0; k < 4; k++)
                EXPECT_EQ(v[k], b == 0 && k == 0 ? -5.0f : expected[size_t(4 * b + k)])
                    << c.type << " block " << b << " value " << k;
            BlockPut(file.get(), b, 0);
        }
        EXPECT_EQ(BlockGetLoadCount() - loads, uint64_t(blocks - 1)) << c.type;
    }
}

TEST_F(BlockCache, OpenAndWriteBackFailuresAreReported) {
    ErrorCapture errors;
    EXPECT_EQ(BlockOpen(dir.file("missing"), NDIO_FLOAT, 0, 4, 4, 0, 0), nullptr);
    EXPECT_EQ(BlockOpen(path, NDIO_FLOAT, 0, 13, 4, 0, 0), nullptr); // one value short
    EXPECT_EQ(BlockOpen(path, NDIO_FLOAT, 4, 12, 4, 0, 0), nullptr); // header leaves too few
    // A block of a gigabyte for twelve values: refused before anything is allocated.
    EXPECT_EQ(BlockOpen(path, NDIO_FLOAT, 0, 12, int64_t(1) << 28, 0, 0), nullptr);
    ASSERT_EQ(errors.messages().size(), 4u);
    EXPECT_EQ(errors.messages()[0],
              "can't open file " + dir.file("missing") + ": No such file or directory");
    EXPECT_EQ(errors.messages()[1], "file " + path + " is too small");
    EXPECT_EQ(errors.messages()[2], "file " + path + " is too small");
    EXPECT_EQ(errors.messages()[3], "file " + path + " is too small");

    BlockFileP ints = BlockOpen(path, NDIO_INT32, 0, 12, 4, 1, 0);
    float *v = BlockGet(ints.get(), 0);
    v[0] = 5.0f;
    BlockPut(ints.get(), 0, 1);
    BlockClose(std::move(ints));
    EXPECT_EQ(errors.messages().back(), "can only write FLOAT files");
    EXPECT_EQ(fileFloats(path)[0], 0.0f);
}

TEST(BlockDecode, ExpTabAndPackedValues) {
    const float *tab = BlockExpTab();
    EXPECT_EQ(tab[0], 0.0f);
    EXPECT_EQ(tab[1], 1.0f);
    // Powers of the single-precision root, rounded once: close to, not exactly, powers of 2.
    const double root = 1.41421353816986083984375;
    EXPECT_EQ(tab[3], float(root * root));
    EXPECT_EQ(tab[47], float(std::pow(root, 46)));
    EXPECT_NEAR(tab[47], 8388608.0f, 8388608.0f * 1e-6f);
    EXPECT_EQ(tab[94], -1.41421353816986083984375f);
    EXPECT_EQ(tab[95], 0.0f);
    EXPECT_FLOAT_EQ(tab[48], -std::pow(1.41421353816986083984375f, 47.0f));

    struct Case8 {
        int code;
        float value;
    };
    for (Case8 c : std::vector<Case8>{
             {0, 0.0f}, {1, 1.0f}, {94, -1.4142135f}, {95, 0.0f}, {96, 0.0f}, {255, 0.0f}})
        EXPECT_FLOAT_EQ(BlockDecode8(uint8_t(c.code)), c.value) << "byte " << c.code;

    struct Case16 {
        int m, e;
        float value;
    };
    float K;
    uint32_t kBits = 0x3ab5cabe;
    std::memcpy(&K, &kBits, 4);
    EXPECT_EQ(K, 1.0f / 721.0f);
    for (Case16 c : std::vector<Case16>{{0, 1, float(615.0L * K)},
                                        {106, 1, 1.0f},
                                        {106, 94, -1.41421353816986083984375f},
                                        {255, 1, float(870.0L * K)},
                                        {0, 0, 0.0f},
                                        {200, 95, 0.0f},
                                        {10, 96, 0.0f},
                                        {10, 255, 0.0f}})
        EXPECT_EQ(BlockDecode16(uint8_t(c.m), uint8_t(c.e)), c.value)
            << "bytes " << c.m << ", " << c.e;
    EXPECT_NEAR(BlockDecode16(0, 1), 0.85298, 1e-5);
    EXPECT_FLOAT_EQ(BlockDecode16(106, 3), 2.0f);
}

} // namespace

TEST(BlockDefaultLimit, QuarterOfThePhysicalMemoryWithinFourMiBAndTwoGiB) {
    constexpr size_t MiB = size_t(1) << 20;
    const struct {
        size_t physical, limit;
    } cases[] = {
        {0, 4 * MiB},         // unknown size
        {8 * MiB, 4 * MiB},   // a quarter would be below the least
        {64 * MiB, 16 * MiB}, // a quarter
        {6 * 1024 * MiB, 1536 * MiB},
        {24 * 1024 * MiB, 2048 * MiB}, // capped
    };
    for (const auto &c : cases)
        EXPECT_EQ(BlockDefaultMemLimit(c.physical), c.limit) << c.physical;
    EXPECT_GT(BlockPhysicalMemory(), 0u);
}
