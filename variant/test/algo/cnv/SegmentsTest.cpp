// The segmentation: the block-bound maximal arc statistic against every arc,
// the statistic and the boundary's exceedance against the numpy model of
// segment_oracle.py, the boundary rows against the hypergeometric
// distribution, the search's edge cases, the undo steps, the neutral calls
// and the segment file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/TextOutputFile.h"
#include "algo/cnv/segment/RandomSources.h"
#include "algo/cnv/segment/Segments.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/math/SpecialFunctions.h"
#include "support/TestSupport.h"

namespace {

// Targets of 100 bases, 1 kb apart, over contigs of the given probe counts.
class TargetSet {
public:
    explicit TargetSet(const std::vector<std::pair<std::string, int>>& contigs) {
        for (const auto& [name, count] : contigs) {
            names_.push_back(name);
            for (int i = 0; i < count; ++i) {
                auto t = std::make_unique<CnvTarget>();
                t->start = uint32_t(1000 * i);
                t->end = t->start + 100;
                t->name = "t" + std::to_string(owned_.size() + 1);
                owned_.push_back(std::move(t));
                contigOf_.push_back(names_.size() - 1);
            }
        }
        for (size_t i = 0; i < owned_.size(); ++i) {
            owned_[i]->contig = names_[contigOf_[i]].c_str();
            list.push_back(owned_[i].get());
        }
    }
    std::vector<CnvTarget*> list;

private:
    std::deque<std::string> names_;
    std::vector<std::unique_ptr<CnvTarget>> owned_;
    std::vector<size_t> contigOf_;
};

// Seeded standard normal values (Box-Muller over MTRandom).
std::vector<double> normals(int n, int32_t seed) {
    MTRandom random(seed);
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = std::sqrt(-2 * std::log(random.nextDouble())) * std::cos(2 * M_PI * random.nextDouble());
    return v;
}

void centre(std::vector<double>& v, double& totalSS) {
    double mean = 0;
    for (double x : v) mean += x / double(v.size());
    totalSS = 0;
    for (double& x : v) {
        x -= mean;
        totalSS += x * x;
    }
}

// The best B over every eligible arc and the first candidate (taken
// whatever its length).
double exhaustiveBetween(const std::vector<double>& x, int minWidth) {
    const int n = int(x.size());
    std::vector<double> s(size_t(n) + 1, 0.0);
    for (int k = 1; k <= n; ++k) s[size_t(k)] = s[size_t(k) - 1] + x[size_t(k) - 1];
    s[size_t(n)] = 0;
    // The first candidate, between the first extreme partial sums from n.
    int low = n, high = n;
    for (int k = 1; k < n; ++k) {
        if (s[size_t(k)] < s[size_t(low)]) low = k;
        if (s[size_t(k)] > s[size_t(high)]) high = k;
    }
    const int first = std::abs(high - low);
    const double range = s[size_t(high)] - s[size_t(low)];
    double best = first ? range * range * n / (double(first) * (n - first)) : 0.0;
    for (int p = 1; p <= n; ++p)
        for (int q = p + 1; q <= n; ++q) {
            const int l = q - p;
            if (l < minWidth || l > n - minWidth) continue;
            const double d = s[size_t(q)] - s[size_t(p)];
            best = std::max(best, d * d * n / (double(l) * (n - l)));
        }
    return best;
}

TEST(MaxArcStatistic, EqualsTheExhaustiveSearchOnSeededVectors) {
    std::vector<double> scratch;
    for (int32_t seed = 1; seed <= 200; ++seed) {
        const int n = 4 + (seed * 37) % 290;
        std::vector<double> x = normals(n, seed);
        // Every third vector carries a shifted stretch, some of them wrapping.
        if (seed % 3 == 0)
            for (int i = n / 3; i < n / 3 + n / 4 + 1; ++i) x[size_t(i % n)] += 1.5;
        double totalSS;
        centre(x, totalSS);
        for (int minWidth : {1, 2, 3}) {
            if (2 * minWidth > n) continue;
            SCOPED_TRACE(testing::Message() << "seed " << seed << " n " << n << " minWidth " << minWidth);
            const cbs::Arc arc = cbs::maxArcStatistic(x.data(), n, totalSS, minWidth, 0.0, scratch);
            const double expected = exhaustiveBetween(x, minWidth);
            testkit::expectRelativelyNear(expected, arc.between, 1e-10, 1e-12);
            testkit::expectRelativelyNear(cbs::statisticOf(expected, totalSS, n), arc.statistic, 1e-10, 1e-12);
            // The arc reported has the B reported.
            double sum = 0;
            for (int i = arc.i; i < arc.j; ++i) sum += x[size_t(i)];
            const int l = arc.j - arc.i;
            testkit::expectRelativelyNear(sum * sum * n / (double(l) * (n - l)), arc.between, 1e-9, 1e-12);
            // A floor at the best B still finds it; above it nothing reaches it.
            EXPECT_EQ(cbs::maxArcStatistic(x.data(), n, totalSS, minWidth, arc.between, scratch).between, arc.between);
        }
        if (n > 60) {
            // The hybrid statistic: arcs of 2..10 probes and their complements.
            double best = 0;
            std::vector<double> s(size_t(n) + 1, 0.0);
            for (int k = 1; k <= n; ++k) s[size_t(k)] = s[size_t(k) - 1] + x[size_t(k) - 1];
            for (int p = 0; p < n; ++p)
                for (int l = 2; l <= 10; ++l) {
                    const int q = (p + l) % n;
                    const double d = (q ? s[size_t(q)] : 0.0) - s[size_t(p)];
                    best = std::max(best, d * d * n / (double(l) * (n - l)));
                }
            testkit::expectRelativelyNear(cbs::statisticOf(best, totalSS, n),
                                          cbs::hybridStatistic(x.data(), n, totalSS, 2, 10, scratch), 1e-10, 1e-12);
        }
    }
}

TEST(MaxArcStatistic, AgreesWithTheNumpyModel) {
    if (!testkit::havePythonModules("numpy")) FAIL() << "numpy missing";
    testkit::TempDir dir;
    std::string text;
    std::vector<double> stats, tails;
    std::vector<double> scratch;
    for (int32_t seed = 1; seed <= 12; ++seed) {
        const int n = 10 + seed * 17;
        std::vector<double> x = normals(n, seed + 500);
        for (int i = 0; i < n / 5; ++i) x[size_t(i + n / 2)] += 0.8;
        double totalSS;
        centre(x, totalSS);
        for (double v : x) appendFormat(text, "%.17g ", v);
        text += "\n";
        stats.push_back(cbs::maxArcStatistic(x.data(), n, totalSS, 2, 0.0, scratch).statistic);
        tails.push_back(cbs::hybridTailProbability(stats.back(), n, 26.0 / n, 100, 1e-6));
    }
    text += "rows\n";
    std::vector<double> exceedances;
    for (int32_t nperm : {100, 250, 1000}) {
        for (int32_t r : {1, 2, 5, 9}) {
            const std::vector<int32_t> row = cbs::boundaryRow(nperm, r, 0.05 / r);
            appendFormat(text, "%d", nperm);
            for (int32_t t : row) appendFormat(text, " %d", t);
            text += "\n";
            exceedances.push_back(cbs::rowExceedance(row, nperm));
        }
    }
    testkit::writeFile(dir.file("in.txt"), text);
    const testkit::CommandResult model =
        testkit::runCommand("/usr/bin/python3 " CNV_SEGMENT_ORACLE " " + dir.file("in.txt") + " 2>&1");
    ASSERT_EQ(model.status, 0) << model.output;
    std::vector<std::string> lines = splitByChar(model.output, '\n');
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    ASSERT_EQ(lines.size(), stats.size() + exceedances.size()) << model.output;
    for (size_t k = 0; k < stats.size(); ++k) {
        double stat, tail;
        ASSERT_EQ(sscanf(lines[k].c_str(), "%lf %lf", &stat, &tail), 2) << lines[k];
        testkit::expectRelativelyNear(stat, stats[k], 1e-9, 1e-12);
        testkit::expectRelativelyNear(tail, tails[k], 1e-6, 1e-12);
    }
    for (size_t k = 0; k < exceedances.size(); ++k)
        testkit::expectRelativelyNear(std::stod(lines[stats.size() + k]), exceedances[k], 1e-9, 1e-14);
}

TEST(BoundaryTable, RowsAreTheSmallestCountsUnderTheirError) {
    for (int32_t nperm : {100, 300, 1000}) {
        const double alpha = 0.01;
        const cbs::BoundaryTable& table = cbs::boundaryTable(nperm, alpha, 0.05);
        const int32_t m = int32_t(nperm * alpha) + 1;
        ASSERT_EQ(table.entries.size(), size_t(m) * size_t(m + 1) / 2);
        EXPECT_EQ(table.entries[0], nperm - int32_t(nperm * 0.05));
        for (int32_t r = 2; r <= m; ++r) {
            SCOPED_TRACE(testing::Message() << "nperm " << nperm << " row " << r);
            const std::vector<int32_t> row(table.entries.begin() + r * (r - 1) / 2,
                                           table.entries.begin() + r * (r + 1) / 2);
            // Each entry is the smallest count whose P(X <= l) is under the
            // row's error: some error lies between the largest P(X <= l) at
            // the entries and the smallest one a count below them.
            double at = 0, below = 1;
            for (int32_t l = 0; l < r; ++l) {
                const int32_t t = row[size_t(l)];
                ASSERT_GT(t, l == 0 ? 0 : row[size_t(l) - 1]);
                ASSERT_LE(t, nperm);
                if (t < nperm) at = std::max(at, hypergeometricCdf(l, r, t, nperm));
                if (t - 1 > (l == 0 ? 0 : row[size_t(l) - 1]) && l < t - 1)
                    below = std::min(below, hypergeometricCdf(l, r, t - 1, nperm));
            }
            EXPECT_LT(at, below);
            EXPECT_EQ(cbs::boundaryRow(nperm, r, (at + below) / 2), row);
            const double p = cbs::rowExceedance(row, nperm);
            EXPECT_LT(p, 0.05 * 1.25);
            EXPECT_GT(p, 0.05 * 0.5);
        }
    }
    // Another parameter set rebuilds the table; so does coming back.
    EXPECT_EQ(cbs::boundaryTable(200, 0.05, 0.05).entries.size(), size_t(11 * 12 / 2));
    EXPECT_EQ(cbs::boundaryTable(100, 0.01, 0.05).entries.size(), size_t(3));
    EXPECT_THROW_MSG(cbs::boundaryTable(100, 1.5, 0.05), InvalidArgument,
                     "CNV: nperm x alpha must lie in [0, nperm) for the permutation test.");
}

// A segmentation of `values` over `targets` with small permutation counts.
std::unique_ptr<Segments> segmented(const TargetSet& targets, const std::vector<double>& values,
                                    const std::string& undo = "", double undoPrune = 0.05, double undoSD = 3,
                                    double alpha = 0.01) {
    auto s = std::make_unique<Segments>(targets.list, values.data());
    s->setParameters(2, 1000, 25, 200, undo, alpha, 0.05, 0.025, undoPrune, undoSD);
    s->prepare(false, false);
    s->segment();
    return s;
}

std::vector<std::pair<int, int>> ranges(const Segments& s) {
    std::vector<std::pair<int, int>> out;
    for (const auto& segment : s.segments) out.emplace_back(segment->start, segment->end);
    return out;
}

TEST(Segmentation, EdgeCases) {
    {  // A run shorter than 2 x minWidth is final and not centred.
        TargetSet targets({{"chr1", 3}, {"chr2", 40}});
        std::vector<double> values = normals(43, 3);
        values[0] = 5;
        auto s = segmented(targets, values);
        ASSERT_FALSE(s->segments.empty());
        EXPECT_EQ(s->segments[0]->values, std::vector<double>(values.begin(), values.begin() + 3));
        EXPECT_EQ(s->segments[0]->contig, "chr1");
        EXPECT_EQ(s->segments[0]->count, 3);
    }
    {  // All values equal: statistic 0, one segment per contig, in genome order.
        TargetSet targets({{"chr2", 30}, {"chr10", 30}, {"chr1", 30}});
        const std::vector<double> values(90, 0.25);
        auto s = segmented(targets, values);
        EXPECT_EQ(ranges(*s), (std::vector<std::pair<int, int>>{{0, 30}, {30, 60}, {60, 90}}));
        for (const auto& segment : s->segments) testkit::expectRelativelyNear(std::exp2(0.25), segment->mean, 1e-12);
    }
    {  // A single-probe contig is lowered by smoothScale x s0.
        TargetSet targets({{"chr1", 60}, {"chr2", 1}});
        std::vector<double> values = normals(61, 4);
        Segments s(targets.list, values.data());
        s.prepare(true, false);
        const double s0 = cbs::trimmedStdDev(values.data(), 61, 0.025);
        EXPECT_GT(s0, 0.5);
        testkit::expectRelativelyNear(values[60] - 2 * s0, s.values[60], 1e-12);
    }
    {  // A step: two segments and the change point at the step.
        TargetSet targets({{"chr1", 80}});
        std::vector<double> values = normals(80, 5);
        for (int i = 50; i < 80; ++i) values[size_t(i)] += 3;
        auto s = segmented(targets, values);
        EXPECT_EQ(ranges(*s), (std::vector<std::pair<int, int>>{{0, 50}, {50, 80}}));
    }
}

TEST(Segmentation, SamplesSegmentedInTurnGetTheSameResult) {
    TargetSet targets({{"chr1", 300}, {"chr2", 250}});
    std::vector<double> values = normals(550, 6);
    for (int i = 100; i < 108; ++i) values[size_t(i)] += 1.2;
    for (int i = 400; i < 550; ++i) values[size_t(i)] -= 0.5;
    auto first = segmented(targets, values);
    processRandom().nextDouble();  // a draw between samples changes nothing
    auto second = segmented(targets, values);
    EXPECT_EQ(ranges(*first), ranges(*second));
    EXPECT_GE(first->segments.size(), 3u);
}

bool hasBoundary(const Segments& s, int at) {
    for (const auto& segment : s.segments)
        if (segment->start == at) return true;
    return false;
}

TEST(Segmentation, AnAlphaEqualToThePValueIsSignificant) {
    // Levels a over [0, k), 10 over [k, 30), 0 over [30, 50): when the arc
    // is [k, 30) it is accepted without a test, and its left end is decided
    // by the two-sample test of [0, k) against [k, 30), the sample's first
    // draws. Over seeded noise, find a vector whose cut at k is kept at
    // alpha = p1 and lost just below it (where the re-search of [0, 30)
    // does not find it again).
    TargetSet targets({{"chr1", 50}});
    bool found = false;
    int candidates = 0;
    for (int32_t seed = 1; seed <= 300 && !found; ++seed) {
        for (int k = 3; k <= 5 && !found; ++k) {
            for (double a = 6; a <= 9 && !found; a += 1) {
                std::vector<double> values = normals(50, seed);
                for (int i = 0; i < 50; ++i) values[size_t(i)] += i < k ? a : i < 30 ? 10 : 0;
                std::vector<double> centred(values);
                double totalSS;
                centre(centred, totalSS);
                std::vector<double> scratch;
                const cbs::Arc arc = cbs::maxArcStatistic(centred.data(), 50, totalSS, 2, 0.0, scratch);
                if (arc.i != k || arc.j != 30) continue;
                processRandom().seed(-1);
                const double p1 = cbs::twoSampleTest(centred.data(), k, 30 - k, 1000, scratch);
                if (p1 <= 0 || p1 >= 0.2) continue;
                ++candidates;
                const auto at = segmented(targets, values, "", 0.05, 3, p1);
                const auto below = segmented(targets, values, "", 0.05, 3, std::nextafter(p1, 0.0));
                ASSERT_TRUE(hasBoundary(*at, k)) << "seed " << seed << " k " << k << " p1 " << p1;
                found = !hasBoundary(*below, k);
            }
        }
    }
    EXPECT_TRUE(found) << candidates << " candidates";
}

TEST(Segmentation, UndoSteps) {
    TargetSet targets({{"chr1", 120}});
    std::vector<double> values = normals(120, 8);
    for (double& v : values) v *= 0.2;
    for (int i = 40; i < 80; ++i) values[size_t(i)] += 0.35;
    for (int i = 80; i < 120; ++i) values[size_t(i)] += 3;
    const auto plain = segmented(targets, values);
    ASSERT_EQ(ranges(*plain), (std::vector<std::pair<int, int>>{{0, 40}, {40, 80}, {80, 120}}));
    // Prune: merging the weak point passes the first round, the second
    // fails: the weak point goes. When every round passes, nothing merges.
    EXPECT_EQ(ranges(*segmented(targets, values, "prune", 1.0)),
              (std::vector<std::pair<int, int>>{{0, 80}, {80, 120}}));
    EXPECT_EQ(ranges(*segmented(targets, values, "prune", 1000)), ranges(*plain));
    // A contig of one segment is left alone.
    TargetSet flat({{"chr1", 40}});
    const std::vector<double> level(values.begin(), values.begin() + 40);
    EXPECT_EQ(ranges(*segmented(flat, level, "prune", 0.05)), (std::vector<std::pair<int, int>>{{0, 40}}));
    // sdundo merges the pair with the smallest median difference first.
    TargetSet three({{"chr1", 900}});
    std::vector<double> steps(900);
    for (int i = 0; i < 900; ++i) steps[size_t(i)] = 0.05 * (i % 3 - 1);  // medians stay at the levels
    Segments probe(three.list, steps.data());
    probe.prepare(false, false);
    const double sd = probe.trimmedSD;
    ASSERT_GT(sd, 0);
    // Medians 0, 0.93 and 1.71 sd apart by 0.93 and 0.78: the right pair
    // merges first, leaving 1.32 sd to the left one (merging the left pair
    // first would leave 1.25 sd to the right one).
    for (int i = 300; i < 600; ++i) steps[size_t(i)] += 0.93 * sd;
    for (int i = 600; i < 900; ++i) steps[size_t(i)] += 1.71 * sd;
    // The noise puts each change point within a probe of its step.
    const auto steps3 = ranges(*segmented(three, steps));
    ASSERT_EQ(steps3.size(), 3u);
    EXPECT_LE(std::abs(steps3[1].first - 300), 1);
    EXPECT_LE(std::abs(steps3[2].first - 600), 1);
    EXPECT_EQ(ranges(*segmented(three, steps, "sdundo", 0.05, 1.9)),  // undoSD 1
              (std::vector<std::pair<int, int>>{{0, steps3[1].first}, {steps3[1].first, 900}}));
}

// Segments of the given linear means over consecutive probes of `values`.
std::unique_ptr<Segments> withSegments(const TargetSet& targets, const std::vector<double>& values,
                                       const std::vector<std::pair<int, double>>& layout) {
    auto s = std::make_unique<Segments>(targets.list, values.data());
    int start = 0;
    for (const auto& [count, mean] : layout) {
        auto segment =
            std::make_unique<CnvSegment>(targets.list[size_t(start)]->contig, start, start + count, s.get(), nullptr);
        segment->mean = mean;
        s->segments.push_back(std::move(segment));
        start += count;
    }
    return s;
}

std::vector<int> calls(const Segments& s) {
    std::vector<int> out;
    for (const auto& segment : s.segments) out.push_back(segment->call);
    return out;
}

TEST(NeutralCalls, ThresholdFromTheNeutralPool) {
    TargetSet targets({{"chr1", 9}});
    const std::vector<double> values{0.1, -0.1, 0.05, -0.05, 0, 1, 1.1, -1, -0.9};
    const std::vector<std::pair<int, double>> layout{{5, 1.0}, {2, std::exp2(1.05)}, {2, std::exp2(-0.95)}};
    {  // The pool is every segment below the cutoff; its kept values give theta.
        auto s = withSegments(targets, values, layout);
        s->callNeutral(0.1, 2.0);
        EXPECT_EQ(calls(*s), (std::vector<int>{0, 1, -1}));
    }
    {  // theta 0: no segment below the cutoff, every segment by its sign.
        auto s = withSegments(targets, values, {{5, std::exp2(0.001)}, {2, std::exp2(1.05)}, {2, 1.0}});
        s->callNeutral(-5, 2.0);
        EXPECT_EQ(calls(*s), (std::vector<int>{1, 1, 0}));
    }
    {  // theta 0: a pool of equal values keeps none.
        const std::vector<double> flat{0, 0, 0, 0, 0, 1, 1, 0, 0};
        auto s = withSegments(targets, flat, {{5, 1.0}, {2, std::exp2(0.2)}, {2, std::exp2(-0.2)}});
        s->callNeutral(0.1, 2.0);
        EXPECT_EQ(calls(*s), (std::vector<int>{0, 1, -1}));
    }
    {  // A single kept value: theta NaN, every call 0.
        const std::vector<double> few{0, 1, 5, 0, 0, 0, 0, 0, 0};
        auto s = withSegments(targets, few, {{3, 1.0}, {3, std::exp2(3.0)}, {3, std::exp2(-3.0)}});
        s->callNeutral(0.1, 0.5);
        EXPECT_EQ(calls(*s), (std::vector<int>{0, 0, 0}));
    }
}

TEST(NeutralCalls, NeutralNeighboursOfOneContigMerge) {
    TargetSet targets({{"chr1", 6}, {"chr2", 3}});
    const std::vector<double> values(9, 0.0);
    auto s = withSegments(targets, values, {{2, 1}, {2, 2}, {1, 1}, {1, 1}, {3, 1}});
    s->segments[1]->call = 1;
    s->mergeNeutralSegments();
    EXPECT_EQ(ranges(*s), (std::vector<std::pair<int, int>>{{0, 2}, {2, 4}, {4, 6}, {6, 9}}));
    EXPECT_EQ(s->segments[2]->values.size(), 2u);
    s->segments[1]->call = 0;
    s->mergeNeutralSegments();
    EXPECT_EQ(ranges(*s), (std::vector<std::pair<int, int>>{{0, 6}, {6, 9}}));
}

class SegmentFile : public testing::Test {
protected:
    SegmentFile() : targets({{"chr1", 4}, {"chr2", 3}}), values{0.1, 0.2, 0.3, 0.4, 1.5, 1.6, 1.7} {}
    std::unique_ptr<Segments> read(const std::string& text, const std::string& sample = "S1") {
        testkit::writeFile(dir.file("in.seg"), text);
        return readCnvSegmentTable(sample, dir.file("in.seg"), targets.list, values.data());
    }
    TargetSet targets;
    std::vector<double> values;
    testkit::TempDir dir;
};

TEST_F(SegmentFile, RoundTripsInTheReferenceOrder) {
    auto s = withSegments(targets, values, {{1, 1.25}, {3, 0.5}, {3, 2.0}});
    s->segments[1]->call = -1;
    s->segments[2]->call = 1;
    // chr2 first in the reference; a contig without segments writes nothing.
    s->write(dir.file("out.seg"), "S1", {"chrM", "chr2", "chr1"})->keep();
    const std::string written = testkit::readFile(dir.file("out.seg"));
    EXPECT_EQ(written,
              "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n"
              "S1\tchr2\t1\t2100\t3\t2.000000\t+\n"
              "S1\tchr1\t1\t100\t1\t1.250000\t0\n"
              "S1\tchr1\t1001\t3100\t3\t0.500000\t-\n");
    // Read back in target order (chr1 then chr2).
    auto back = read(
        "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n"
        "S1\tchr1\t1\t100\t1\t1.250000\t0\n#comment\n  S1\tchr1\t1001\t3100\t3\t0.500000\t-  \n"
        "S1\tchr2\t0x1\t2100\t3\t2.000000\t+\n");
    EXPECT_EQ(ranges(*back), (std::vector<std::pair<int, int>>{{0, 1}, {1, 4}, {4, 7}}));
    EXPECT_EQ(calls(*back), (std::vector<int>{0, -1, 1}));
    EXPECT_EQ(back->segments[1]->values, std::vector<double>(values.begin() + 1, values.begin() + 4));
    EXPECT_EQ(back->segments[0]->mean, double(1.25f));
    // A long line is one record.
    const std::string longName(1990, 'n');
    auto longer = read(longName + "\tchr1\t1\t3100\t4\t0.5\t-\n" + longName + "\tchr2\t1\t2100\t3\t1\t0\n", longName);
    EXPECT_EQ(ranges(*longer), (std::vector<std::pair<int, int>>{{0, 4}, {4, 7}}));
}

// A file that opens but does not read is no locus mismatch.
TEST_F(SegmentFile, ReadFaultIsNamed) {
    EXPECT_THROW_MSG(readCnvSegmentTable("S1", dir.path(), targets.list, values.data()), RuntimeError,
                     "Error: Failed to close file " + dir.path() + ": Is a directory\n");
}

struct ReaderFault {
    const char* name;
    const char* text;
    bool invalidArgument;
    const char* message;
};

class SegmentFileFault : public SegmentFile, public testing::WithParamInterface<ReaderFault> {};

TEST_P(SegmentFileFault, RaisesItsMessage) {
    const ReaderFault& c = GetParam();
    if (c.invalidArgument) {
        EXPECT_THROW_MSG(readCnvSegmentTable("S1", dir.file("missing.seg"), targets.list, values.data()),
                         InvalidArgument, c.message);
        return;
    }
    const std::string text = std::string(c.text) == "LONG"
                                 ? "S1\tchr1\t1\t3100\t4\t0.5\t-\t" + std::string(2000, 'x') + "\n"
                                 : std::string(c.text);
    EXPECT_THROW_MSG(read(text), RuntimeError, c.message);
}

const char* const LOCUS = "Interval list contig/start/end locus does not match those in the CNV result file.";

INSTANTIATE_TEST_SUITE_P(
    Cnv, SegmentFileFault,
    testing::Values(ReaderFault{"missingFile", "", true, "Failed to open file segment file."},
                    ReaderFault{"sixFields", "S1\tchr1\t1\t100\t1\t0.5\n", false, "CNV result file  is ill-formed."},
                    ReaderFault{"longLineWithAnEighthField", "LONG", false, "CNV result file  is ill-formed."},
                    ReaderFault{"blankLine", "Sample\tChromosome\n \n", false, "CNV result file  is ill-formed."},
                    ReaderFault{"otherSample", "S2\tchr1\t1\t100\t1\t0.5\t0\n", false,
                                "Sample name of the CNV result file does not match."},
                    ReaderFault{"otherStart", "S1\tchr1\t2\t100\t1\t0.5\t0\n", false, LOCUS},
                    ReaderFault{"otherContig", "S1\tchr2\t1\t100\t1\t0.5\t0\n", false, LOCUS},
                    ReaderFault{"otherEnd", "S1\tchr1\t1\t3100\t3\t0.5\t0\n", false, LOCUS},
                    ReaderFault{"zeroProbes", "S1\tchr1\t1\t100\t0\t0.5\t0\n", false, LOCUS},
                    ReaderFault{"fewerProbesThanTargets", "S1\tchr1\t1\t3100\t4\t0.5\t-\n", false, LOCUS},
                    ReaderFault{"pastTheTargets", "S1\tchr1\t1\t100\t1\t0.5\t0\nS1\tchr1\t1001\t2100\t7\t1\t0\n", false,
                                LOCUS}),
    [](const testing::TestParamInfo<ReaderFault>& info) { return std::string(info.param.name); });

}  // namespace
