// The counting of OrientationBias's engine on hand-made reads, one small BAM
// per case through the driver: which positions get sites, which bases
// count, the indel events and the mapping-quality medians that exclude a
// site, short fragments and reads of another sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "EvidenceFiles.h"
#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using testkit::splitText;

constexpr int CONTIG_LENGTH = 300;
constexpr int N_POSITION = 200;

// One read: its place, CIGAR and flag, mapping quality, read group, the
// base quality of every base and read offsets whose base is replaced.
struct HandRead {
    int pos;
    std::string cigar = "40M";
    int flag = 0x49;  // first of a pair whose mate is unmapped, forward: F1R2
    int mapq = 60;
    const char* group = "t";
    char quality = 'I';
    std::map<int, char> changes = {};
    int matePos = -1;
    int insert = 0;
};

struct EngineCase {
    const char* name;
    std::vector<HandRead> reads;
    const char* options;
    // "ref <depth>x<sites> ..." by depth from the highest, then "onealt
    // <key>@<depth>" per one-alt site and "alt <row>" per alt-table row.
    const char* evidence;
};

std::vector<HandRead> copies(int n, HandRead read) {
    return std::vector<HandRead>(size_t(n), read);
}
std::vector<HandRead> join(std::vector<HandRead> a, const std::vector<HandRead>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
HandRead withMapq(int mapq) {
    return HandRead{.pos = 100, .mapq = mapq};
}

class OrientationEngine : public testing::TestWithParam<EngineCase> {
protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir;
        std::string bases = testkit::seededBases(17, CONTIG_LENGTH);
        bases[N_POSITION] = 'N';
        bases.replace(109, 3, "AGA");  // the alt cases change the G at 110
        genome_ = new testkit::SyntheticGenome(std::vector<testkit::FastaContig>{{"chr1", bases}});
        genome_->writeFasta(dir_->file("ref.fa"));
    }
    static void TearDownTestSuite() {
        delete genome_;
        delete dir_;
    }

    static std::string samLine(const HandRead& r, int index) {
        std::string seq;
        int refPos = r.pos;
        size_t number = 0;
        for (char c : r.cigar) {
            if (isdigit(static_cast<unsigned char>(c))) {
                number = number * 10 + size_t(c - '0');
                continue;
            }
            if (c == 'M') seq += genome_->bases(0).substr(size_t(refPos), number);
            if (c == 'I' || c == 'S') seq += std::string(number, 'A');
            if (c == 'M' || c == 'D') refPos += int(number);
            number = 0;
        }
        for (const auto& [offset, base] : r.changes) seq[size_t(offset)] = base;
        const std::string mate = r.matePos < 0 ? "*\t0" : "=\t" + std::to_string(r.matePos + 1);
        return "r" + std::to_string(index) + "\t" + std::to_string(r.flag) + "\tchr1\t" + std::to_string(r.pos + 1) +
               "\t" + std::to_string(r.mapq) + "\t" + r.cigar + "\t" + mate + "\t" + std::to_string(r.insert) + "\t" +
               seq + "\t" + std::string(seq.size(), r.quality) + "\tRG:Z:" + r.group + "\n";
    }

    // The evidence of a run on `reads` in the case's notation.
    static std::string evidence(const std::vector<HandRead>& reads, const std::string& options) {
        std::vector<HandRead> sorted = reads;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const HandRead& a, const HandRead& b) { return a.pos < b.pos; });
        std::string sam = genome_->samHeader("@RG\tID:t\tSM:tumor\n@RG\tID:n\tSM:normal\n");
        for (size_t i = 0; i < sorted.size(); ++i) sam += samLine(sorted[i], int(i));
        testkit::writeBam(dir_->file("in.bam"), sam);
        const testkit::DriverRun run = testkit::runDriver(
            dir_->path(), "-t 1 -r ref.fa -i in.bam --algo OrientationBias --tumor_sample tumor --f1r2_stats ev " +
                              options + " priors.tsv");
        EXPECT_EQ(run.status, 0) << run.err;
        std::map<int, long long, std::greater<int>> refSites;
        for (const HistogramCell& c : histogramCells(dir_->file("ev.ref_histogram"))) refSites[c.depth] += c.count;
        std::string out = "ref";
        for (const auto& [depth, sites] : refSites) out += " " + std::to_string(depth) + "x" + std::to_string(sites);
        for (const HistogramCell& c : histogramCells(dir_->file("ev.alt_histogram"))) {
            for (long long k = 0; k < c.count; ++k) out += " onealt " + c.key + "@" + std::to_string(c.depth);
        }
        for (const std::string& row : altTableRows(dir_->file("ev.alt_table"))) out += " alt " + row;
        return out;
    }

    static testkit::TempDir* dir_;
    static testkit::SyntheticGenome* genome_;
};
testkit::TempDir* OrientationEngine::dir_ = nullptr;
testkit::SyntheticGenome* OrientationEngine::genome_ = nullptr;

