/*
 * Implements n-dimensional files of floats stored in whole blocks on top of the block cache.
 * NdioOpen, NdioRawOpen, NdioRawOpenAt and the two create calls check a layout and go through
 * openFile, which opens the cache handle and derives the strides. NdioGet, NdioRead and NdioPut
 * check the box and move values through copyBox, which uses readSplit for large reads and
 * walkBlocks with copyPart otherwise; NdioGetCompressed reduces a box in its own per-block pass. A
 * file with a header keeps it in the file's byte order and, when writable, writes it back at
 * offset 0 after the cache handle is closed. Errors go through the function NdioErrorSetFunc
 * installs.
 */
#include "spectrum/Ndio.h"

#include "engine/AppSpec.h"
#include "spectrum/BlockTab.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

// Points lie block after block, block numbers with dimension 0 fastest, and inside a block
// dimension 0 is fastest too. For sizes {10, 6} and smx {4, 3}: nblk {3, 2}, size {12, 6}, stride
// {1, 4}, blkStride {1, 3}.
struct NdioFile {
    std::string path;
    int writable = 0;
    int swapped = 0;
    int valueType = NDIO_FLOAT;
    int dim = 0;
    int64_t realSize[NDIO_MAX_DIM] = {}; // as given; boxes must lie inside
    int64_t size[NDIO_MAX_DIM] = {};     // rounded up to whole blocks
    int64_t smx[NDIO_MAX_DIM] = {};
    int64_t stride[NDIO_MAX_DIM] = {}; // inside a block
    // Blocks per dimension, the size divided by smx and rounded up.
    int64_t nblk[NDIO_MAX_DIM] = {};
    int64_t blkStride[NDIO_MAX_DIM] = {}; // between block numbers
    // Bytes before the data; 0 for raw files, which also have an empty header.
    int64_t hdrSize = 0;
    std::vector<unsigned char> header; // as read, in the file's byte order
    // Closed first by the deleter, so dirty blocks reach the file before the header is rewritten.
    BlockFileP block;
};

