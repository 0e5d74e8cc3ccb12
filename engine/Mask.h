// Masks: sets of spectrum points kept row by row as sorted spans along dimension 0, the fills
// that collect signal connected to the spectrum border or to the diagonal, and the generic
// n-dimensional scanline flood fill that segmentation shares.
#pragma once

#include "engine/AppSpec.h"
#include "engine/Noise.h"
#include "lib/BigAlloc.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

struct AppMaskSpan {
    int first = 0; // dimension-0 coordinates, both inclusive
    int last = 0;
};

// The spans of one row. A mask has a row for every line of the spectrum along dimension 0, a
// quarter of a million of them in a large 3D spectrum, and most hold no span or one (every row
// of a box): one span is kept in place, more in an array of their own, so that a row costs 16
// bytes and no allocation until it holds two spans.
class AppMaskRow {
  public:
    AppMaskRow() = default;
    // The spans in the order given.
    AppMaskRow(std::initializer_list<AppMaskSpan> spans);
    AppMaskRow(const AppMaskRow &other);
    AppMaskRow &operator=(const AppMaskRow &other);
    AppMaskRow(AppMaskRow &&other) noexcept;
    AppMaskRow &operator=(AppMaskRow &&other) noexcept;
    ~AppMaskRow() = default;

    size_t size() const;
    bool empty() const { return size() == 0; }
    const AppMaskSpan *begin() const { return many_ ? many_.get() : &one_; }
    const AppMaskSpan *end() const { return begin() + size(); }
    AppMaskSpan *begin() { return many_ ? many_.get() : &one_; }
    AppMaskSpan *end() { return begin() + size(); }
    const AppMaskSpan &operator[](size_t k) const { return begin()[k]; }
    const AppMaskSpan &front() const { return begin()[0]; }
    const AppMaskSpan &back() const { return begin()[size() - 1]; }
    // Whether a span holds the dimension-0 coordinate x (the spans sorted).
    bool contains(int x) const {
        auto it = std::upper_bound(begin(), end(), x,
                                   [](int v, const AppMaskSpan &s) { return v < s.first; });
        return it != begin() && std::prev(it)->last >= x;
    }

    void clear();
    // Puts the span before the one at pos (pos <= size()). A span with first > last holds no
    // point and is not kept.
    void insert(size_t pos, AppMaskSpan span);
    void push_back(AppMaskSpan span) { insert(size(), span); }

  private:
    // Without many_, one_ is the row's span, or first > last for none. With it, many_ holds
    // the spans in an array of the power of two at or above their count, and one_.first counts
    // them.
    std::unique_ptr<AppMaskSpan[]> many_;
    AppMaskSpan one_{1, 0};
};

struct AppMask {
    int dim = 0;
    AppSpec *spec = nullptr;
    int sizes[APP_MAX_DIM] = {};
    // One span list per row along dimension 0; row index = sum over i >= 1 of p[i] x the
    // product of sizes[1 .. i - 1]. Spans of a row are sorted by first and do not overlap. In
    // huge pages where the system has them: a large spectrum's mask has megabytes of rows.
    BigVector<AppMaskRow> rows;
};

std::unique_ptr<AppMask> AppMaskPrepare(AppSpec *spec);
void AppMaskDestroy(std::unique_ptr<AppMask> mask);

// Replaces the content by the box (clipped to the spectrum).
void AppMaskBox(AppMask *mask, const AppBox &box);
int AppMaskIsInside(const AppMask *mask, const int p[]);
// The row of p's coordinates 1 .. n - 1; none without a mask or outside the spectrum.
const AppMaskRow *AppMaskGetRow(const AppMask *mask, const int p[]);
int AppMaskIsEmpty(const AppMask *mask);
// First of the first and last of the last span of the point's row; (1, 0) when there is none.
void AppMaskGetRange(const AppMask *mask, const int p[], int *first, int *last);

// Adds all signal at or above level x noise connected to the spectrum border (points within
// width of an edge seed the fill when strictly above). A negative level looks for negative peaks.
void AppMaskBorder(AppMask *mask, const AppMask *restricting, const AppNoise *noise, float level,
                   int width);
// Adds all signal connected to the diagonal where dimensions a and b have equal coordinates in
// the unit ("ppm" or "point").
void AppMaskDiagonal(AppMask *mask, const AppMask *restricting, const AppNoise *noise, float level,
                     std::string_view unit, int a, int b);

// check(p, sameRow, data): non-zero when p may be filled; sameRow is 1 when only p[0] changed
// since the previous call. It must reject points already filled and points outside whatever it
// fills, or the fill does not end. add(p, first, last, data) records the span in p's row.
using SegCheckFunc = int (*)(const int p[], int sameRow, void *data);
using SegAddFunc = void (*)(const int p[], int first, int last, void *data);

// Fills everything connected to the seed: along dimension 0 and across +-1 in each other
// dimension.
void SegFill(int n, const int seed[], SegCheckFunc check, SegAddFunc add, void *data);
