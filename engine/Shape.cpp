#include "engine/Shape.h"

#include "engine/Marquardt.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace {

constexpr double Ln2 = 0.69314718055994530942;
// A completion to a level the model never falls below (level 0, or a Lorentzian tail to a tiny
// level without point limits) would otherwise grow without end.
constexpr int MaxCompletion = 1 << 20;
// Stands in for an infinite error: the sample then has no weight in a fit.
constexpr float NoWeightSigma = 1.0e30f;

// A width of exactly 0 would divide by zero; the fit uses the same stand-in.
double effWidth(double w) { return w == 0.0 ? 0.0001 : w; }

double modelAt(const AppShape *s, double point) {
    const double a = 2.0 * (point - s->position) / effWidth(s->width);
    const double l = 1.0 / (1.0 + a * a);
    // Far in the tail exp is 0 anyway (e^-1024 is hundreds of orders below the smallest
    // double), but reaches it through the library's slow underflow path.
    const double x = -Ln2 * a * a;
    const double g = x < -1024.0 ? 0.0 : std::exp(x);
    return s->amplitude * (s->lorentzFrac * l + s->gaussFrac * g);
}

// num / den for a ratio of squares; a zero denominator counts as a perfect match when the
// numerator is zero too and as no match at all otherwise.
double squareRatio(double num, double den) {
    if (den > 0.0)
        return num / den;
    return num == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
}

void fitLor(void *data, int i, const float *p, int, float &residual, float *deriv) {
    const float *v = static_cast<const float *>(data);
    const double w = effWidth(p[2]);
    const double a = 2.0 * (p[1] - i) / w;
    const double l = 1.0 / (1.0 + a * a);
    residual = static_cast<float>(p[0] * l - v[i]);
    deriv[0] = static_cast<float>(l);
    deriv[1] = static_cast<float>(-4.0 * p[0] * a * l * l / w);
    deriv[2] = static_cast<float>(2.0 * p[0] * a * a * l * l / w);
}

void fitGau(void *data, int i, const float *p, int, float &residual, float *deriv) {
    const float *v = static_cast<const float *>(data);
    const double w = effWidth(p[2]);
    const double a = 2.0 * (p[1] - i) / w;
    const double g = std::exp(-Ln2 * a * a);
    residual = static_cast<float>(p[0] * g - v[i]);
    deriv[0] = static_cast<float>(g);
    deriv[1] = static_cast<float>(-4.0 * Ln2 * p[0] * a * g / w);
    deriv[2] = static_cast<float>(2.0 * Ln2 * p[0] * a * a * g / w);
}

void fitLorGau(void *data, int i, const float *p, int, float &residual, float *deriv) {
    const float *v = static_cast<const float *>(data);
    const double w = effWidth(p[2]);
    const double f = p[3];
    const double a = 2.0 * (p[1] - i) / w;
    const double l = 1.0 / (1.0 + a * a);
    const double g = std::exp(-Ln2 * a * a);
    const double mix = f * l + (1.0 - f) * g;
    const double d = f * l * l + (1.0 - f) * Ln2 * g;
    residual = static_cast<float>(p[0] * mix - v[i]);
    deriv[0] = static_cast<float>(mix);
    deriv[1] = static_cast<float>(-4.0 * p[0] * a * d / w);
    deriv[2] = static_cast<float>(2.0 * p[0] * a * a * d / w);
    deriv[3] = static_cast<float>(p[0] * (l - g));
}

// Standard deviations the fit accepts: infinite or undefined errors get no weight, zero errors
// the smallest real one. Empty when no sample has a usable error (unit weights then).
std::vector<float> fitSigma(const AppShape *s) {
    float smallest = std::numeric_limits<float>::infinity();
    for (float e : s->errors) {
        const float a = std::fabs(e);
        if (std::isfinite(a) && a > 0.0f)
            smallest = std::min(smallest, a);
    }
    if (!std::isfinite(smallest))
        return {};
    std::vector<float> sigma(s->len);
    for (int i = 0; i < s->len; i++) {
        const float a = std::fabs(s->errors[i]);
        sigma[i] = !std::isfinite(a) ? NoWeightSigma : a == 0.0f ? smallest : a;
    }
    return sigma;
}

bool overlap(const AppShape *a, const AppShape *b) {
    const long long aEnd = static_cast<long long>(a->start) + a->len;
    const long long bEnd = static_cast<long long>(b->start) + b->len;
    return a->len > 0 && b->len > 0 && a->start < bEnd && b->start < aEnd;
}