namespace {

// Fallback error reporter: the message on stderr between an "ERROR: " prefix and a newline.
void defaultError(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("ERROR: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

// Never null: NdioErrorSetFunc puts defaultError back when given null.
NdioErrorFunc ErrorFunc = defaultError;

// Word k of the stored header in host order; the memcpy avoids alignment needs, and the caller
// must keep 4k + 4 within the header.
int32_t headerWord(const NdioFile *file, int k) {
    int32_t w;
    std::memcpy(&w, file->header.data() + 4 * k, 4);
    if (file->swapped)
        Reverse4ByteOrder(1, &w);
    return w;
}

// Checks a layout that comes from a caller or a file; the size products must fit in 64 bits
// with room for four bytes per value.
bool checkLayout(const std::string &path, int n, const int sizes[], const int smx[]) {
    if (n < 1 || n > NDIO_MAX_DIM) {
        NdioError("file %s: number of dimensions %d outside 1 ... %d", path.c_str(), n,
                  NDIO_MAX_DIM);
        return false;
    }
    // Both products start at 4 so they come out in bytes. For sizes {1000, 1000} and smx {64, 64}
    // the rounded sizes are {1024, 1024} and total is 4194304.
    int64_t total = 4, block = 4;
    for (int i = 0; i < n; i++) {
        if (sizes[i] <= 0) {
            NdioError("file %s: size %d of dimension %d is not positive", path.c_str(), sizes[i],
                      i);
            return false;
        }
        if (smx[i] <= 0) {
            NdioError("file %s: submatrix size %d of dimension %d is not positive", path.c_str(),
                      smx[i], i);
            return false;
        }
        // Whole blocks: size 10 with smx 4 rounds to 12.
        int64_t rounded = (static_cast<int64_t>(sizes[i]) + smx[i] - 1) / smx[i] * smx[i];
        if (__builtin_mul_overflow(total, rounded, &total) ||
            __builtin_mul_overflow(block, static_cast<int64_t>(smx[i]), &block)) {
            NdioError("file %s: sizes too large", path.c_str());
            return false;
        }
    }
    return true;
}

// Unrounded point count; after checkLayout it cannot overflow, because the rounded product times
// four fits.
int64_t totalPoints(int n, const int sizes[]) {
    int64_t total = 1;
    for (int i = 0; i < n; i++)
        total *= sizes[i];
    return total;
}

// BlockOpen runs before the NdioFile is built, so a failed open leaves nothing to release. The
// cache gets the unrounded point count and the points per block.
NdioFileP openFile(const std::string &path, int valueType, int n, const int sizes[],
                   const int smx[], int writable, int swapped, int64_t hdrSize,
                   std::vector<unsigned char> header) {
    if (valueType < NDIO_INT32 || valueType > NDIO_PACKED16) {
        NdioError("file %s: unknown value type %d", path.c_str(), valueType);
        return nullptr;
    }
    if (!checkLayout(path, n, sizes, smx))
        return nullptr;
    // Fits, since checkLayout bounded four times this product.
    int64_t blockPoints = 1;
    for (int i = 0; i < n; i++)
        blockPoints *= smx[i];
    BlockFileP block =
        BlockOpen(path, valueType, hdrSize, totalPoints(n, sizes), blockPoints, writable, swapped);
    if (!block)
        return nullptr;
    NdioFileP file(new NdioFile);
    file->path = path;
    file->writable = writable;
    file->swapped = swapped;
    file->valueType = valueType;
    file->dim = n;
    file->hdrSize = hdrSize;
    file->header = std::move(header);
    file->block = std::move(block);
    // Running products build stride from smx and blkStride from nblk; see the example at NdioFile.
    int64_t stride = 1, blkStride = 1;
    for (int i = 0; i < n; i++) {
        file->realSize[i] = sizes[i];
        file->smx[i] = smx[i];
        file->nblk[i] = (static_cast<int64_t>(sizes[i]) + smx[i] - 1) / smx[i];
        file->size[i] = file->nblk[i] * smx[i];
        file->stride[i] = stride;
        file->blkStride[i] = blkStride;
        stride *= smx[i];
        blkStride *= file->nblk[i];
    }
    return file;
}

// Checks against realSize, so padding points of a last partial block are never reached. A box is
// never empty, because first above last is rejected.
bool checkBox(const NdioFile *file, const int first[], const int last[]) {
    for (int i = 0; i < file->dim; i++)
        if (first[i] < 0 || first[i] > last[i] || last[i] >= file->realSize[i]) {
            NdioError("box outside file %s", file->path.c_str());
            return false;
        }
    return true;
}

// Per block of a box walk: where the box meets the block, along each dimension.
struct BlockPart {
    int64_t lo[NDIO_MAX_DIM];  // first in-block coordinate
    int64_t cnt[NDIO_MAX_DIM]; // points
    int64_t j0[NDIO_MAX_DIM];  // offset of lo from the box's first point
};

// Visits the blocks a box touches, dimension 0 fastest, with the block number advanced
// incrementally. Stops and returns false when a block cannot be got.
// With Keep, every block stays held after perBlock(data, part, blockNo), for the caller to put.
template <bool Keep = false, class F>
bool walkBlocks(NdioFile *file, const int first[], const int last[], int dirty, F &&perBlock) {
    // bf and bl hold the first and last block index per dimension; blockNo starts at the sum of bf
    // times blkStride.
    const int n = file->dim;
    int64_t bf[NDIO_MAX_DIM], bl[NDIO_MAX_DIM], blk[NDIO_MAX_DIM];
    int64_t blockNo = 0;
    for (int i = 0; i < n; i++) {
        bf[i] = first[i] / file->smx[i];
        bl[i] = last[i] / file->smx[i];
        blk[i] = bf[i];
        blockNo += bf[i] * file->blkStride[i];
    }
    BlockPart part;
    for (;;) {
        // The blocks of a run along dimension 0 lie one after the other in the file.
        if (blk[0] == bf[0] && bl[0] > bf[0])
            BlockPrefetch(file->block.get(), blockNo, bl[0] - bf[0] + 1);
        // With Keep, a failure here leaves every earlier block held; readSplit puts them. Without
        // Keep they were already put.
        float *data = BlockGet(file->block.get(), blockNo);
        if (data == nullptr)
            return false;
        // Clips the box to this block. With smx 4, first 5 and last 13 the blocks are 1 to 3:
        // block 1 gives lo 1, cnt 3, j0 0; block 2 gives lo 0, cnt 4, j0 3; block 3 gives lo 0,
        // cnt 2, j0 7, which adds up to the 9 points of the box.
        for (int i = 0; i < n; i++) {
            int64_t start = blk[i] * file->smx[i];
            part.lo[i] = std::max<int64_t>(first[i] - start, 0);
            int64_t hi = std::min<int64_t>(last[i] - start, file->smx[i] - 1);
            part.cnt[i] = hi - part.lo[i] + 1;
            part.j0[i] = start + part.lo[i] - first[i];
        }
        if constexpr (Keep) {
            perBlock(data, part, blockNo);
        } else {
            // Put right after its callback with the caller's dirty flag, so only one block is held
            // at a time.
            perBlock(data, part);
            BlockPut(file->block.get(), blockNo, dirty);
        }
        // Odometer step: the lowest dimension not yet at its last block moves on; each dimension
        // passed over goes back to its first block, and blockNo is rewound by the distance it
        // moved.
        int i = 0;
        for (; i < n; i++) {
            if (blk[i] < bl[i]) {
                blk[i]++;
                blockNo += file->blkStride[i];
                break;
            }
            blockNo -= (blk[i] - bf[i]) * file->blkStride[i];
            blk[i] = bf[i];
        }
        // Every dimension wrapped, so every block of the box was visited.
        if (i == n)
            return true;
    }
}

// A run of a block row: a few dozen values, which a call of the library's copy per run would
// cost more than moving them.
inline void copyRun(const float *from, int64_t count, float *to) {
    // Sixteen values per copy, then four, then single ones, so any count is handled.
    int64_t k = 0;
    for (; k + 16 <= count; k += 16)
        std::memcpy(to + k, from + k, 16 * sizeof(float));
    for (; k + 4 <= count; k += 4)
        std::memcpy(to + k, from + k, 4 * sizeof(float));
    for (; k < count; k++)
        to[k] = from[k];
}

// Copies between a block's part and a box array with the given strides, one run along
// dimension 0 at a time.
void copyPart(const NdioFile *file, const int64_t boxStride[], float *data, const BlockPart &p,
              float *buf, bool toFile) {
    // bo is the offset inside the block and uo the offset in the box array; the rewind amounts
    // take a dimension from its last point back to its first.
    const int n = file->dim;
    int64_t bo = 0, uo = 0;
    int64_t rewindB[NDIO_MAX_DIM], rewindU[NDIO_MAX_DIM], c[NDIO_MAX_DIM] = {};
    for (int i = 0; i < n; i++) {
        bo += p.lo[i] * file->stride[i];
        uo += p.j0[i] * boxStride[i];
        rewindB[i] = (p.cnt[i] - 1) * file->stride[i];
        rewindU[i] = (p.cnt[i] - 1) * boxStride[i];
    }
    // A run is contiguous on both sides, because stride[0] and boxStride[0] are both 1.
    const int64_t run = p.cnt[0];
    for (;;) {
        if (toFile)
            copyRun(buf + uo, run, data + bo);
        else
            copyRun(data + bo, run, buf + uo);
        // The odometer starts at dimension 1 because the run covers dimension 0; with one
        // dimension the first run is the whole part.
        int i = 1;
        for (; i < n; i++) {
            if (++c[i] < p.cnt[i]) {
                bo += file->stride[i];
                uo += boxStride[i];
                break;
            }
            c[i] = 0;
            bo -= rewindB[i];
            uo -= rewindU[i];
        }
        if (i >= n)
            return;
    }
}

// Boxes of this many values or more are copied out of the cache by two threads.
constexpr size_t SplitValues = size_t(1) << 20;

// Reads a large box whose blocks fit the cache several times over: the blocks are got (and
// loaded) in turn and held, and then copied out by this thread and another one, so that the
// copying does not all wait on the thread that loads. False when the box is not such a one.
bool readSplit(NdioFile *file, const int first[], const int last[], const int64_t boxStride[],
               float *buf, bool &ok) {
    // Blocks touched is the product, over the dimensions, of the block indices spanned; values is
    // the size of the box.
    int64_t blocks = 1;
    size_t values = 1;
    for (int i = 0; i < file->dim; i++) {
        blocks *= last[i] / file->smx[i] - first[i] / file->smx[i] + 1;
        values *= static_cast<size_t>(last[i] - first[i] + 1);
    }
    int64_t blockBytes = 4;
    for (int i = 0; i < file->dim; i++)
        blockBytes *= file->smx[i];
    // Splits only large boxes, only with at least two threads, and only when the decoded bytes of
    // all blocks held at once stay within a quarter of the cache's limit. A false return leaves ok
    // alone, and copyBox falls back to the plain walk.
    if (values < SplitValues || AppGetThreads() < 2 ||
        blocks * blockBytes > static_cast<int64_t>(BlockGetMemLimit() / 4))
        return false;
    struct Piece {
        float *data;
        BlockPart part;
        int64_t blockNo;
    };
    std::vector<Piece> pieces;
    // Reserving exactly the block count keeps push_back inside the walk from allocating; a failed
    // reserve falls back to the plain walk.
    try {
        pieces.reserve(static_cast<size_t>(blocks));
    } catch (const std::bad_alloc &) {
        return false;
    }
    // Reads only, so nothing is dirty. On failure ok is false and the blocks got so far are in
    // pieces.
    ok = walkBlocks<true>(file, first, last, 0,
                          [&](float *data, const BlockPart &p, int64_t blockNo) {
                              pieces.push_back({data, p, blockNo});
                          });
    if (ok) {
        auto copy = [&](size_t from, size_t to) {
            for (size_t k = from; k < to; k++)
                copyPart(file, boxStride, pieces[k].data, pieces[k].part, buf, false);
        };
        // Splits by block count, not by values. The pieces cover disjoint points of the box, so
        // the two threads never write the same element of buf.
        const size_t half = pieces.size() / 2;
        try {
            std::thread other(copy, half, pieces.size());
            copy(0, half);
            other.join();
        } catch (const std::system_error &) {
            copy(0, pieces.size()); // no thread to be had: this one copies it all
        }
    }
    // Every block got is put, whether or not the walk succeeded. A true return only means the
    // split path was taken; ok carries the result.
    for (const Piece &piece : pieces)
        BlockPut(file->block.get(), piece.blockNo, 0);
    return true;
}

// Copies between the blocks and a box array.
bool copyBox(NdioFile *file, const int first[], const int last[], float *buf, bool toFile) {
    // The box array has dimension 0 fastest: first {2, 0} and last {5, 3} give boxStride {1, 4}.
    const int n = file->dim;
    int64_t boxStride[NDIO_MAX_DIM];
    int64_t s = 1;
    for (int i = 0; i < n; i++) {
        boxStride[i] = s;
        s *= last[i] - first[i] + 1;
    }
    bool ok = false;
    // Only reads are split; writes always take the walk, which marks each block dirty.
    if (!toFile && readSplit(file, first, last, boxStride, buf, ok))
        return ok;
    return walkBlocks(file, first, last, toFile ? 1 : 0, [&](float *data, const BlockPart &p) {
        copyPart(file, boxStride, data, p, buf, toFile);
    });
}

size_t boxCount(const NdioFile *file, const int first[], const int last[]) {
    size_t count = 1;
    for (int i = 0; i < file->dim; i++)
        count *= static_cast<size_t>(last[i] - first[i] + 1);
    return count;
}

// Retries on EINTR and continues after partial writes; a write of zero bytes counts as failure.
bool writeAll(int fd, const unsigned char *p, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A short read is no system error, so errno would tell a stale story.
const char *readErrorText(ssize_t got) {
    return got < 0 ? NdioErrorGetSys() : "unexpected end of file";
}

// Makes an empty file of the given size; the data appears as zeros.
bool createEmpty(const std::string &path, int64_t bytes) {
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0777);
    if (fd < 0) {
        NdioError("creation of file %s failed: %s", path.c_str(), NdioErrorGetSys());
        return false;
    }
    const char zero = 0;
    if (pwrite(fd, &zero, 1, bytes - 1) != 1) {
        NdioError("creation of file %s failed: %s", path.c_str(), NdioErrorGetSys());
        close(fd);
        return false;
    }
    close(fd);
    return true;
}

} // namespace

// The header goes to offset 0 of a newly opened descriptor, in the byte order it was read; raw
// files have no header, so closing them writes nothing here.
void NdioFileDeleter::operator()(NdioFile *file) const {
    if (file == nullptr)
        return;
    BlockClose(std::move(file->block));
    if (file->writable && !file->header.empty()) {
        int fd = open(file->path.c_str(), O_WRONLY);
        if (fd < 0) {
            NdioError("cannot open data file %s for writing header", file->path.c_str());
        } else {
            if (!writeAll(fd, file->header.data(), file->header.size()))
                NdioError("cannot open data file %s for writing header", file->path.c_str());
            close(fd);
        }
    }
    delete file;
}

// Thin wrappers: the memory limit and the setup belong to the block cache, which all open files
// share.
void NdioInit() { BlockInit(); }
void NdioSetMemLimit(size_t bytes) { BlockSetMemLimit(bytes); }
size_t NdioGetMemLimit() { return BlockGetMemLimit(); }
void NdioCleanup() { BlockCleanup(); }

// The magic number is tried in host order and then byte-reversed, and the second result sets
// swapped for the header words and the data.
NdioFileP NdioOpen(const std::string &path, int writable) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        NdioError("can't open file %s: %s", path.c_str(), NdioErrorGetSys());
        return nullptr;
    }
    uint32_t start[2];
    ssize_t got = read(fd, start, 8);
    if (got != 8) {
        NdioError("can't read from file %s: %s", path.c_str(), readErrorText(got));
        close(fd);
        return nullptr;
    }
    int swapped = 0;
    if (start[0] != NDIO_MAGIC) {
        Reverse4ByteOrder(2, start);
        if (start[0] != NDIO_MAGIC) {
            NdioError("file %s has wrong magic number", path.c_str());
            close(fd);
            return nullptr;
        }
        swapped = 1;
    }
    // Words 0 to 4 must be there, and a corrupt size must not make us read gigabytes.
    int64_t hdrSize = static_cast<int32_t>(start[1]);
    // 20 bytes is words 0 to 4; a word read as negative also fails here.
    if (hdrSize < 20 || hdrSize > (1 << 20)) {
        NdioError("file %s has a bad header size %lld", path.c_str(),
                  static_cast<long long>(hdrSize));
        close(fd);
        return nullptr;
    }
    // The whole header, read again from offset 0 with the magic and size words included.
    std::vector<unsigned char> header(static_cast<size_t>(hdrSize));
    got = pread(fd, header.data(), header.size(), 0);
    if (got != static_cast<ssize_t>(header.size())) {
        NdioError("can't read header from file %s: %s", path.c_str(), readErrorText(got));
        close(fd);
        return nullptr;
    }
    close(fd);

