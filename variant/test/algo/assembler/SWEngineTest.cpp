// The engines: fixed cases every engine must give, the places where the
// affine engines differ from the reference engine, and a differential run in
// which every SIMD form equals its scalar form in every field.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

#include "SWTestKit.h"
#include "algo/assembler/sw/SWAffine.h"
#include "algo/assembler/sw/SWEngineAR.h"
#include "algo/assembler/sw/SWEngineFactory.h"
#include "algo/assembler/sw/SWEngineOrig.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

using namespace swtest;
using SMITHWATERMAN::SWEngine;

namespace {

std::unique_ptr<SWEngine> engine(const std::string& name) {
    auto e = SMITHWATERMAN::newEngine(name);
    EXPECT_TRUE(e) << name;
    return e;
}

bool runnable(const std::string& name) {
    return name.compare(0, 4, "sse4") != 0 || SMITHWATERMAN::processorHasSse41();
}

const SWParameters DEFAULT(200, -150, -260, -11);

struct FixedCase {
    const char* name;
    const char* ref;
    const char* alt;
    int strategy;
    SWParameters params;
    const char* cigar;
    int32_t score, offset;
};

class FixedCaseTest : public ::testing::TestWithParam<FixedCase> {};

// Every engine gives these; each pins a rule of the end cell, the traceback
// or the tie order.
TEST_P(FixedCaseTest, EveryEngineAgrees) {
    const FixedCase& c = GetParam();
    for (const std::string& name : ENGINE_NAMES) {
        if (!runnable(name)) continue;
        Outcome o = runEngine(*engine(name), c.ref, c.alt, c.strategy, c.params);
        EXPECT_EQ(o.cigar, c.cigar) << name;
        EXPECT_EQ(o.score, c.score) << name;
        EXPECT_EQ(o.offset, c.offset) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FixedCaseTest,
    ::testing::Values(
        // The insertion lands at the left end of the T run: the final diagonal wins its tie with the gap.
        FixedCase{"insertion_leftmost", "ACGT", "ACGTTT", 1, DEFAULT, "3M2I1M", 529, 0},
        FixedCase{"equal_clip", "ACGTACGTAC", "ACGTACGTAC", 0, DEFAULT, "10M", 2000, 0},
        FixedCase{"local_nothing_positive", "AAAA", "CCCC", 4, DEFAULT, "4S", 0, 0},
        FixedCase{"local_inner", "TTTTACGTACGTTTTT", "GGACGTACGGG", 4, DEFAULT, "2S7M2S", 1400, 4},
        // Strategy 2 ending at the border cell: the whole alternate inserted.
        FixedCase{"global_start_all_inserted", "GGGG", "CC", 2, DEFAULT, "2I", -271, 0},
        FixedCase{"global_start_tail_uncovered", "ACGTACGTTTTTT", "ACGTACGT", 2, DEFAULT, "8M", 1600, 0},
        FixedCase{"extend_overhang_start", "ACGTACGTAA", "GGGACGTACGT", 3, DEFAULT, "11M", 1600, -3},
        FixedCase{"clip_trailing_overhang", "ACGTACGT", "ACGTACGTGGG", 0, DEFAULT, "8M3S", 1600, 0},
        // A diagonal ties with the two gaps: the diagonal wins.
        FixedCase{"tie_diagonal_over_gaps", "A", "C", 1, SWParameters(0, -10, -5, -5), "1M", -10, 0},
        // Deletion and insertion tie at the end cell: the insertion is taken there.
        FixedCase{"tie_insertion_over_deletion", "A", "C", 1, SWParameters(0, -100, -5, -5), "1D1I", -10, 0},
        // Opening and extending tie (open = extend): the gap is extended, one D(2), not D M D.
        FixedCase{"tie_extension_over_opening", "AAC", "A", 1, SWParameters(10, -30, -4, -4), "1M2D", 2, 0},
        // Equal scores down the last column: the largest reference row wins.
        FixedCase{"tie_last_column_lowest", "AAAA", "A", 0, DEFAULT, "1M", 200, 3},
        // Equal scores along the last row: only a cell closer to the diagonal replaces the best.
        FixedCase{"tie_last_row_diagonal", "A", "AAAA", 0, DEFAULT, "1M3S", 200, 0},
        // The alternate whole in the reference: once, at the start, at the end, twice (the later wins).
        FixedCase{"whole_once_inside", "GGACGTACGTTTCC", "ACGTTT", 0, DEFAULT, "6M", 1200, 6},
        FixedCase{"whole_once_at_start", "ACGTGG", "ACGT", 0, DEFAULT, "4M", 800, 0},
        FixedCase{"whole_once_at_end", "TTTTACGT", "ACGT", 0, DEFAULT, "4M", 800, 4},
        FixedCase{"whole_twice", "ACGTTTACGT", "ACGT", 0, DEFAULT, "4M", 800, 6},
        FixedCase{"whole_overlapping_repeat", "CAAAAC", "AAA", 0, DEFAULT, "3M", 600, 2},
        FixedCase{"whole_under_extend", "GGACGTTT", "ACG", 3, DEFAULT, "3M", 600, 2}),
    [](const ::testing::TestParamInfo<FixedCase>& info) { return std::string(info.param.name); });

// Strategies 0 and 3, the border cells at the reference start and at the
// alternate start tie: the reference engine and AR end at the alternate
// start (offset m), RA, which does not consider that cell, at the corner.
TEST(SWEngineDifferences, BorderTieOfReferenceMajor) {
    for (int strategy : {0, 3}) {
        Outcome orig = runEngine(*engine("orig"), "A", "CC", strategy, DEFAULT);
        EXPECT_EQ(orig.offset, 1) << strategy;
        for (const std::string& name : ENGINE_NAMES) {
            if (!runnable(name) || name == "orig") continue;
            Outcome o = runEngine(*engine(name), "A", "CC", strategy, DEFAULT);
            bool ra = name.find("-ra") != std::string::npos;
            EXPECT_EQ(o.cigar, orig.cigar) << name;
            EXPECT_EQ(o.offset, ra ? (strategy == 0 ? 0 : -2) : orig.offset) << name << " " << strategy;
        }
    }
}

// Strategy 3 with the alternate running off the reference start after an
// insertion: the reference engine's traceback leaves the matrix through the
// first row only on an M or D step, so it writes the leftover as M too and
// all engines agree.
TEST(SWEngineDifferences, ExtendOverhangAfterAnInsertion) {
    const std::string ref = "ACGTTGCAACGTCATG", alt = "GGGGAACGTTGCAAACGTCATG";
    Outcome orig = runEngine(*engine("orig"), ref, alt, 3, DEFAULT);
    EXPECT_EQ(orig.cigar, "12M1I9M");
    EXPECT_EQ(orig.offset, -5);
    for (const std::string& name : ENGINE_NAMES) {
        if (!runnable(name)) continue;
        EXPECT_EQ(runEngine(*engine(name), ref, alt, 3, DEFAULT), orig) << name;
    }
}

// Lowercase letters: the reference engine compares raw bytes, RA codes the
// reference base and AR the alternate base. IUPAC letters: RA reads 'R' as
// 'N', which then matches an alternate 'N'.
TEST(SWEngineDifferences, LowercaseAndIupacLetters) {
    Outcome orig = runEngine(*engine("orig"), "acgtacgt", "acgtacgt", 1, DEFAULT);
    Outcome ra = runEngine(*engine("base-ra"), "acgtacgt", "acgtacgt", 1, DEFAULT);
    Outcome ar = runEngine(*engine("base-ar"), "acgtacgt", "acgtacgt", 1, DEFAULT);
    EXPECT_EQ(orig.score, 1600);
    EXPECT_EQ(ra.score, -674);  // nothing matches: gaps are cheaper
    EXPECT_EQ(ar.score, -674);

    orig = runEngine(*engine("orig"), "ACRT", "ACNT", 1, DEFAULT);
    ra = runEngine(*engine("base-ra"), "ACRT", "ACNT", 1, DEFAULT);
    ar = runEngine(*engine("base-ar"), "ACRT", "ACNT", 1, DEFAULT);
    EXPECT_EQ(orig.score, 450);
    EXPECT_EQ(ra.score, 800);
    EXPECT_EQ(ar.score, 450);
}

TEST(SWEngineTables, DecodeTablesFollowTheTraceCode) {
    const uint8_t ra[16] = {0x24, 0x26, 0x25, 0x25, 0x21, 0x21, 0x22, 0x20,
                            0x00, 0x02, 0x01, 0x01, 0x05, 0x05, 0x06, 0x04};
    const uint8_t ar[16] = {0x24, 0x25, 0x26, 0x26, 0x22, 0x22, 0x21, 0x20,
                            0x00, 0x01, 0x02, 0x02, 0x06, 0x06, 0x05, 0x04};
    for (int code = 0; code < 16; ++code) {
        EXPECT_EQ(SMITHWATERMAN::affine::traceDecodeRA()[code], ra[code]) << code;
        EXPECT_EQ(SMITHWATERMAN::affine::traceDecodeAR()[code], ar[code]) << code;
    }
}

TEST(SWEngineErrors, EmptySequencesAndHugeMatrices) {
    for (const std::string& name : ENGINE_NAMES) {
        EXPECT_THROW_MSG(runEngine(*engine(name), "", "A", 0, DEFAULT), RuntimeError,
                         "Smith-Waterman: ref_len > 0 does not hold");
        EXPECT_THROW_MSG(runEngine(*engine(name), "A", "", 0, DEFAULT), RuntimeError,
                         "Smith-Waterman: alt_len > 0 does not hold");
    }
    std::string ref(50000, 'A'), alt(50000, 'C');
    EXPECT_THROW_MSG(runEngine(*engine("orig"), ref, alt, 0, DEFAULT), RuntimeError,
                     "Error: Smith-Waterman matrix for reference length 50000 and alternate length 50000 is too large");
}

TEST(SWEngineWorkspace, OnlyGrows) {
    SMITHWATERMAN::SWEngineARSSE2 e;
    runEngine(e, std::string(300, 'A'), std::string(200, 'C'), 0, DEFAULT);
    size_t grown = e.workspaceSize();
    EXPECT_GT(grown, size_t(300 * 200));
    runEngine(e, "ACGT", "ACGT", 0, DEFAULT);
    EXPECT_EQ(e.workspaceSize(), grown);
}

// ---- differential run ----

std::string randomSequence(std::mt19937& rng, int length, bool repeats) {
    static const char* letters = "ACGTN";
    std::string s;
    if (repeats) {
        // Short units repeated with rare changes: many equal-scoring paths.
        int unit = 1 + int(rng() % 4);
        std::string motif;
        for (int i = 0; i < unit; ++i) motif += letters[rng() % 4];
        while (int(s.size()) < length) s += rng() % 10 == 0 ? std::string(1, letters[rng() % 5]) : motif;
        s.resize(size_t(length));
        return s;
    }
    for (int i = 0; i < length; ++i) s += letters[rng() % 100 < 3 ? 4 : rng() % 4];
    return s;
}

// The alternate as a mutated copy of the reference, so alignments have
// structure (indels, clipped ends), or unrelated.
std::string mutate(std::mt19937& rng, const std::string& ref, int length) {
    if (rng() % 4 == 0) return randomSequence(rng, length, false);
    std::string alt;
    size_t start = rng() % 3 == 0 ? rng() % (ref.size() / 2 + 1) : 0;
    for (size_t i = start; i < ref.size() && int(alt.size()) < length; ++i) {
        unsigned roll = rng() % 100;
        if (roll < 4) continue;
        if (roll < 8) alt += "ACGT"[rng() % 4];
        alt += roll < 12 ? "ACGT"[rng() % 4] : ref[i];
    }
    while (int(alt.size()) < length) alt += "ACGT"[rng() % 4];
    alt.resize(size_t(length));
    return alt;
}

struct Pair {
    std::string ref, alt;
};

std::vector<Pair> differentialPairs() {
    std::mt19937 rng(47);
    std::vector<Pair> pairs;
    const int edges[] = {1, 8, 9, 17};
    for (int a : edges) {
        for (int b : edges) {
            pairs.push_back({randomSequence(rng, a, false), randomSequence(rng, b, false)});
            pairs.push_back({randomSequence(rng, a, true), randomSequence(rng, b, true)});
        }
    }
    for (int k = 0; k < 48; ++k) {
        int m = 1 + int(rng() % 300), n = 1 + int(rng() % 300);
        bool repeats = k % 2 == 1;
        std::string ref = randomSequence(rng, m, repeats);
        pairs.push_back({ref, repeats && k % 4 == 1 ? randomSequence(rng, n, true) : mutate(rng, ref, n)});
    }
    return pairs;
}

// Case (b): the reference engine ends at the border cell of the alternate
// start (whole alternate clipped at offset m), which RA does not consider.
bool borderTie(const Outcome& orig, const std::string& ref, const std::string& alt, int strategy) {
    if (strategy != 0 && strategy != 3) return false;
    std::string whole = std::to_string(alt.size()) + (strategy == 0 ? "S" : "M");
    return orig.cigar == whole && orig.score == 0 && ref.size() < alt.size();
}

// Alternates cut from the reference (often repeated in it: two-letter
// references) and the same with one base changed: under free clipped ends
// every affine engine gives the reference engine's alignment in every field
// it sets, with free gaps and with mismatches paying as much as matches too.
TEST(SWEngineDifferential, AlternatesCutFromTheReference) {
    std::vector<Scoring> all = scorings();
    all.push_back({"free_gaps", SWParameters(10, -5, 0, 0)});
    all.push_back({"flat", SWParameters(10, 10, -20, -5)});
    std::mt19937 rng(23);
    std::map<std::string, std::unique_ptr<SWEngine>> engines;
    for (const std::string& name : ENGINE_NAMES)
        if (runnable(name)) engines[name] = engine(name);
    for (int round = 0; round < 300; ++round) {
        const char* letters = round % 3 == 0 ? "AC" : "ACGT";
        const int span = round % 3 == 0 ? 2 : 4;
        std::string ref;
        for (int i = 0, n = 8 + int(rng() % 60); i < n; ++i) ref += letters[rng() % unsigned(span)];
        const size_t from = rng() % ref.size();
        std::string alt = ref.substr(from, 1 + rng() % (ref.size() - from));
        if (round % 4 == 3) alt[rng() % alt.size()] = 'G';
        for (const Scoring& scoring : all) {
            const Outcome want = runEngine(*engines["orig"], ref, alt, SW_OVERHANG_CLIP, scoring.params);
            for (auto& [name, e] : engines) {
                const Outcome got = runEngine(*e, ref, alt, SW_OVERHANG_CLIP, scoring.params);
                const std::string where = name + " " + scoring.name + " ref " + ref + " alt " + alt;
                EXPECT_EQ(got.cigar, want.cigar) << where;
                EXPECT_EQ(got.score, want.score) << where;
                EXPECT_EQ(got.offset, want.offset) << where;
                EXPECT_EQ(got.refEnd, want.refEnd) << where;
                EXPECT_EQ(got.altEnd, want.altEnd) << where;
            }
        }
    }
}

TEST(SWEngineDifferential, SimdEqualsScalarAndScalarEqualsReference) {
    std::vector<Scoring> all = scorings();
    all.push_back({"large", SWParameters(5000, -4000, -9000, -300)});  // beyond the 16-bit lanes
    // A symmetric weight matrix: transitions cost less than transversions, N is neutral.
    static const int32_t matrix[25] = {90,  -60, -20, -60, 0,   -60, 90, -60, -20, 0, -20, -60, 90,
                                       -60, 0,   -60, -20, -60, 90,  0,  0,   0,   0, 0,   0};
    all.push_back({"matrix", SWParameters(90, -60, -120, -10)});
    all.back().params.w_matrix = matrix;
    const std::vector<Pair> pairs = differentialPairs();
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"base-ra", "sse2-ra"}, {"base-ra", "sse4-ra"}, {"base-ar", "sse2-ar"}, {"base-ar", "sse4-ar"}};
    std::map<std::string, std::unique_ptr<SWEngine>> engines;
    for (const std::string& name : ENGINE_NAMES) {
        if (runnable(name)) engines[name] = engine(name);
    }
    int differences = 0;
    for (const Scoring& scoring : all) {
        for (int strategy = 0; strategy <= 4; ++strategy) {
            for (const Pair& pair : pairs) {
                std::map<std::string, Outcome> out;
                for (auto& [name, e] : engines) out[name] = runEngine(*e, pair.ref, pair.alt, strategy, scoring.params);
                std::string where = std::string(scoring.name) + " strategy " + std::to_string(strategy) + " ref " +
                                    pair.ref + " alt " + pair.alt;
                for (const auto& [scalar, simd] : forms) {
                    if (out.count(simd)) {
                        EXPECT_EQ(out[simd], out[scalar]) << simd << " " << where;
                    }
                }
                const Outcome& orig = out["orig"];
                for (const char* name : {"base-ra", "base-ar"}) {
                    const Outcome& o = out[name];
                    bool same = o.score == orig.score && o.cigar == orig.cigar && o.offset == orig.offset;
                    if (same) continue;
                    bool ra = name[5] == 'r';
                    if (ra && borderTie(orig, pair.ref, pair.alt, strategy)) {
                        ++differences;
                        continue;
                    }
                    ADD_FAILURE() << name << " " << o << " orig " << orig << " " << where;
                }
            }
        }
    }
    RecordProperty("known_differences", differences);
}

}  // namespace
