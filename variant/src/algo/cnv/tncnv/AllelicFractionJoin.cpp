// The joins of the SNP segmentation with the copy-ratio segments, the
// removal of spurious middles, the small-segment merge and the affinities
// that choose the neighbour a segment joins.
#include "algo/cnv/tncnv/AllelicFraction.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "algo/cnv/matrix/OrderStatistics.h"
#include "algo/cnv/segment/RandomSources.h"
#include "algo/cnv/segment/Segments.h"
#include "base/Exception.h"

namespace {

// An affinity above this settles the neighbour without the next test.
constexpr double DECISIVE_AFFINITY = 0.55;
// Distances below this count as none.
constexpr double ZERO_DISTANCE = 1e-8;
// Distances that differ by more than this are compared by their weights.
constexpr double DISTANCE_GAP = 0.05;
constexpr double NEAR_ONE_DISTANCE = 0.95;

// Appends the start and end events of `segments` over `probes` (empty
// segments give none); the keys of their bounds go to `keys` when given.
void appendEvents(const Segments& segments, const std::vector<CnvTarget*>& probes, int source,
                  std::vector<BreakpointEvent>& events, std::set<std::string>* keys) {
    const CnvSegment* previous = nullptr;
    for (const auto& owned : segments.segments) {
        const CnvSegment& segment = *owned;
        if (segment.end <= segment.start) continue;
        const uint32_t start = probes[size_t(segment.start)]->start;
        const uint32_t end = probes[size_t(segment.end) - 1]->end;
        if (previous && previous->contig == segment.contig && events.back().position == start) {
            events.back().isStart = true;
            events.back().segment = &segment;
        } else {
            events.push_back({segment.contig, start, source, true, &segment});
        }
        events.push_back({segment.contig, end, source, false, nullptr});
        if (keys) keys->insert(segmentKey(segment.contig, start, end));
        previous = &segment;
    }
}

// The joint segments of the sorted events (see joinWithCnvSegments).
std::vector<AcnvSegment> sweepEvents(const std::vector<BreakpointEvent>& events) {
    std::vector<AcnvSegment> joined;
    const CnvSegment* copyRatio = nullptr;  // C
    const CnvSegment* snp = nullptr;        // S
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        const BreakpointEvent& e = events[i];
        const BreakpointEvent& n = events[i + 1];
        if (e.contig != n.contig) {
            // A new contig starts outside both segmentations.
            copyRatio = snp = nullptr;
            continue;
        }
        const CnvSegment* snpHere = snp;  // S'
        if (e.source == 0) {
            copyRatio = e.segment;
        } else {
            snpHere = e.segment;
        }
        if (e.position == n.position) {
            if (n.source == 0) {
                copyRatio = n.segment;
                snp = snpHere;
            } else {
                snp = n.segment;
            }
            continue;
        }
        if (!copyRatio && !snpHere) {
            snp = nullptr;
            continue;
        }
        AcnvSegment piece(e.contig, e.position, n.position, copyRatio, snpHere);
        if (piece.targetCount > 0 || piece.siteCount > 0) {
            if (!copyRatio || snpHere) {
                joined.push_back(std::move(piece));
            } else if (e.source == 0 && n.source == 1) {
                // A copy-ratio sliver before a SNP segment joins the piece
                // that starts the SNP segment, unless another bound sits there.
                const bool shared =
                    i + 2 >= events.size() || events[i + 2].contig != n.contig || events[i + 2].position == n.position;
                if (!shared) {
                    const AcnvSegment next(n.contig, n.position, events[i + 2].position, copyRatio, n.segment);
                    piece = AcnvSegment::merge(piece, next);
                    snpHere = n.segment;
                    ++i;
                }
                joined.push_back(std::move(piece));
            } else if (e.source == 1 && n.source == 0 && !n.isStart && !joined.empty() &&
                       joined.back().contig == piece.contig) {
                // The sliver after a SNP segment joins the piece before it.
                joined.back() = AcnvSegment::merge(joined.back(), piece);
                snpHere = nullptr;
            } else {
                snpHere = nullptr;
                joined.push_back(std::move(piece));
            }
        }
        snp = snpHere;
    }
    return joined;
}

