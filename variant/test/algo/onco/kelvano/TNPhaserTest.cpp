// The caller core's phaser: the haplotype selection on hand-made
// likelihood rows, and the phase sets, names, PGT values and span counter
// of calls with given carriers and haplotype flags.
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "algo/onco/kelvano/TNPhaser.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

constexpr double NAN_CELL = std::numeric_limits<double>::quiet_NaN();

struct SelectCase {
    const char* name;
    int nHaps;
    int minSupport;
    std::vector<std::vector<double>> rows;
    std::vector<int> expected;
};

const SelectCase SELECT_CASES[] = {
    {"AllNaNSelectsNothing", 3, 1, {{NAN_CELL, 0, -1}, {NAN_CELL, -1, 0}}, {0, 0, 0}},
    // Two unique segments flag haplotype 0 first; 1 and 2 tie at three and
    // the first wins; covering its segments leaves 2 with no support.
    {"UniqueFirstThenTheBestSupported",
     3,
     2,
     {{0, -1, -1}, {0, -1, -1}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}},
     {1, 1, 0}},
    // Within 1e-6 of the best a segment supports both haplotypes.
    {"SupportWithinTheTolerance", 2, 2, {{0, -5e-7}, {0, -5e-7}}, {1, 0}},
    {"SupportBelowTheMinimum", 2, 2, {{0, -1}, {-1, 0}}, {0, 0}},
    // Haplotype 2 has only unique support, 1 only shared: 2 is flagged in
    // the unique pass and takes 1's shared support with it.
    {"UniquePassTakesSharedSupport", 3, 2, {{-1, -1, 0}, {-1, -1, 0}, {-1, 0, 0}, {-1, 0, 0}}, {0, 0, 1}},
};

class SelectHaplotypes : public testing::TestWithParam<SelectCase> {};

TEST_P(SelectHaplotypes, Flags) {
    const SelectCase& c = GetParam();
    std::vector<double> matrix;
    for (const auto& row : c.rows) matrix.insert(matrix.end(), row.begin(), row.end());
    std::vector<int> flags(size_t(c.nHaps), 0);
    selectHaplotypes(int(c.rows.size()), c.nHaps, matrix.data(), flags, c.minSupport);
    EXPECT_EQ(flags, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, SelectHaplotypes, testing::ValuesIn(SELECT_CASES),
                         [](const testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.name); });

struct Call {
    int32_t pos;  // 0-based
    const char* ref;
    const char* alt;
    std::vector<int32_t> carriers;
    bool germlineRisk = false;
    int32_t keptAlts = 1;  // ALTs of non-zero length (the first is the call's)
};

struct PhaseCase {
    const char* name;
    std::vector<int> flags;  // haplotype 0 is the reference
    std::vector<Call> calls;
    std::vector<std::string> pgt;  // per record, "" for none
    std::vector<std::string> pid;
    int32_t span;  // after both samples
};

