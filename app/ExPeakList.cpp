/*
 * Writes the peak list of the one selected spectrum to a file in one of three text formats.
 * ExWritePeakList reads the format and file name through getArgs, finds the single selected
 * spectrum, and gathers its selected peaks into a Collect through collectPeak. It then opens the
 * file and passes the gathered peaks to writeTab, writeSparky or writeCsv. Every line goes through
 * a Writer, which remembers any failed line, so the command's result covers every line written as
 * well as the close.
 */
#include "app/ExPeakList.h"

#include "app/Arg.h"
#include "app/Cip.h"
#include "data/Dh.h"
#include "engine/Peak.h"
#include "files/Dirs.h"
#include "files/GFile.h"

#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <vector>

namespace {

// The values index FormatNames and Patterns directly, so the three must keep the same order; the
// index chosen in the dialog is used as the format.
enum ListFormat { LIST_TAB = 0, LIST_SPARKY = 1, LIST_CSV = 2 };
const char *const FormatNames[] = {"tab", "list", "csv"};
const char *const Patterns[] = {"*.tab", "*.list", "*.csv"};
// One letter per dimension index; writeCsv turns them into lower case.
constexpr char AxisNames[] = "XYZABC";

std::string textf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf returns the full length even when the text was cut, so the length is capped at the 255
// characters the buffer holds: a 300-character result keeps its first 255. A negative result (an
// encoding error) gives an empty string.
std::string textf(const char *format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    int len = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return len < 0 ? std::string()
                   : std::string(buf, std::min<size_t>(size_t(len), sizeof buf - 1));
}

// Only records of these four data types that also have engine data count; collectPeak and the unit
// conversion need that engine data.
bool isSpectrum(const DhSpec *spec) {
    int kind = DhSpecGetType(spec);
    return (kind == DH_HALVIK || kind == DH_VESK || kind == DH_PIPE || kind == DH_UCSF) &&
           DhSpecGetApp(spec) != nullptr;
}

// The one selected spectrum; none when there is none or more than one.
DhSpec *selectedSpectrum() {
    PropRef selected = PropGetRef("selected", 0);
    DhSpec *found = nullptr;
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
        if (DhSpecGetProp(selected, s) && isSpectrum(s)) {
            // A second selected spectrum ends the search with none, so the command can refuse to
            // guess between them.
            if (found)
                return nullptr;
            found = s;
        }
    return found;
}

struct ListPeak {
    float point[APP_MAX_DIM] = {}; // from 0
    float ppm[APP_MAX_DIM] = {};
    float amplitude = 0.0f;
    float quality = 0.0f;
    float integral = 0.0f;
    float error = 0.0f;
};

struct Collect {
    const AppSpec *app = nullptr;
    int dim = 0;
    std::vector<ListPeak> peaks;
};

// Called once for each selected peak of the spectrum; a peak without engine data is skipped.
// Points are kept as the engine counts them, from 0, and the whole position vector is converted to
// ppm in one call.
void collectPeak(DhPeak *peak, void *data) {
    auto &c = *static_cast<Collect *>(data);
    AppPeak *p = DhPeakGetApp(peak);
    if (!p)
        return;
    ListPeak l;
    for (int d = 0; d < c.dim; d++)
        l.point[d] = p->position[d];
    AppConvertSpectrumUnit(c.app, p->position, "point", l.ppm, "ppm");
    l.amplitude = p->amplitude;
    l.quality = p->quality;
    AppPeakGetIntegral(p, &l.integral, &l.error);
    // Adding 0 turns a -0 (the error of a negative integral) into 0.
    for (int d = 0; d < c.dim; d++)
        l.ppm[d] += 0.0f;
    l.integral += 0.0f;
    l.error += 0.0f;
    c.peaks.push_back(l);
}

struct Writer {
    GFile *file = nullptr;
    bool ok = true;
    // The write comes first in the expression, so it still runs after an earlier failure, and ok
    // stays false once any line has failed.
    void line(const std::string &text) { ok = GFileWriteLine(file, text) == 0 && ok; }
};

// One column of the table: its name, its printf conversion and where its value comes from.
struct Column {
    std::string name;
    const char *format;
    int index;    // -1 for the peak number; else a dimension, or one of the fields below
    int quantity; // 0 point (from 1), 1 ppm, 2 height, 3 volume, 4 its error, 5 quality
};

// Quantity 0 adds 1, so a peak at engine point 41.5 is written as 42.5.
double columnValue(const Column &c, const ListPeak &p) {
    switch (c.quantity) {
    case 0:
        return p.point[c.index] + 1.0;
    case 1:
        return p.ppm[c.index];
    case 2:
        return p.amplitude;
    case 3:
        return p.integral;
    case 4:
        return p.error;
    default:
        return p.quality;
    }
}

// NMRPipe's table: positions in points counted from 1 as NMRPipe counts them; VOL is the
// integral and DVOL its error.
void writeTab(Writer &w, const DhSpec *spec, const Collect &c) {
    w.line("REMARK Peak list of " + DhSpecGetName(spec));
    const int *sizes = DhSpecGetSizes(spec);
    // For each axis, positions that are 0 everywhere except size−1 in dimension d give the ppm of
    // that axis's first and last point for its DATA line.
    for (int d = 0; d < c.dim; d++) {
        float first[APP_MAX_DIM] = {}, last[APP_MAX_DIM] = {}, ppm0[APP_MAX_DIM], ppm1[APP_MAX_DIM];
        first[d] = 0.0f;
        last[d] = float(sizes[d] - 1);
        AppConvertSpectrumUnit(c.app, first, "point", ppm0, "ppm");
        AppConvertSpectrumUnit(c.app, last, "point", ppm1, "ppm");
        w.line(textf("DATA %c_AXIS %s 1 %d %.3fppm %.3fppm", AxisNames[d],
                     DhSpecGetAxisName(spec, d).c_str(), sizes[d], double(ppm0[d]),
                     double(ppm1[d])));
    }
    // One list drives the VARS line, the FORMAT line and every row, so they stay in step; INDEX is
    // marked by index −1.
    std::vector<Column> cols{{"INDEX", "%5d", -1, 0}};
    for (int d = 0; d < c.dim; d++)
        cols.push_back({std::string(1, AxisNames[d]) + "_AXIS", "%9.3f", d, 0});
    for (int d = 0; d < c.dim; d++)
        cols.push_back({std::string(1, AxisNames[d]) + "_PPM", "%9.4f", d, 1});
    cols.push_back({"HEIGHT", "%+e", 0, 2});
    cols.push_back({"VOL", "%+e", 0, 3});
    cols.push_back({"DVOL", "%+e", 0, 4});
    cols.push_back({"QUALITY", "%5.3f", 0, 5});
    std::string vars = "VARS", format = "FORMAT";
    for (const Column &col : cols) {
        vars += " " + col.name;
        format += std::string(" ") + col.format;
    }
    w.line(vars);
    w.line(format);
    for (size_t k = 0; k < c.peaks.size(); k++) {
        std::string row;
        for (const Column &col : cols) {
            if (!row.empty())
                row += ' ';
            // The index column's conversion is %5d and takes an int; every other conversion takes
            // the double from columnValue.
            row += col.index < 0 ? textf(col.format, int(k + 1))
                                 : textf(col.format, columnValue(col, c.peaks[k]));
        }
        w.line(row);
    }
}

// Sparky's list: w1 is the slowest axis, the last dimension here; positions in ppm.
void writeSparky(Writer &w, const Collect &c) {
    std::string head = textf("%16s", "Assignment");
    for (int k = 1; k <= c.dim; k++)
        head += textf("%11s", ("w" + std::to_string(k)).c_str());
    w.line(head + "  Data Height");
    w.line("");
    std::string unassigned = "?";
    // The label joins one "?" per dimension with "-": "?-?-?" for three dimensions.
    for (int k = 1; k < c.dim; k++)
        unassigned += "-?";
    for (const ListPeak &p : c.peaks) {
        std::string row = textf("%16s", unassigned.c_str());
        // Dimensions are written from last to first, so the first ppm column, under w1, holds the
        // last dimension.
        for (int d = c.dim - 1; d >= 0; d--)
            row += textf(" %10.3f", double(p.ppm[d]));
        w.line(row + textf(" %12.6g", double(p.amplitude)));
    }
}

// Positions in points count from 0, as the program's point unit does.
void writeCsv(Writer &w, const Collect &c) {
    std::string head = "index";
    for (int d = 0; d < c.dim; d++)
        head += textf(",%c_ppm", AxisNames[d] - 'A' + 'a');
    for (int d = 0; d < c.dim; d++)
        head += textf(",%c_point", AxisNames[d] - 'A' + 'a');
    w.line(head + ",amplitude,quality,integral,integral_error");
    for (size_t k = 0; k < c.peaks.size(); k++) {
        const ListPeak &p = c.peaks[k];
        std::string row = std::to_string(k + 1);
        for (int d = 0; d < c.dim; d++)
            row += textf(",%.6f", double(p.ppm[d]));
        for (int d = 0; d < c.dim; d++)
            row += textf(",%.4f", double(p.point[d]));
        row += textf(",%.7g,%.4f,%.7g,%.7g", double(p.amplitude), double(p.quality),
                     double(p.integral), double(p.error));
        w.line(row);
    }
}

// The format is the first word of the arguments, the file name the rest; either may be missing
// and is then asked for.
int getArgs(int &format, std::string &name) {
    // The first blank ends the format word and the file name starts at the next non-blank. "csv
    // peaks.csv" gives "csv" and "peaks.csv"; text without a blank is all format and leaves the
    // name empty, so it is asked for. The full text is put back afterwards.
    const std::string whole = ArgCurrArg();
    size_t end = whole.find_first_of(" \t");
    size_t rest = end == std::string::npos ? end : whole.find_first_not_of(" \t", end);
    ArgDescr arg[1];
    ArgInitTypes(arg, {ARG_CHOICE});
    ArgSetChoice(arg[0], "Format", {std::begin(FormatNames), std::end(FormatNames)}, 0);
    ArgSet(whole.substr(0, end));
    int res = ArgGet(arg, 1);
    format = ArgChosen(arg[0]);
    ArgCleanup(arg, 1);
    if (res == 0) {
        ArgSet(rest == std::string::npos ? std::string() : whole.substr(rest));
        // The file dialog's pattern follows the chosen format.
        res = ArgGetFilename(name, CurrDirGet(), Patterns[format]);
    }
    ArgSet(whole);
    return res;
}

} // namespace

int ExWritePeakList(const std::string &) {
    int format = 0;
    std::string name;
    int res = getArgs(format, name);
    // A cancelled dialog or an empty name ends the command with the dialog's result and writes
    // nothing.
    if (res != 0 || name.empty())
        return res;
    DhSpec *spec = selectedSpectrum();
    if (!spec) {
        CipSetError("exactly 1 spectrum must be selected");
        return 2;
    }
    Collect c;
    c.app = DhSpecGetApp(spec);
    c.dim = DhSpecGetDim(spec);
    // Only peaks carrying the "selected" property are collected.
    DhSpecApplyPeak(spec, PropGetRef("selected", 0), collectPeak, &c);
    GFileP file = GFileOpenNew(name, GF_TEXT);
    if (!file)
        return 2;
    Writer w;
    w.file = file.get();
    if (format == LIST_TAB)
        writeTab(w, spec, c);
    else if (format == LIST_SPARKY)
        writeSparky(w, c);
    else
        writeCsv(w, c);
    // Both the close and every line written must have succeeded for the command to return 0.
    bool ok = GFileClose(std::move(file)) == 0 && w.ok;
    return ok ? 0 : 2;
}
