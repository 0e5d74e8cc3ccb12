#include "engine/DeconvResidual.h"

#include "engine/GaussJordan.h"
#include "engine/Marquardt.h"
#include "engine/Noise.h"
#include "engine/ShapeList.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>

namespace {

// A residual maximum is tried only when it stands this many times the point noise above zero;
// the significance test of the fitted amplitude then decides.
constexpr double ResidualMinRatio = 3.0;
// Maxima tried per basin: bounds the cost where the models leave much structure behind.
constexpr int MaxResidualTries = 6;
// A new peak's shapes reach as far as its line model is at least this fraction of its height.
constexpr double ShapeReach = 0.001;
// A fitted width may grow to this many times the width of the residual's hump; beyond, the fit
// explains a broad background rather than a peak.
constexpr double MaxWidthGrowth = 4.0;
// Neighbours whose lines are fitted with a tested peak: the strongest under it. More add
// parameters that the few points near the peak hardly determine.
constexpr size_t MaxFreeNeighbours = 3;
// The chi-square of the fit near a new peak may exceed its expectation by this many of its
// standard deviations.
constexpr double MaxMisfit = 3.0;
constexpr double Ln2 = 0.69314718055994531;

// A peak is split in two only where the second line explains the data better than chance would
// once in this many standard normal deviations (3.09: one in a thousand single peaks).
constexpr double SplitZ = 3.09;

// Upper quantile of the chi-square distribution with k degrees of freedom at the standard
// normal deviate z (Wilson and Hilferty's approximation, within a percent for k >= 3).
double chiSquareQuantile(int k, double z) {
    const double a = 2.0 / (9.0 * k);
    const double c = 1.0 - a + z * std::sqrt(a);
    return k * c * c * c;
}

// Lorentz/Gauss line of unit height at offset u, with its derivatives by position, width and
// Lorentz fraction.
double lineAt(double u, double w, double fl, double &dPos, double &dWidth, double &dFrac) {
    const double a = 2.0 * u / w;
    const double l = 1.0 / (1.0 + a * a), g = std::exp(-Ln2 * a * a);
    const double dd = fl * l * l + (1.0 - fl) * Ln2 * g;
    dPos = 4.0 * a * dd / w;
    dWidth = 2.0 * a * a * dd / w;
    dFrac = l - g;
    return fl * l + (1.0 - fl) * g;
}

double lineAt(double u, double w, double fl) {
    double dp, dw, df;
    return lineAt(u, w, fl, dp, dw, df);
}

// Absolute coordinates of the fit points (n per point) and the map from box index to fit point.
struct Geometry {
    int n = 0;
    int len[APP_MAX_DIM] = {};
    size_t stride[APP_MAX_DIM] = {};
    std::vector<float> coord;
    std::unordered_map<size_t, int> fitOf;

