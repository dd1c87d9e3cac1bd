#include "algo/cnv/segment/Segments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "algo/TextOutputFile.h"
#include "algo/cnv/matrix/OrderStatistics.h"
#include "algo/cnv/segment/RandomSources.h"
#include "base/Check.h"
#include "base/Exception.h"

namespace {

// The smoothing's spread is always taken with this trim.
constexpr double SMOOTH_TRIM = 0.025;
// The search: an arc below this sqrt(T) is no change point; at or above
// STRONG_ROOT on arcs of STRONG_LENGTH probes the split needs no test.
constexpr double WEAK_ROOT = 0.1;
constexpr double STRONG_ROOT = 7;
constexpr int32_t STRONG_LENGTH = 10;
// The observed statistic is lowered by this factor before the tests.
constexpr double OBSERVED_SCALE = 0.99999;
// Two-sample tests: no draws above this statistic on groups of this size.
constexpr double CLEAR_SPLIT = 25;
constexpr int32_t CLEAR_GROUP = 10;

int copyNumberDebug = 0;

// The smallest B whose statistic could reach `statistic` (see statisticOf).
double betweenFloor(double statistic, double totalSS, int32_t n) {
    const double fit = statistic * totalSS / (n - 2 + statistic);
    return std::min(fit, totalSS - SEGMENT_PERFECT_FIT);
}

// The search's scratch arrays, allocated once per searched segment.
struct Scratch {
    std::vector<double> shuffled;
    std::vector<double> sums;
};

// `values` shuffled in place: count draws.
void shuffle(double* values, int32_t count, MTRandom& random) {
    for (int32_t p = count - 1; p >= 0; --p) {
        const int32_t q = int32_t(random.nextDouble() * (p + 1));
        if (q < p) std::swap(values[p], values[q]);
    }
}

// Whether the split of `segment` at statistic T (observed, unscaled) passes
// the permutation test.
bool permutationTest(const CnvSegment& segment, double statistic, Scratch& scratch) {
    const SegmentParameters& p = segment.params;
    const double observed = statistic * OBSERVED_SCALE;
    const int32_t n = segment.count;
    int32_t nrejc;
    if (segment.hybrid) {
        const double tail =
            cbs::hybridTailProbability(statistic, n, segment.delta, segment.gridSize, segment.tolerance);
        if (tail > p.alpha) return false;
        nrejc = int32_t(p.nperm * (p.alpha - tail));
    } else {
        nrejc = int32_t(p.nperm * p.alpha);
    }
    if (p.nperm < 1) return true;
    const cbs::BoundaryTable& table = cbs::boundaryTable(p.nperm, p.alpha, p.eta);
    const double floorB = betweenFloor(observed, segment.totalSS, n);
    // Below a perfect fit the statistic grows with B: a permutation whose
    // arc reaches floorB has reached the observed statistic.
    const double enough = floorB < segment.totalSS - SEGMENT_PERFECT_FIT ? floorB : HUGE_VAL;
    MTRandom& random = processRandom();
    size_t k = size_t(nrejc) * size_t(nrejc + 1) / 2;
    int32_t nrej = 0;
    const char* mode = segment.hybrid ? "Hybrid" : "Brute-force";
    scratch.shuffled.resize(size_t(n));
    for (int32_t np = 1; np <= p.nperm; ++np) {
        std::copy(segment.values.begin(), segment.values.end(), scratch.shuffled.begin());
        shuffle(scratch.shuffled.data(), n, random);
        const double value = segment.hybrid ? cbs::hybridStatistic(scratch.shuffled.data(), n, segment.totalSS,
                                                                   p.minWidth, p.kmax, scratch.sums, enough)
                                            : cbs::maxArcStatistic(scratch.shuffled.data(), n, segment.totalSS,
                                                                   p.minWidth, floorB, scratch.sums)
                                                  .statistic;
        if (value >= observed) {
            ++nrej;
            ++k;
        }
        if (nrej > nrejc) {
            if (copyNumberDebug >= 2)
                fprintf(stderr, "nrej reached %d with np = %d in %s mode.\n", nrejc, np - 1, mode);
            return false;
        }
        VARIANT_CHECK(k < table.entries.size(), "boundary table index within the table");
        if (np >= table.entries[k]) {
            if (copyNumberDebug >= 2)
                fprintf(stderr, "seg bdry reached %d with np = %d in %s mode.\n", table.entries[k], np - 1, mode);
            return true;
        }
    }
    return true;
}

double sumOf(const std::vector<double>& values, int32_t start, int32_t end) {
    double sum = 0;
    for (int32_t i = start; i < end; ++i) sum += values[size_t(i)];
    return sum;
}

}  // namespace

void setSegmentationDebugLevel(int level) {
    copyNumberDebug = level;
}

