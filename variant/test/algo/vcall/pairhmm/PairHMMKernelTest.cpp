// The twelve pair-HMM kernels against an independent long-double forward
// pass and against each other: the two scalar layouts return the same bits,
// every vector form's forward cells equal its scalar kernel's, and results
// differ only where backward blocks regroup products.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algo/vcall/pairhmm/EngineFactory.h"
#include "algo/vcall/pairhmm/PairHMMKernels.h"
#include "algo/vcall/pairhmm/PairHMMVectorKernels.h"
#include "base/CpuFeatures.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

// A read with its four quality strings as phred values.
struct TestRead {
    std::string bases;
    std::vector<int> baseQuality, insertionGapOpen, deletionGapOpen, gapContinuation;
};

// Hands the engine one read position at a time, with the full length on each call. The four
// quality vectors must be at least as long as the bases, and setup must already have allowed for
// this length.
void load(PairHMM::Engine& engine, const TestRead& read) {
    const int length = static_cast<int>(read.bases.size());
    for (int p = 0; p < length; ++p)
        engine.loadRead(length, p, read.baseQuality[p], read.insertionGapOpen[p], read.deletionGapOpen[p],
                        read.gapContinuation[p]);
}

// Passes pointer and length pairs straight into the strings, so no terminator is relied on and
// both strings must live through the call.
double compute(PairHMM::Engine& engine, const TestRead& read, const std::string& haplotype, bool debug = false) {
    return engine.compute(static_cast<int>(read.bases.size()), reinterpret_cast<const uint8_t*>(read.bases.data()),
                          static_cast<int>(haplotype.size()), reinterpret_cast<const uint8_t*>(haplotype.data()),
                          debug);
}

// log10 of (1 / L) x the sum over j of M(R, j) + X(R, j) of a plain forward
// pass whose row 0 holds Y = 1, in long double from the phred values.
long double referenceLog10(const TestRead& read, const std::string& hap) {
    const int R = static_cast<int>(read.bases.size()), L = static_cast<int>(hap.size());
    // Phred to probability: 10 gives 0.1, 30 gives 0.001 and 0 gives 1.
    auto err = [](int q) { return std::pow(10.0L, -q / 10.0L); };
    // The p vectors hold row i - 1 and the c vectors row i. Row 0 has Y = 1 in every column, so
    // the read can start at any haplotype column without a penalty; the weight 1 / L is left to
    // the return statement.
    std::vector<long double> pm(L + 1, 0), px(L + 1, 0), py(L + 1, 1), cm(L + 1), cx(L + 1), cy(L + 1);
    for (int i = 1; i <= R; ++i) {
        const int p = i - 1;
        const long double mi = err(read.insertionGapOpen[p]), md = err(read.deletionGapOpen[p]);
        // The clamp matters when both gap-open values are very low: 3 and 3 sum to about 1.002,
        // which would make staying in M slightly negative.
        const long double g = err(read.gapContinuation[p]), mm = std::max(0.0L, 1 - (mi + md)), gm = 1 - g;
        const long double match = 1 - err(read.baseQuality[p]), mismatch = err(read.baseQuality[p]) / 3;
        // The swaps below leave an old row in these vectors, so column 0 has to be cleared for
        // each row. Cell 1 of cm and cy reads column 0, and a leftover value there would add
        // probability from nowhere.
        cm[0] = cx[0] = cy[0] = 0;
        for (int j = 1; j <= L; ++j) {
            const char a = read.bases[p], b = hap[j - 1];
            // Only the capital 'N' matches everything. A lower-case 'n' is an ordinary byte that
            // matches another 'n' or an 'N'.
            const long double e = (a == b || a == 'N' || b == 'N') ? match : mismatch;
            // M uses up a base of each string and so comes from the diagonal. For the first read
            // base this reduces to e * 1 * gm, since row 0 has only Y.
            cm[j] = e * (pm[j - 1] * mm + (px[j - 1] + py[j - 1]) * gm);
            // X uses up a read base alone: same column, previous row.
            cx[j] = px[j] * g + pm[j] * mi;
            // Y uses up a haplotype base alone and reads column j - 1 of the row being filled, so
            // j has to ascend and cm[j - 1] must already be final.
            cy[j] = cy[j - 1] * g + cm[j - 1] * md;
        }
        // After the swap the p vectors hold row i, which is why the sum after the loop reads pm
        // and px for the last row.
        std::swap(pm, cm);
        std::swap(px, cx);
        std::swap(py, cy);
    }
    long double sum = 0;
    // Y of the last row is left out: it only extends alignments past the end of the read, and
    // those are already counted in the M column where they ended.
    for (int j = 1; j <= L; ++j) sum += pm[j] + px[j];
    return std::log10(sum / L);
}

