// The pair-HMM front: allele order and columns, skipped rows, the debug
// selector, the double-precision fallback, per-thread kernel choice and
// chunks computed as pool tasks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PairHMMTestKit.h"
#include "algo/vcall/core/Allele.h"
#include "algo/vcall/pairhmm/EngineFactory.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "algo/vcall/pairhmm/PairHMMKernels.h"
#include "algo/vcall/pairhmm/PairHMMModels.h"
#include "algo/vcall/pairhmm/PairHMMThreadEngines.h"
#include "base/CpuFeatures.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "support/TestSupport.h"

using namespace pairhmmkit;

namespace {

// Checks how computeLikelihoods fills a matrix of reads by alleles through the kernels that belong
// to the calling thread. Region supplies reads, clips and alleles; a model loads each read into a
// kernel and caps the finished row. Real kernels serve where values matter, RecordingEngine where
// the calls themselves do. Because kernels are state of the thread and not of the PairHMM object,
// tests that put a recorder on the main thread reinstall the scalar pair at their end. The last
// tests use new threads and a pool to check selection, lifetime and chunked work.
constexpr double FRONT_NAN = std::numeric_limits<double>::quiet_NaN();

// The output of std::mt19937 is fixed by the C++ standard, so a given seed yields the same bases
// on each platform.
std::string randomFrontBases(std::mt19937& rng, size_t n) {
    std::string s(n, 'A');
    for (char& c : s) c = "ACGT"[rng() % 4];
    return s;
}

// Reads and candidates of one region, with the allele list over `haps`.
struct Region {
    // Each read has its own allocation, so its address does not change while the vector grows.
    std::vector<std::unique_ptr<TextRead>> readStore;
    std::vector<ReadSegment> clips;
    // Owns the bases that the alleles point to, so the strings must not be changed once the
    // constructor has run.
    std::vector<std::string> haps;
    std::vector<Allele> alleles;

