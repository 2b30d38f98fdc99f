// tools/diag/mounting_check.cpp - the layout check (mounting_check.h). Host-side, in double.
#include "tools/diag/mounting_check.h"

#include <algorithm>
#include <cmath>

namespace mounting {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAccelTolerance = 0.10;  // share of the usual gravity length
constexpr double kFieldTolerance = 0.20;  // share of the usual field strength
constexpr size_t kFewest = 50;            // samples the figures need after the filters
constexpr double kMadToSigma = 1.4826;    // a normal distribution's sigma per median deviation
constexpr double kSpacing = 0.05;         // between kept samples (see spaced)

// The service's table: layouts 0..3 turn z over, 4..7 keep it, 6 is the identity.
constexpr LayoutMap kLayouts[8] = {
    {{1, 0, 2}, {-1, -1, -1}},  // 0: -y -x -z
    {{0, 1, 2}, {1, -1, -1}},   // 1:  x -y -z
    {{0, 1, 2}, {-1, 1, -1}},   // 2: -x  y -z
    {{1, 0, 2}, {1, 1, -1}},    // 3:  y  x -z
    {{1, 0, 2}, {1, -1, 1}},    // 4:  y -x  z
    {{0, 1, 2}, {-1, -1, 1}},   // 5: -x -y  z
    {{0, 1, 2}, {1, 1, 1}},     // 6:  x  y  z
    {{1, 0, 2}, {-1, 1, 1}},    // 7: -y  x  z
};

double norm3(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(mid), v.end());
    return v[mid];
}

// Least-squares centre of the samples' sphere: 2 m.c + k = |m|^2 in the four unknowns
// (c, k), by its normal equations, on the samples moved to their mean and scaled to unit spread
// so that a pivot's size means the same for any sensor's counts. False when the equations are
// singular (the samples lie in a plane or on a line: the centre is not determined).
bool sphere_centre(const std::vector<Sample>& s, double centre[3]) {
    double mean[3] = {};
    for (const Sample& p : s)
        for (int i = 0; i < 3; ++i) mean[i] += p.mag[i];
    for (double& m : mean) m /= static_cast<double>(s.size());
    double spread = 0.0;
    for (const Sample& p : s)
        for (int i = 0; i < 3; ++i) spread += (p.mag[i] - mean[i]) * (p.mag[i] - mean[i]);
    spread = std::sqrt(spread / static_cast<double>(s.size()));
    if (!(spread > 0.0)) return false;
    double a[4][5] = {};
    for (const Sample& p : s) {
        double m[3];
        for (int i = 0; i < 3; ++i) m[i] = (p.mag[i] - mean[i]) / spread;
        const double row[4] = {2.0 * m[0], 2.0 * m[1], 2.0 * m[2], 1.0};
        const double rhs = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) a[i][j] += row[i] * row[j] / static_cast<double>(s.size());
            a[i][4] += row[i] * rhs / static_cast<double>(s.size());
        }
    }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        // Unit spread puts the pivots near 1; a turn about one axis leaves one near 0.
        if (std::fabs(a[pivot][col]) < 1e-3) return false;
        for (int j = 0; j < 5; ++j) std::swap(a[col][j], a[pivot][j]);
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            const double f = a[r][col] / a[col][col];
            for (int j = col; j < 5; ++j) a[r][j] -= f * a[col][j];
        }
    }
    for (int i = 0; i < 3; ++i) centre[i] = mean[i] + spread * a[i][4] / a[i][i];
    return true;
}

// The samples that differ from the one kept before them: the field by kSpacing of its spread
// around its mean, or gravity's direction by as much. A device that lies still for a minute
// gives one sample, not three thousand, so every attitude weighs about alike, and a stretch by a
// magnet does not outweigh the turns.
std::vector<Sample> spaced(const std::vector<Sample>& s) {
    std::vector<Sample> out;
    if (s.empty()) return out;
    double mean[3] = {};
    for (const Sample& p : s)
        for (int i = 0; i < 3; ++i) mean[i] += p.mag[i] / static_cast<double>(s.size());
    double spread = 0.0;
    for (const Sample& p : s)
        for (int i = 0; i < 3; ++i)
            spread += (p.mag[i] - mean[i]) * (p.mag[i] - mean[i]) / static_cast<double>(s.size());
    spread = std::sqrt(spread);
    out.push_back(s.front());
    for (size_t k = 1; k < s.size(); ++k) {
        const Sample& last = out.back();
        const Sample& p = s[k];
        double dm = 0.0, da = 0.0;
        const double la = norm3(last.accel), pa = norm3(p.accel);
        for (int i = 0; i < 3; ++i) {
            dm += (p.mag[i] - last.mag[i]) * (p.mag[i] - last.mag[i]);
            if (la > 0.0 && pa > 0.0) {
                const double d = p.accel[i] / pa - last.accel[i] / la;
                da += d * d;
            }
        }
        if (std::sqrt(dm) >= kSpacing * spread || std::sqrt(da) >= kSpacing) out.push_back(p);
    }
    return out;
}

}  // namespace

const LayoutMap& layout_map(int layout) { return kLayouts[layout >= 0 && layout < 8 ? layout : 6]; }