// |P1 / P2 - 1| for two log10 likelihoods.
double relativeError(double a, double b) {
    // Computes 10^(a - b) - 1 without forming either likelihood, which could underflow, and expm1
    // keeps the digits that subtracting 1 would lose for errors near 1e-12.
    return std::fabs(std::expm1((a - b) * std::log(10.0)));
}

// One engine under test with the traits read off its name. The unique_ptr makes the struct
// move-only.
struct Kernel {
    std::string name;
    std::unique_ptr<PairHMM::Engine> engine;
    bool isDouble = false;
    bool haplotypeMajor = false;
    int lanes = 1;  // 1 for the scalar kernels
    // A backward block ran for the current read: its reused columns may
    // differ from the scalar kernel's in the last bits.
    bool blocksRan = false;
};

// Goes by the suffix alone; scalar names have neither suffix and always run.
bool supported(const std::string& name) {
    if (name.ends_with("avx")) return cpuHasAvx();
    if (name.ends_with("sse")) return cpuHasSse41();
    return true;
}

// Every kernel this processor runs, scalar ones first.
std::vector<Kernel> allKernels() {
    std::vector<Kernel> kernels;
    // The order of the name list is kept because the batch test finds the scalar partner of kernel
    // x at x % 4. Leaving out an instruction set must therefore drop a whole group of four, or the
    // later indexes shift.
    for (std::string_view n : PAIRHMM_ENGINE_NAMES) {
        const std::string name(n);
        if (!supported(name)) continue;
        // The first letter gives the precision and the next two the layout: "dhravx" is double and
        // haplotype-major, and the suffix below then sets its lanes to 4.
        Kernel k{name, createPairHMMEngine(name), name[0] == 'd', name.substr(1, 2) == "hr", 1};
        // Lanes are register width over value width: 128 bits hold 4 floats or 2 doubles, 256 bits
        // hold 8 or 4.
        if (name.ends_with("sse")) k.lanes = k.isDouble ? 2 : 4;
        if (name.ends_with("avx")) k.lanes = k.isDouble ? 4 : 8;
        kernels.push_back(std::move(k));
    }
    return kernels;
}

template <class T>
const PairHMMKernel<T>& cellsOf(const Kernel& k) {
    // A cast to a reference throws std::bad_cast if T is not the engine's precision, so callers
    // choose T from isDouble.
    return dynamic_cast<const PairHMMKernel<T>&>(*k.engine);
}

// Forward cells of the last compute, bit for bit: M and Y of columns 0..n,
// X of the last row for columns 0..n - 1.
template <class T>
bool sameForwardCells(const Kernel& a, const Kernel& b, int R) {
    const PairHMMKernel<T>& x = cellsOf<T>(a);
    const PairHMMKernel<T>& y = cellsOf<T>(b);
    const PairHMMSplit sa = x.lastSplit(), sb = y.lastSplit();
    // The splits have to agree first, since they set which columns are compared below.
    if (sa.p != sb.p || sa.s != sb.s || sa.n != sb.n || sa.b != sb.b) return false;
    using M = typename PairHMMKernel<T>::Matrix;
    for (int j = 0; j <= sa.n; ++j) {
        // X is compared in the last row only, and not in column n, whereas M and Y are compared in
        // every row of every column up to n.
        if (j < sa.n && x.forwardCell(M::FX, R, j) != y.forwardCell(M::FX, R, j)) return false;
        for (int i = 0; i <= R; ++i)
            if (x.forwardCell(M::FM, i, j) != y.forwardCell(M::FM, i, j) ||
                x.forwardCell(M::FY, i, j) != y.forwardCell(M::FY, i, j))
                return false;
    }
    return true;
}