    explicit Geometry(const DeconvBasin &b) : n(b.region->dim) {
        const AppRegion *reg = b.region;
        size_t st = 1;
        for (int d = 0; d < n; d++) {
            len[d] = reg->box.last[d] - reg->box.first[d] + 1;
            stride[d] = st;
            st *= static_cast<size_t>(len[d]);
        }
        const size_t nPts = b.index.size();
        coord.resize(nPts * n);
        for (size_t i = 0; i < nPts; i++) {
            fitOf.emplace(b.index[i], static_cast<int>(i));
            size_t rest = b.index[i];
            for (int d = n - 1; d >= 0; d--) {
                coord[i * n + d] = static_cast<float>(reg->box.first[d] + rest / stride[d]);
                rest %= stride[d];
            }
        }
    }
    float at(size_t i, int d) const { return coord[i * n + d]; }
};

// The joint fit of some lines to data: per line its amplitude, then per dimension position and
// width, and the Lorentz fraction too where it is free.
struct LineFit {
    int n = 0;
    std::vector<float> coord; // n per point
    std::vector<float> data;
    std::vector<int> offset; // first parameter of each line
    std::vector<char> freeFrac;
    std::vector<DeconvLine> fixed; // the fractions of lines whose fraction is not fitted
};

void lineModel(void *cd, int i, const float *par, int, float &residual, float *deriv) {
    const auto &lf = *static_cast<const LineFit *>(cd);
    const int n = lf.n;
    double model = 0.0;
    for (size_t p = 0; p < lf.offset.size(); p++) {
        const int o = lf.offset[p];
        const int step = lf.freeFrac[p] ? 3 : 2;
        double f[APP_MAX_DIM], dp[APP_MAX_DIM], dw[APP_MAX_DIM], df[APP_MAX_DIM];
        double prod = 1.0;
        for (int d = 0; d < n; d++) {
            const float *q = par + o + 1 + step * d;
            const double w = q[1] == 0.0f ? 0.0001 : q[1];
            const double fl = lf.freeFrac[p] ? q[2] : lf.fixed[p].frac[d];
            f[d] =
                lineAt(lf.coord[static_cast<size_t>(i) * n + d] - q[0], w, fl, dp[d], dw[d], df[d]);
            prod *= f[d];
        }
        const double amp = par[o];
        model += amp * prod;
        deriv[o] = static_cast<float>(prod);
        for (int d = 0; d < n; d++) {
            double rest = amp;
            for (int e = 0; e < n; e++)
                if (e != d)
                    rest *= f[e];
            float *q = deriv + o + 1 + step * d;
            q[0] = static_cast<float>(rest * dp[d]);
            q[1] = static_cast<float>(rest * dw[d]);
            if (lf.freeFrac[p])
                q[2] = static_cast<float>(rest * df[d]);
        }
    }
    residual = static_cast<float>(model - lf.data[i]);
}

// Fits the lines to the points of lf (the fractions where freeFrac says so) and returns the
// chi-square, -1 when the fit fails; par receives the fitted parameters, converged whether the
// fit settled.
double fitLines(LineFit &lf, const std::vector<DeconvLine> &lines,
                const std::vector<char> &freeFrac, const std::vector<float> &sigma,
                std::vector<float> &par, bool &converged) {
    converged = true;
    const int n = lf.n;
    const size_t nPts = sigma.size();
    lf.offset.clear();
    lf.freeFrac = freeFrac;
    lf.fixed = lines;
    par.clear();
    for (size_t p = 0; p < lines.size(); p++) {
        lf.offset.push_back(static_cast<int>(par.size()));
        par.push_back(static_cast<float>(lines[p].amplitude));
        for (int d = 0; d < n; d++) {
            par.push_back(static_cast<float>(lines[p].position[d]));
            par.push_back(static_cast<float>(lines[p].width[d]));
            if (freeFrac[p])
                par.push_back(static_cast<float>(lines[p].frac[d]));
        }
    }
    if (par.empty()) {
        double chi = 0.0;
        for (size_t i = 0; i < nPts; i++) {
            const double h = lf.data[i] / sigma[i];
            chi += h * h;
        }
        return chi;
    }
    const int parCount = static_cast<int>(par.size());
    if (nPts <= par.size())
        return -1.0;
    float rms = 0.0f;
    converged = Marquardt(lineModel, &lf, sigma.data(), static_cast<int>(nPts), par.data(),
                          parCount, nullptr, rms) == 1;
    for (float v : par)
        if (!std::isfinite(v))
            return -1.0;
    const double chi = static_cast<double>(rms) * rms * static_cast<double>(nPts);
    return std::isfinite(chi) ? chi : -1.0;
}

double ratioOf(const std::vector<const DeconvModel *> &models, const std::vector<float> &noise) {
    const double se = DeconvAmplitudeError(models, 0, noise);
    return se > 0.0 ? models[0]->amplitude / se : std::numeric_limits<double>::infinity();
}

// Whether the two models share a fit point (their points are ascending).
bool touches(const DeconvModel &a, const DeconvModel &b) {
    size_t s = 0, t = 0;
    while (s < a.point.size() && t < b.point.size()) {
        if (a.point[s] < b.point[t])
            s++;
        else if (a.point[s] > b.point[t])
            t++;
        else
            return true;
    }
    return false;
}

// Residual of the fit points after all models. The models' own errors are left out of the
// noise it is compared with: a partner hidden under a peak is what makes that peak's shapes
// uncertain, and would hide behind their error.
void residualOf(const DeconvBasin &b, std::vector<double> &r, std::vector<double> &sr) {
    r.assign(b.value.begin(), b.value.end());
    sr.assign(b.noise.begin(), b.noise.end());
    for (const DeconvModel &m : b.models)
        for (size_t t = 0; t < m.point.size(); t++)
            r[m.point[t]] -= static_cast<double>(m.amplitude) * m.value[t];
}

// Refits the amplitudes of the given models together by weighted linear least squares, the
// other models held; negative amplitudes become 0.
void refitAmplitudes(DeconvBasin &b, const std::vector<size_t> &which) {
    const size_t nPts = b.value.size(), k = which.size();
    std::vector<char> in(b.models.size(), 0);
    for (size_t j : which)
        in[j] = 1;
    std::vector<double> data(b.value.begin(), b.value.end()), var(nPts);
    for (size_t i = 0; i < nPts; i++)
        var[i] = static_cast<double>(b.noise[i]) * b.noise[i];
    for (size_t j = 0; j < b.models.size(); j++) {
        if (in[j])
            continue;
        const DeconvModel &m = b.models[j];
        for (size_t t = 0; t < m.point.size(); t++) {
            data[m.point[t]] -= static_cast<double>(m.amplitude) * m.value[t];
            const double e = static_cast<double>(m.amplitude) * m.error[t];
            var[m.point[t]] += e * e;
        }
    }
    std::vector<std::vector<double>> dense(k, std::vector<double>(nPts, 0.0));
    for (size_t a = 0; a < k; a++) {
        const DeconvModel &m = b.models[which[a]];
        for (size_t t = 0; t < m.point.size(); t++)
            dense[a][m.point[t]] = m.value[t];
    }
    std::vector<float> store(k * k, 0.0f), rhs(k, 0.0f);
    std::vector<float *> rows(k);
    for (size_t a = 0; a < k; a++)
        rows[a] = store.data() + a * k;
    for (size_t i = 0; i < nPts; i++) {
        if (!(var[i] > 0.0))
            continue;
        for (size_t a = 0; a < k; a++) {
            if (dense[a][i] == 0.0)
                continue;
            rhs[a] += static_cast<float>(dense[a][i] * data[i] / var[i]);
            for (size_t c = 0; c < k; c++)
                rows[a][c] += static_cast<float>(dense[a][i] * dense[c][i] / var[i]);
        }
    }
    if (GaussJordan(rows.data(), rhs.data(), static_cast<int>(k)) != 1)
        return;
    for (size_t a = 0; a < k; a++)
        if (std::isfinite(rhs[a]))
            b.models[which[a]].amplitude = std::max(rhs[a], 0.0f);
}

} // namespace

