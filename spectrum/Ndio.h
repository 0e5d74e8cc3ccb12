// Random access to n-dimensional arrays stored as equally sized submatrix blocks, in headered
// files of its own or in raw files whose layout the caller supplies. Boxes are read and written
// as float arrays with dimension 0 fastest; all block access goes through the block cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum { NDIO_INT32 = 0, NDIO_FLOAT = 1, NDIO_PACKED8 = 2, NDIO_PACKED16 = 3 };

enum {
    NDIO_PAR_SWAPPED = 1,
    NDIO_PAR_HEADER_SIZE = 2,
    NDIO_PAR_DIM = 3,
    NDIO_PAR_SIZE = 4,
    NDIO_PAR_TOTAL_SIZE = 5,
    NDIO_PAR_SMX_SIZE = 6,
    NDIO_PAR_SMX_TOTAL_SIZE = 7
};

inline constexpr int NDIO_MAX_DIM = 6;
inline constexpr uint32_t NDIO_MAGIC = 0x7d30fc95;
inline constexpr int NDIO_HEADER_SIZE = 512;

struct NdioFile;
struct NdioFileDeleter {
    void operator()(NdioFile *file) const;
};
// Owning handle; destruction closes the file like NdioClose.
using NdioFileP = std::unique_ptr<NdioFile, NdioFileDeleter>;

// Values of a box, dimension 0 fastest, with the box and mode they were got for.
struct NdioBuf {
    std::vector<float> values;
    int dim = 0;
    int first[NDIO_MAX_DIM] = {};
    int last[NDIO_MAX_DIM] = {};
    int mode = 0;
};

void NdioInit();
void NdioSetMemLimit(size_t bytes);
// Bytes of the block cache limit; NdioInit sets the default.
size_t NdioGetMemLimit();
void NdioCleanup();

NdioFileP NdioOpen(const std::string &path, int writable);
// byteOrder 1: the file is in this machine's order; anything else: 4-byte values are reversed.
NdioFileP NdioRawOpen(const std::string &path, int valueType, int n, const int sizes[],
                      const int smx[], int writable, int byteOrder);
// The same for a file whose blocks start after a header of dataOffset bytes that the caller
// reads itself; the handle keeps no header.
NdioFileP NdioRawOpenAt(const std::string &path, int valueType, int n, const int sizes[],
                        const int smx[], int writable, int byteOrder, int64_t dataOffset);
NdioFileP NdioCreate(const std::string &path, int n, const int sizes[], const int smx[],
                     int writable);
NdioFileP NdioRawCreate(const std::string &path, int n, const int sizes[], const int smx[],
                        int writable, int byteOrder);
void NdioClose(NdioFileP file);

// Mode 1 gives a buffer for writing only; any other mode reads the box. None after a failure.
std::unique_ptr<NdioBuf> NdioGet(NdioFile *file, const int first[], const int last[], int mode);
// Stores the values into the file when write is non-zero; the buffer is released either way.
// Returns 0, or 1 when a block could not be got.
int NdioPut(NdioFile *file, std::unique_ptr<NdioBuf> buf, int write);
// Reads the box straight into dst (the product of the box lengths floats). Returns 0, or 1
// after a failure, with dst then cleared.
int NdioRead(NdioFile *file, const int first[], const int last[], float *dst);
// Each of the product of dstSizes cells gets the source value of largest magnitude that falls
// into it. Returns dst, or none after a failure.
float *NdioGetCompressed(NdioFile *file, const int first[], const int last[], const int dstSizes[],
                         float *dst);

int *NdioGetPar(NdioFile *file, int *out, int kind, int index);
// Points per block along each of the file's dimensions.
void NdioGetBlockSizes(const NdioFile *file, int smx[]);
int NdioSetPar();

// printf-style; nullptr restores the default, which writes "ERROR: " and the message.
using NdioErrorFunc = void (*)(const char *format, ...);
void NdioErrorSetFunc(NdioErrorFunc func);
NdioErrorFunc NdioErrorGetFunc();
// Text of the current errno, "unknown error" outside the system's table.
const char *NdioErrorGetSys();

// Reports through the current handler; used by the cache and the format readers too.
template <class... Args> void NdioError(const char *format, Args... args) {
    NdioErrorGetFunc()(format, args...);
}

void Reverse2ByteOrder(size_t count, void *array);
void Reverse4ByteOrder(size_t count, void *array);
