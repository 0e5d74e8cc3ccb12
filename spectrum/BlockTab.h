// Block cache under the n-dimensional file library: loads submatrix blocks on demand, decodes
// them to floats and keeps them under one memory limit and one recency list for all files.
// Dirty blocks are written back when evicted or when their file closes.
#pragma once

#include <cstddef>
#include <cstdint>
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
// Loads the blocks first .. first + count - 1 that are not cached, consecutive ones with one
// read, for a walk that is about to get them all; runs too large for the cache are left alone.
void BlockPrefetch(BlockFile *file, int64_t first, int64_t count);

// Signed powers of the square root of two behind the packed value types (96 entries).
const float *BlockExpTab();
float BlockDecode8(uint8_t code);
float BlockDecode16(uint8_t mantissa, uint8_t exponent);
// Decoded value of every 16-bit code, indexed by the first byte plus 256 times the second.
const float *BlockDecode16Table();