    // A plain local NdioFile only so headerWord can be used; it has no block handle and never goes
    // through the deleter.
    NdioFile probe;
    probe.swapped = swapped;
    probe.header = std::move(header);
    int n = headerWord(&probe, 4);
    if (n < 1 || n > NDIO_MAX_DIM) {
        NdioError("file %s: number of dimensions %d outside 1 ... %d", path.c_str(), n,
                  NDIO_MAX_DIM);
        return nullptr;
    }
    // The header must also hold the sizes and block sizes: with n = 3 that is 4 * 11 = 44 bytes.
    if (hdrSize < 4 * (5 + 2 * n)) {
        NdioError("file %s has a bad header size %lld", path.c_str(),
                  static_cast<long long>(hdrSize));
        return nullptr;
    }
    int sizes[NDIO_MAX_DIM], smx[NDIO_MAX_DIM];
    for (int i = 0; i < n; i++) {
        sizes[i] = headerWord(&probe, 5 + i);
        smx[i] = headerWord(&probe, 5 + n + i);
    }
    // Headed files always hold floats; the layout comes from words 5 onward.
    return openFile(path, NDIO_FLOAT, n, sizes, smx, writable, swapped, hdrSize,
                    std::move(probe.header));
}

// byteOrder 1 means the data is already in host order; any other value swaps it. No header, so
// NdioGetPar fails on such a file.
NdioFileP NdioRawOpen(const std::string &path, int valueType, int n, const int sizes[],
                      const int smx[], int writable, int byteOrder) {
    return openFile(path, valueType, n, sizes, smx, writable, byteOrder == 1 ? 0 : 1, 0, {});
}