const PairHMMSplit& splitOf(const Kernel& k) {
    return k.isDouble ? cellsOf<double>(k).lastSplit() : cellsOf<float>(k).lastSplit();
}

// Random bases, mostly ACGT with some 'N' and 'n'.
char randomBase(std::mt19937& rng) {
    // Twenty letters of ACGT, one 'N' and one 'n', so about one base in eleven is not a plain one.
    // The 'n' catches a kernel that treats it as a wildcard.
    static const char BASES[] = "ACGTACGTACGTACGTACGTNn";
    // sizeof counts the terminating zero, hence the - 1: the index runs from 0 to 21.
    return BASES[rng() % (sizeof(BASES) - 1)];
}

std::string randomBases(std::mt19937& rng, int length) {
    std::string s;
    for (int i = 0; i < length; ++i) s += randomBase(rng);
    return s;
}

// A read drawn from `source`: a random stretch with substitutions, insertions
// and deletions; now and then unrelated bases.
TestRead randomRead(std::mt19937& rng, const std::string& source, int maxLength) {
    TestRead read;
    // At least 1, as the kernels and the reference are not exercised with empty reads here.
    const int length = 1 + static_cast<int>(rng() % maxLength);
    // One read in eight is unrelated to the haplotypes, which gives very small likelihoods.
    if (rng() % 8 == 0) {
        read.bases = randomBases(rng, length);
    } else {
        size_t at = rng() % source.size();
        // A pass adds one base or none (a deletion), so the loop ends at exactly the wanted
        // length. The odds are 3% insertion, 2% deletion, 4% substitution and 91% copy.
        while (static_cast<int>(read.bases.size()) < length) {
            const unsigned roll = rng() % 100;
            if (roll < 3) read.bases += randomBase(rng);              // insertion
            else if (roll < 5) at++;                                  // deletion
            else if (roll < 9) read.bases += randomBase(rng), at++;   // substitution
            else read.bases += source[at++ % source.size()];
        }
    }
    for (int p = 0; p < length; ++p) {
        // One quality in sixteen covers the whole range 0 to 127, including 0, where a match has
        // probability 0; the others lie between 10 and 40.
        read.baseQuality.push_back(rng() % 16 == 0 ? static_cast<int>(rng() % 128) : 10 + static_cast<int>(rng() % 31));
        read.insertionGapOpen.push_back(10 + static_cast<int>(rng() % 51));
        read.deletionGapOpen.push_back(10 + static_cast<int>(rng() % 51));
        // Mostly the constant 10, otherwise 3 to 32, so the gap terms change from row to row.
        read.gapContinuation.push_back(rng() % 4 == 0 ? 3 + static_cast<int>(rng() % 30) : 10);
    }
    return read;
}

// Candidates around one haplotype: itself twice, prefixes, extensions, single
// substitutions and indels; sorted like the front sorts them, or not.
std::vector<std::string> randomHaplotypes(std::mt19937& rng, const std::string& base) {
    std::vector<std::string> haps{base};
    const int count = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < count; ++k) {
        std::string h = base;
        // A valid index, 0 to size - 1. The prefix case keeps 1 + at bases and the erase case
        // needs two or more, so no candidate is ever empty.
        const size_t at = rng() % h.size();
        switch (rng() % 6) {
            case 0: break;                                      // identical
            case 1: h.resize(1 + at); break;                    // prefix
            case 2: h += randomBases(rng, 1 + static_cast<int>(rng() % 5)); break;
            // The drawn base may equal the old one, which simply gives another duplicate.
            case 3: h[at] = randomBase(rng); break;
            case 4: h.insert(at, randomBases(rng, 1 + static_cast<int>(rng() % 4))); break;
            case 5: if (h.size() > 1) h.erase(at, 1); break;
        }
        haps.push_back(h);
    }
    // Sorting puts haplotypes with a common prefix side by side, which favours reuse between
    // calls; one batch in four stays unsorted so that neighbours with little in common occur too.
    if (rng() % 4 != 0) std::sort(haps.begin(), haps.end());
    return haps;
}