DeconvLine DeconvLineOf(const AppShape *const shapes[], int n, double amplitude) {
    DeconvLine line;
    line.amplitude = amplitude;
    for (int d = 0; d < n; d++) {
        const AppShape *s = shapes[d];
        line.amplitude *= s->amplitude;
        line.position[d] = s->position;
        line.width[d] = s->width > 0.0f ? s->width : 1.0;
        line.frac[d] = std::clamp(static_cast<double>(s->lorentzFrac), 0.0, 1.0);
    }
    return line;
}

double DeconvLineRatio(const DeconvBasin &b, size_t tested, const DeconvLine &line,
                       DeconvLine *fitted, DeconvChi *chi) {
    if (chi != nullptr)
        *chi = DeconvChi{};
    const Geometry geo(b);
    const int n = geo.n;
    const size_t nPts = b.index.size();
    auto within = [&](size_t i, const DeconvLine &l, double reach, double extra) {
        for (int d = 0; d < n; d++)
            if (std::fabs(geo.at(i, d) - l.position[d]) > reach * l.width[d] + extra)
                return false;
        return true;
    };
    // The strongest neighbours under the peak, by their height above the noise there; the
    // basin's models first, then the held peaks (numbered after them).
    const size_t nModels = b.models.size();
    auto modelAt = [&](size_t k) -> const DeconvModel & {
        return k < nModels ? b.models[k] : b.held[k - nModels];
    };
    auto shapesAt = [&](size_t k) { return k < nModels ? b.shapes[k] : b.heldShapes[k - nModels]; };
    std::vector<std::pair<double, size_t>> strength;
    for (size_t k = 0; k < nModels + b.held.size(); k++) {
        if (k == tested || shapesAt(k)[0] == nullptr)
            continue;
        const DeconvModel &m = modelAt(k);
        double top = 0.0;
        for (size_t t = 0; t < m.point.size(); t++)
            if (within(m.point[t], line, 1.0, 0.0) && b.noise[m.point[t]] > 0.0f)
                top = std::max(top,
                               static_cast<double>(m.amplitude) * m.value[t] / b.noise[m.point[t]]);
        if (top >= 1.0)
            strength.emplace_back(top, k);
    }
    std::sort(strength.begin(), strength.end(), std::greater<>());
    if (strength.size() > MaxFreeNeighbours)
        strength.resize(MaxFreeNeighbours);

    LineFit lf;
    lf.n = n;
    std::vector<char> free(nModels + b.held.size(), 0);
    if (tested < nModels)
        free[tested] = 1;
    std::vector<DeconvLine> lines{line};
    std::vector<char> freeFrac{1};
    for (const auto &[top, k] : strength) {
        free[k] = 1;
        if (k < b.starts.size() && b.starts[k].amplitude > 0.0)
            lines.push_back(b.starts[k]);
        else
            lines.push_back(DeconvLineOf(shapesAt(k).data(), n, modelAt(k).amplitude));
        freeFrac.push_back(1);
    }
    // The data: the values less the models that stay as they are, plus the free held peaks,
    // which the values have without.
    std::vector<double> data(b.value.begin(), b.value.end()), var(nPts);
    for (size_t i = 0; i < nPts; i++)
        var[i] = static_cast<double>(b.noise[i]) * b.noise[i];
    for (size_t k = 0; k < nModels + b.held.size(); k++) {
        const bool isHeld = k >= nModels;
        if (free[k] == isHeld) {
            const DeconvModel &m = modelAt(k);
            const double sign = isHeld ? 1.0 : -1.0;
            for (size_t t = 0; t < m.point.size(); t++) {
                data[m.point[t]] += sign * static_cast<double>(m.amplitude) * m.value[t];
                if (!isHeld) {
                    const double e = static_cast<double>(m.amplitude) * m.error[t];
                    var[m.point[t]] += e * e;
                }
            }
        }
    }
    // The free neighbours as they are, for the chi-square without the peak before any fit.
    std::vector<double> asThey(nPts, 0.0);
    for (const auto &[top, k] : strength) {
        const DeconvModel &m = modelAt(k);
        for (size_t t = 0; t < m.point.size(); t++)
            asThey[m.point[t]] += static_cast<double>(m.amplitude) * m.value[t];
    }
    std::vector<float> sigma;
    double before = 0.0;
    // The points near the tested peak or near a free neighbour: each line is fitted where it
    // stands, so a neighbour cannot bend its far side away to take the peak's intensity.
    for (size_t i = 0; i < nPts; i++) {
        bool used = false;
        for (size_t p = 0; p < lines.size() && !used; p++)
            used = within(i, lines[p], 2.0, 1.0);
        if (!used || !(var[i] > 0.0))
            continue;
        for (int d = 0; d < n; d++)
            lf.coord.push_back(geo.at(i, d));
        lf.data.push_back(static_cast<float>(data[i]));
        sigma.push_back(static_cast<float>(std::sqrt(var[i])));
        const double h = data[i] - asThey[i];
        before += h * h / var[i];
    }
    std::vector<float> par;
    bool settled = false;
    const double with = fitLines(lf, lines, freeFrac, sigma, par, settled);
    if (!(with >= 0.0) || !(par[0] > 0.0f))
        return 0.0;
    const double dof = static_cast<double>(sigma.size()) - static_cast<double>(par.size());
    // A line the fit has not settled has no place of its own to report.
    if (fitted != nullptr && settled) {
        *fitted = line;
        fitted->amplitude = par[0];
        for (int d = 0; d < n; d++) {
            fitted->position[d] = par[1 + 3 * d];
            fitted->width[d] = std::fabs(par[2 + 3 * d]);
            fitted->frac[d] = std::clamp(static_cast<double>(par[3 + 3 * d]), 0.0, 1.0);
        }
    }
    double fracOut = 0.0;
    for (int d = 0; d < n; d++) {
        const double f = par[3 + 3 * d];
        fracOut = std::max({fracOut, -f, f - 1.0});
    }
    std::vector<std::pair<size_t, DeconvLine>> neighbours;
    if (chi != nullptr && settled)
        for (size_t p = 0; p < strength.size(); p++) {
            DeconvLine l = lines[p + 1];
            const float *q = par.data() + (p + 1) * static_cast<size_t>(1 + 3 * n);
            l.amplitude = q[0];
            for (int d = 0; d < n; d++) {
                l.position[d] = q[1 + 3 * d];
                l.width[d] = std::fabs(q[2 + 3 * d]);
                l.frac[d] = std::clamp(static_cast<double>(q[3 + 3 * d]), 0.0, 1.0);
            }
            neighbours.emplace_back(strength[p].second, l);
        }
    lines.erase(lines.begin());
    freeFrac.erase(freeFrac.begin());
    const bool withSettled = settled;
    // Without the peak the neighbours do at least as well as they were; a refit that went
    // astray must not make the peak look needed.
    double without = fitLines(lf, lines, freeFrac, sigma, par, settled);
    if (!(without >= 0.0) || without > before)
        without = before;
    // The mixtures of the neighbours' shapes may be far from their lines', and a fit started
    // there can stop short, as width and mixture trade off near the top: the lines are fitted
    // from an even mixture too, and the better fit counts.
    if (!lines.empty()) {
        std::vector<DeconvLine> even = lines;
        for (DeconvLine &l : even)
            for (int d = 0; d < n; d++)
                l.frac[d] = 0.5;
        bool evenSettled = false;
        std::vector<float> evenPar;
        const double other = fitLines(lf, even, freeFrac, sigma, evenPar, evenSettled);
        if (other >= 0.0 && other < without)
            without = other;
    }
    if (chi != nullptr && withSettled)
        *chi = DeconvChi{with, without, dof, std::move(neighbours), fracOut};
    return std::sqrt(std::max(without - with, 0.0));
}