// Sample at an absolute point of a shape completed to cover it. A completion that stopped short
// (a model falling below 0) leaves points uncovered: they count as 0 with the nearest error.
void sampleAt(const AppShape *s, int point, float &value, float &error) {
    const int k = point - s->start;
    if (k >= 0 && k < s->len) {
        value = s->values[k];
        error = s->errors[k];
        return;
    }
    value = 0.0f;
    error = k < 0 ? s->errors.front() : s->errors.back();
}

} // namespace

float evalLorGau(const AppShape *shape, int k) {
    return static_cast<float>(modelAt(shape, static_cast<double>(shape->start) + k));
}

float ShapeNorm(AppShape *shape) {
    float m = -FLT_MAX;
    for (int i = 0; i < shape->len; i++)
        m = std::max(m, shape->values[i]);
    if (m > 0.0f) {
        for (int i = 0; i < shape->len; i++) {
            shape->values[i] /= m;
            shape->errors[i] /= m;
        }
    }
    return m;
}

void ShapeLimitError(AppShape *shape) {
    const float f = 0.9f / std::sqrt(static_cast<float>(std::max(shape->dimNo, 1)));
    for (int i = 0; i < shape->len; i++)
        shape->errors[i] = std::min(shape->errors[i], f * shape->values[i]);
}

void AppShapeCalcPar(AppShape *shape) {
    const int len = shape->len;
    const float *v = shape->values.data();

    float amp = 0.0f;
    for (int i = 0; i < len; i++)
        amp = std::max(amp, v[i]);

    double c = std::numeric_limits<double>::quiet_NaN(); // no samples: no centre
    double w = 0.5;
    if (len > 0) {
        double sv = 0.0, siv = 0.0;
        for (int i = 0; i < len; i++) {
            sv += v[i];
            siv += static_cast<double>(i) * v[i];
        }
        // Without positive mass the centroid is undefined; the middle is the neutral guess.
        c = sv > 0.0 ? siv / sv : 0.5 * (len - 1);
        double sq = 0.0, sqw = 0.0;
        for (int i = 0; i < len; i++) {
            if (!(v[i] > 0.0f && v[i] < 1.0f))
                continue;
            const double d = 2.0 * (i - c);
            const double wi = std::sqrt(-Ln2 * d * d / std::log(static_cast<double>(v[i])));
            const double q = v[i] > 0.5f ? 2.0 * (1.0 - v[i]) : 2.0 * v[i];
            sq += q;
            sqw += q * wi;
        }
        if (sq > 0.0)
            w = sqw / sq;
        if (!(w >= 0.5))
            w = 0.5;
    }
    shape->amplitude = amp;
    shape->position = static_cast<float>(shape->start + c);
    shape->positionErr = static_cast<float>(w / 2.0);
    shape->width = static_cast<float>(w);
    shape->lorentzFrac = 0.0f;
    shape->gaussFrac = 1.0f;
    if (len < 3)
        return;

    float par[4] = {amp, static_cast<float>(c), static_cast<float>(w), 0.5f};
    float covStore[4][4] = {};
    float *covar[4] = {covStore[0], covStore[1], covStore[2], covStore[3]};
    const std::vector<float> sigma = fitSigma(shape);
    const float *sig = sigma.empty() ? nullptr : sigma.data();
    void *data = const_cast<float *>(v);
    float rms = 0.0f;
    int ok;
    float frac;
    if (len == 3) {
        ok = Marquardt(fitGau, data, sig, len, par, 3, covar, rms);
        frac = 0.0f;
    } else {
        ok = Marquardt(fitLorGau, data, sig, len, par, 4, covar, rms);
        frac = par[3];
        if (frac > 1.0f) {
            ok = Marquardt(fitLor, data, sig, len, par, 3, covar, rms);
            frac = 1.0f;
        } else if (frac < 0.0f) {
            ok = Marquardt(fitGau, data, sig, len, par, 3, covar, rms);
            frac = 0.0f;
        }
    }
    par[2] = std::fabs(par[2]);
    const bool finite = std::isfinite(par[0]) && std::isfinite(par[1]) && std::isfinite(frac);
    if (!ok || !finite || !(2.0f * len > par[2]))
        return;
    shape->amplitude = par[0];
    shape->position = shape->start + par[1];
    // A covariance that rounding left at or below zero says nothing; keep the estimate then.
    if (covar[1][1] > 0.0f && std::isfinite(covar[1][1]))
        shape->positionErr = std::sqrt(covar[1][1]);
    shape->width = par[2];
    shape->lorentzFrac = frac;
    shape->gaussFrac = 1.0f - frac;
}