int effective_layout(int32_t reported) {
    if (reported > 7) return 0;
    if (reported < 0) return 6;
    return static_cast<int>(reported);
}

void Collector::add(const double accel[3], const double mag[3]) {
    // The samples kept are those whose index is a multiple of the stride.
    const size_t index = offered_++;
    if (index % stride_ != 0) return;
    if (samples_.size() >= kMostKept) {
        // Every second sample kept, and from now on every second one offered.
        size_t kept = 0;
        for (size_t i = 0; i < samples_.size(); i += 2) samples_[kept++] = samples_[i];
        samples_.resize(kept);
        stride_ *= 2;
        if (index % stride_ != 0) return;
    }
    Sample s;
    for (int i = 0; i < 3; ++i) {
        s.accel[i] = accel[i];
        s.mag[i] = mag[i];
    }
    samples_.push_back(s);
}

Result check(const std::vector<Sample>& given, int32_t reported_layout) {
    Result r;
    r.reported = effective_layout(reported_layout);
    r.best = r.reported;
    const std::vector<Sample> all = spaced(given);
    if (all.size() < kFewest) {
        r.why_not = "too few samples taken in different attitudes (" + std::to_string(all.size()) +
                    ", it needs " + std::to_string(kFewest) + ")";
        return r;
    }
    // The centre of all samples, then of those near its usual radius: a magnet's samples,
    // far off the sphere, pull the first fit and not the second.
    double centre[3];
    if (!sphere_centre(all, centre)) {
        r.why_not = "the field did not turn enough to find its centre";
        return r;
    }
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> radius;
        for (const Sample& s : all) {
            const double m[3] = {s.mag[0] - centre[0], s.mag[1] - centre[1], s.mag[2] - centre[2]};
            radius.push_back(norm3(m));
        }
        const double r0 = median(radius);
        std::vector<Sample> near;
        for (size_t i = 0; i < all.size(); ++i)
            if (std::fabs(radius[i] - r0) <= kFieldTolerance * r0) near.push_back(all[i]);
        if (near.size() < kFewest || !sphere_centre(near, centre)) break;
    }
    // The usual lengths, and the samples near them.
    std::vector<double> g, f;
    for (const Sample& s : all) {
        const double m[3] = {s.mag[0] - centre[0], s.mag[1] - centre[1], s.mag[2] - centre[2]};
        g.push_back(norm3(s.accel));
        f.push_back(norm3(m));
    }
    const double g0 = median(g);
    const double f0 = median(f);
    std::vector<size_t> use;
    for (size_t i = 0; i < all.size(); ++i) {
        if (std::fabs(g[i] - g0) <= kAccelTolerance * g0 &&
            std::fabs(f[i] - f0) <= kFieldTolerance * f0 && g[i] > 0.0 && f[i] > 0.0)
            use.push_back(i);
    }
    r.samples = use.size();
    if (use.size() < kFewest) {
        r.why_not = "too few samples with a steady gravity and field (" +
                    std::to_string(use.size()) + ", it needs " + std::to_string(kFewest) + ")";
        return r;
    }
    double mean_reported = 0.0;
    std::vector<double> angles(use.size());
    for (int k = 0; k < 8; ++k) {
        const LayoutMap& l = kLayouts[k];
        for (size_t u = 0; u < use.size(); ++u) {
            const size_t i = use[u];
            const Sample& s = all[i];
            const double m[3] = {s.mag[0] - centre[0], s.mag[1] - centre[1], s.mag[2] - centre[2]};
            double d[3];
            for (int c = 0; c < 3; ++c) d[c] = l.sign[c] * m[l.from[c]];
            double dot =
                (d[0] * s.accel[0] + d[1] * s.accel[1] + d[2] * s.accel[2]) / (g[i] * f[i]);
            dot = std::max(-1.0, std::min(1.0, dot));
            angles[u] = std::acos(dot) * 180.0 / kPi;
        }
        // The median and the median absolute deviation, scaled to a standard deviation: a
        // stretch by a magnet or a jolt, a minority of the samples, moves neither.
        const double mid = median(angles);
        std::vector<double> dev(angles.size());
        for (size_t u = 0; u < angles.size(); ++u) dev[u] = std::fabs(angles[u] - mid);
        r.spread_deg[k] = kMadToSigma * median(dev);
        if (k == r.reported) mean_reported = mid;
    }
    r.angle_deg = mean_reported;
    double lowest = r.spread_deg[0], highest = r.spread_deg[0];
    int best = 0;
    for (int k = 1; k < 8; ++k) {
        if (r.spread_deg[k] < lowest) {
            lowest = r.spread_deg[k];
            best = k;
        }
        highest = std::max(highest, r.spread_deg[k]);
    }
    // The reported layout wins a tie.
    if (r.spread_deg[r.reported] <= lowest) best = r.reported;
    r.best = best;
    r.limit_deg = kFitFactor * lowest + kFitSlackDeg;
    if (highest <= r.limit_deg) {
        r.why_not = "the device did not tilt enough to tell the layouts apart";
        return r;
    }
    r.evaluated = true;
    r.consistent = r.spread_deg[r.reported] <= r.limit_deg;
    return r;
}

}  // namespace mounting