void printSegments(const char* title, const std::vector<AcnvSegment>& segments) {
    fprintf(stderr, "%s\n", title);
    for (size_t k = 0; k < segments.size(); ++k)
        fprintf(stderr, "%zu: %s %u -> %u\n", k + 1, segments[k].contig.c_str(), segments[k].start, segments[k].end);
}

bool sameContig(const AcnvSegment& a, const AcnvSegment& b) {
    return a.contig == b.contig;
}

// Doubles mapped to integers of the same order (-0 just below +0).
int64_t orderedKey(double x) {
    const int64_t bits = std::bit_cast<int64_t>(x);
    return bits >= 0 ? bits : bits ^ std::numeric_limits<int64_t>::max();
}

double fromOrderedKey(int64_t key) {
    return std::bit_cast<double>(key >= 0 ? key : key ^ std::numeric_limits<int64_t>::max());
}

// The number of pairs with x[i] - y[j] <= t, x and y sorted ascending: the
// difference falls in j and rises in i, so each row's pairs are a suffix of
// y that shrinks from row to row.
int64_t differencesAtMost(const std::vector<double>& x, const std::vector<double>& y, double t) {
    int64_t count = 0;
    size_t j = 0;
    for (double xi : x) {
        while (j < y.size() && xi - y[j] > t) ++j;
        count += int64_t(y.size() - j);
    }
    return count;
}

// The value of rank k (0-based) among all differences x[i] - y[j]: the
// smallest double t with more than k differences at most t, by bisection
// over the order of the doubles.
double rankedDifference(const std::vector<double>& x, const std::vector<double>& y, int64_t k) {
    int64_t lo = orderedKey(x.front() - y.back());
    int64_t hi = orderedKey(x.back() - y.front());
    while (lo < hi) {
        // The keys can lie further apart than int64 holds.
        const int64_t mid = lo + int64_t((uint64_t(hi) - uint64_t(lo)) / 2);
        if (differencesAtMost(x, y, fromOrderedKey(mid)) > k) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return fromOrderedKey(lo);
}

// The median of all differences x[i] - y[j] (for an even count the mean of
// the two middle ones), without building them: they can run to hundreds of
// megabytes for a long spurious middle.
double medianOfDifferences(std::vector<double> x, std::vector<double> y) {
    if (x.empty() || y.empty()) return CNV_NAN;
    const auto isNan = [](double v) { return std::isnan(v); };
    if (std::any_of(x.begin(), x.end(), isNan) || std::any_of(y.begin(), y.end(), isNan)) return CNV_NAN;
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    const int64_t count = int64_t(x.size()) * int64_t(y.size());
    if (count % 2 == 1) return rankedDifference(x, y, (count - 1) / 2);
    return (rankedDifference(x, y, count / 2) + rankedDifference(x, y, count / 2 - 1)) * 0.5;
}

// The count of values of `sorted` (ascending) up to `value`: the found
// index + 1, else the insertion point, of a binary search that stops at a
// probe with value's bit pattern and orders values that compare equal by
// their bit patterns.
size_t searchCount(const std::vector<double>& sorted, double value) {
    int64_t lo = 0;
    int64_t hi = int64_t(sorted.size()) - 1;
    const int64_t valueBits = std::bit_cast<int64_t>(value);
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        const double probe = sorted[size_t(mid)];
        bool below;
        if (probe < value) {
            below = true;
        } else if (probe > value) {
            below = false;
        } else {
            const int64_t probeBits = std::bit_cast<int64_t>(probe);
            if (probeBits == valueBits) return size_t(mid) + 1;
            below = probeBits < valueBits;
        }
        if (below) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return size_t(lo);
}

}  // namespace

double ksStatistic(std::vector<double> x, std::vector<double> y) {
    // Ascending, values that compare equal (-0 and +0) by their bit
    // patterns: the order the search assumes.
    const auto ascending = [](double a, double b) {
        return a < b || (!(b < a) && std::bit_cast<int64_t>(a) < std::bit_cast<int64_t>(b));
    };
    std::sort(x.begin(), x.end(), ascending);
    std::sort(y.begin(), y.end(), ascending);
    const double n = double(x.size()), m = double(y.size());
    double d = 0;
    for (size_t i = 0; i < x.size(); ++i)
        d = std::max(d, std::fabs(double(i + 1) / n - double(searchCount(y, x[i])) / m));
    for (size_t j = 0; j < y.size(); ++j)
        d = std::max(d, std::fabs(double(searchCount(x, y[j])) / n - double(j + 1) / m));
    return d;
}