const PhaseCase PHASE_CASES[] = {
    {"SameCarriersSameSign",
     {1, 1, 1, 1},
     {{99, "A", "T", {2}}, {140, "C", "G", {2}}},
     {"0|1", "0|1"},
     {"100_A_T", "100_A_T"},
     2 * 41},
    // The first call is on the anchor (haplotype 1), the second on the
    // other flagged haplotype: one set, opposite signs.
    {"ComplementaryCarriersOppositeSign",
     {0, 1, 1, 0},
     {{99, "A", "T", {1, 3}}, {120, "CA", "C", {0, 2}}},
     {"0|1", "1|0"},
     {"100_A_T", "100_A_T"},
     2 * 21},
    // On every flagged haplotype, or on none: an empty key.
    {"EmptyKeysAreNeverPhased",
     {0, 1, 1, 0},
     {{99, "A", "T", {1, 2}}, {110, "C", "G", {1, 2, 3}}, {120, "G", "A", {}}, {130, "T", "C", {0, 3}}},
     {"", "", "", ""},
     {"", "", "", ""},
     0},
    // A key held by germline-risk calls is theirs: the other calls of that
    // key are dropped; a key of other calls alone is phased.
    {"GermlineGroupWinsASharedKey",
     {0, 1, 1, 1},
     {{99, "A", "T", {2}},
      {110, "C", "G", {2}, true},
      {120, "G", "A", {2}, true},
      {130, "T", "C", {2}},
      {140, "A", "G", {3}},
      {150, "C", "T", {1, 2}}},
     {"", "0|1", "0|1", "", "0|1", "1|0"},
     {"", "111_C_G", "111_C_G", "", "141_A_G", "141_A_G"},
     2 * (10 + 10)},
    {"OneCallSetWritesNothing",
     {0, 1, 1, 0},
     {{99, "A", "T", {2}}, {120, "C", "G", {1}, false, 0}},
     {"", ""},
     {"", ""},
     0},
    // Several kept ALTs: a germline-risk call is not added, another one
    // is, keyed by its first kept ALT.
    {"SeveralAltsOnlyWithoutRisk",
     {0, 1, 1, 0},
     {{99, "A", "T", {2}, true, 2}, {110, "C", "G", {3}, true}, {120, "G", "A", {2}, false, 2}, {130, "T", "C", {2}}},
     {"", "", "0|1", "0|1"},
     {"", "", "121_G_A", "121_G_A"},
     2 * 10},
    // Kept as it is: a lone germline-risk call is no phase set, yet it
    // takes its key from the other calls.
    {"LoneGermlineCallStillTakesItsKey",
     {0, 1, 1, 0},
     {{99, "A", "T", {2}, true}, {110, "C", "G", {2}}, {120, "G", "A", {2}}},
     {"", "", ""},
     {"", "", ""},
     0},
    {"NoFlaggedHaplotype", {0, 0, 0, 0}, {{99, "A", "T", {2}}, {110, "C", "G", {2}}}, {"", ""}, {"", ""}, 0},
};

std::string formatValue(const VCFRecord& record, const char* sample, const char* key) {
    const auto s = record.format.find(sample);
    if (s == record.format.end()) return "";
    const auto k = s->second.find(key);
    if (k == s->second.end()) return "";
    std::string out;
    for (const std::string& v : k->second) out += (out.empty() ? "" : ",") + v;
    return out;
}

class TNPhaserCases : public testing::TestWithParam<PhaseCase> {};

TEST_P(TNPhaserCases, SetsNamesAndSpan) {
    const PhaseCase& c = GetParam();
    std::vector<Allele> haplotypeSeqs(c.flags.size(), Allele{"ACGT", 4, 0});
    std::vector<VCFRecord> records;
    BuggyTNPhaser phaser(haplotypeSeqs, records, c.flags);
    for (const Call& call : c.calls) {
        VCFRecord record;
        record.pos = call.pos;
        record.ref = {call.ref, uint32_t(std::char_traits<char>::length(call.ref))};
        record.alts.push_back({call.alt, uint32_t(std::char_traits<char>::length(call.alt))});
        records.push_back(record);
        // A dropped ALT first, then the kept ones; the call's haplotypes on
        // the first kept one.
        std::vector<Allele> siteAlts{{"G", 0, 0}};
        std::vector<std::vector<int32_t>> alleleHaplotypes{{0}, {1, 2, 3}};
        for (int32_t k = 0; k < call.keptAlts; ++k) {
            siteAlts.push_back({call.alt, 1, 0});
            alleleHaplotypes.push_back(k == 0 ? call.carriers : std::vector<int32_t>{1});
        }
        phaser.add(siteAlts, alleleHaplotypes, call.germlineRisk);
    }
    phaser.phase("TUMOR");
    phaser.phase("NORMAL");
    ASSERT_EQ(records.size(), c.pgt.size());
    for (size_t r = 0; r < records.size(); ++r) {
        SCOPED_TRACE("record " + std::to_string(r));
        for (const char* sample : {"TUMOR", "NORMAL"}) {
            EXPECT_EQ(formatValue(records[r], sample, "PGT"), c.pgt[r]);
            EXPECT_EQ(formatValue(records[r], sample, "PID"), c.pid[r]);
        }
        EXPECT_EQ(formatValue(records[r], "TUMOR", "PS"), "");
    }
    // Kept as it is: every phase call adds every set's span again.
    EXPECT_EQ(phaser.phaseSpan, c.span);
}

INSTANTIATE_TEST_SUITE_P(Table, TNPhaserCases, testing::ValuesIn(PHASE_CASES),
                         [](const testing::TestParamInfo<PhaseCase>& info) { return std::string(info.param.name); });

}  // namespace