    // Each candidate must have at least readLength bases; otherwise the unsigned subtraction below
    // wraps round. A 14-base candidate and 12-base reads leave the offsets 0, 1 and 2.
    Region(int reads, int readLength, std::vector<std::string> candidates, uint32_t seed = 7)
        : haps(std::move(candidates)) {
        std::mt19937 rng(seed);
        for (int r = 0; r < reads; ++r) {
            // Candidates take turns as the source, so with enough reads each of them is the origin
            // of some.
            const std::string& source = haps[r % haps.size()];
            std::string seq = source.substr(rng() % (source.size() - readLength + 1), readLength);
            // Plants one mismatch, unless the base drawn is already T.
            seq[rng() % seq.size()] = 'T';
            std::vector<uint8_t> q(seq.size());
            // Gives qualities from 10 to 40.
            for (auto& x : q) x = static_cast<uint8_t>(10 + rng() % 31);
            readStore.push_back(std::make_unique<TextRead>("r" + std::to_string(r), seq, q));
        }
        for (const auto& read : readStore) clips.push_back(wholeClip(*read, 100));
        // Allele 0 starts as the reference, with tag 1; tests that need another reference change
        // the tags afterwards.
        for (size_t a = 0; a < haps.size(); ++a)
            alleles.push_back({haps[a].data(), static_cast<int32_t>(haps[a].size()), a == 0 ? 1 : 0});
    }
    // One row per read and one column per allele, so read r and allele a meet at r * alleles + a.
    // The zeros let a test see which cells were left alone.
    std::vector<double> matrix() const { return std::vector<double>(clips.size() * alleles.size(), 0.0); }
};

// Installs frh with its drh fallback on the calling thread.
void installScalarKernels() {
    // Affects only the thread that calls it; other threads keep their own pair.
    auto& engines = threadPairHMMEngines();
    engines.primary = createPairHMMEngine("frh");
    engines.fallback = createPairHMMEngine("drh");
}

// A model that loads fixed penalties and records the reference index it is given.
class PlainModel : public PairHMM::Model {
public:
    bool setParams(const PairHMMParams&) override { return true; }
    int32_t sizeHint(int32_t n) const override { return n; }
    // Loads one entry per base of the clip, which lets a test count loads, and counts its own
    // calls: one per kernel that receives the read.
    void prepareRead(const ReadSegment& clip, PairHMM::Engine& engine, bool) const override {
        const int32_t len = clip.readEnd - clip.readStart;
        for (int32_t p = 0; p < len; ++p) engine.loadRead(len, p, clip.read->quals[p], 45, 45, 10);
        ++prepared;
    }
    // Leaves the row unchanged, so the matrix shows the kernel's raw results. Called once per
    // computed read, so refIndices has one entry for each.
    void capLikelihoods(const ReadSegment&, double*, int32_t, int32_t refIndex) const override {
        refIndices.push_back(refIndex);
    }
    // Mutable because the overridden methods that update the records are const.
    mutable int prepared = 0;
    mutable std::vector<int32_t> refIndices;
};

TEST(PairHMMFrontTest, RowsEqualDirectKernelCallsInSortedOrder) {
    installScalarKernels();
    // Columns out of lexicographic order, two equal candidates (1 and 3).
    Region region(6, 30,
                  {"GGTACGTTAGCATCGATCGGATCAGCTAGCTAGGACT", "ACGTTAGCATCGATCGGATCAGCTAGCTAGGACTTT",
                   "ACGTTAGCATCGAACGGATCAGCTAGCTAGGACTTT", "ACGTTAGCATCGATCGGATCAGCTAGCTAGGACTTT"});
    region.alleles[2].tag = 1;  // two reference flags: the highest wins
    PairHMM hmm(PcrIndelModelLevel::NONE);
    std::vector<double> m = region.matrix();
    // NaN in a row's first column marks the read as skipped. The 5.0 in its third column would be
    // overwritten if the row were computed after all.
    m[1 * 4] = FRONT_NAN;  // read 1 skipped
    m[1 * 4 + 2] = 5.0;
    PairHMM::computeLikelihoods(hmm, region.clips, region.alleles, m.data(), 0, 6, 0);
    EXPECT_TRUE(std::isnan(m[4]));
    EXPECT_EQ(m[6], 5.0);
    EXPECT_EQ(m[5], 0.0);

    // The same reads through fresh kernels in sorted order (1, 3 equal; then 2; then 0), then the cap.
    const HaploModel& model = static_cast<const HaploModel&>(hmm.model());
    // Separate kernels, so nothing computed by the thread's own pair can influence the expected
    // values.
    auto single = createPairHMMEngine("frh"), twin = createPairHMMEngine("drh");
    int32_t maxLen = 0;
    for (const Allele& allele : region.alleles) maxLen = std::max(maxLen, allele.len);
    // Read 1 is left out because its row was marked as skipped.
    for (int r : {0, 2, 3, 4, 5}) {
        SCOPED_TRACE(r);
        single->setup(30, maxLen, model.sizeHint(30));
        twin->setup(30, maxLen, model.sizeHint(30));
        model.prepareRead(region.clips[r], *single, false);
        double row[4];
        // Allele 2 sorts first: it shares 13 bases with alleles 1 and 3, then has A where they
        // have T. Allele 0 starts with G and comes last.
        for (int a : {2, 1, 3, 0}) {
            const Allele& allele = region.alleles[a];
            const auto* bases = reinterpret_cast<const uint8_t*>(region.readStore[r]->bases);
            row[a] = single->compute(30, bases, allele.len, reinterpret_cast<const uint8_t*>(allele.seq), false);
            // Mirrors the front's own rule: a single-precision result below the threshold is
            // computed again in double precision, for which the read must first be loaded into the
            // second kernel.
            if (row[a] < -64.12) {
                model.prepareRead(region.clips[r], *twin, false);
                row[a] = twin->compute(30, bases, allele.len, reinterpret_cast<const uint8_t*>(allele.seq), false);
            }
        }
        // The cap works on the complete row, so it can run only after all four alleles. Index 2 is
        // the higher of the two alleles tagged as reference.
        model.capLikelihoods(region.clips[r], row, 4, 2);
        for (int a = 0; a < 4; ++a) {
            // NaN never equals itself, so it needs a check of its own.
            if (std::isnan(row[a]))
                EXPECT_TRUE(std::isnan(m[r * 4 + a]));
            else
                EXPECT_EQ(m[r * 4 + a], row[a]) << "column " << a;
        }
        // Alleles 1 and 3 have the same bases, so their columns must agree exactly.
        if (!std::isnan(row[1])) {
            EXPECT_EQ(m[r * 4 + 1], m[r * 4 + 3]);
        }
    }
}

TEST(PairHMMFrontTest, ReferenceIndexAndEmptyRange) {
    installScalarKernels();
    Region region(3, 20, {"ACGTACGTTAGCATCGATCGGA", "ACGTACGTTAGCATCGTTCGGA"});
    // No tagged allele gives -1; with both tagged, the higher index, 1, is passed.
    for (const auto& [tags, expected] : std::vector<std::pair<std::vector<int>, int>>{{{0, 0}, -1}, {{1, 1}, 1}}) {
        auto model = std::make_unique<PlainModel>();
        // Taken before the pointer is moved away; the model stays at the same address while hmm
        // owns it.
        const PlainModel& seen = *model;
        PairHMM hmm(std::move(model));
        for (int a = 0; a < 2; ++a) region.alleles[a].tag = tags[a];
        std::vector<double> m = region.matrix();
        PairHMM::computeLikelihoods(hmm, region.clips, region.alleles, m.data(), 1, 3, 0);
        // The range 1 to 3 holds two reads, hence two calls with the same index.
        EXPECT_EQ(seen.refIndices, std::vector<int32_t>(2, expected));
        EXPECT_EQ(m[0], 0.0);  // read 0 outside the range
    }
    // An empty range only sets the kernel up.
    auto recorder = std::make_unique<RecordingEngine>();
    RecordingEngine& engine = *recorder;
    threadPairHMMEngines().primary = std::move(recorder);
    PairHMM hmm(std::make_unique<PlainModel>());
    std::vector<double> m = region.matrix();
    PairHMM::computeLikelihoods(hmm, region.clips, region.alleles, m.data(), 2, 2, 0);
    // The kernel is still set up once, with read length 0 as there are no reads, and with the full
    // 22 bases of the candidates.
    EXPECT_EQ(engine.setups, 1);
    EXPECT_EQ(engine.maxReadLengthOfSetup(), 0);
    EXPECT_EQ(engine.maxHaplotypeLengthOfSetup(), 22);
    EXPECT_TRUE(engine.loads.empty());
    EXPECT_EQ(m, region.matrix());
    // Replaces the recorder and so destroys it; `engine` must not be used after this.
    installScalarKernels();
}

TEST(PairHMMFrontTest, DebugSelectorPrintsOneCell) {
    installScalarKernels();
    Region region(2, 12, {"TTACGTACGTTAGC", "ACGTACGTTAGCAA", "CCGTACGTTAGCAT"});
    PairHMM hmm(std::make_unique<PlainModel>());
    auto recorder = std::make_unique<RecordingEngine>();
    RecordingEngine& engine = *recorder;
    threadPairHMMEngines().primary = std::move(recorder);
    std::vector<double> m = region.matrix();
    testing::internal::CaptureStderr();
    // The last argument counts cells from 1, and 0 turns it off: 3 selects cell 2 of the matrix.
    PairHMM::computeLikelihoods(hmm, region.clips, region.alleles, m.data(), 0, 2, 3);
    // Cell 2 is read 0, allele 2; only read 0's computes get the debug flag.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "HAP\tCCGTACGTTAGCAT\n");
    // Two reads with three alleles make six computes, the first three of them for read 0.
    EXPECT_EQ(engine.debugFlags, (std::vector<bool>{true, true, true, false, false, false}));
    // Computing order is lexicographic: ACG..., CCG..., TTA...
    EXPECT_EQ(engine.haplotypes[0], region.haps[1]);
    EXPECT_EQ(engine.haplotypes[2], region.haps[0]);
    testing::internal::CaptureStderr();
    PairHMM::computeLikelihoods(hmm, region.clips, region.alleles, m.data(), 0, 1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    installScalarKernels();
}

TEST(PairHMMFrontTest, FallbackBelowThreshold) {
    // One read and one allele, so each case comes down to a single result from the primary kernel.
    Region region(1, 12, {"ACGTACGTTAGCAA"});
    struct Case {
        double single;
        bool withFallback;
        double expected;
    };
    // The nearest double below the threshold. Together with -64.12 itself, which is kept, it shows
    // that the comparison is strict.
    const double belowThreshold = std::nextafter(-64.12, -100.0);
    // NaN is kept even with a fallback present, because a comparison with NaN is false. Without a
    // fallback, -90 stays as it is.
    for (const Case& c : {Case{-64.12, true, -64.12}, Case{belowThreshold, true, -7.5}, Case{-90.0, true, -7.5},
                          Case{-90.0, false, -90.0}, Case{FRONT_NAN, true, FRONT_NAN}}) {
        SCOPED_TRACE(c.single);
        auto primary = std::make_unique<RecordingEngine>(), fallback = std::make_unique<RecordingEngine>();
        primary->result = c.single;
        fallback->result = -7.5;
        RecordingEngine& twin = *fallback;
        threadPairHMMEngines().primary = std::move(primary);
        // When no fallback is installed the local pointer keeps the recorder, so `twin` stays
        // valid in both cases.
        threadPairHMMEngines().fallback = c.withFallback ? std::move(fallback) : nullptr;
        auto model = std::make_unique<PlainModel>();
        const PlainModel& seen = *model;
        PairHMM hmm(std::move(model));
        std::vector<double> m = region.matrix();
        PairHMM::computeLikelihoods(hmm, region.clips, region.alleles, m.data(), 0, 1, 0);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(m[0]));
        else
            EXPECT_EQ(m[0], c.expected);
        const bool replaced = c.withFallback && c.expected == -7.5;
        // A second call means that the read was loaded into the fallback as well.
        EXPECT_EQ(seen.prepared, replaced ? 2 : 1);
        if (c.withFallback) {
            // One load per base of the 12-base read, and none if the primary result stands: the
            // fallback is loaded only on demand.
            EXPECT_EQ(twin.loads.size(), replaced ? 12u : 0u);
        }
    }
    installScalarKernels();
}

// Runs `body` on a new thread with phmm set to `value` (unset when null).
template <class F>
void onThreadWithPhmm(const char* value, F body) {
    // The environment belongs to the whole process, so it is set before the thread starts and
    // cleared after it has ended. A new thread is needed because it begins without kernels and
    // therefore has to choose.
    if (value)
        setenv("phmm", value, 1);
    else
        unsetenv("phmm");
    std::thread thread(body);
    thread.join();
    unsetenv("phmm");
}

TEST(PairHMMFrontTest, ThreadKernelChoice) {
    onThreadWithPhmm("frh", [] {
        selectPairHMMEngines();
        EXPECT_TRUE(dynamic_cast<EngineRH<float>*>(threadPairHMMEngines().primary.get()));
        // A single-precision choice comes with its double-precision twin as fallback; a
        // double-precision name such as dhr has none.
        EXPECT_TRUE(dynamic_cast<EngineRH<double>*>(threadPairHMMEngines().fallback.get()));
    });
    onThreadWithPhmm("dhr", [] {
        selectPairHMMEngines();
        EXPECT_TRUE(dynamic_cast<EngineHR<double>*>(threadPairHMMEngines().primary.get()));
        EXPECT_FALSE(threadPairHMMEngines().fallback);
    });
    // On a processor without AVX this name could not be used, so the case runs only where AVX is
    // present.
    if (cpuHasAvx()) {
        onThreadWithPhmm("dhravx", [] {
            selectPairHMMEngines();
            EXPECT_TRUE(threadPairHMMEngines().primary);
            EXPECT_FALSE(threadPairHMMEngines().fallback);
        });
    }
    // A name of no kernel warns and takes the processor's choice.
    testing::internal::CaptureStderr();
    // Kernel names are case-sensitive, so FRH is unknown although frh exists.
    onThreadWithPhmm("FRH", [] { selectPairHMMEngines(); });
    // A second unknown name in the same process: the captured text below holds the warning for FRH
    // alone, so this one must add nothing.
    onThreadWithPhmm("xyz", [] {
        selectPairHMMEngines();
        EXPECT_TRUE(threadPairHMMEngines().primary);
        EXPECT_TRUE(threadPairHMMEngines().fallback);
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: phmm=FRH names no pair-HMM kernel, using " + cpuPairHMMEngineName() + "\n");
    // An AVX name on a processor without AVX fails in the first computation.
    onThreadWithPhmm("fhravx", [] {
        // Stands in for the processor's answers, with one feature bit set in leaf 1 and none of
        // those for AVX. It is static because the thread is handed its address.
        static constexpr CpuProbe NO_AVX{[](uint32_t leaf, uint32_t r[4]) {
                                             r[0] = leaf == 0 ? 1 : 0;
                                             r[1] = r[3] = 0;
                                             r[2] = leaf == 1 ? 1u << 19 : 0;
                                         },
                                         [](uint32_t) -> uint64_t { return 0; }};
        setThreadCpuProbe(&NO_AVX);
        Region region(1, 12, {"ACGTACGTTAGCAA"});
        PairHMM hmm(PcrIndelModelLevel::NONE);
        std::vector<double> m = region.matrix();
        // Nothing has been selected on this thread yet, so the computation makes the choice itself
        // and the error comes from there.
        EXPECT_THROW_MSG(PairHMM::computeLikelihoods(hmm, region.clips, region.alleles, m.data(), 0, 1, 0),
                         RuntimeError, "AVX instructions are not supported");
        EXPECT_EQ(cpuPairHMMEngineName(), "frhsse");
        // Ends the override before the probe could affect anything else on this thread.
        setThreadCpuProbe(nullptr);
    });
}

TEST(PairHMMFrontTest, PoolThreadsOwnTheirKernelsUntilTheyEnd) {
    constexpr int THREADS = 3;
    // Lives outside the pool because the recorders write to it while their threads end.
    int deletions[THREADS] = {};
    thread_coop pool;
    for (int t = 0; t < THREADS; ++t) {
        pool.spawn([&, t] {
            EXPECT_FALSE(threadPairHMMEngines().primary);  // every thread starts empty
            selectPairHMMEngines();
            EXPECT_TRUE(threadPairHMMEngines().primary);
            // Marks: primary 1, fallback 2; the digits give the deletion order.
            threadPairHMMEngines().primary = std::make_unique<RecordingEngine>(nullptr, &deletions[t], 1);
            // Assigning the recorders destroys the kernels just selected. From here on the
            // thread's own storage is the only owner.
            threadPairHMMEngines().fallback = std::make_unique<RecordingEngine>(nullptr, &deletions[t], 2);
        });
    }
    // The marks are complete only when the threads have ended, so they are read after the join.
    pool.join();
    for (int t = 0; t < THREADS; ++t) {
        // Fallback first, then primary: 2, then 2 * 10 + 1 = 21. A 0 would mean that the kernels
        // were never destroyed.
        EXPECT_EQ(deletions[t], 21) << "thread " << t;
    }
}

TEST(PairHMMFrontTest, ChunksOnPoolThreadsEqualOneThread) {
    std::mt19937 rng(11);
    const std::string base = randomFrontBases(rng, 120);
    std::vector<std::string> haps;
    for (int h = 0; h < 4; ++h) {
        std::string hap = base;
        // Puts one N into each candidate, at 40, 55, 70 or 85. The last candidate also loses three
        // bases, so the lengths differ: 120 and 117.
        hap[40 + 15 * h] = 'N';
        if (h == 3) hap.erase(70, 3);
        haps.push_back(hap);
    }
    Region region(64, 60, haps);
    PairHMM hmm(PcrIndelModelLevel::HOSTILE);
    std::vector<double> expected = region.matrix(), chunked = region.matrix();
    // This thread chooses as the pool threads do.
    threadPairHMMEngines().fallback.reset();
    // With no kernels installed and phmm unset, the next computation selects them from the
    // processor, just as on a new thread.
    threadPairHMMEngines().primary.reset();
    unsetenv("phmm");
    PairHMM::computeLikelihoods(hmm, region.clips, region.alleles, expected.data(), 0, 64, 0);
    thread_coop pool;
    std::vector<std::future<void>> done;
    // This task hands out eight chunks of eight reads and helps to run them before it waits, so it
    // does not sit idle on work that is still queued. get() passes on any exception thrown in a
    // chunk.
    pool.spawn([&] {
        for (uint32_t first = 0; first < 64; first += 8)
            done.push_back(pool.submit([&, first] {
                // Chunks share the model and the matrix without a lock: each writes only its own
                // rows, for example cells 32 to 63 for the reads from 8 to 15. `first` is captured
                // by value because the loop goes on changing it.
                PairHMM::computeLikelihoods(hmm, region.clips, region.alleles, chunked.data(), first, first + 8, 0);
            }));
        pool.help(0);
        for (auto& d : done) d.get();
    });
    // Seven more tasks with no work of their own bring the number spawned to eight.
    for (int t = 1; t < 8; ++t) pool.spawn([] {});
    pool.join();
    // Compares all 256 cells for exact equality, so a result may not depend on which thread
    // computed it or on what its kernel computed before.
    for (size_t i = 0; i < expected.size(); ++i) {
        if (std::isnan(expected[i]))
            EXPECT_TRUE(std::isnan(chunked[i])) << i;
        else
            EXPECT_EQ(chunked[i], expected[i]) << i;
    }
}

}  // namespace