// Like NdioRawOpen, but the data begins dataOffset bytes into the file.
NdioFileP NdioRawOpenAt(const std::string &path, int valueType, int n, const int sizes[],
                        const int smx[], int writable, int byteOrder, int64_t dataOffset) {
    return openFile(path, valueType, n, sizes, smx, writable, byteOrder == 1 ? 0 : 1, dataOffset,
                    {});
}

// Both counts go into 32-bit header words, hence the INT32_MAX limit.
NdioFileP NdioCreate(const std::string &path, int n, const int sizes[], const int smx[],
                     int writable) {
    if (!writable) {
        NdioError("attempt to create file %s with read-only mode", path.c_str());
        return nullptr;
    }
    if (!checkLayout(path, n, sizes, smx))
        return nullptr;
    int64_t total = totalPoints(n, sizes);
    int64_t blockPoints = 1;
    for (int i = 0; i < n; i++)
        blockPoints *= smx[i];
    if (total > INT32_MAX || blockPoints > INT32_MAX) {
        NdioError("file %s: sizes too large", path.c_str());
        return nullptr;
    }
    // At least one whole block, which the cache insists on when the file is opened.
    if (!createEmpty(path, NDIO_HEADER_SIZE + 4 * std::max(total, blockPoints)))
        return nullptr;
    // Host order, so swapped is 0; unused words stay zero. The file on disk holds zeros in its
    // header until the deleter writes this one when the file closes.
    std::vector<unsigned char> header(NDIO_HEADER_SIZE, 0);
    auto put = [&](int k, int32_t w) { std::memcpy(header.data() + 4 * k, &w, 4); };
    put(0, static_cast<int32_t>(NDIO_MAGIC));
    put(1, NDIO_HEADER_SIZE);
    put(2, static_cast<int32_t>(total));
    put(3, static_cast<int32_t>(blockPoints));
    put(4, n);
    for (int i = 0; i < n; i++) {
        put(5 + i, sizes[i]);
        put(5 + n + i, smx[i]);
    }
    return openFile(path, NDIO_FLOAT, n, sizes, smx, writable, 0, NDIO_HEADER_SIZE,
                    std::move(header));
}