double altFraction(int32_t ref, int32_t alt) {
    const double total = double(ref) + alt;
    if (total == 0) throw RuntimeError("Failed to estimate Alt allele fraction.");
    return alt / total;
}

std::string segmentKey(const std::string& contig, uint32_t start, uint32_t end) {
    return contig + ":" + std::to_string(start) + ":" + std::to_string(end);
}

int AllelicFraction::tieBreakCoin() {
    return nextBit48(tieBreakState);
}

std::vector<BreakpointEvent> AllelicFraction::breakpointEvents(const Segments& cnvSegments,
                                                               std::set<std::string>& cnvKeys) const {
    std::vector<BreakpointEvent> events;
    appendEvents(cnvSegments, cnvSegments.targets, 0, events, &cnvKeys);
    std::vector<CnvTarget*> sitePositions;
    sitePositions.reserve(siteIntervals.size());
    for (const auto& site : siteIntervals) sitePositions.push_back(site.get());
    if (segmentation) appendEvents(*segmentation, sitePositions, 1, events, nullptr);
    // Copy-ratio events were added first and stay first among equal keys.
    std::stable_sort(events.begin(), events.end(), [](const BreakpointEvent& a, const BreakpointEvent& b) {
        const int order = a.contig.compare(b.contig);
        return order != 0 ? order < 0 : a.position < b.position;
    });
    return events;
}

std::vector<AcnvSegment> AllelicFraction::joinWithCnvSegments(const Segments& cnvSegments) {
    std::set<std::string> cnvKeys;
    std::vector<AcnvSegment> joined = sweepEvents(breakpointEvents(cnvSegments, cnvKeys));
    if (debugLevel != 0) printSegments("Merged segments:", joined);
    removeSpuriousMiddles(joined, cnvKeys);
    if (debugLevel != 0) printSegments("Merged segments after removing spurious middles:", joined);
    return joined;
}

void AllelicFraction::removeSpuriousMiddles(std::vector<AcnvSegment>& segments, const std::set<std::string>& cnvKeys) {
    for (size_t i = 1; i + 1 < segments.size();) {
        AcnvSegment& middle = segments[i];
        if (!sameContig(segments[i - 1], middle) || !sameContig(middle, segments[i + 1]) || middle.siteCount > 0 ||
            cnvKeys.count(segmentKey(middle.contig, middle.start, middle.end)) > 0) {
            ++i;
            continue;
        }
        const Affinity affinity = neighbourAffinity(segments[i - 1], middle, segments[i + 1]);
        const bool toLeft =
            affinity.toLeft > affinity.toRight || (affinity.toLeft == affinity.toRight && tieBreakCoin() == 1);
        if (toLeft) {
            segments[i - 1] = AcnvSegment::merge(segments[i - 1], middle);
            segments.erase(segments.begin() + long(i));
            i = std::max<size_t>(i - 1, 1);
        } else {
            segments[i + 1] = AcnvSegment::merge(middle, segments[i + 1]);
            segments.erase(segments.begin() + long(i));
        }
    }
}

std::vector<AcnvSegment> AllelicFraction::mergeSmallSegments(std::vector<AcnvSegment> segments, int minTargets) {
    for (size_t i = 0; i < segments.size();) {
        if (segments[i].targetCount >= minTargets) {
            ++i;
            continue;
        }
        const bool hasPrevious = i > 0 && sameContig(segments[i - 1], segments[i]);
        const bool hasNext = i + 1 < segments.size() && sameContig(segments[i], segments[i + 1]);
        if (!hasPrevious && !hasNext) {
            ++i;
            continue;
        }
        bool toLeft = !hasNext;
        if (hasPrevious && hasNext) {
            const Affinity affinity = neighbourAffinity(segments[i - 1], segments[i], segments[i + 1]);
            toLeft = affinity.toLeft > affinity.toRight || (affinity.toLeft == affinity.toRight && tieBreakCoin() == 1);
        }
        if (toLeft) {
            segments[i - 1] = AcnvSegment::merge(segments[i - 1], segments[i]);
            segments.erase(segments.begin() + long(i));
            // Between two neighbours the merged predecessor is examined
            // again; after the last of a contig the scan goes on.
            if (hasNext) --i;
        } else {
            segments[i + 1] = AcnvSegment::merge(segments[i], segments[i + 1]);
            segments.erase(segments.begin() + long(i));
        }
    }
    if (debugLevel != 0) printSegments("After merging small segments:", segments);
    return segments;
}