namespace {

class Basin {
  public:
    explicit Basin(DeconvBasin &b) : b_(b), geo_(b), n_(geo_.n) {}
    std::vector<AppPeak *> run();
    std::vector<AppPeak *> split(size_t k, const DeconvLine &start) {
        std::vector<AppPeak *> made;
        tryLine(start, made, static_cast<int>(k));
        return made;
    }

  private:
    int neighbour(int i, int d, int side) const {
        const int c = static_cast<int>(geo_.at(i, d)) - b_.region->box.first[d] + side;
        if (c < 0 || c >= geo_.len[d])
            return -1;
        const size_t idx = side < 0 ? b_.index[i] - geo_.stride[d] : b_.index[i] + geo_.stride[d];
        auto it = geo_.fitOf.find(idx);
        return it == geo_.fitOf.end() ? -1 : it->second;
    }
    int bestMaximum(const std::vector<double> &r, const std::vector<double> &sr,
                    const std::vector<char> &tried) const;
    double halfWidth(int i, int d, int side, const std::vector<double> &r) const;
    bool tryAt(int i, const std::vector<double> &r, std::vector<AppPeak *> &made);
    bool tryLine(const DeconvLine &start, std::vector<AppPeak *> &made, int splitOf = -1);
    DeconvModel modelOf(const DeconvLine &line) const;
    AppPeak *addPeak(const DeconvLine &line, double ratio, float noise);