// No header; the file is opened as floats through NdioRawOpen with the same byteOrder.
NdioFileP NdioRawCreate(const std::string &path, int n, const int sizes[], const int smx[],
                        int writable, int byteOrder) {
    if (!writable) {
        NdioError("attempt to create file %s with read-only mode", path.c_str());
        return nullptr;
    }
    if (!checkLayout(path, n, sizes, smx))
        return nullptr;
    int64_t blockPoints = 1;
    for (int i = 0; i < n; i++)
        blockPoints *= smx[i];
    if (!createEmpty(path, 4 * std::max(totalPoints(n, sizes), blockPoints)))
        return nullptr;
    return NdioRawOpen(path, NDIO_FLOAT, n, sizes, smx, writable, byteOrder);
}

// Resetting the handle runs NdioFileDeleter, which writes back dirty blocks and then the header.
void NdioClose(NdioFileP file) { file.reset(); }

// The buffer records the box so NdioPut can write it back. resize fills it with zeros, so with
// mode 1 the caller gets a zeroed buffer without reading the file.
std::unique_ptr<NdioBuf> NdioGet(NdioFile *file, const int first[], const int last[], int mode) {
    if (!checkBox(file, first, last))
        return nullptr;
    std::unique_ptr<NdioBuf> buf;
    try {
        buf = std::make_unique<NdioBuf>();
        buf->values.resize(boxCount(file, first, last));
    } catch (const std::bad_alloc &) {
        NdioError("memory allocation failed in NdioGet");
        return nullptr;
    }
    buf->dim = file->dim;
    std::copy_n(first, file->dim, buf->first);
    std::copy_n(last, file->dim, buf->last);
    buf->mode = mode;
    if (mode == 1)
        return buf;
    if (!copyBox(file, first, last, buf->values.data(), false))
        return nullptr;
    return buf;
}

