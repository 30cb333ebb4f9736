#include "pipeline/Remez.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace qel {

namespace {

constexpr double kPi = std::numbers::pi;

// Points of one band, in rising frequency.
struct Band {
    std::vector<double> f, g, w;
};

int Sign(double v) { return (v > 0) - (v < 0); }

// Slopes of the shape-preserving cubic Hermite curve through (x, y)
// (Fritsch-Carlson): no overshoot, so a band's gain and weight never leave
// the range of its points.
std::vector<double> MonotoneSlopes(const std::vector<double>& x, const std::vector<double>& y) {
    const size_t n = x.size();
    std::vector<double> d(n, 0.0);
    if (n < 2) return d;
    std::vector<double> h(n - 1), s(n - 1);
    for (size_t i = 0; i + 1 < n; ++i) {
        h[i] = x[i + 1] - x[i];
        s[i] = (y[i + 1] - y[i]) / h[i];
    }
    if (n == 2) {
        d[0] = d[1] = s[0];
        return d;
    }
    for (size_t i = 1; i + 1 < n; ++i) {
        if (s[i - 1] * s[i] <= 0) continue;
        const double w1 = 2 * h[i] + h[i - 1];
        const double w2 = h[i] + 2 * h[i - 1];
        d[i] = (w1 + w2) / (w1 / s[i - 1] + w2 / s[i]);
    }
    const auto endSlope = [](double h0, double h1, double s0, double s1) {
        double e = ((2 * h0 + h1) * s0 - h0 * s1) / (h0 + h1);
        if (Sign(e) != Sign(s0)) {
            e = 0;
        } else if (Sign(s0) != Sign(s1) && std::fabs(e) > 3 * std::fabs(s0)) {
            e = 3 * s0;
        }
        return e;
    };
    d[0] = endSlope(h[0], h[1], s[0], s[1]);
    d[n - 1] = endSlope(h[n - 2], h[n - 3], s[n - 2], s[n - 3]);
    return d;
}

double Hermite(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& d, double t) {
    const size_t n = x.size();
    if (n == 1 || t <= x.front()) return y.front();
    if (t >= x.back()) return y.back();
    size_t k = static_cast<size_t>(std::upper_bound(x.begin(), x.end(), t) - x.begin()) - 1;
    const double h = x[k + 1] - x[k];
    const double u = (t - x[k]) / h;
    const double v = 1 - u;
    return (1 + 2 * u) * v * v * y[k] + u * v * v * h * d[k] + u * u * (3 - 2 * u) * y[k + 1] -
           u * u * v * h * d[k + 1];
}

// The dense grid over the bands, already turned into the problem for the
// cosine series P: the amplitude of an even-length symmetric filter is
// cos(pi f) P(f), so P is fitted to D / cos(pi f) with weight W cos(pi f).
struct Grid {
    std::vector<double> x;    // cos(2 pi f)
    std::vector<double> des;  // desired value of P
    std::vector<double> wt;   // weight of P's error
};

Grid BuildGrid(const std::vector<Band>& bands, int32_t terms) {
    double total = 0;
    for (const Band& b : bands) total += b.f.back() - b.f.front();
    const int32_t target = std::max(16 * terms, 1000);
    const double spacing = total / target;

    Grid grid;
    double lastF = -1;
    for (const Band& b : bands) {
        const double width = b.f.back() - b.f.front();
        const int64_t points = (width > 0 && spacing > 0) ? std::max<int64_t>(1, std::llround(width / spacing)) + 1 : 1;
        const std::vector<double> dg = MonotoneSlopes(b.f, b.g);
        const std::vector<double> dw = MonotoneSlopes(b.f, b.w);
        for (int64_t k = 0; k < points; ++k) {
            const double f = (k + 1 == points) ? b.f.back() : b.f.front() + width * static_cast<double>(k) / static_cast<double>(points - 1);
            // Points must rise strictly (bands may not overlap) and stay below
            // half the rate, where the amplitude is forced to zero.
            if (!(f > lastF) || !(f < 0.5)) continue;
            const double c = std::cos(kPi * f);
            const double d = Hermite(b.f, b.g, dg, f);
            const double w = Hermite(b.f, b.w, dw, f);
            if (!(c > 0) || !(w > 0) || !std::isfinite(d) || !std::isfinite(w)) continue;
            grid.x.push_back(2 * c * c - 1);  // cos(2 pi f)
            grid.des.push_back(d / c);
            grid.wt.push_back(w * c);
            lastF = f;
        }
    }
    return grid;
}

// The polynomial through (x[i], y[i]) in barycentric form with weights g.
struct Interpolant {
    std::vector<double> x, y, g;