void AppShapeComplete(AppShape *shape, int lo, int hi, float level) {
    if (shape->len <= 0)
        return;
    // The model at each end point decides whether one more point is added; the model at the
    // next point out is then that point's value, so each point is evaluated once.
    const long long first = shape->start;
    const long long last = first + shape->len - 1;
    std::vector<float> front, back; // outward order
    double m = modelAt(shape, double(first));
    for (int k = 0; k < MaxCompletion && first - k > lo && m >= level; k++) {
        m = modelAt(shape, double(first - k - 1));
        front.push_back(static_cast<float>(m));
    }
    m = modelAt(shape, double(last));
    for (int j = 0; j < MaxCompletion && last + j < hi && m >= level; j++) {
        m = modelAt(shape, double(last + j + 1));
        back.push_back(static_cast<float>(m));
    }
    const int k = static_cast<int>(front.size());
    const int j = static_cast<int>(back.size());
    if (k == 0 && j == 0)
        return;

    const int len = shape->len;
    std::vector<float> values(static_cast<size_t>(len) + k + j);
    std::vector<float> errors(values.size());
    std::copy(front.rbegin(), front.rend(), values.begin());
    std::fill(errors.begin(), errors.begin() + k, shape->errors.front());
    std::copy(shape->values.begin(), shape->values.end(), values.begin() + k);
    std::copy(shape->errors.begin(), shape->errors.end(), errors.begin() + k);
    std::copy(back.begin(), back.end(), values.begin() + k + len);
    std::fill(errors.begin() + k + len, errors.end(), shape->errors.back());
    shape->values = std::move(values);
    shape->errors = std::move(errors);
    shape->start -= k;
    shape->len += k + j;
    // Added to what an earlier completion put in front, so one restore undoes both.
    shape->completedFront += k;
    ShapeNorm(shape);
}

void AppShapeCompleteLevel(AppShape *shape, float level) {
    AppShapeComplete(shape, -2147483647, 2147483647, level);
}

void AppShapeOriginal(AppShape *shape) {
    if (shape->len == shape->originalLen)
        return;
    const int front = std::clamp(shape->completedFront, 0, shape->len);
    const int keep = std::clamp(shape->originalLen, 0, shape->len - front);
    shape->values.erase(shape->values.begin(), shape->values.begin() + front);
    shape->errors.erase(shape->errors.begin(), shape->errors.begin() + front);
    shape->values.resize(keep);
    shape->errors.resize(keep);
    shape->values.shrink_to_fit();
    shape->errors.shrink_to_fit();
    shape->start += front;
    shape->len = keep;
    shape->originalLen = keep;
    shape->completedFront = 0;
}

float AppShapeCompare(AppShape *a, AppShape *b) {
    if (a->dim != b->dim || !overlap(a, b))
        return 100.0f;
    const int lo = std::min(a->start, b->start);
    const int hi = std::max(a->start + a->len, b->start + b->len) - 1;
    AppShapeComplete(a, lo, hi, 0.0f);
    AppShapeComplete(b, lo, hi, 0.0f);
    double sum = 0.0;
    for (int p = lo; p <= hi; p++) {
        float va, ea, vb, eb;
        sampleAt(a, p, va, ea);
        sampleAt(b, p, vb, eb);
        const double d = static_cast<double>(va) - vb;
        sum += squareRatio(d * d, double(ea) * ea + double(eb) * eb);
    }
    const double r = std::sqrt(sum / (hi - lo + 1));
    AppShapeOriginal(a);
    AppShapeOriginal(b);
    const double dp = static_cast<double>(a->position) - b->position;
    const double pe =
        double(a->positionErr) * a->positionErr + double(b->positionErr) * b->positionErr;
    return static_cast<float>(0.5 * r + 0.01 * squareRatio(dp * dp, pe));
}