// Runs every kernel in lockstep over random batches and checks each result
// against the reference and against the scalar kernel of its kind.
TEST(PairHMMKernelTest, RandomBatchesAgreeWithReferenceAndAcrossKernels) {
    std::vector<Kernel> kernels = allKernels();
    // A fixed seed, and plain remainders instead of library distributions, keep the sequence the
    // same on every platform.
    std::mt19937 rng(20261216);
    long pairs = 0, floatPairs = 0, exactChecks = 0;
    int failures = 0;
    // Counts every failure but reports only the first 20; the check after the loop still sees the
    // full count.
    auto fail = [&](const std::string& what) {
        if (++failures <= 20) ADD_FAILURE() << what;
    };
    // Whole batches are run, so the final count may pass 100000 a little.
    while (pairs < 100000) {
        std::vector<std::string> bases;
        std::vector<std::vector<std::string>> haps;
        std::vector<TestRead> reads;
        int maxRead = 0, maxHap = 0;
        const int groups = 1 + static_cast<int>(rng() % 3);
        for (int g = 0; g < groups; ++g) {
            const std::string base = randomBases(rng, 1 + static_cast<int>(rng() % 60));
            haps.push_back(randomHaplotypes(rng, base));
            // Exactly three reads per group: the haplotype lookup by r / 3 below depends on it.
            for (int r = 0; r < 3; ++r) reads.push_back(randomRead(rng, base, rng() % 4 == 0 ? 8 : 40));
            for (const auto& h : haps.back()) maxHap = std::max(maxHap, static_cast<int>(h.size()));
        }
        for (const auto& r : reads) maxRead = std::max(maxRead, static_cast<int>(r.bases.size()));
        // Larger maxima than needed now and then: strides and the start weight change.
        const int extra = rng() % 3 == 0 ? static_cast<int>(rng() % 20) : 0;
        for (auto& k : kernels) k.engine->setup(maxRead + extra, maxHap + extra, 0);
        for (size_t r = 0; r < reads.size(); ++r) {
            const TestRead& read = reads[r];
            const int R = static_cast<int>(read.bases.size());
            // Every kernel gets the read before any haplotype is computed. The flag is cleared
            // here because columns are reused only within one read.
            for (auto& k : kernels) {
                load(*k.engine, read);
                k.blocksRan = false;
            }
            for (const std::string& hap : haps[r / 3]) {
                const double reference = static_cast<double>(referenceLog10(read, hap));
                std::vector<double> result;
                // All results are gathered before any check, since kernel 0 is compared with
                // kernel 1.
                for (auto& k : kernels) result.push_back(compute(*k.engine, read, hap));
                ++pairs;
                const std::string where = "read " + read.bases + " hap " + hap;
                for (size_t x = 0; x < kernels.size(); ++x) {
                    Kernel& k = kernels[x];
                    // The double bound applies to every pair, however small its likelihood.
                    if (k.isDouble && relativeError(result[x], reference) >= 1e-9)
                        fail(k.name + " vs reference " + std::to_string(result[x]) + " " + std::to_string(reference) +
                             " " + where);
                    // The float bound stops at 1e-60. Values start near 2^120, about 1e36, and the
                    // smallest normal float is about 1e-38, which leaves roughly 74 decades before
                    // precision goes.
                    if (!k.isDouble && reference > -60 && relativeError(result[x], reference) >= 1e-4)
                        fail(k.name + " vs reference " + std::to_string(result[x]) + " " + std::to_string(reference) +
                             " " + where);
                    // The scalar kernel of this precision and layout is at x % 4
                    // (frh, fhr, drh, dhr), its other layout at x ^ 1.
                    const size_t scalar = x % 4;
                    // x ^ 1 pairs 0 with 1 and 2 with 3. Both layouts must give identical results,
                    // so either can serve as the scalar yardstick.
                    if (x < 4) {
                        if (result[x] != result[x ^ 1]) fail(k.name + " layouts differ " + where);
                        continue;
                    }
                    // Compares state left by the last compute, so both kernels must have just run
                    // this same read and haplotype.
                    const bool forwardSame = k.isDouble ? sameForwardCells<double>(k, kernels[scalar], R)
                                                        : sameForwardCells<float>(k, kernels[scalar], R);
                    if (!forwardSame) fail(k.name + " forward cells differ " + where);
                    const PairHMMSplit& sp = splitOf(k);
                    // The flag stays set for the rest of the read, as later haplotypes may reuse
                    // columns a block produced. For a read-major kernel with 4 lanes, b - s = 3
                    // keeps the exact comparison and b - s = 4 ends it.
                    k.blocksRan |= k.haplotypeMajor ? (sp.b > sp.s && R > k.lanes) : sp.b - sp.s >= k.lanes;
                    if (!k.blocksRan) {
                        ++exactChecks;
                        if (result[x] != result[scalar]) fail(k.name + " not exact " + where);
                    } else if (relativeError(result[x], result[scalar]) >= (k.isDouble ? 1e-12 : 1e-5)) {
                        fail(k.name + " vs scalar " + where);
                    }
                }
                if (reference > -60) ++floatPairs;
            }
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(floatPairs, pairs / 2);  // the single-precision bound was exercised
    // Guards against the bitwise comparison never having been reached.
    EXPECT_GT(exactChecks, 0);
}

class PerKernelTest : public ::testing::TestWithParam<std::string_view> {
protected:
    // The skip has to come before construction, because the factory throws for an instruction set
    // the processor lacks. Either a skip or a failed assertion here keeps the test body from
    // running.
    void SetUp() override {
        if (!supported(std::string(GetParam()))) GTEST_SKIP() << "processor lacks the instruction set";
        engine = createPairHMMEngine(GetParam());
        ASSERT_TRUE(engine);
    }
    std::unique_ptr<PairHMM::Engine> engine;
};

const TestRead& sampleRead() {
    static const TestRead read = [] {
        std::mt19937 rng(7);
        // At most 30 positions are drawn, fewer than the 33 bases set next, so resize keeps the
        // random qualities and fills only the tail with the fixed values.
        TestRead r = randomRead(rng, "ACGTTGCAACGGTACCATGGACTTGACGTAGGCTAGCTAACG", 30);
        // The 'N' at index 15 brings the wildcard into every test that uses this read.
        r.bases = "ACGTTGCAACGGTACNATGGACTTGACGTAGGC";
        r.baseQuality.resize(r.bases.size(), 30);
        r.insertionGapOpen.resize(r.bases.size(), 45);
        r.deletionGapOpen.resize(r.bases.size(), 45);
        r.gapContinuation.resize(r.bases.size(), 10);
        return r;
    }();
    return read;
}

// The same haplotype twice computes no cell; a new read reuses nothing.
TEST_P(PerKernelTest, ReuseAcrossHaplotypesAndReads) {
    const TestRead& read = sampleRead();
    const std::string hap = "TTACGTTGCAACGGTACCATGGACTTGACGTAGGCTAGCT";
    engine->setup(64, 64, 16);
    load(*engine, read);
    const double first = compute(*engine, read, hap);
    // Equal content at another address: reuse has to be found from the bases, not from the
    // pointer.
    const std::string same = hap;  // other storage, same bases
    const double again = compute(*engine, read, same);
    EXPECT_EQ(again, first);
    auto split = [&]() -> PairHMMSplit {
        if (GetParam()[0] == 'd') return dynamic_cast<PairHMMKernel<double>&>(*engine).lastSplit();
        return dynamic_cast<PairHMMKernel<float>&>(*engine).lastSplit();
    };
    PairHMMSplit sp = split();
    // With n equal to p, b equal to s, and p + s covering all 40 bases, nothing is left to
    // compute.
    EXPECT_EQ(sp.n, sp.p);
    EXPECT_EQ(sp.b, sp.s);
    EXPECT_EQ(sp.p + sp.s, static_cast<int>(hap.size()));
    // Loading the very same read still counts as a new one: the result repeats, but the split must
    // start from zero.
    load(*engine, read);
    EXPECT_EQ(compute(*engine, read, same), first);
    sp = split();
    EXPECT_EQ(sp.p, 0);
    EXPECT_EQ(sp.s, 0);
    // 40 bases give (40 + 1) / 2 = 20 after integer division.
    EXPECT_EQ(sp.n, static_cast<int>(hap.size() + 1) / 2);
}

// The debug lines: the printed sum matches the result, and every kernel of a
// precision prints the scalar kernel's forward lines.
TEST_P(PerKernelTest, DebugLines) {
    const TestRead& read = sampleRead();
    const std::string hap = "GGACGTTGCAACGGTACCATGGACTTGACGTAGGCTA";
    // The first letter picks the scalar kernel of the same precision, "frh" or "drh".
    const std::string scalarName = std::string(1, GetParam()[0]) + "rh";
    auto scalar = createPairHMMEngine(scalarName);
    std::string lines[2];
    double results[2];
    PairHMM::Engine* engines[2] = {engine.get(), scalar.get()};
    for (int k = 0; k < 2; ++k) {
        // Both engines need the same maxima, because the printed values depend on the start
        // weight.
        engines[k]->setup(40, 50, 0);
        load(*engines[k], read);
        // Only one stderr capture can be open at a time, so each run is captured and closed before
        // the next.
        testing::internal::CaptureStderr();
        results[k] = compute(*engines[k], read, hap, true);
        lines[k] = testing::internal::GetCapturedStderr();
    }
    const double scale = GetParam()[0] == 'd' ? PairHMMKernel<double>::log10InitialScale
                                              : PairHMMKernel<float>::log10InitialScale;
    const size_t at = lines[0].rfind("sum = ");
    ASSERT_NE(at, std::string::npos);
    // Skips the six characters of "sum = ".
    const double printed = std::stod(lines[0].substr(at + 6));
    // The printed sum still carries the initial scale and the weight 1 / 50 from setup, not 1 / 37
    // for this haplotype. Undoing the result's normalisation therefore means multiplying by 37 /
    // 50.
    EXPECT_NEAR(printed / (std::pow(10.0, results[0] + scale) * hap.size() / 50), 1.0, 1e-6);
    // Forward values: whole lines without a tab, the part before a tab.
    auto forwardLines = [](const std::string& text) {
        std::string out;
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end - start);
            // rfind with position 0 is a starts-with test. Without a tab, find returns npos and
            // substr keeps the whole line.
            if (line.rfind("fx[", 0) == 0 || line.rfind("fm[", 0) == 0 || line.rfind("fy[", 0) == 0)
                out += line.substr(0, line.find('\t')) + "\n";
            start = end + 1;
        }
        return out;
    };
    EXPECT_EQ(forwardLines(lines[0]), forwardLines(lines[1]));
    // Two empty outputs would also compare equal, so a minimum number of lines is required.
    EXPECT_GT(std::count(lines[0].begin(), lines[0].end(), '\n'), 30);
    const std::string name(GetParam());
    if (!name.ends_with("sse") && !name.ends_with("avx")) {
        EXPECT_EQ(lines[0], lines[1]);  // the scalar layouts print the same lines
    }
}