int segmentationDebugLevel() {
    return copyNumberDebug;
}

namespace cbs {

double twoSampleTest(const double* values, int32_t k1, int32_t k2, int32_t nperm, std::vector<double>& scratch) {
    if (k1 == 1 || k2 == 1) return 1.0;
    const int32_t n = k1 + k2;
    double s1 = 0, s2 = 0, squares = 0;
    for (int32_t i = 0; i < k1; ++i) s1 += values[i];
    for (int32_t i = k1; i < n; ++i) s2 += values[i];
    for (int32_t i = 0; i < n; ++i) squares += values[i] * values[i];
    const double m = (s1 + s2) / n;
    const double tss = squares - n * m * m;
    double ostat, t;
    int32_t kmin;
    if (k1 <= k2) {
        ostat = OBSERVED_SCALE * std::fabs(s1 / k1 - m);
        t = ostat * ostat * k1 * n / k2;
        kmin = k1;
    } else {
        ostat = OBSERVED_SCALE * std::fabs(s2 / k2 - m);
        t = ostat * ostat * k2 * n / k1;
        kmin = k2;
    }
    t = t / ((tss - t) / (n - 2));
    if (t > CLEAR_SPLIT && kmin >= CLEAR_GROUP) return 0.0;
    scratch.assign(values, values + n);
    double* x = scratch.data();
    MTRandom& random = processRandom();
    int32_t count = 0;
    for (int32_t np = 0; np < nperm; ++np) {
        double sum = 0;
        for (int32_t p = n; p >= n - kmin + 1; --p) {
            const int32_t q = int32_t(random.nextDouble() * p);
            std::swap(x[p - 1], x[q]);
            sum += x[p - 1];
        }
        if (ostat <= std::fabs(sum / kmin - m)) ++count;
    }
    return double(count) / nperm;
}

}  // namespace cbs

CnvSegment::CnvSegment(const std::string& contig, int32_t start, int32_t end, Segments* owner, const double* values)
    : contig(contig), owner(owner), start(start), end(end), count(end - start), params(owner->params) {
    const double* from = values ? values : owner->values.data() + start;
    this->values.assign(from, from + count);
}

CnvSegment::CnvSegment(const CnvSegment& other, int32_t start, int32_t end)
    : contig(other.contig),
      owner(other.owner),
      start(start),
      end(end),
      count(end - start),
      totalSS(-1.0),
      params(other.params) {}

CnvSegment::CnvSegment(Segments* owner) : owner(owner), params(owner->params) {}

Segments::Segments(const std::vector<CnvTarget*>& targets, const double* values)
    : probeCount(int32_t(targets.size())),
      targets(targets),
      sourceValues(values),
      values(values, values + targets.size()) {}

Segments::~Segments() = default;

void Segments::setParameters(int32_t minWidth, int32_t nperm, int32_t kmax, int32_t nmin, const std::string& undoSplits,
                             double alpha, double eta, double trim, double undoPrune, double undoSD) {
    params.minWidth = minWidth;
    params.nperm = nperm;
    params.kmax = kmax;
    params.nmin = nmin;
    params.undoSplits = undoSplits;
    params.alpha = alpha;
    params.eta = eta;
    params.trim = trim;
    params.undoPrune = undoPrune;
    params.undoSD = int32_t(undoSD);
}

void Segments::prepare(bool smooth, bool logTransform) {
    if (logTransform) {
        size_t kept = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            if (values[i] <= 0) continue;
            targets[kept] = targets[i];
            values[kept++] = std::log2(values[i]);
        }
        targets.resize(kept);
        values.resize(kept);
        probeCount = int32_t(kept);
    }
    contigRuns.clear();
    for (int32_t i = 0; i < probeCount; ++i) {
        const char* contig = targets[size_t(i)]->contig;
        if (contigRuns.empty() || contigRuns.back().first != contig) {
            contigRuns.emplace_back(contig, 1);
        } else {
            ++contigRuns.back().second;
        }
    }
    if (smooth) smoothOutliers();
    trimmedSD = cbs::trimmedStdDev(values.data(), probeCount, params.trim);
    if (params.nperm >= 1) cbs::boundaryTable(params.nperm, params.alpha, params.eta);
}