// Takes ownership of the buffer in every case. With write 0 or a null buffer it is dropped and 0
// is returned; otherwise 0 means written and 1 failed.
int NdioPut(NdioFile *file, std::unique_ptr<NdioBuf> buf, int write) {
    if (!buf || !write)
        return 0;
    // Dirty blocks of a read-only file could never be written back.
    if (!file->writable) {
        NdioError("file %s is not open for writing", file->path.c_str());
        return 1;
    }
    return copyBox(file, buf->first, buf->last, buf->values.data(), true) ? 0 : 1;
}

// dst must hold boxCount floats. After a failed copy it is zeroed; after a bad box it is left
// untouched.
int NdioRead(NdioFile *file, const int first[], const int last[], float *dst) {
    if (!checkBox(file, first, last))
        return 1;
    if (copyBox(file, first, last, dst, false))
        return 0;
    std::fill_n(dst, boxCount(file, first, last), 0.0f);
    return 1;
}

// Each cell gets the source value of largest magnitude, sign kept; dst is zeroed first, so a cell
// of zeros, or one no point falls into, stays 0. A zero or negative target size returns dst
// unchanged.
float *NdioGetCompressed(NdioFile *file, const int first[], const int last[], const int dstSizes[],
                         float *dst) {
    const int n = file->dim;
    size_t cells = 1;
    for (int i = 0; i < n; i++)
        cells *= static_cast<size_t>(std::max(dstSizes[i], 0));
    if (cells == 0)
        return dst; // no room in dst, nothing to fill
    std::fill_n(dst, cells, 0.0f);
    // A bad box returns null with dst already zeroed.
    if (!checkBox(file, first, last))
        return nullptr;

    // A source point at offset j falls into cell floor((2j + 1) D / 2L); the cell and the
    // remainder are carried along in integers.
    int64_t L2[NDIO_MAX_DIM], D2[NDIO_MAX_DIM], dstStride[NDIO_MAX_DIM];
    // With len 10 and 4 cells, L2 = 20 and D2 = 8, and offsets 0 to 9 fall into cells 0, 0, 1, 1,
    // 1, 2, 2, 3, 3, 3. When the target is as long as the box or longer, D2 equals L2 and each
    // point gets its own cell.
    int64_t s = 1;
    for (int i = 0; i < n; i++) {
        int64_t len = last[i] - first[i] + 1;
        L2[i] = 2 * len;
        D2[i] = 2 * std::min<int64_t>(len, dstSizes[i]);
        dstStride[i] = s;
        s *= dstSizes[i];
    }
    bool ok = walkBlocks(file, first, last, 0, [&](float *data, const BlockPart &p) {
        int64_t cell0[NDIO_MAX_DIM], acc0[NDIO_MAX_DIM], cell[NDIO_MAX_DIM], acc[NDIO_MAX_DIM];
        int64_t rewindB[NDIO_MAX_DIM], c[NDIO_MAX_DIM] = {};
        int64_t bo = 0, dOff = 0;
        for (int i = 0; i < n; i++) {
            // The start cell comes from j0, so each block begins at the right cell without walking
            // from the start of the box; a is (2 j0 + 1) times D2 / 2, split into cell and
            // remainder.
            int64_t a = (2 * p.j0[i] + 1) * (D2[i] / 2);
            cell0[i] = cell[i] = a / L2[i];
            acc0[i] = acc[i] = a % L2[i];
            bo += p.lo[i] * file->stride[i];
            if (i > 0) // dimension 0 is carried by the run below
                dOff += cell[i] * dstStride[i];
            rewindB[i] = (p.cnt[i] - 1) * file->stride[i];
        }
        for (;;) {
            const float *v = data + bo;
            float *row = dst + dOff;
            int64_t cx = cell0[0], ax = acc0[0];
            // Adding D2 each step and carrying past L2 keeps floor((2j + 1) D / 2L) exact without
            // division. Starting at offset 0 with the numbers above, ax goes 4, 12, 20 → cell 1
            // with remainder 0.
            for (int64_t k = 0; k < p.cnt[0]; k++) {
                float &d = row[cx];
                if (std::fabs(v[k]) > std::fabs(d))
                    d = v[k];
                ax += D2[0];
                if (ax >= L2[0]) {
                    ax -= L2[0];
                    cx++;
                }
            }
            // The same odometer as copyPart, also moving the cell and remainder of the higher
            // dimensions; a wrapped dimension gets back its start cell, remainder and offset in
            // dst.
            int i = 1;
            for (; i < n; i++) {
                if (++c[i] < p.cnt[i]) {
                    bo += file->stride[i];
                    acc[i] += D2[i];
                    if (acc[i] >= L2[i]) {
                        acc[i] -= L2[i];
                        cell[i]++;
                        dOff += dstStride[i];
                    }
                    break;
                }
                c[i] = 0;
                bo -= rewindB[i];
                dOff -= (cell[i] - cell0[i]) * dstStride[i];
                cell[i] = cell0[i];
                acc[i] = acc0[i];
            }
            if (i >= n)
                return;
        }
    });
    return ok ? dst : nullptr;
}