// compute leaves the caller's floating-point control word alone, on this
// thread and on others, and subnormal arithmetic after it stays subnormal.
TEST_P(PerKernelTest, FloatingPointModeRestored) {
    // Runs one compute under the given control word. The caller's word is put back before any
    // expectation, so the test framework never runs in the altered mode.
    auto run = [this](unsigned mxcsr) {
        engine->setup(40, 50, 0);
        load(*engine, sampleRead());
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(mxcsr);
        compute(*engine, sampleRead(), "ACGTTGCAACGGTACCATGG");
        const unsigned after = _mm_getcsr();
        // volatile keeps the product from being folded at compile time. The result, about 1e-41,
        // is below the normal float range but still representable, so it becomes 0 if subnormals
        // are being flushed.
        volatile float tiny = 1e-38f;
        const float sub = tiny * 1e-3f;
        _mm_setcsr(saved);
        EXPECT_EQ(after, mxcsr);
        // Neither 0x1F80 nor 0x7F80 shares a bit with 0x8040, so the subnormal check runs for each
        // mode used here.
        if ((mxcsr & 0x8040) == 0) {
            EXPECT_EQ(std::fpclassify(sub), FP_SUBNORMAL);
        }
    };
    run(0x1F80);             // the default
    run(0x1F80 | 0x6000);    // round toward zero
    // The control word belongs to each thread, so a second thread is tried as well. It is joined
    // at once, and the engine is never used by two threads together.
    std::thread other([&] { run(0x1F80); });
    other.join();
}

