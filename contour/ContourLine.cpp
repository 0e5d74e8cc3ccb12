// Marching squares: every cell between four grid points gets a 4-bit code of its corners above
// the level, and lines are traced from cell to cell through the edges the level crosses.
#include "contour/ContourLine.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <utility>

namespace {

// Entry and exit edges of a cell.
enum Edge { EdgeLeft = 0, EdgeRight = 1, EdgeBottom = 2, EdgeTop = 3 };

// Corner bits of a cell code; the used mark shares the byte.
constexpr std::uint8_t CornerLL = 1, CornerLR = 2, CornerUL = 4, CornerUR = 8;
constexpr std::uint8_t CodeMask = 15, UsedMark = 16;

struct ContourGrid {
    const float *values;
    int nx, ny;
    float originX, originY, scaleX, scaleY;
    float level;
    std::vector<std::uint8_t> cells; // code | UsedMark, cell (i, j) at i + (nx - 1) * j
    std::vector<ContourLine> lines;
};

float value(const ContourGrid &g, int x, int y) {
    return g.values[static_cast<std::size_t>(y) * g.nx + x];
}

// Where the level lies between a and b, of which exactly one is above it. NaN or infinite
// values can make the quotient meaningless; the point then stays on the edge.
float crossing(float a, float b, float level) {
    float t = (level - a) / (b - a);
    if (t >= 0.0f && t <= 1.0f)
        return t;
    if (t > 1.0f)
        return 1.0f;
    return t < 0.0f ? 0.0f : 0.5f;
}

// The crossing on edge e of cell (i, j). The cell may lie just outside the grid (i = -1 entered
// from the right, j = ny - 1 entered from the bottom, ...): the edge itself is always inside.
ContourPoint edgePoint(const ContourGrid &g, int i, int j, int e) {
    float u, v;
    if (e == EdgeLeft || e == EdgeRight) {
        int x = e == EdgeLeft ? i : i + 1;
        u = static_cast<float>(x);
        v = static_cast<float>(j) + crossing(value(g, x, j), value(g, x, j + 1), g.level);
    } else {
        int y = e == EdgeBottom ? j : j + 1;
        u = static_cast<float>(i) + crossing(value(g, i, y), value(g, i + 1, y), g.level);
        v = static_cast<float>(y);
    }
    return {g.originX + u * g.scaleX, g.originY + v * g.scaleY};
}

// Exit edge of a cell with this code, entered through edge entry; -1 for a cell without line.
int exitEdge(int code, int entry) {
    switch (code) {
    case 1:
    case 3:
    case 11:
        return EdgeLeft;
    case 2:
    case 10:
    case 14:
        return EdgeBottom;
    case 4:
    case 5:
    case 7:
        return EdgeTop;
    case 8:
    case 12:
    case 13:
        return EdgeRight;
    case 6: // lower-right and upper-left above: kept apart
        return entry == EdgeLeft ? EdgeTop : EdgeBottom;
    case 9: // lower-left and upper-right above: joined
        return entry == EdgeTop ? EdgeLeft : EdgeRight;
    default:
        return -1;
    }
}

// The one edge through which a line enters a non-saddle cell; -1 for saddles and cells without
// a crossing.
int closedEntry(int code) {
    switch (code) {
    case 1:
    case 5:
    case 13:
        return EdgeBottom;
    case 2:
    case 3:
    case 7:
        return EdgeRight;
    case 4:
    case 12:
    case 14:
        return EdgeLeft;
    case 8:
    case 10:
    case 11:
        return EdgeTop;
    default:
        return -1;
    }
}

bool isSaddle(int code) { return code == 6 || code == 9; }

void traceContour(ContourGrid &g, int i, int j, int entry, bool closed) {
    const int cx = g.nx - 1, cy = g.ny - 1;
    const int startI = i, startJ = j;
    ContourLine line;
    line.points.reserve(10);
    bool stop = false;
    // Each non-saddle cell is left once and each saddle crossing passed once, so this bound
    // only guards against a walk that never ends.
    std::size_t steps = 2 * g.cells.size() + 2;
    for (;;) {
        line.points.push_back(edgePoint(g, i, j, entry));
        if (stop || steps-- == 0)
            break;
        std::uint8_t &cell = g.cells[static_cast<std::size_t>(j) * cx + i];
        int code = cell & CodeMask;
        int exit = exitEdge(code, entry);
        // A used cell belongs to another line already.
        if (exit < 0 || (cell & UsedMark))
            break;
        if (!isSaddle(code))
            cell |= UsedMark;
        switch (exit) {
        case EdgeLeft:
            stop = i == 0;
            --i;
            entry = EdgeRight;
            break;
        case EdgeRight:
            stop = i + 1 == cx;
            ++i;
            entry = EdgeLeft;
            break;
        case EdgeBottom:
            stop = j == 0;
            --j;
            entry = EdgeTop;
            break;
        default:
            stop = j + 1 == cy;
            ++j;
            entry = EdgeBottom;
            break;
        }
        if (closed && i == startI && j == startJ)
            stop = true;
    }
    line.pointCount = static_cast<int>(line.points.size());
    line.points.shrink_to_fit();
    g.lines.push_back(std::move(line));
}

constexpr unsigned codeSet(std::initializer_list<int> codes) {
    unsigned set = 0;
    for (int c : codes)
        set |= 1u << c;
    return set;
}

// Starts an open line at border cell (i, j) through edge entry when the cell is unused and its
// code is in the set.
void tryOpen(ContourGrid &g, int i, int j, int entry, unsigned codes) {
    std::uint8_t cell = g.cells[static_cast<std::size_t>(j) * (g.nx - 1) + i];
    if (!(cell & UsedMark) && (codes >> (cell & CodeMask) & 1u))
        traceContour(g, i, j, entry, false);
}

} // namespace