Affinity AllelicFraction::neighbourAffinity(AcnvSegment left, AcnvSegment middle, AcnvSegment right) {
    const Affinity byFraction = alleleFractionAffinity(left, middle, right);
    if (std::max(byFraction.toLeft, byFraction.toRight) > DECISIVE_AFFINITY) return byFraction;
    const Affinity byRatio = copyRatioAffinity(left, middle, right);
    if (std::max(byRatio.toLeft, byRatio.toRight) > DECISIVE_AFFINITY) return byRatio;
    const double gapLeft = double(uint32_t(middle.start + 1 - left.end));
    const double gapRight = double(uint32_t(right.start + 1 - middle.end));
    return {gapRight / (gapLeft + gapRight), gapLeft / (gapLeft + gapRight)};
}

Affinity AllelicFraction::alleleFractionAffinity(const AcnvSegment& left, const AcnvSegment& middle,
                                                 const AcnvSegment& right) {
    if (left.siteCount == 0 || middle.siteCount == 0 || right.siteCount == 0) return {};
    std::vector<double> fractions[3], weights[3];
    const AcnvSegment* trio[3] = {&left, &middle, &right};
    for (int k = 0; k < 3; ++k) {
        for (int32_t s = trio[k]->siteFirst; s < trio[k]->siteLast; ++s) {
            fractions[k].push_back(altFraction(sites[size_t(s)].refCount, sites[size_t(s)].altCount));
            weights[k].push_back(1 / siteFractions[size_t(s)]);
        }
    }
    if (left.siteCount < 2 || middle.siteCount < 2 || right.siteCount < 2)
        return shiftAffinity(weights[0], weights[1], weights[2]);
    const double dL = ksStatistic(fractions[0], fractions[1]);
    const double dR = ksStatistic(fractions[1], fractions[2]);
    if (std::fabs(dL) < ZERO_DISTANCE && std::fabs(dR) < ZERO_DISTANCE) return {0.5, 0.5};
    if (std::fabs(dL - dR) > DISTANCE_GAP && (dL < NEAR_ONE_DISTANCE || dR < NEAR_ONE_DISTANCE)) {
        const double nL = left.siteCount, nM = middle.siteCount, nR = right.siteCount;
        const double lambdaL = dL * std::sqrt(nL * nM / (nL + nM));
        const double lambdaR = dR * std::sqrt(nM * nR / (nM + nR));
        return {lambdaR / (lambdaL + lambdaR), lambdaL / (lambdaL + lambdaR)};
    }
    return shiftAffinity(weights[0], weights[1], weights[2]);
}

Affinity AllelicFraction::copyRatioAffinity(const AcnvSegment& left, const AcnvSegment& middle,
                                            const AcnvSegment& right) {
    if (left.targetCount == 0 || middle.targetCount == 0 || right.targetCount == 0) return {};
    const auto valuesOf = [](const AcnvSegment& segment) {
        const std::vector<double>& all = segment.targetOwner->values;
        return std::vector<double>(all.begin() + segment.targetFirst, all.begin() + segment.targetLast);
    };
    return shiftAffinity(valuesOf(left), valuesOf(middle), valuesOf(right));
}

Affinity AllelicFraction::shiftAffinity(const std::vector<double>& left, const std::vector<double>& middle,
                                        const std::vector<double>& right) {
    const double dL = medianOfDifferences(left, middle);
    const double dR = medianOfDifferences(middle, right);
    if (dL == 0 && dR == 0) return {0.5, 0.5};
    if (dL * dR < 0) return std::fabs(dR) > std::fabs(dL) ? Affinity{1, 0} : Affinity{0, 1};
    return {std::fabs(dR / (dL + dR)), std::fabs(dL / (dL + dR))};
}