// The engine names become test name suffixes, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(AllKernels, PerKernelTest, ::testing::ValuesIn(PAIRHMM_ENGINE_NAMES),
                         [](const auto& info) { return std::string(info.param); });

TEST(PairHMMKernelTest, FactoryNamesAndScale) {
    EXPECT_EQ(PairHMMKernel<double>::initialScale, 1.329227995784916e36);
    EXPECT_EQ(PairHMMKernel<double>::log10InitialScale, 36.12359947967774);
    // The cast selects the float overload of log10, so the expected value is rounded in single
    // precision.
    EXPECT_EQ(PairHMMKernel<float>::log10InitialScale, std::log10(static_cast<float>(0x1p120)));
    // Near misses: too short, wrong case, an unknown letter or suffix, trailing characters. An
    // unknown name yields null, whereas a known name on an unsuitable processor throws.
    for (const char* name : {"", "f", "frhs", "Frh", "frhsse4", "xrh", "fhh", "dhravx2", "frh "})
        EXPECT_EQ(createPairHMMEngine(name), nullptr) << name;
    EXPECT_TRUE(dynamic_cast<EngineHR<double>*>(createPairHMMEngine("dhr").get()));
    EXPECT_TRUE(dynamic_cast<EngineRH<float>*>(createPairHMMEngine("frh").get()));
}