void ContourLineCalc(std::span<const float> values, int nx, int ny, float originX, float originY,
                     float extentX, float extentY, float level, std::vector<ContourLine> &lines,
                     int &lineCount) {
    if (nx < 2 || ny < 2 ||
        values.size() / static_cast<std::size_t>(nx) < static_cast<std::size_t>(ny)) {
        lines.clear();
        lineCount = 0;
        return;
    }
    try {
        ContourGrid g{values.data(),
                      nx,
                      ny,
                      originX,
                      originY,
                      extentX / static_cast<float>(nx - 1),
                      extentY / static_cast<float>(ny - 1),
                      level,
                      {},
                      {}};
        const int cx = nx - 1, cy = ny - 1;
        g.cells.resize(static_cast<std::size_t>(cx) * cy);
        for (int j = 0; j < cy; ++j) {
            const float *lo = values.data() + static_cast<std::size_t>(j) * nx;
            const float *hi = lo + nx;
            std::uint8_t *row = g.cells.data() + static_cast<std::size_t>(j) * cx;
            for (int i = 0; i < cx; ++i)
                row[i] = static_cast<std::uint8_t>(
                    (lo[i] > level ? CornerLL : 0) | (lo[i + 1] > level ? CornerLR : 0) |
                    (hi[i] > level ? CornerUL : 0) | (hi[i + 1] > level ? CornerUR : 0));
        }

        // Open lines start where the region above meets the grid border.
        constexpr unsigned bottom = codeSet({1, 5, 9, 13}), top = codeSet({8, 9, 10, 11});
        constexpr unsigned left = codeSet({4, 6, 12, 14}), right = codeSet({2, 3, 6, 7});
        for (int i = 0; i < cx; ++i)
            tryOpen(g, i, 0, EdgeBottom, bottom);
        for (int i = 0; i < cx; ++i)
            tryOpen(g, i, cy - 1, EdgeTop, top);
        for (int j = 0; j < cy; ++j)
            tryOpen(g, 0, j, EdgeLeft, left);
        for (int j = 0; j < cy; ++j)
            tryOpen(g, cx - 1, j, EdgeRight, right);

        // Every unused cell with a crossing is now on a closed line; saddles never start one.
        for (int j = 0; j < cy; ++j)
            for (int i = 0; i < cx; ++i) {
                std::uint8_t cell = g.cells[static_cast<std::size_t>(j) * cx + i];
                int entry = closedEntry(cell & CodeMask);
                if (entry >= 0 && !(cell & UsedMark))
                    traceContour(g, i, j, entry, true);
            }

        lineCount = static_cast<int>(g.lines.size());
        lines = std::move(g.lines);
    } catch (const std::bad_alloc &) {
        // Out of memory: no result, and the caller's lines stay as they were.
    }
}