void Segments::smoothOutliers() {
    const double s0 = cbs::trimmedStdDev(values.data(), probeCount, SMOOTH_TRIM);
    const double outlier = params.outlierScale * s0;
    const double shift = params.smoothScale * s0;
    std::vector<double> smoothed(values);
    std::vector<double> window;
    int32_t runStart = 0;
    for (const auto& run : contigRuns) {
        const int32_t runEnd = runStart + run.second;
        for (int32_t j = runStart; j < runEnd; ++j) {
            const int32_t first = std::max(runStart, j - params.smoothRegion);
            const int32_t last = std::min(runEnd - 1, j + params.smoothRegion);
            double below = 100 * outlier, above = 100 * outlier;  // the smallest d and -d
            bool close = false;
            for (int32_t k = first; k <= last && !close; ++k) {
                if (k == j) continue;
                const double d = values[size_t(j)] - values[size_t(k)];
                if (std::fabs(d) <= outlier) {
                    close = true;
                } else {
                    below = std::min(below, d);
                    above = std::min(above, -d);
                }
            }
            if (close || (below <= 0 && above <= 0)) continue;
            window.assign(values.begin() + first, values.begin() + last + 1);
            double result = median(window.data(), int64_t(window.size()), true);
            const double middle = result;
            if (below > 0) result = middle + shift;
            if (above > 0) result = middle - shift;
            smoothed[size_t(j)] = result;
        }
        runStart = runEnd;
    }
    values.swap(smoothed);
}

void Segments::segment() {
    processRandom().seed(-1);
    segments.clear();
    std::vector<size_t> order(contigRuns.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return contigRuns[a].first < contigRuns[b].first; });
    std::vector<int32_t> runStarts(contigRuns.size(), 0);
    for (size_t r = 1; r < contigRuns.size(); ++r) runStarts[r] = runStarts[r - 1] + contigRuns[r - 1].second;
    std::vector<std::vector<std::unique_ptr<CnvSegment>>> lists(contigRuns.size());
    for (size_t r : order) {
        const std::string& contig = contigRuns[r].first;
        if (copyNumberDebug) fprintf(stderr, "Perform segmentation on contig %s.\n", contig.c_str());
        const int32_t start = runStarts[r];
        lists[r] = search(std::make_unique<CnvSegment>(contig, start, start + contigRuns[r].second, this, nullptr));
        undo(lists[r]);
        if (copyNumberDebug)
            fprintf(stderr, "Contig %s: number of segments: %lu.\n", contig.c_str(), (unsigned long)lists[r].size());
    }
    for (auto& list : lists)
        for (auto& segment : list) segments.push_back(std::move(segment));
    for (auto& segment : segments)
        segment->mean = std::exp2(sumOf(values, segment->start, segment->end) / segment->count);
    if (copyNumberDebug) fprintf(stderr, "Total number of segments: %lu.\n", (unsigned long)segments.size());
}

std::vector<std::unique_ptr<CnvSegment>> Segments::search(std::unique_ptr<CnvSegment> segment) {
    CnvSegment& seg = *segment;
    const SegmentParameters& p = seg.params;
    if (copyNumberDebug)
        fprintf(stderr, "Performing segmentation on segment from %d to %d (%d probes).\n", seg.start, seg.end,
                seg.count);
    std::vector<std::unique_ptr<CnvSegment>> result;
    if (seg.count < 2 * p.minWidth) {
        result.push_back(std::move(segment));
        return result;
    }
    const double mean = std::accumulate(seg.values.begin(), seg.values.end(), 0.0) / seg.count;
    seg.totalSS = 0;
    for (double& v : seg.values) {
        v -= mean;
        seg.totalSS += v * v;
    }
    seg.hybrid = p.pMethod == "hybrid" && p.nmin < seg.count;
    seg.delta = double(p.kmax + 1) / seg.count;
    Scratch scratch;
    const cbs::Arc arc = cbs::maxArcStatistic(seg.values.data(), seg.count, seg.totalSS, p.minWidth, 0.0, scratch.sums);
    seg.statistic = arc.statistic;
    const double root = std::sqrt(arc.statistic);
    const int32_t length = arc.j - arc.i;
    const int32_t shorter = std::min(length, seg.count - length);
    const bool accepted = root > WEAK_ROOT && ((root >= STRONG_ROOT && shorter >= STRONG_LENGTH) ||
                                               permutationTest(seg, arc.statistic, scratch));
    if (!accepted) {
        result.push_back(std::move(segment));
        return result;
    }
    // The parts in position order and the order they are searched in.
    const int32_t s = seg.start, e = seg.end, i = s + arc.i, j = s + arc.j;
    std::vector<int32_t> cuts;
    std::vector<int32_t> searchOrder;
    if (j == e) {
        cuts = {s, i, e};
        searchOrder = {1, 0};
    } else if (i == s) {
        cuts = {s, j, e};
        searchOrder = {0, 1};
    } else {
        const double p1 = cbs::twoSampleTest(seg.values.data(), i - s, j - i, p.nperm, scratch.shuffled);
        const double p2 = cbs::twoSampleTest(seg.values.data() + (i - s), j - i, e - j, p.nperm, scratch.shuffled);
        if (p1 <= p.alpha && p2 <= p.alpha) {
            cuts = {s, i, j, e};
            searchOrder = {2, 1, 0};
        } else if (p2 <= p.alpha) {
            cuts = {s, j, e};
            searchOrder = {1, 0};
        } else if (p1 <= p.alpha) {
            cuts = {s, i, e};
            searchOrder = {1, 0};
        } else {
            result.push_back(std::move(segment));
            return result;
        }
    }
    const bool logParts = cuts.size() > 2 && i != s && j != e;
    std::vector<std::vector<std::unique_ptr<CnvSegment>>> parts(cuts.size() - 1);
    std::vector<std::unique_ptr<CnvSegment>> pending(cuts.size() - 1);
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        const int32_t from = cuts[k], to = cuts[k + 1];
        if (logParts && copyNumberDebug) fprintf(stderr, "Identified new segment: %d -> %d.\n", from, to);
        if (from == s) {  // shrinks at its end: keeps its centred values
            pending[k] = std::make_unique<CnvSegment>(seg, from, to);
            pending[k]->values.assign(seg.values.begin(), seg.values.begin() + (to - from));
        } else {
            pending[k] = std::make_unique<CnvSegment>(seg.contig, from, to, this, nullptr);
        }
    }
    segment.reset();
    for (int32_t k : searchOrder) parts[size_t(k)] = search(std::move(pending[size_t(k)]));
    for (auto& part : parts)
        for (auto& final : part) result.push_back(std::move(final));
    return result;
}