// Every byte pair through each vector base test, every lane, both orders.
TEST(PairHMMKernelTest, ByteSignTestMatchesProductTest) {
    // One vector base test: lanesOf returns a mask in which bit l tells whether lane l matches.
    struct Form {
        const char* name;
        bool available;
        uint32_t (*lanesOf)(bool, const uint8_t*, uint8_t, bool);
        bool isDouble;
        int lanes;
    };
    const Form forms[] = {{"sse float", cpuHasSse41(), sse41MatchLanes, false, 4},
                          {"sse double", cpuHasSse41(), sse41MatchLanes, true, 2},
                          {"avx float", cpuHasAvx(), avxMatchLanes, false, 8},
                          {"avx double", cpuHasAvx(), avxMatchLanes, true, 4}};
    // The product is zero exactly when the bytes are equal or either is 78, the code of 'N'. Three
    // factors of at most 255 fit easily in an int.
    auto product = [](int a, int b) { return (a ^ b) * (a ^ 78) * (b ^ 78) == 0; };
    for (const Form& f : forms) {
        if (!f.available) continue;
        for (int other = 0; other < 256; ++other) {
            for (int first = 0; first < 256; ++first) {
                uint8_t bytes[8];
                // Steps of 37 give every lane a different byte, so swapped lanes show up. The cast
                // wraps, so 250 in lane 0 puts 31 in lane 1, and each lane sees all 256 values as
                // first advances.
                for (int l = 0; l < f.lanes; ++l) bytes[l] = static_cast<uint8_t>(first + 37 * l);
                for (bool reversed : {false, true}) {
                    uint32_t expected = 0;
                    for (int l = 0; l < f.lanes; ++l) {
                        // Reversed, lane 0 takes the last byte: with 4 lanes, bytes[3].
                        const int byte = bytes[reversed ? f.lanes - 1 - l : l];
                        if (product(byte, other)) expected |= 1u << l;
                    }
                    ASSERT_EQ(f.lanesOf(f.isDouble, bytes, static_cast<uint8_t>(other), reversed), expected)
                        << f.name << " first " << first << " other " << other << " reversed " << reversed;
                }
            }
        }
    }
}

