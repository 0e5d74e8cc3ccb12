// Block cache under the n-dimensional file library: loads submatrix blocks on demand, decodes
// them to floats and keeps them under one memory limit and one recency list for all files.
// Dirty blocks are written back when evicted or when their file closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

struct BlockFile;
struct BlockFileDeleter {
    void operator()(BlockFile *file) const;
};
// Owning handle; destruction closes the file like BlockClose.
using BlockFileP = std::unique_ptr<BlockFile, BlockFileDeleter>;

void BlockInit();
void BlockSetMemLimit(size_t bytes);
void BlockCleanup();
size_t BlockGetMemLimit();
// Bytes of physical memory, 0 when the system does not tell.
size_t BlockPhysicalMemory();
// The limit the cache starts with: a quarter of the physical memory, within 4 MiB ... 2 GiB.
size_t BlockDefaultMemLimit(size_t physical);
size_t BlockGetMemUse();
// Blocks read from files so far: a sweep that reads every block once adds the block count.
uint64_t BlockGetLoadCount();

BlockFileP BlockOpen(const std::string &path, int valueType, int64_t headerSize,
                     int64_t totalPoints, int64_t blockPoints, int writable, int swapped);
void BlockClose(BlockFileP file);
// The floats stay valid and may be changed until the matching BlockPut; none after a failure.
float *BlockGet(BlockFile *file, int64_t blockNo);
void BlockPut(BlockFile *file, int64_t blockNo, int dirty);
// The block if it is cached, held like BlockGet's; none otherwise (nothing is loaded).
float *BlockGetCached(BlockFile *file, int64_t blockNo);
int64_t BlockPoints(const BlockFile *file);
// Bytes of a block in the file.
int64_t BlockFileBytes(const BlockFile *file);
// Reads the file bytes of blocks first .. first + count - 1 with one read, bypassing the cache,
// for sweeps that will not come back to them; the missing tail of a short last block reads as
// zeros. On failure error holds the system's error number. Safe on several threads at once.
bool BlockReadRaw(const BlockFile *file, int64_t first, int64_t count, unsigned char *raw,
                  int &error);
// Turns a block's file bytes into floats, run by run; got once per read, usable on any thread
// and inlined where runs are short.
struct BlockDecoder {
    enum Kind { Float, Int32, Packed8, Packed16 } kind = Float;
    bool swapped = false;
    const float *table = nullptr; // decoded value per code of the packed kinds

    // Points from .. from + count - 1 of a block's file bytes into to, which may be where the
    // bytes are when the file holds 4-byte values.
    void Run(const unsigned char *raw, int64_t from, int64_t count, float *to) const {
        switch (kind) {
        case Packed8:
            for (int64_t k = 0; k < count; k++)
                to[k] = table[raw[from + k]];
            return;
        case Packed16: {
            const unsigned char *p = raw + 2 * from;
            for (int64_t k = 0; k < count; k++, p += 2)
                to[k] = table[p[0] | (p[1] << 8)];
            return;
        }
        case Int32: {
            const unsigned char *p = raw + 4 * from;
            for (int64_t k = 0; k < count; k++, p += 4) {
                uint32_t u;
                std::memcpy(&u, p, 4);
                if (swapped)
                    u = __builtin_bswap32(u);
                to[k] = static_cast<float>(static_cast<int32_t>(u));
            }
            return;
        }
        case Float:
            break;
        }
        const unsigned char *p = raw + 4 * from;
        if (!swapped) {
            if (static_cast<const void *>(p) != static_cast<const void *>(to))
                std::memcpy(to, p, static_cast<size_t>(count) * 4);
            return;
        }
        for (int64_t k = 0; k < count; k++, p += 4) {
            uint32_t u;
            std::memcpy(&u, p, 4);
            u = __builtin_bswap32(u);
            std::memcpy(to + k, &u, 4);
        }
    }
};
BlockDecoder BlockGetDecoder(const BlockFile *file);
// Loads the blocks first .. first + count - 1 that are not cached, consecutive ones with one
// read, for a walk that is about to get them all; runs too large for the cache are left alone.
void BlockPrefetch(BlockFile *file, int64_t first, int64_t count);

// Signed powers of the square root of two behind the packed value types (96 entries).
const float *BlockExpTab();
float BlockDecode8(uint8_t code);
float BlockDecode16(uint8_t mantissa, uint8_t exponent);
// Decoded value of every 16-bit code, indexed by the first byte plus 256 times the second.
const float *BlockDecode16Table();