    double operator()(double t) const {
        double num = 0, den = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double diff = t - x[i];
            if (diff == 0) return y[i];
            const double q = g[i] / diff;
            num += q * y[i];
            den += q;
        }
        return num / den;
    }
};

// Coefficients c[k] of P = sum c[k] T_k(x), k < r, from the interpolant by
// frequency sampling: P at 2r - 1 equally spaced frequencies (r distinct
// values by symmetry) and the inverse cosine transform. cosTable[q] holds
// cos(2 pi q / (2r - 1)).
void Coefficients(const Interpolant& p, int32_t r, const std::vector<double>& cosTable, std::vector<double>& c) {
    const int32_t L = 2 * r - 1;
    std::vector<double> s(static_cast<size_t>(r));
    for (int32_t m = 0; m < r; ++m) s[m] = p(cosTable[m]);
    for (int32_t k = 0; k < r; ++k) {
        double sum = s[0];
        for (int32_t m = 1; m < r; ++m) sum += 2 * s[m] * cosTable[(k * m) % L];
        c[k] = sum / L * (k == 0 ? 1 : 2);
    }
}

// err[g] = wt[g] (P(x[g]) - des[g]) over the whole grid, P evaluated from its
// coefficients by Clenshaw's recurrence (no divisions, and the loop over the
// grid vectorises). On the extremals the error is set to its solved value.
void WeightedError(const Grid& grid, const Interpolant& p, const std::vector<int32_t>& ext,
                   const std::vector<double>& c, std::vector<double>& err, std::vector<double>& u1,
                   std::vector<double>& u2) {
    const size_t G = grid.x.size();
    const double* x = grid.x.data();
    double* a = u1.data();
    double* b = u2.data();
    std::fill(u1.begin(), u1.end(), 0.0);
    std::fill(u2.begin(), u2.end(), 0.0);
    for (size_t k = c.size() - 1; k >= 1; --k) {
        const double ck = c[k];
        for (size_t g = 0; g < G; ++g) {
            const double u = ck + 2 * x[g] * a[g] - b[g];
            b[g] = a[g];
            a[g] = u;
        }
    }
    for (size_t g = 0; g < G; ++g) err[g] = grid.wt[g] * ((c[0] + x[g] * a[g] - b[g]) - grid.des[g]);
    for (size_t i = 0; i < ext.size(); ++i) {
        const auto g = static_cast<size_t>(ext[i]);
        err[g] = grid.wt[g] * (p.y[i] - grid.des[g]);
    }
}

}  // namespace

CRemez::CRemez(int32_t taps) : m_tapCount(taps), m_taps(new double[static_cast<size_t>(taps)]) { SetFallbackTaps(); }

CRemez::~CRemez() = default;

void CRemez::SetFallbackTaps() {
    m_deviation = 0;
    std::fill(m_taps.get(), m_taps.get() + m_tapCount, 0.0);
    if (m_tapCount >= 2) m_taps[m_tapCount / 2 - 1] = m_taps[m_tapCount / 2] = 0.5;
}

