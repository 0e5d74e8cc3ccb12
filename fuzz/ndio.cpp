// Headered n-dimensional files: the input is the whole file, opened by name and read through
// every way the library offers.
#include "spectrum/Ndio.h"
#include "fuzz/FuzzUtil.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Creates a real file with the library, fills its whole box and seeds its bytes. With swap, every
// four-byte word is reversed to give the other byte order, and any tail shorter than four bytes is
// left as it is.
void seed(const char *name, int n, const int sizes[], const int smx[], bool swap) {
    std::string path = (fuzz::TempDir() / "seed.nd").string();
    NdioFileP file = NdioCreate(path, n, sizes, smx, 1);
    if (!file)
        return;
    int first[NDIO_MAX_DIM] = {}, last[NDIO_MAX_DIM] = {};
    for (int i = 0; i < n; i++)
        last[i] = sizes[i] - 1;
    std::unique_ptr<NdioBuf> buf = NdioGet(file.get(), first, last, 1);
    for (size_t k = 0; buf && k < buf->values.size(); k++)
        buf->values[k] = static_cast<float>(k % 17) - 8.0f;
    NdioPut(file.get(), std::move(buf), 1);
    NdioClose(std::move(file));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    std::string bytes = out.str();
    if (swap)
        Reverse4ByteOrder(bytes.size() / 4, bytes.data());
    fuzz::Seed(name, bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    NdioErrorSetFunc(fuzz::QuietNdio);
    NdioInit();
    NdioSetMemLimit(1 << 14);
    const int sizes2[] = {12, 10}, smx2[] = {4, 4};
    seed("2d", 2, sizes2, smx2, false);
    seed("2d-swapped", 2, sizes2, smx2, true);
    const int sizes3[] = {5, 4, 3}, smx3[] = {2, 4, 2};
    seed("3d", 3, sizes3, smx3, false);
    const int sizes1[] = {7}, smx1[] = {3};
    seed("1d", 1, sizes1, smx1, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path =
        fuzz::WriteFile("f.nd", std::string_view(reinterpret_cast<const char *>(data), size));
    NdioFileP file = NdioOpen(path, 0);
    if (!file)
        return 0;
    int n = 0, sizes[NDIO_MAX_DIM] = {}, out = 0;
    // The dimension count comes first, since the loops below use it.
    NdioGetPar(file.get(), &n, NDIO_PAR_DIM, 0);
    for (int kind = 0; kind <= 8; kind++)
        NdioGetPar(file.get(), &out, kind, kind % 3 == 0 ? n : 0);
    int first[NDIO_MAX_DIM] = {}, last[NDIO_MAX_DIM] = {}, cells[NDIO_MAX_DIM] = {};
    size_t total = 1;
    for (int i = 0; i < n; i++) {
        NdioGetPar(file.get(), &sizes[i], NDIO_PAR_SIZE, i);
        last[i] = sizes[i] - 1;
        cells[i] = std::min(sizes[i], 3);
        // Clamped at 2^30 so a padded header cannot overflow the product. Sizes 12 by 10 give 120.
        total = std::min<size_t>(total * static_cast<size_t>(sizes[i]), size_t(1) << 30);
    }
    // A box outside the file is refused, never read.
    last[0]++;
    NdioPut(file.get(), NdioGet(file.get(), first, last, 0), 0);
    last[0]--;
    // Whole-file reads happen only up to 65536 values, so a large layout stays quick.
    if (total <= (1 << 16)) {
        NdioPut(file.get(), NdioGet(file.get(), first, last, 0), 0);
        std::vector<float> dst(total);
        NdioRead(file.get(), first, last, dst.data());
        // cells is min(size, 3) in each dimension, so their product is never more than total, the
        // length of dst.
        NdioGetCompressed(file.get(), first, last, cells, dst.data());
    }
    NdioClose(std::move(file));
    return 0;
}