void AppShapeCombine(AppShape *a, AppShape *b) {
    if (a == b || a->dim != b->dim || !overlap(a, b))
        return;
    constexpr float Zero = 1.0e-10f;
    const int lo = std::min(a->start, b->start);
    const int hi = std::max(a->start + a->len, b->start + b->len) - 1;
    AppShapeComplete(a, lo, hi, 0.0f);
    AppShapeComplete(b, lo, hi, 0.0f);
    const int n = hi - lo + 1;
    std::vector<float> values(n), errors(n);
    for (int k = 0; k < n; k++) {
        float va, ea, vb, eb;
        sampleAt(a, lo + k, va, ea);
        sampleAt(b, lo + k, vb, eb);
        double wa, wb;
        if (ea < Zero && eb < Zero)
            wa = wb = 0.5;
        else if (ea < Zero)
            wa = 1.0, wb = 0.0;
        else if (eb < Zero)
            wa = 0.0, wb = 1.0;
        else
            wa = 1.0 / (double(ea) * ea), wb = 1.0 / (double(eb) * eb);
        const double den = double(ea) * ea + double(eb) * eb;
        const double diff = static_cast<double>(va) - vb;
        // Samples that disagree beyond their errors lean toward the smaller one, which a
        // neighbouring line has less likely raised.
        const double m = den > 0.0 ? diff * diff / den : 0.0;
        if (m > 1.0 && std::isfinite(m)) {
            if (va < vb)
                wa *= m;
            else
                wb *= m;
        }
        // Two infinite errors leave no weight at all: take the plain mean then.
        if (!(wa + wb > 0.0) || !std::isfinite(wa + wb))
            wa = wb = 0.5;
        const double ta = wa == 0.0 ? 0.0 : ea * wa;
        const double tb = wb == 0.0 ? 0.0 : eb * wb;
        values[k] = static_cast<float>((va * wa + vb * wb) / (wa + wb));
        errors[k] = static_cast<float>(std::sqrt(ta * ta + tb * tb) / (wa + wb));
    }
    a->values = std::move(values);
    a->errors = std::move(errors);
    a->start = lo;
    a->len = a->originalLen = n;
    a->completedFront = 0;
    ShapeNorm(a);
    AppShapeCalcPar(a);
    AppShapeOriginal(b);

    if (b->refs) {
        for (AppShape ***ref = ListFirst(b->refs.get()); ref; ref = ListNext(b->refs.get(), ref))
            AppShapeAddRef(a, *ref);
        // b no longer stands for those peaks.
        b->refs.reset();
    }
}

AppShape AppShapeCopy(const AppShape *shape) {
    AppShape copy;
    copy.dimNo = shape->dimNo;
    copy.dim = shape->dim;
    copy.start = shape->start;
    copy.len = shape->len;
    copy.values = shape->values;
    copy.errors = shape->errors;
    copy.position = shape->position;
    copy.positionErr = shape->positionErr;
    copy.amplitude = shape->amplitude;
    copy.width = shape->width;
    copy.gaussFrac = shape->gaussFrac;
    copy.lorentzFrac = shape->lorentzFrac;
    copy.completedFront = shape->completedFront;
    copy.originalLen = shape->originalLen;
    if (shape->refs) {
        copy.refs = ListOpen<AppShape **>();
        for (AppShape ***ref = ListFirst(shape->refs.get()); ref;
             ref = ListNext(shape->refs.get(), ref))
            ListInsertLast(copy.refs.get(), *ref);
    }
    copy.clusterSpread = shape->clusterSpread;
    copy.clusterSeparation = shape->clusterSeparation;
    return copy;
}

void AppShapeDestroy(AppShape *shape) {
    shape->values = {};
    shape->errors = {};
    shape->len = shape->originalLen = shape->completedFront = 0;
    shape->refs.reset();
}

void AppShapeAddRef(AppShape *shape, AppShape **field) {
    if (!shape->refs)
        shape->refs = ListOpen<AppShape **>();
    ListInsertLast(shape->refs.get(), field);
    *field = shape;
}

void AppShapeRemoveRef(AppShape *shape, AppShape **field) {
    List<AppShape **> *refs = shape->refs.get();
    for (AppShape ***ref = ListFirst(refs); ref; ref = ListNext(refs, ref))
        if (*ref == field) {
            ListRemove(refs, ref);
            return;
        }
}

bool AppShapeHasRef(const AppShape *shape, AppShape *const *field) {
    const List<AppShape **> *refs = shape->refs.get();
    for (AppShape ***ref = ListFirst(refs); ref; ref = ListNext(refs, ref))
        if (*ref == field)
            return true;
    return false;
}