void Segments::undo(std::vector<std::unique_ptr<CnvSegment>>& list) {
    if (params.undoSplits == "prune") {
        prune(list);
    } else if (params.undoSplits == "sdundo") {
        sdUndo(list);
    }
}

void Segments::prune(std::vector<std::unique_ptr<CnvSegment>>& list) {
    const int32_t n = int32_t(list.size());
    if (n < 2) return;
    double squares = 0, fitted = 0;
    for (const auto& segment : list) {
        for (int32_t i = segment->start; i < segment->end; ++i) squares += values[size_t(i)] * values[size_t(i)];
        segment->segmentSum = sumOf(values, segment->start, segment->end);
        fitted += segment->segmentSum * segment->segmentSum / segment->count;
    }
    const double w0 = squares - fitted;
    const double cap = (1 + 2 * params.undoPrune) * w0;
    int32_t keptK = -1, keptM = 0;
    bool stopped = false;
    for (int32_t m = 1; m < n && !stopped; ++m) {
        double roundMin = cap;
        for (int32_t k = 0; k + m < n; ++k) {
            double sum = 0, runFitted = 0;
            int32_t count = 0;
            for (int32_t i = k; i <= k + m; ++i) {
                sum += list[size_t(i)]->segmentSum;
                count += list[size_t(i)]->count;
                runFitted += list[size_t(i)]->segmentSum * list[size_t(i)]->segmentSum / list[size_t(i)]->count;
            }
            const double w = squares - (fitted - runFitted + sum * sum / count);
            if (w < roundMin) {
                roundMin = w;
                keptK = k;
                keptM = m;
            }
        }
        if (roundMin / w0 > 1 + params.undoPrune) stopped = true;
    }
    if (!stopped || keptK < 0) return;
    if (copyNumberDebug) fprintf(stderr, "Skip segments %d - %d.\n", keptK + 1, keptK + keptM);
    CnvSegment& first = *list[size_t(keptK)];
    auto merged =
        std::make_unique<CnvSegment>(first.contig, first.start, list[size_t(keptK + keptM)]->end, this, nullptr);
    list[size_t(keptK)] = std::move(merged);
    list.erase(list.begin() + keptK + 1, list.begin() + keptK + keptM + 1);
}

void Segments::sdUndo(std::vector<std::unique_ptr<CnvSegment>>& list) {
    auto medianOf = [this](const CnvSegment& segment) {
        std::vector<double> copy(values.begin() + segment.start, values.begin() + segment.end);
        return median(copy.data(), int64_t(copy.size()), true);
    };
    for (auto& segment : list) segment->segmentMedian = medianOf(*segment);
    while (list.size() > 1) {
        size_t best = 0;
        double smallest = std::fabs(list[1]->segmentMedian - list[0]->segmentMedian);
        for (size_t k = 1; k + 1 < list.size(); ++k) {
            const double d = std::fabs(list[k + 1]->segmentMedian - list[k]->segmentMedian);
            if (d < smallest) {
                smallest = d;
                best = k;
            }
        }
        if (!(smallest < params.undoSD * trimmedSD)) return;
        CnvSegment& left = *list[best];
        left.end = list[best + 1]->end;
        left.count = left.end - left.start;
        left.values.assign(values.begin() + left.start, values.begin() + left.end);
        left.segmentMedian = medianOf(left);
        list.erase(list.begin() + long(best) + 1);
    }
}