TEST_P(OrientationEngine, Evidence) {
    const EngineCase& c = GetParam();
    EXPECT_EQ(evidence(c.reads, c.options), c.evidence);
}

// Reads of the cases.
const HandRead PLAIN{.pos = 100};
const HandRead ALT_T{.pos = 100, .changes = {{10, 'T'}}};  // T for the G at 110
const HandRead DELETION{.pos = 50, .cigar = "20M5D20M"};
const HandRead ACROSS_DELETION{.pos = 50, .cigar = "45M"};
const HandRead DELETION_AFTER_110{.pos = 100, .cigar = "11M2D29M"};
// A fragment of 80 bases read 100 bases from each end.
const HandRead FRAGMENT_FIRST{.pos = 100, .cigar = "100M", .flag = 0x63, .matePos = 80, .insert = 80};
const HandRead FRAGMENT_SECOND{.pos = 80, .cigar = "100M", .flag = 0x93, .matePos = 100, .insert = -80};

INSTANTIATE_TEST_SUITE_P(
    Cases, OrientationEngine,
    testing::Values(
        // Position 0 and the contig's last base have no site.
        EngineCase{"contigStart", {HandRead{.pos = 0}}, "", "ref 1x39"},
        EngineCase{"contigEnd", {HandRead{.pos = CONTIG_LENGTH - 40}}, "", "ref 1x39"},
        EngineCase{"interior", {PLAIN}, "", "ref 1x40"},
        // The N and the two sites whose context holds it.
        EngineCase{"nContext", {HandRead{.pos = N_POSITION - 20}}, "", "ref 1x37"},
        // A base counts only above min_base_qual.
        EngineCase{"qualityAtThreshold", {HandRead{.pos = 100, .quality = '5'}}, "", "ref"},
        EngineCase{"qualityAboveThreshold", {HandRead{.pos = 100, .quality = '6'}}, "", "ref 1x40"},
        // The matched base before a deletion takes an event (site 69 left
        // out); at min_base_qual 15 the deleted bases take events too.
        EngineCase{"deletionQual20", {DELETION, ACROSS_DELETION}, "", "ref 2x39 1x5"},
        EngineCase{"deletionQual15", {DELETION, ACROSS_DELETION}, "--min_base_qual 15", "ref 2x39"},
        // Two other bases with one read each: the first in ACGT order.
        EngineCase{"twoOneReadAlts",
                   {PLAIN, ALT_T, HandRead{.pos = 100, .flag = 0x89, .changes = {{10, 'C'}}}},
                   "",
                   "ref 3x39 onealt AGA_C_F2R1@3"},
        // Two alt reads make an alt site, kept in the reference's orientation.
        EngineCase{"twoAltReads",
                   {PLAIN, ALT_T, HandRead{.pos = 100, .flag = 0x89, .changes = {{10, 'T'}}}},
                   "",
                   "ref 3x39 alt AGA\t1\t2\t1\t1\t3\tT"},
        // Only the fragment counts.
        EngineCase{"fragment80", {FRAGMENT_FIRST, FRAGMENT_SECOND}, "", "ref 2x80"},
        // 150 x 0.01 = 1.5 is below two events (site 110 left out), not one.
        EngineCase{"indelRatioTwoEvents", join(copies(148, PLAIN), copies(2, DELETION_AFTER_110)), "",
                   "ref 150x37 148x2 2x2"},
        EngineCase{"indelRatioOneEvent", join(copies(149, PLAIN), copies(1, DELETION_AFTER_110)), "",
                   "ref 150x38 149x2 1x2"},
        // A ratio of 0: any event leaves its site out.
        EngineCase{"indelRatioZero", join(copies(149, PLAIN), copies(1, DELETION_AFTER_110)), "--max_indel_ratio=0",
                   "ref 150x37 149x2 1x2"},
        // With max_depth 1 every depth is in the one bin.
        EngineCase{"maxDepthOne", {DELETION, ACROSS_DELETION}, "--max_depth 1", "ref 1x44"},
        // Medians of 60, 20, 59, 30 (44) and of 60, 20, 59 (59).
        EngineCase{"median44Used",
                   {withMapq(60), withMapq(20), withMapq(59), withMapq(30)},
                   "--min_median_map_qual 44",
                   "ref 4x40"},
        EngineCase{"median44Left",
                   {withMapq(60), withMapq(20), withMapq(59), withMapq(30)},
                   "--min_median_map_qual 45",
                   "ref"},
        EngineCase{"median59Used", {withMapq(60), withMapq(20), withMapq(59)}, "--min_median_map_qual 59", "ref 3x40"},
        EngineCase{"median59Left", {withMapq(60), withMapq(20), withMapq(59)}, "--min_median_map_qual 60", "ref"},
        // Reads of another sample count nowhere.
        EngineCase{"otherSample",
                   {PLAIN, HandRead{.pos = 100, .group = "n", .changes = {{10, 'T'}}},
                    HandRead{.pos = 100, .group = "n", .changes = {{10, 'T'}}}},
                   "",
                   "ref 1x40"}),
    [](const testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

}  // namespace