// A feigned processor through the probe seam.
struct FakeCpu {
    // The probe consists of plain function pointers with no context argument, so the feigned state
    // has to be static.
    static inline uint32_t maxLeaf, ecx;
    static inline uint64_t xcr0;
    static inline bool xgetbvRead;
    // Fills the registers in the order eax, ebx, ecx, edx; only the highest leaf and the feature
    // bits of leaf 1 are ever nonzero.
    static void cpuid(uint32_t leaf, uint32_t r[4]) {
        r[0] = leaf == 0 ? maxLeaf : 0;
        r[1] = r[3] = 0;
        r[2] = leaf == 1 ? ecx : 0;
    }
    static uint64_t xgetbv(uint32_t) {
        // Records the call, since on real hardware this instruction faults unless OSXSAVE is set.
        xgetbvRead = true;
        return xcr0;
    }
};

TEST(PairHMMKernelTest, ProcessorChecks) {
    const CpuProbe probe{FakeCpu::cpuid, FakeCpu::xgetbv};
    // The probe is a local object, so it has to be uninstalled before the test returns.
    setThreadCpuProbe(&probe);
    constexpr uint32_t SSE41 = 1u << 19, OSXSAVE = 1u << 27, AVX = 1u << 28;
    struct Case {
        uint32_t maxLeaf, ecx;
        uint64_t xcr0;
        bool sse, avx, xgetbvRead;
    };
    // AVX needs its feature bit, OSXSAVE and both XCR0 bits 1 and 2: values 2 and 4 each lack one,
    // 6 and 7 have both. The last row shows that AVX is judged without regard to SSE4.1.
    const Case cases[] = {
        {0, SSE41 | OSXSAVE | AVX, 6, false, false, false},  // no basic leaf
        {1, 0, 6, false, false, false},
        {1, SSE41, 6, true, false, false},
        {1, SSE41 | AVX, 6, true, false, false},  // no OSXSAVE: XCR0 is never read
        {1, SSE41 | OSXSAVE, 6, true, false, false},
        {1, SSE41 | OSXSAVE | AVX, 2, true, false, true},  // AVX state not enabled
        {1, SSE41 | OSXSAVE | AVX, 4, true, false, true},
        {1, OSXSAVE | AVX, 7, false, true, true},
    };
    for (const Case& c : cases) {
        // The state changes under an installed probe, so a detection result remembered from an
        // earlier case would fail here.
        FakeCpu::maxLeaf = c.maxLeaf;
        FakeCpu::ecx = c.ecx;
        FakeCpu::xcr0 = c.xcr0;
        FakeCpu::xgetbvRead = false;
        SCOPED_TRACE(testing::Message() << "ecx " << std::hex << c.ecx << " xcr0 " << c.xcr0);
        // Engines are only built here, never run, so feigned support does not execute instructions
        // the real processor may lack.
        for (const char* name : {"frhsse", "dhrsse"}) {
            if (c.sse)
                EXPECT_TRUE(createPairHMMEngine(name));
            else
                EXPECT_THROW_MSG(createPairHMMEngine(name), RuntimeError, "SSE4.1 instructions are not supported");
        }
        for (const char* name : {"fhravx", "drhavx"}) {
            if (c.avx)
                EXPECT_TRUE(createPairHMMEngine(name));
            else
                EXPECT_THROW_MSG(createPairHMMEngine(name), RuntimeError, "AVX instructions are not supported");
        }
        // Checked after all four constructions, so a single unwanted read by any of them is
        // caught.
        EXPECT_EQ(FakeCpu::xgetbvRead, c.xgetbvRead);
    }
    setThreadCpuProbe(nullptr);
    // Back on the instructions: construction follows the real processor.
    bool built = true;
    try {
        createPairHMMEngine("fhravx");
    } catch (const RuntimeError&) {
        built = false;
    }
    EXPECT_EQ(built, cpuHasAvx());
}

}  // namespace