// Values are header words in host order; raw files have no header and always fail. The index is
// checked against the dimension count of the open file.
int *NdioGetPar(NdioFile *file, int *out, int kind, int index) {
    if (file->header.empty()) {
        NdioError("file has not header for NdioGetPar");
        return nullptr;
    }
    const int n = file->dim;
    switch (kind) {
    case NDIO_PAR_SWAPPED:
        *out = file->swapped;
        return out;
    case NDIO_PAR_HEADER_SIZE:
        *out = headerWord(file, 1);
        return out;
    case NDIO_PAR_DIM:
        *out = headerWord(file, 4);
        return out;
    case NDIO_PAR_SIZE:
        if (index < 0 || index >= n) {
            NdioError("array index out of bounds for SIZE in NdioGetPar");
            return nullptr;
        }
        *out = headerWord(file, 5 + index);
        return out;
    case NDIO_PAR_TOTAL_SIZE:
        *out = headerWord(file, 2);
        return out;
    case NDIO_PAR_SMX_SIZE:
        if (index < 0 || index >= n) {
            NdioError("array index out of bounds for SMX_SIZE in NdioGetPar");
            return nullptr;
        }
        *out = headerWord(file, 5 + n + index);
        return out;
    case NDIO_PAR_SMX_TOTAL_SIZE:
        *out = headerWord(file, 3);
        return out;
    default:
        NdioError("reading of optional parameters not implemented in NdioGetPar");
        return nullptr;
    }
}