int32_t CRemez::Design(const double* freq, const double* gain, const double* weight, int32_t count) {
    const int32_t r = m_tapCount / 2;  // cosine terms of P; r + 1 extremals
    if (r < 2 || m_tapCount % 2 != 0 || freq == nullptr || gain == nullptr || weight == nullptr) {
        SetFallbackTaps();
        return 0;
    }

    std::vector<Band> bands;
    Band band;
    for (int32_t i = 0; i < count; ++i) {
        if (!(freq[i] >= 0)) {
            if (!band.f.empty()) bands.push_back(std::move(band));
            band = Band{};
            continue;
        }
        if (!band.f.empty() && !(freq[i] > band.f.back())) continue;
        band.f.push_back(freq[i]);
        band.g.push_back(gain[i]);
        band.w.push_back(weight[i]);
    }
    if (!band.f.empty()) bands.push_back(std::move(band));

    const Grid grid = BuildGrid(bands, r);
    const int32_t G = static_cast<int32_t>(grid.x.size());
    if (G < r + 1) {
        SetFallbackTaps();
        return 0;
    }

    std::vector<int32_t> ext(r + 1), next(r + 1);
    for (int32_t j = 0; j <= r; ++j) ext[j] = static_cast<int32_t>(std::lround(double(j) * (G - 1) / r));

    Interpolant cur{std::vector<double>(r + 1), std::vector<double>(r + 1), std::vector<double>(r + 1)};
    Interpolant best;  // the last step whose deviation was solved for
    std::vector<double> err(static_cast<size_t>(G)), u1(static_cast<size_t>(G)), u2(static_cast<size_t>(G));
    std::vector<double> coef(static_cast<size_t>(r)), cosTable(static_cast<size_t>(2 * r - 1));
    for (int32_t q = 0; q < 2 * r - 1; ++q) cosTable[q] = std::cos(2 * kPi * q / (2 * r - 1));
    double lastDev = 0;
    int32_t steps = 0;

    for (int32_t step = 0; step < kMaxSteps; ++step) {
        // Deviation of the weighted alternation on the current extremals.
        for (int32_t i = 0; i <= r; ++i) cur.x[i] = grid.x[ext[i]];
        bool finite = true;
        for (int32_t i = 0; i <= r; ++i) {
            double prod = 1;
            // The factor 2 keeps the product near 1 for points spread over [-1, 1].
            for (int32_t j = 0; j <= r; ++j)
                if (j != i) prod *= 2 * (cur.x[i] - cur.x[j]);
            cur.g[i] = 1 / prod;
            finite = finite && std::isfinite(cur.g[i]);
        }
        double num = 0, den = 0;
        for (int32_t i = 0; i <= r; ++i) {
            num += cur.g[i] * grid.des[ext[i]];
            den += ((i % 2) ? -cur.g[i] : cur.g[i]) / grid.wt[ext[i]];
        }
        const double delta = num / den;
        if (!finite || den == 0 || !std::isfinite(delta)) break;
        for (int32_t i = 0; i <= r; ++i) {
            const double s = (i % 2) ? -1.0 : 1.0;
            cur.y[i] = grid.des[ext[i]] - s * delta / grid.wt[ext[i]];
        }
        best = cur;
        m_deviation = std::fabs(delta);
        ++steps;
        const double dev = std::fabs(delta);
        if (steps > 1 && dev < lastDev) break;
        lastDev = dev;

        Coefficients(cur, r, cosTable, coef);
        WeightedError(grid, cur, ext, coef, err, u1, u2);

        // Extremal i carries the error sign -(-1)^i sign(delta). Move each to
        // the largest error of its sign between its new left neighbour and
        // its old right neighbour.
        const double sg = delta > 0 ? 1.0 : -1.0;
        const auto sigma = [&](int32_t i) { return ((i % 2) ? 1.0 : -1.0) * sg; };
        int32_t lo = -1;
        for (int32_t i = 0; i <= r; ++i) {
            const int32_t hi = (i < r) ? ext[i + 1] : G;
            const double s = sigma(i);
            int32_t at = ext[i];
            double v = s * err[at];
            for (int32_t k = lo + 1; k < hi; ++k) {
                if (s * err[k] > v) {
                    v = s * err[k];
                    at = k;
                }
            }
            next[i] = at;
            lo = at;
        }

        // A further extremum beyond either end replaces the extremal at the
        // other end when it is the larger error.
        const double s0 = sigma(0), sr = sigma(r);
        int32_t low = -1, high = -1;
        double vLow = -std::numeric_limits<double>::infinity(), vHigh = vLow;
        for (int32_t k = 0; k < next[0]; ++k)
            if (-s0 * err[k] > vLow) vLow = -s0 * err[k], low = k;
        for (int32_t k = next[r] + 1; k < G; ++k)
            if (-sr * err[k] > vHigh) vHigh = -sr * err[k], high = k;
        const double gainLow = vLow - sr * err[next[r]];
        const double gainHigh = vHigh - s0 * err[next[0]];
        if (low >= 0 && gainLow > 0 && (high < 0 || gainLow >= gainHigh)) {
            for (int32_t i = r; i > 0; --i) next[i] = next[i - 1];
            next[0] = low;
        } else if (high >= 0 && gainHigh > 0) {
            for (int32_t i = 0; i < r; ++i) next[i] = next[i + 1];
            next[r] = high;
        }

        if (next == ext) break;
        ext.swap(next);
    }

    if (steps == 0) {
        SetFallbackTaps();
        return 0;
    }

    // The taps come from the coefficients of the last solved step.
    std::vector<double> b(static_cast<size_t>(r));
    Coefficients(best, r, cosTable, b);
    // cos(pi f) P(f) as a series in cos(2 pi (m - 1/2) f), m = 1..r, whose
    // coefficients are twice the taps h[r - m] = h[r - 1 + m].
    for (int32_t m = 1; m <= r; ++m) {
        double c;
        if (m == 1)
            c = b[0] + b[1] / 2;
        else if (m < r)
            c = (b[m - 1] + b[m]) / 2;
        else
            c = b[r - 1] / 2;
        m_taps[r - m] = c / 2;
        m_taps[r - 1 + m] = c / 2;
    }
    return steps;
}

}  // namespace qel