    DeconvBasin &b_;
    Geometry geo_;
    int n_;
};

// The untried fit point where the residual has a local maximum that stands highest above its
// standard deviation, -1 when none is significant.
int Basin::bestMaximum(const std::vector<double> &r, const std::vector<double> &sr,
                       const std::vector<char> &tried) const {
    int best = -1;
    double bestRatio = ResidualMinRatio;
    for (size_t i = 0; i < r.size(); i++) {
        if (tried[i] || !(sr[i] > 0.0))
            continue;
        const double ratio = r[i] / sr[i];
        if (!(ratio >= bestRatio))
            continue;
        bool peak = true;
        for (int d = 0; d < n_ && peak; d++)
            for (int side = -1; side <= 1 && peak; side += 2) {
                const int nb = neighbour(static_cast<int>(i), d, side);
                if (nb >= 0 && r[nb] > r[i])
                    peak = false;
            }
        if (peak) {
            best = static_cast<int>(i);
            bestRatio = ratio;
        }
    }
    return best;
}

// Distance from point i along dimension d to where the residual falls to half its value there.
double Basin::halfWidth(int i, int d, int side, const std::vector<double> &r) const {
    const double half = 0.5 * r[i];
    double prev = r[i];
    int at = i;
    for (int s = 1; s <= geo_.len[d]; s++) {
        const int nb = neighbour(at, d, side);
        if (nb < 0)
            return s - 0.5;
        if (r[nb] <= half)
            return s - 1 + (prev - half) / (prev - r[nb]);
        prev = r[nb];
        at = nb;
    }
    return geo_.len[d];
}

DeconvModel Basin::modelOf(const DeconvLine &line) const {
    DeconvModel m;
    m.amplitude = static_cast<float>(line.amplitude);
    for (size_t i = 0; i < b_.index.size(); i++) {
        double prod = 1.0;
        for (int d = 0; d < n_ && prod >= ShapeReach; d++)
            prod *= lineAt(geo_.at(i, d) - line.position[d], line.width[d], line.frac[d]);
        if (prod >= ShapeReach) {
            m.point.push_back(static_cast<int>(i));
            m.value.push_back(static_cast<float>(prod));
            m.error.push_back(0.0f);
        }
    }
    return m;
}

// The new peak with shapes of its own over the region box: line model samples, with errors of
// the amplitude's relative standard error.
AppPeak *Basin::addPeak(const DeconvLine &line, double ratio, float noise) {
    AppRegion *reg = b_.region;
    AppPeak peak;
    peak.dim = n_;
    const double relErr = std::isfinite(ratio) && ratio > 0.0 ? 1.0 / ratio : 0.0;
    double height = line.amplitude;
    for (int d = 0; d < n_; d++) {
        AppShape s;
        s.dimNo = n_;
        s.dim = d;
        s.position = static_cast<float>(line.position[d]);
        s.width = static_cast<float>(line.width[d]);
        s.amplitude = 1.0f;
        s.lorentzFrac = static_cast<float>(line.frac[d]);
        s.gaussFrac = 1.0f - s.lorentzFrac;
        s.positionErr = static_cast<float>(0.5 * line.width[d] * relErr);
        int lo = -1, hi = -1;
        for (int x = reg->box.first[d]; x <= reg->box.last[d]; x++)
            if (lineAt(x - line.position[d], line.width[d], line.frac[d]) >= ShapeReach) {
                if (lo < 0)
                    lo = x;
                hi = x;
            }
        if (lo < 0)
            lo = hi = static_cast<int>(std::floor(line.position[d] + 0.5));
        s.start = lo;
        s.len = s.originalLen = hi - lo + 1;
        for (int x = lo; x <= hi; x++) {
            const double v = lineAt(x - line.position[d], line.width[d], line.frac[d]);
            s.values.push_back(static_cast<float>(v));
            s.errors.push_back(static_cast<float>(relErr * v));
        }
        // Normalised samples as every shape has; the peak's amplitude is its height there.
        const float top = ShapeNorm(&s);
        if (top > 0.0f) {
            s.amplitude = 1.0f / top;
            height *= top;
        }
        peak.position[d] = s.position;
        peak.shapes[d] = AppAddShape(reg->spec, &s);
    }
    peak.amplitude = static_cast<float>(height);
    peak.completionLevel = static_cast<float>(0.5 * noise / height);
    // How far the peak stands clear of the significance it needs.
    peak.quality = static_cast<float>(
        std::clamp(1.0 - DeconvMinSignificance / std::max(ratio, 1.0), 0.0, 1.0));
    return AppAddPeak(reg->spec, peak);
}

bool Basin::tryAt(int i, const std::vector<double> &r, std::vector<AppPeak *> &made) {
    const int n = n_;
    // Start: the residual's height and the width of its hump; the line's mixture from the model
    // that is largest there (peaks of one spectrum tend to share it), else half and half.
    DeconvLine start;
    start.amplitude = r[i];
    for (int d = 0; d < n; d++) {
        start.position[d] = geo_.at(i, d);
        start.width[d] = std::clamp(halfWidth(i, d, -1, r) + halfWidth(i, d, 1, r), 1.0,
                                    static_cast<double>(geo_.len[d]));
        start.frac[d] = 0.5;
    }
    double largest = 0.0;
    for (size_t k = 0; k < b_.models.size(); k++) {
        const DeconvModel &m = b_.models[k];
        auto it = std::lower_bound(m.point.begin(), m.point.end(), i);
        if (it == m.point.end() || *it != i || b_.shapes[k][0] == nullptr)
            continue;
        const double v = m.amplitude * m.value[it - m.point.begin()];
        if (v > largest) {
            largest = v;
            for (int d = 0; d < n; d++)
                start.frac[d] =
                    std::clamp(static_cast<double>(b_.shapes[k][d]->lorentzFrac), 0.0, 1.0);
        }
    }
    return tryLine(start, made);
}

bool Basin::tryLine(const DeconvLine &start, std::vector<AppPeak *> &made, int splitOf) {
    const int n = n_;
    DeconvLine line; // stays at amplitude 0 unless the fit settles
    DeconvChi chi;
    const double ratio = DeconvLineRatio(b_, b_.models.size(), start, &line, &chi);
    // The neighbours adjust their lines in this fit, so what is only their lines' error leaves
    // the new peak little amplitude; the test of every deconvolved peak then decides below.
    if (!(ratio > 0.0) || !(line.amplitude > 0.0))
        return false;
    // Only where the lines with the new peak explain the data near it down to the noise: where
    // the lineshapes are not of the model's kind (phase errors, multiplets, artefacts), the
    // residual holds their misfit, and a peak fitted into it would be one more.
    if (!(chi.dof > 0.0) || !(chi.with - chi.dof <= MaxMisfit * std::sqrt(2.0 * chi.dof)))
        return false;

    // The fit must stay a peak of this basin: of a sensible width, with its centre on one of the
    // basin's points, and high enough.
    size_t idx = 0;
    float pos[APP_MAX_DIM];
    for (int d = 0; d < n; d++) {
        if (line.width[d] < 0.5 || line.width[d] > MaxWidthGrowth * start.width[d])
            return false;
        pos[d] = static_cast<float>(line.position[d]);
        // A fit that ran off far away must not reach the conversion to int.
        const double rel = std::floor(line.position[d] + 0.5) - b_.region->box.first[d];
        if (!(rel >= 0.0 && rel < geo_.len[d]))
            return false;
        const int c = static_cast<int>(rel);
        idx += static_cast<size_t>(c) * geo_.stride[d];
    }
    if (geo_.fitOf.find(idx) == geo_.fitOf.end())
        return false;
    const float noise = AppNoiseGetMagnitudeFloat(b_.region->noise, pos);
    const float unit = noise > 0.0f && std::isfinite(noise) ? noise : 1.0f;
    if (!(line.amplitude > b_.minAmp * unit))
        return false;

    DeconvModel fresh = modelOf(line);
    // A peak split in two: its own line as fitted beside the new one stands for it in the tests.
    DeconvModel splitModel;
    DeconvLine splitLine;
    if (splitOf >= 0) {
        // The second line must lower the chi-square by more than chance would with its
        // parameters: amplitude, and position, width and mixture per dimension.
        if (!(ratio * ratio >= chiSquareQuantile(1 + 3 * n, SplitZ)))
            return false;
        // Lines with a Lorentz fraction well outside 0..1 have negative wings or a dip: they
        // fit a shape's misfit, not a second peak.
        if (chi.fracOut > 0.25)
            return false;
        const DeconvLine *own = nullptr;
        for (const auto &[k, l] : chi.neighbours)
            if (k == static_cast<size_t>(splitOf))
                own = &l;
        if (own == nullptr || !(own->amplitude > 0.0))
            return false;
        splitModel = modelOf(*own);
        splitLine = *own;
    }
    auto modelAt = [&](size_t k) -> const DeconvModel & {
        return static_cast<int>(k) == splitOf ? splitModel : b_.models[k];
    };
    std::vector<size_t> near;
    std::vector<const DeconvModel *> set{&fresh};
    for (size_t k = 0; k < b_.models.size(); k++)
        if (touches(modelAt(k), fresh)) {
            near.push_back(k);
            set.push_back(&modelAt(k));
        }
    // The test of every deconvolved peak, with the neighbours' shapes as they are.
    const double fisher = ratioOf(set, b_.noise);
    if (!(fisher >= DeconvMinSignificance))
        return false;
    // A neighbour that the data determined must stay determined, or the two would be one peak
    // picked twice.
    for (size_t k : near) {
        std::vector<const DeconvModel *> before{&b_.models[k]};
        for (size_t o : near)
            if (o != k && touches(b_.models[o], b_.models[k]))
                before.push_back(&b_.models[o]);
        if (static_cast<int>(k) == splitOf) {
            before.clear();
            before.push_back(&splitModel);
            for (size_t o : near)
                if (o != k && touches(b_.models[o], splitModel))
                    before.push_back(&b_.models[o]);
        }
        std::vector<const DeconvModel *> with(before);
        with.push_back(&fresh);
        if (ratioOf(before, b_.noise) >= DeconvMinSignificance &&
            !(ratioOf(with, b_.noise) >= DeconvMinSignificance))
            return false;
    }

    AppPeak *peak = addPeak(line, fisher, unit);
    made.push_back(peak);
    std::array<const AppShape *, APP_MAX_DIM> shapes{};
    for (int d = 0; d < n; d++)
        shapes[d] = peak->shapes[d];
    if (splitOf >= 0) {
        // The split peak is listed where its own line now lies.
        const size_t k = static_cast<size_t>(splitOf);
        if (k < b_.peaks.size() && b_.peaks[k] != nullptr)
            for (int d = 0; d < n; d++)
                b_.peaks[k]->position[d] = static_cast<float>(splitLine.position[d]);
        b_.models[k] = std::move(splitModel);
    }
    b_.models.push_back(std::move(fresh));
    b_.shapes.push_back(shapes);
    b_.peaks.push_back(peak);
    near.push_back(b_.models.size() - 1);
    refitAmplitudes(b_, near);
    return true;
}

std::vector<AppPeak *> Basin::run() {
    std::vector<AppPeak *> made;
    const size_t nPts = b_.index.size();
    std::vector<char> tried(nPts, 0);
    std::vector<double> r, sr;
    for (int t = 0; t < MaxResidualTries; t++) {
        residualOf(b_, r, sr);
        const int i = bestMaximum(r, sr, tried);
        if (i < 0)
            break;
        tried[i] = 1;
        tryAt(i, r, made);
    }
    return made;
}

} // namespace

namespace {

// Whether the basin is whole: a region of a spectrum, and as many values, noises and shapes as
// it has fit points and models. Its listed peaks are padded to its models.
bool readyBasin(DeconvBasin &basin) {
    if (basin.region == nullptr || basin.region->dim < 1 || basin.region->dim > APP_MAX_DIM ||
        basin.region->spec == nullptr)
        return false;
    const size_t nPts = basin.index.size();
    if (nPts == 0 || basin.value.size() != nPts || basin.noise.size() != nPts ||
        basin.shapes.size() != basin.models.size())
        return false;
    basin.peaks.resize(basin.models.size(), nullptr);
    return true;
}

} // namespace

std::vector<AppPeak *> DeconvResidualPeaks(DeconvBasin &basin) {
    if (!readyBasin(basin))
        return {};
    return Basin(basin).run();
}

std::vector<AppPeak *> DeconvSplitPeak(DeconvBasin &basin, size_t model, const DeconvLine &start) {
    if (!readyBasin(basin) || model >= basin.models.size())
        return {};
    return Basin(basin).split(model, start);
}
