#include "spectrum/BlockTab.h"

#include "spectrum/Ndio.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

struct BlockEntry {
    BlockFile *file = nullptr;
    int64_t blockNo = 0;
    int dirty = 0;
    int useCount = 0;
    float *values = nullptr; // memory block size, from the pool
    std::list<BlockEntry *>::iterator elem;
};

struct BlockFile {
    std::string path;
    int fd = -1;
    int valueType = NDIO_FLOAT;
    int64_t offset = 0;
    int swapped = 0;
    int64_t fileBlockSize = 0;
    int64_t memBlockSize = 0;
    int writable = 0;
    std::unordered_map<int64_t, std::unique_ptr<BlockEntry>> table;
    // The entries of the first blocks by number, for lookups without hashing: sweeps that read
    // row by row look blocks up millions of times.
    std::vector<BlockEntry *> direct;
};

namespace {

// Blocks numbered below this are found through a plain array (8 bytes each).
constexpr int64_t DirectBlocks = int64_t(1) << 18;
bool Initialised = false;
size_t MemoryLimit = 0;
size_t MemoryUse = 0;
uint64_t LoadCount = 0; // blocks read from files, for measuring re-reads
// The cache outlives every file: spectra that are still open at exit close their files during
// static destruction, in no order we control, so its containers are never destroyed.
// Most recently used first.
std::list<BlockEntry *> &BlockList = *new std::list<BlockEntry *>;

float ExpTab[96];
// Filled once, also when the synthetic writer's threads ask for it at the same time.
std::once_flag ExpTabOnce;
// Decoded value of every byte and of every (mantissa, exponent) pair, indexed by the first
// byte plus 256 times the second. Codes beyond the 96 table entries have no defined value and
// decode to 0.
float Decode8[256];
std::vector<float> &Decode16 = *new std::vector<float>;

// Reused between loads: the file bytes of packed blocks.
std::vector<unsigned char> &ReadBuf = *new std::vector<unsigned char>;

// Block memory in runs of huge pages. A cache that takes in a whole spectrum would otherwise
// fault in every small page of its blocks on its own, which took half the time of a sweep that
// fills a large cache. Slots are not cleared: every load writes the whole block.
constexpr size_t HugePage = size_t(2) << 20;

struct SlotPool {
    std::vector<float *> free;
    std::vector<std::pair<void *, size_t>> runs;
    size_t slots = 0;
};
// Pools by block size in bytes.
std::unordered_map<size_t, SlotPool> &Pools = *new std::unordered_map<size_t, SlotPool>;

// A run of `bytes`; runs of huge pages start on a huge-page boundary. None when the system
// refuses.
void *mapRun(size_t bytes) {
    const size_t pad = bytes >= HugePage ? HugePage : 0;
    void *map =
        mmap(nullptr, bytes + pad, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return nullptr;
    if (pad == 0)
        return map;
    const uintptr_t at = reinterpret_cast<uintptr_t>(map);
    const uintptr_t start = (at + HugePage - 1) & ~(HugePage - 1);
    if (start > at)
        munmap(map, start - at);
    if (const size_t tail = at + pad - start; tail > 0)
        munmap(reinterpret_cast<void *>(start + bytes), tail);
    void *run = reinterpret_cast<void *>(start);
    madvise(run, bytes, MADV_HUGEPAGE); // advice only: small pages serve as well
    return run;
}

// The next runs of a cache that is filling up, mapped and touched by threads of their own
// while this one reads and decodes blocks: the first touch of fresh memory can cost the system
// more than the reading and decoding of what goes into it.
constexpr size_t RunsAhead = 2;
struct RunAhead {
    std::thread worker;
    size_t bytes = 0;
    void *run = nullptr; // the worker's result, read after joining it
};
std::deque<RunAhead> &Ahead = *new std::deque<RunAhead>; // oldest first

void *touchedRun(size_t bytes) {
    void *run = mapRun(bytes);
    if (run != nullptr) {
        volatile char *p = static_cast<char *>(run);
        for (size_t o = 0; o < bytes; o += 4096)
            p[o] = 0;
    }
    return run;
}

// The oldest run made ahead if it has the size, else a new one.
void *nextRun(size_t bytes) {
    void *run = nullptr;
    if (!Ahead.empty()) {
        RunAhead &oldest = Ahead.front();
        oldest.worker.join();
        if (oldest.bytes == bytes)
            run = oldest.run;
        else if (oldest.run != nullptr)
            munmap(oldest.run, oldest.bytes);
        Ahead.pop_front();
    }
    if (run == nullptr)
        run = mapRun(bytes);
    // Where the cache will hold more runs of blocks, they are made ready now.
    while (run != nullptr && Ahead.size() < RunsAhead &&
           MemoryUse + (Ahead.size() + 2) * bytes <= MemoryLimit) {
        try {
            RunAhead &next = Ahead.emplace_back();
            next.bytes = bytes;
            next.worker = std::thread([&next, bytes] { next.run = touchedRun(bytes); });
        } catch (const std::exception &) {
            if (!Ahead.empty() && !Ahead.back().worker.joinable())
                Ahead.pop_back();
            break;
        }
    }
    return run;
}

void dropRunsAhead() {
    for (RunAhead &a : Ahead) {
        a.worker.join();
        if (a.run != nullptr)
            munmap(a.run, a.bytes);
    }
    Ahead.clear();
}

#if defined(__SANITIZE_ADDRESS__)
#define PELTRIX_SLOTS_ALONE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELTRIX_SLOTS_ALONE 1
#endif
#endif

// A slot of `bytes`, none when memory is short.
float *takeSlot(size_t bytes) {
#ifdef PELTRIX_SLOTS_ALONE
    // Under the address sanitizer every block has memory of its own, so that a reach past one
    // is caught instead of landing in its neighbour in the run.
    return new (std::nothrow) float[bytes / sizeof(float)];
#endif
    try {
        SlotPool &pool = Pools[bytes];
        if (pool.free.empty()) {
            // A huge page of small blocks; small files do not take a huge page for a few.
            const size_t page = static_cast<size_t>(sysconf(_SC_PAGE_SIZE));
            size_t run = std::min(std::max(bytes, HugePage), bytes * 256);
            run = (run + page - 1) / page * page;
            pool.free.reserve(pool.free.size() + run / bytes);
            char *mem = static_cast<char *>(nextRun(run));
            if (mem == nullptr)
                return nullptr;
            pool.runs.emplace_back(mem, run);
            for (size_t k = run / bytes; k-- > 0;)
                pool.free.push_back(reinterpret_cast<float *>(mem + k * bytes));
            pool.slots += run / bytes;
        }
        float *slot = pool.free.back();
        pool.free.pop_back();
        return slot;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// The runs go back to the system once no block of their size is held.
void giveSlot(size_t bytes, float *slot) {
#ifdef PELTRIX_SLOTS_ALONE
    delete[] slot;
    return;
#endif
    SlotPool &pool = Pools[bytes];
    pool.free.push_back(slot);
    if (pool.free.size() < pool.slots)
        return;
    for (auto [mem, size] : pool.runs)
        munmap(mem, size);
    Pools.erase(bytes);
}

void fillExpTabOnce() {
    const double sqrt2 = 1.41421353816986083984375; // sqrt(2) rounded to single precision
    ExpTab[0] = 0.0f;
    for (int k = 1; k <= 47; k++)
        ExpTab[k] = static_cast<float>(std::pow(sqrt2, k - 1));
    for (int k = 48; k <= 94; k++)
        ExpTab[k] = static_cast<float>(-std::pow(sqrt2, 95 - k));
    ExpTab[95] = 0.0f;

    const float K = 1.0f / 721.0f;
    Decode16.assign(256 * 256, 0.0f);
    for (int c = 0; c < 256; c++)
        Decode8[c] = c < 96 ? ExpTab[c] : 0.0f;
    for (int e = 0; e < 96; e++)
        for (int m = 0; m < 256; m++) {
            // The three factors have 10 + 24 + 24 significant bits, so the extended product is
            // exact and the conversion to float is the only rounding.
            long double v = static_cast<long double>(m + 615) * static_cast<long double>(K) *
                            static_cast<long double>(ExpTab[e]);
            Decode16[m + 256 * e] = static_cast<float>(v);
        }
}

void fillExpTab() { std::call_once(ExpTabOnce, fillExpTabOnce); }

int bytesPerValue(int valueType) {
    switch (valueType) {
    case NDIO_PACKED8:
        return 1;
    case NDIO_PACKED16:
        return 2;
    default:
        return 4;
    }
}

void destroyBlock(BlockEntry *entry) {
    BlockFile *file = entry->file;
    if (entry->dirty) {
        if (file->valueType != NDIO_FLOAT) {
            NdioError("can only write FLOAT files");
        } else if (lseek(file->fd, file->offset + entry->blockNo * file->fileBlockSize, SEEK_SET) <
                   0) {
            NdioError("lseek failed in destroyBlock: %s", NdioErrorGetSys());
        } else {
            // The block is released right after, so it may be reversed in place.
            if (file->swapped)
                Reverse4ByteOrder(static_cast<size_t>(file->memBlockSize / 4), entry->values);
            const char *p = reinterpret_cast<const char *>(entry->values);
            size_t left = static_cast<size_t>(file->fileBlockSize);
            while (left > 0) {
                ssize_t n = write(file->fd, p, left);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    NdioError("write failed in destroyBlock: %s", NdioErrorGetSys());
                    break;
                }
                p += n;
                left -= static_cast<size_t>(n);
            }
        }
    }
    BlockList.erase(entry->elem);
    MemoryUse -= static_cast<size_t>(file->memBlockSize);
    giveSlot(static_cast<size_t>(file->memBlockSize), entry->values);
    entry->values = nullptr;
}

BlockEntry *findEntry(BlockFile *file, int64_t blockNo) {
    if (blockNo >= 0 && blockNo < static_cast<int64_t>(file->direct.size()))
        return file->direct[static_cast<size_t>(blockNo)];
    auto found = file->table.find(blockNo);
    return found != file->table.end() ? found->second.get() : nullptr;
}

// Removes the entry from its file's table, writing it back first when dirty.
void removeBlock(BlockEntry *entry) {
    destroyBlock(entry);
    BlockFile *file = entry->file;
    if (entry->blockNo >= 0 && entry->blockNo < static_cast<int64_t>(file->direct.size()))
        file->direct[static_cast<size_t>(entry->blockNo)] = nullptr;
    file->table.erase(entry->blockNo);
}

void makeRoom(size_t need) {
    auto it = BlockList.end();
    while (MemoryUse + need > MemoryLimit && it != BlockList.begin()) {
        --it;
        BlockEntry *entry = *it;
        if (entry->useCount > 0)
            continue;
        auto next = std::next(it);
        removeBlock(entry);
        it = next;
    }
}

// Reads one file block; the missing tail of a short last block reads as zeros.
bool readBlock(BlockFile *file, int64_t blockNo, char *buf) {
    LoadCount++;
    if (lseek(file->fd, file->offset + blockNo * file->fileBlockSize, SEEK_SET) < 0) {
        NdioError("lseek failed in BlockRead: %s", NdioErrorGetSys());
        return false;
    }
    size_t done = 0;
    size_t size = static_cast<size_t>(file->fileBlockSize);
    while (done < size) {
        ssize_t n = read(file->fd, buf + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            NdioError("read failed in BlockRead: %s", NdioErrorGetSys());
            return false;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    std::fill(buf + done, buf + size, 0);
    return true;
}

// Turns the file bytes of a block into its floats; values may be where the bytes are when the
// file holds 4-byte values.
void decodeBlock(const BlockFile *file, const unsigned char *raw, size_t points, float *values) {
    if (file->fileBlockSize == file->memBlockSize) {
        if (static_cast<const void *>(raw) != values)
            std::memcpy(values, raw, points * 4);
        if (file->swapped)
            Reverse4ByteOrder(points, values);
        if (file->valueType == NDIO_INT32) {
            const char *bytes = reinterpret_cast<const char *>(values);
            for (size_t k = 0; k < points; k++) {
                int32_t v;
                std::memcpy(&v, bytes + 4 * k, 4);
                values[k] = static_cast<float>(v);
            }
        }
        return;
    }
    fillExpTab();
    if (file->valueType == NDIO_PACKED8) {
        for (size_t k = 0; k < points; k++)
            values[k] = Decode8[raw[k]];
    } else {
        const float *tab = Decode16.data();
        const unsigned char *p = raw;
        for (size_t k = 0; k < points; k++, p += 2)
            values[k] = tab[p[0] | (p[1] << 8)];
    }
}

// Reads the block's points into values, decoded to floats.
bool readDecode(BlockFile *file, int64_t blockNo, size_t points, float *values) {
    try {
        unsigned char *raw = reinterpret_cast<unsigned char *>(values);
        if (file->fileBlockSize != file->memBlockSize) {
            if (ReadBuf.size() < static_cast<size_t>(file->fileBlockSize))
                ReadBuf.resize(static_cast<size_t>(file->fileBlockSize));
            raw = ReadBuf.data();
        }
        if (!readBlock(file, blockNo, reinterpret_cast<char *>(raw)))
            return false;
        decodeBlock(file, raw, points, values);
        return true;
    } catch (const std::bad_alloc &) {
        NdioError("memory allocation failed in BlockGet");
        return false;
    }
}

// Reads and decodes the block into its slot, which it takes from the pool; on failure the slot
// goes back.
bool loadBlock(BlockFile *file, int64_t blockNo, float *&slot) {
    const size_t points = static_cast<size_t>(file->memBlockSize / 4);
    float *values = takeSlot(static_cast<size_t>(file->memBlockSize));
    if (values == nullptr) {
        NdioError("memory allocation failed in BlockGet");
        return false;
    }
    if (readDecode(file, blockNo, points, values)) {
        slot = values;
        return true;
    }
    giveSlot(static_cast<size_t>(file->memBlockSize), values);
    return false;
}

// Puts a loaded block into the cache as the most recently used, with `users` users.
BlockEntry *addEntry(std::unique_ptr<BlockEntry> entry, int users) {
    BlockFile *file = entry->file;
    const int64_t blockNo = entry->blockNo;
    BlockList.push_front(entry.get());
    entry->elem = BlockList.begin();
    entry->useCount = users;
    MemoryUse += static_cast<size_t>(file->memBlockSize);
    BlockEntry *added = entry.get();
    if (blockNo >= 0 && blockNo < static_cast<int64_t>(file->direct.size()))
        file->direct[static_cast<size_t>(blockNo)] = added;
    file->table.emplace(blockNo, std::move(entry));
    return added;
}

} // namespace

void BlockFileDeleter::operator()(BlockFile *file) const {
    if (file == nullptr)
        return;
    while (!file->table.empty())
        removeBlock(file->table.begin()->second.get());
    if (file->fd >= 0)
        close(file->fd);
    delete file;
}

void BlockInit() {
    if (Initialised)
        return;
    if (MemoryLimit == 0)
        MemoryLimit = BlockDefaultMemLimit(BlockPhysicalMemory());
    MemoryUse = 0;
    BlockList.clear();
    Initialised = true;
}

void BlockSetMemLimit(size_t bytes) { MemoryLimit = bytes; }

size_t BlockPhysicalMemory() {
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0)
        return 0;
    return static_cast<size_t>(pages) * static_cast<size_t>(size);
}

size_t BlockDefaultMemLimit(size_t physical) {
    // A quarter leaves room for the program and for other programs; beyond 2 GiB a larger cache
    // gains little, since a stage sweeping a spectrum reads each block once anyway.
    constexpr size_t Least = size_t(4) << 20, Most = size_t(2) << 30;
    return std::clamp(physical / 4, Least, Most);
}

void BlockCleanup() {
    dropRunsAhead();
    // Blocks of files still open stay valid; they leave the list when their files close.
    if (BlockList.empty())
        Initialised = false;
}

size_t BlockGetMemLimit() { return MemoryLimit; }
size_t BlockGetMemUse() { return MemoryUse; }
uint64_t BlockGetLoadCount() { return LoadCount; }

BlockFileP BlockOpen(const std::string &path, int valueType, int64_t headerSize,
                     int64_t totalPoints, int64_t blockPoints, int writable, int swapped) {
    BlockInit();
    int fd = open(path.c_str(), writable ? O_RDWR : O_RDONLY);
    if (fd < 0) {
        NdioError("can't open file %s: %s", path.c_str(), NdioErrorGetSys());
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        NdioError("can't stat file %s: %s", path.c_str(), NdioErrorGetSys());
        close(fd);
        return nullptr;
    }
    int bpv = bytesPerValue(valueType);
    int64_t need = 0;
    // A block is read and held whole, so the file must hold at least one: a corrupt submatrix
    // size far beyond the data would otherwise claim gigabytes for a small file.
    if (headerSize < 0 || totalPoints <= 0 || blockPoints <= 0 ||
        __builtin_mul_overflow(std::max(totalPoints, blockPoints), static_cast<int64_t>(bpv),
                               &need) ||
        __builtin_add_overflow(need, headerSize, &need) || blockPoints > INT64_MAX / 4) {
        NdioError("file %s has an impossible layout", path.c_str());
        close(fd);
        return nullptr;
    }
    if (st.st_size < need) {
        NdioError("file %s is too small", path.c_str());
        close(fd);
        return nullptr;
    }
    BlockFileP file;
    try {
        file.reset(new BlockFile);
        file->path = path;
        // A table of the specified bucket count keeps lookups short for the blocks that fit.
        size_t perLimit = MemoryLimit / static_cast<size_t>(blockPoints * 4);
        file->table.rehash(13 * (perLimit % 13 + 1));
        file->direct.assign(static_cast<size_t>(std::min<int64_t>(
                                (totalPoints + blockPoints - 1) / blockPoints, DirectBlocks)),
                            nullptr);
    } catch (const std::bad_alloc &) {
        NdioError("memory allocation failed in BlockOpen");
        close(fd);
        return nullptr;
    }
    file->fd = fd;
    file->valueType = valueType;
    file->offset = headerSize;
    file->swapped = swapped;
    file->fileBlockSize = blockPoints * bpv;
    file->memBlockSize = blockPoints * 4;
    file->writable = writable;
    return file;
}

void BlockClose(BlockFileP file) { file.reset(); }

float *BlockGet(BlockFile *file, int64_t blockNo) {
    if (BlockEntry *entry = findEntry(file, blockNo)) {
        if (entry->elem != BlockList.begin())
            BlockList.splice(BlockList.begin(), BlockList, entry->elem);
        entry->useCount++;
        return entry->values;
    }
    makeRoom(static_cast<size_t>(file->memBlockSize));

    std::unique_ptr<BlockEntry> entry;
    try {
        entry = std::make_unique<BlockEntry>();
    } catch (const std::bad_alloc &) {
        NdioError("memory allocation failed in BlockGet");
        return nullptr;
    }
    entry->file = file;
    entry->blockNo = blockNo;
    if (!loadBlock(file, blockNo, entry->values))
        return nullptr;
    return addEntry(std::move(entry), 1)->values;
}

void BlockPut(BlockFile *file, int64_t blockNo, int dirty) {
    BlockEntry *entry = findEntry(file, blockNo);
    if (entry == nullptr)
        return;
    if (dirty)
        entry->dirty = 1;
    if (entry->useCount > 0)
        entry->useCount--;
}

void BlockPrefetch(BlockFile *file, int64_t first, int64_t count) {
    // Runs that would push each other out of the cache are left to BlockGet.
    const int64_t fits =
        static_cast<int64_t>(MemoryLimit / static_cast<size_t>(file->memBlockSize));
    if (count < 2 || count > fits / 2 || first < 0)
        return;
    const size_t points = static_cast<size_t>(file->memBlockSize / 4);
    const size_t bytes = static_cast<size_t>(file->fileBlockSize);
    for (int64_t b = first; b < first + count;) {
        if (findEntry(file, b) != nullptr) {
            b++;
            continue;
        }
        int64_t end = b + 1;
        while (end < first + count && findEntry(file, end) == nullptr)
            end++;
        const size_t blocks = static_cast<size_t>(end - b);
        if (blocks < 2) {
            b = end;
            continue;
        }
        // One read for the run; a failure is left to BlockGet to meet and report.
        ssize_t got = -1;
        try {
            if (ReadBuf.size() < blocks * bytes)
                ReadBuf.resize(blocks * bytes);
            do
                got = pread(file->fd, ReadBuf.data(), blocks * bytes,
                            file->offset + b * file->fileBlockSize);
            while (got < 0 && errno == EINTR);
        } catch (const std::bad_alloc &) {
            return;
        }
        if (got < 0)
            return;
        // The missing tail of a short last block reads as zeros.
        const size_t whole = std::min(blocks, (static_cast<size_t>(got) + bytes - 1) / bytes);
        std::fill(ReadBuf.data() + got, ReadBuf.data() + whole * bytes, 0);
        for (size_t k = 0; k < whole; k++) {
            makeRoom(static_cast<size_t>(file->memBlockSize));
            float *values = takeSlot(static_cast<size_t>(file->memBlockSize));
            if (values == nullptr)
                return;
            std::unique_ptr<BlockEntry> entry;
            try {
                entry = std::make_unique<BlockEntry>();
            } catch (const std::bad_alloc &) {
                giveSlot(static_cast<size_t>(file->memBlockSize), values);
                return;
            }
            LoadCount++;
            decodeBlock(file, ReadBuf.data() + k * bytes, points, values);
            entry->file = file;
            entry->blockNo = b + static_cast<int64_t>(k);
            entry->values = values;
            addEntry(std::move(entry), 0);
        }
        b = end;
    }
}

const float *BlockExpTab() {
    fillExpTab();
    return ExpTab;
}

float BlockDecode8(uint8_t code) {
    fillExpTab();
    return Decode8[code];
}

float BlockDecode16(uint8_t mantissa, uint8_t exponent) {
    fillExpTab();
    return Decode16[mantissa + 256 * exponent];
}

const float *BlockDecode16Table() {
    fillExpTab();
    return Decode16.data();
}