// Always reports an error and returns 0.
int NdioSetPar() {
    NdioError("NdioSetPar not implemented");
    return 0;
}

void NdioErrorSetFunc(NdioErrorFunc func) { ErrorFunc = func ? func : defaultError; }
NdioErrorFunc NdioErrorGetFunc() { return ErrorFunc; }

// Text for the current errno, so it must be called before anything else can change errno;
// strerrordesc_np, a GNU extension, gives null for an unknown number.
const char *NdioErrorGetSys() {
    const char *text = strerrordesc_np(errno);
    return text ? text : "unknown error";
}

// Swaps the bytes of count 2-byte values in place.
void Reverse2ByteOrder(size_t count, void *array) {
    unsigned char *p = static_cast<unsigned char *>(array);
    for (size_t k = 0; k < count; k++, p += 2)
        std::swap(p[0], p[1]);
}

// memcpy copies let the array be unaligned.
void Reverse4ByteOrder(size_t count, void *array) {
    unsigned char *p = static_cast<unsigned char *>(array);
    for (size_t k = 0; k < count; k++, p += 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        w = __builtin_bswap32(w);
        std::memcpy(p, &w, 4);
    }
}

// Values were ints at open, so the narrowing loses nothing.
void NdioGetBlockSizes(const NdioFile *file, int smx[]) {
    for (int i = 0; i < file->dim; i++)
        smx[i] = static_cast<int>(file->smx[i]);
}
