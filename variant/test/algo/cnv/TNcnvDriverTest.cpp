// TNcnv through the driver on the kit's tumor-normal copy-number set, with
// the tangent-normalised table and segment file of a CNV run on its tumor:
// the het pileup files against bcftools' counts (het_sites_check.py), the
// SNP segmentation and the joint segments against the planted copy-number
// changes, the allele-specific segments and parameters against the truth
// (score_acnv.py), the same bytes at every thread count and shard size, on
// a rerun and from a stored tumor file, the merging options, and the
// failures, which leave no output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SetDriverTest.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::DriverRun;
using testkit::runDriver;
using testkit::shellIn;

// The macros are string literals joined by the preprocessor's neighbouring-literal rule. READS
// ends in a space but OPTIONS does not, so whatever follows OPTIONS has to begin with one. Tests
// override a setting by repeating its option after OPTIONS: with "--tan_normal bad.tsv" added, the
// expected message names bad.tsv, not t.seg.tn.tsv.
#define OPTIONS "--tumor_sample tumor --normal_sample normal --tan_normal t.seg.tn.tsv --cnv t.seg"
#define READS "-r ref.fa -i tumor.bam -i normal.bam --interval targets.bed --algo TNcnv "

// The lines from "SNP segmentation result:" to the segment count.
std::string segmentationLines(const std::string& err) {
    // Yields an empty string when a marker is missing or the two are in the wrong order. Two such
    // empty results compare equal, so a caller that compares texts has to check separately that
    // they are not empty.
    const size_t from = err.find("SNP segmentation result:\n");
    const size_t to = err.find("Number of SNP segments:");
    if (from == std::string::npos || to == std::string::npos || to < from) return "";
    return err.substr(from, to - from);
}

// The joint segments after the small-segment merge: the lines after "After
// merging small segments:" up to the first that is no segment.
std::string jointSegmentLines(const std::string& err) {
    const char* const title = "After merging small segments:\n";
    size_t at = err.find(title);
    if (at == std::string::npos) return "";
    at += strlen(title);
    size_t end = at;
    // A line counts as a segment when " -> " occurs before its newline. When no arrow is left,
    // find returns npos, which is never below nl, and the loop ends. `end` moves past whole lines
    // only, so a last line without a newline is left out.
    for (size_t nl = err.find('\n', end); nl != std::string::npos && err.find(" -> ", end) < nl;
         nl = err.find('\n', end))
        end = nl + 1;
    return err.substr(at, end - at);
}

// The set linked in, its CNV files and one TNcnv run made once for the suite.
class TNcnvRun : public SetDriverTest {
protected:
    static void SetUpTestSuite() {
        const std::string set = testkit::simSet("tncnv");
        // Returning here leaves `shared` null, which linkShared turns into a fatal failure
        // carrying the message from SetUp. GoogleTest then does not run the test's body.
        if (set.empty() || !testkit::haveTool("bcftools") || !testkit::haveTool("cmp")) return;
        shared = new testkit::TempDir;
        shellIn(shared->path(), "ln -s " + set + "/* .");
        // The order matters because each step reads what an earlier one wrote: the panel pon.h5
        // from three normals, then the CNV run on the tumor with its t.seg and t.seg.tn.tsv, then
        // the TNcnv run that takes both through OPTIONS.
        const char* const steps[] = {
            "-t 8 -r ref.fa -i normal.bam -i pon1.bam -i pon2.bam --algo CNV --target targets.named.bed "
            "--create_pon pon.h5",
            "-t 8 -r ref.fa -i tumor.bam --algo CNV --pon pon.h5 t.seg",
            "-t 8 " READS OPTIONS " --debug 1 tn",
        };
        for (const char* step : steps) {
            const DriverRun r = runDriver(shared->path(), step);
            // The folder exists by now but `made` has not been set by this preparation, which is
            // how linkShared tells a failed step from missing tools. The failing command and its
            // errors are printed here because the tests themselves do not repeat them.
            if (r.status != 0) {
                fprintf(stderr, "%s\n%s\n", step, r.err.c_str());
                return;
            }
            // Each step overwrites the text, so after the loop it holds the standard error of the
            // last step, the TNcnv run. The segmentation tests parse this, and it needs that
            // step's --debug 1.
            mainErr = r.err;
        }
        made = true;
    }
    static void TearDownTestSuite() {
        // The parameterised suites below inherit these functions and statics, and GoogleTest calls
        // them once for each suite. Clearing the pointer keeps a later suite that returns early
        // from taking a deleted folder for its own.
        delete shared;
        shared = nullptr;
    }
    void SetUp() override { linkShared(shared, made, "the tumor-normal copy-number set, bcftools or cmp is missing"); }

    static testkit::TempDir* shared;
    static bool made;
    static std::string mainErr;
};

testkit::TempDir* TNcnvRun::shared = nullptr;
bool TNcnvRun::made = false;
std::string TNcnvRun::mainErr;

TEST_F(TNcnvRun, HetFilesHoldBcftoolsCountsAtTheSitesOfTheHetTest) {
    // rfind with position 0 can match only at the start of the text, so a result of 0 means that
    // the file begins with this header. The tumor file has none, and the tests below read it as
    // data from its first line.
    EXPECT_EQ(testkit::readFile(dir.file("tn_normal.het")).rfind("CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n", 0), 0u);
    EXPECT_EQ(testkit::readFile(dir.file("tn_tumor.het")).find("CONTIG"), std::string::npos);
    // These flags count as the engine does: no BAQ, mates apart, orphans
    // kept, the same read and base quality limits and dropped flags.
    shellIn(dir.path(),
            "bcftools mpileup -B -x -A -d 100000 -q 30 -Q 20 --ns 0xF04 -a AD -f ref.fa -R targets.bed normal.bam "
            "tumor.bam 2>/dev/null | bcftools query -f '%CHROM\\t%POS\\t%REF\\t%ALT\\t%INFO/INDEL[\\t%AD]\\n' > "
            "pileup.txt");
    const testkit::CommandResult check = testkit::runCommand("cd " + dir.path() + " && /usr/bin/python3 " +
                                                             TNCNV_HET_CHECK " pileup.txt tn_normal.het tn_tumor.het");
    EXPECT_EQ(check.status, 0) << check.output;
    // The exit status alone would also accept a script that ended well without comparing anything,
    // so its report on the normal has to be present too.
    EXPECT_NE(check.output.find("normal: "), std::string::npos) << check.output;
}

struct Site {
    std::string contig;
    uint32_t position;  // 1-based
};

// A breakpoint of the SNP segmentation lies within 3 sites of every
// planted change of the minor-allele fraction by 0.1 or more with 20 sites
// or more on both sides; no contig has more than two other breakpoints.
TEST_F(TNcnvRun, BreakpointsLieAtThePlantedChanges) {
    // The segmentation's sites: the tumor file grouped by contig name.
    std::map<std::string, std::vector<uint32_t>> sites;
    for (const std::string& line : testkit::splitText(testkit::readFile(dir.file("tn_tumor.het")), '\n')) {
        std::istringstream in(line);
        std::string contig;
        uint32_t position = 0;
        in >> contig >> position;
        // The file's positions are 1-based while the segment lines and cnv.bed are compared as
        // 0-based half-open ranges. Position 101 is stored as 100 and so belongs to a range 100 to
        // 200, not to one that ends at 100.
        sites[contig].push_back(position - 1);
    }
    // Breakpoints per contig as site counts before them.
    std::map<std::string, std::vector<size_t>> breakpoints;
    std::map<std::string, size_t> segmentCount;
    const std::string lines = segmentationLines(mainErr);
    ASSERT_FALSE(lines.empty()) << mainErr;
    for (const std::string& line : testkit::splitText(lines, '\n')) {
        // The extracted text starts with its title line, which has no arrow and is passed over
        // here.
        if (line.find(" -> ") == std::string::npos) continue;
        std::istringstream in(line);
        std::string index, contig, arrow;
        uint32_t start = 0, end = 0;
        in >> index >> contig >> start >> arrow >> end;
        // Counting the sites below the segment's end gives the breakpoint as a site index, and
        // relies on the sites being in ascending order. With sites at 100, 250, 400 and 900, an
        // end of 500 gives 3. An end of 1000 gives 4, the number of sites, so the last segment of
        // a contig adds no breakpoint.
        const std::vector<uint32_t>& s = sites[contig];
        size_t before = 0;
        while (before < s.size() && s[before] < end) ++before;
        if (before < s.size()) breakpoints[contig].push_back(before);
        ++segmentCount[contig];
    }
    size_t checked = 0;
    std::map<std::string, size_t> matched;
    std::vector<std::string> rows = testkit::splitText(testkit::readFile(dir.file("cnv.bed")), '\n');
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        // Neighbouring rows of the truth file are read as a pair, and the change lies where the
        // left one ends. The eighth column is the minor-allele fraction; the four before it are
        // read as numbers and dropped.
        std::istringstream left(rows[i]), right(rows[i + 1]);
        std::string c1, c2;
        uint32_t s1, e1, s2, e2;
        double f1 = 0, f2 = 0, skip;
        left >> c1 >> s1 >> e1 >> skip >> skip >> skip >> skip >> f1;
        right >> c2 >> s2 >> e2 >> skip >> skip >> skip >> skip >> f2;
        // Fractions of 0.5 and 0.33 differ by 0.17 and are checked, while 0.5 and 0.45 are passed
        // over. Rows of different contigs are neighbours in the file only, not a change along the
        // genome.
        if (c1 != c2 || std::fabs(f1 - f2) < 0.1) continue;
        const std::vector<uint32_t>& s = sites[c1];
        size_t leftSites = 0, rightSites = 0, boundary = 0;
        for (uint32_t p : s) {
            leftSites += p >= s1 && p < e1;
            rightSites += p >= s2 && p < e2;
            // Counts all of the contig's sites before the change, not just those of the left row,
            // which puts it in the same unit as the breakpoints.
            boundary += p < e1;
        }
        if (leftSites < 20 || rightSites < 20) continue;
        ++checked;
        bool found = false;
        // The tolerance is in sites, not bases. The values are unsigned, so the smaller is taken
        // from the larger; a plain difference would wrap round to a huge number. With the boundary
        // at 60, a breakpoint at 57 is accepted and one at 64 is not.
        for (size_t b : breakpoints[c1]) found |= (b > boundary ? b - boundary : boundary - b) <= 3;
        EXPECT_TRUE(found) << c1 << ":" << e1 << " (site " << boundary << ")\n" << lines;
        matched[c1] += found;
    }
    // Without a minimum the test would pass when the truth file yields no usable pairs, for
    // instance if its columns could not be parsed and the fractions stayed 0.
    EXPECT_GE(checked, 4u) << "too few planted changes with sites on both sides";
    // The allowance grows with the planted changes that were found: a contig with three of them
    // may have five breakpoints, and one with none may have two. Looking up a contig that is not
    // in `matched` inserts a count of 0.
    for (const auto& [contig, list] : breakpoints)
        EXPECT_LE(list.size(), matched[contig] + 2) << contig << "\n" << lines;
}

TEST_F(TNcnvRun, JointSegmentsAreOrderedAndCutAtThePlantedChanges) {
    std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>> joint;
    const std::string lines = jointSegmentLines(mainErr);
    ASSERT_FALSE(lines.empty()) << mainErr;
    for (const std::string& line : testkit::splitText(lines, '\n')) {
        std::istringstream in(line);
        std::string index, contig, arrow;
        uint32_t start = 0, end = 0;
        in >> index >> contig >> start >> arrow >> end;
        // Both values start at 0, so a line whose start cannot be parsed fails here as well,
        // before it enters the map.
        ASSERT_LT(start, end) << line;
        // Segments of a contig may touch but not overlap: 100 to 200 can be followed by 200 to
        // 300, not by 150 to 300. The empty case has to be kept out because back() on an empty
        // vector is undefined.
        if (!joint[contig].empty()) {
            EXPECT_LE(joint[contig].back().second, start) << line;
        }
        joint[contig].emplace_back(start, end);
    }
    // This has to precede the loop below, where joint[c1] would insert a contig that has no
    // segments and so raise the count.
    EXPECT_EQ(joint.size(), 3u) << lines;
    // Every change of the copy ratio or the minor-allele fraction lies within
    // about a target spacing of a joint bound.
    size_t checked = 0;
    std::vector<std::string> rows = testkit::splitText(testkit::readFile(dir.file("cnv.bed")), '\n');
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        std::istringstream left(rows[i]), right(rows[i + 1]);
        std::string c1, c2;
        uint32_t s1, e1, s2, e2;
        double ratio1 = 0, ratio2 = 0, maf1 = 0, maf2 = 0, skip;
        left >> c1 >> s1 >> e1 >> skip >> skip >> skip >> ratio1 >> maf1;
        right >> c2 >> s2 >> e2 >> skip >> skip >> skip >> ratio2 >> maf2;
        // A change in either quantity is enough. A copy ratio going from 1.0 to 1.02 with the
        // fraction going from 0.5 to 0.3 is checked, since joint segments are to be cut at both
        // kinds of change.
        if (c1 != c2 || (std::fabs(ratio1 - ratio2) < 0.1 && std::fabs(maf1 - maf2) < 0.1)) continue;
        ++checked;
        // Stays at the maximum when the contig has no joint segments, so that case fails the limit
        // below instead of passing unseen. For a change at 50000 and bounds at 49400 and 51200 the
        // result is 600.
        uint32_t nearest = UINT32_MAX;
        for (const auto& [start, end] : joint[c1])
            for (uint32_t bound : {start, end}) nearest = std::min(nearest, bound > e1 ? bound - e1 : e1 - bound);
        EXPECT_LE(nearest, 1000u) << c1 << ":" << e1 << "\n" << lines;
    }
    EXPECT_GE(checked, 6u);
}

// The tables written with or without reads. The het pileup files are not listed because a run from
// a stored tumor file does not write them.
const char* const TABLES[] = {".seg", ".af.param", ".cr.param"};

TEST_F(TNcnvRun, SameFilesEveryWay) {
    run("-t 1 " READS OPTIONS " one");
    run("-t 8 --traverse_param 100000/1000 " READS OPTIONS " shards");
    // The suite's own command with another prefix. The tn files linked into this folder are the
    // reference, so a rerun under the same name would leave nothing separate to compare with.
    run("-t 8 " READS OPTIONS " --debug 1 again");
    for (const std::string other : {"one", "shards", "again"}) {
        SCOPED_TRACE(other);
        for (const char* suffix : {"_normal.het", "_tumor.het", ".seg", ".af.param", ".cr.param"})
            EXPECT_TRUE(sameBytes(std::string("tn") + suffix, other + suffix)) << suffix;
    }
    // Without reads the stored tumor file gives the same segmentation and tables.
    const DriverRun stored =
        run("-r ref.fa --interval targets.bed --algo TNcnv " OPTIONS " --tumor_het tn_tumor.het --debug 1 stored");
    EXPECT_EQ(segmentationLines(stored.err), segmentationLines(mainErr));
    EXPECT_EQ(jointSegmentLines(stored.err), jointSegmentLines(mainErr));
    // The comparisons above also hold for two empty texts, which is what the helpers return when
    // their markers are missing. These two checks rule that out.
    EXPECT_FALSE(jointSegmentLines(mainErr).empty());
    EXPECT_FALSE(segmentationLines(mainErr).empty());
    for (const char* suffix : TABLES)
        EXPECT_TRUE(sameBytes(std::string("tn") + suffix, std::string("stored") + suffix));
    // The run was given its tumor sites and no reads, so it has to leave both pileup files
    // unwritten, the normal one included.
    EXPECT_FALSE(testkit::pathExists(dir.file("stored_normal.het")));
    EXPECT_FALSE(testkit::pathExists(dir.file("stored_tumor.het")));
}

TEST_F(TNcnvRun, TablesHaveTheirHeadersAndRows) {
    std::string header =
        "Sample\tChromosome\tStart\tEnd\tNum_Targets\tNum_SNPs\tSegment_Mean_Post_Mode\tSegment_Mean_Post_Lo\t"
        "Segment_Mean_Post_Hi\t";
    for (int d = 10; d <= 90; d += 10) header += "Segment_Mean_Post_" + std::to_string(d) + "\t";
    // The tab now goes before each name instead of after it, so the header ends without one. The
    // columns add up to 9 + 9 + 3 + 9 = 30, the number of fields expected in each row below.
    header += "MAF_Post_Mode\tMAF_Post_Lo\tMAF_Post_Hi";
    for (int d = 10; d <= 90; d += 10) header += "\tMAF_Post_" + std::to_string(d);
    const std::vector<std::string> seg = testkit::splitText(testkit::readFile(dir.file("tn.seg")), '\n');
    // A header and at least one segment; with the header alone, the loop over the rows would check
    // nothing.
    ASSERT_GE(seg.size(), 2u);
    EXPECT_EQ(seg[0], header);
    for (size_t i = 1; i < seg.size(); ++i) {
        const std::vector<std::string> fields = testkit::splitText(seg[i], '\t');
        EXPECT_EQ(fields.size(), 30u) << seg[i];
        EXPECT_EQ(fields[0], "tumor") << seg[i];
    }
    std::string paramHeader = "Parameter\tPost_Mode\tPost_Lo\tPost_Hi";
    for (int d = 10; d <= 90; d += 10) paramHeader += "\tPost_" + std::to_string(d);
    const std::pair<const char*, std::vector<std::string>> params[] = {
        {"tn.af.param", {"MEAN_BIAS", "BIAS_VARIANCE", "OUTLIER_PROBABILITY"}},
        {"tn.cr.param", {"VARIANCE", "OUTLIER_PROBABILITY"}}};
    for (const auto& [file, names] : params) {
        SCOPED_TRACE(file);
        const std::vector<std::string> rows = testkit::splitText(testkit::readFile(dir.file(file)), '\n');
        ASSERT_EQ(rows.size(), names.size() + 1);
        EXPECT_EQ(rows[0], paramHeader);
        for (size_t i = 0; i < names.size(); ++i) {
            const std::vector<std::string> fields = testkit::splitText(rows[i + 1], '\t');
            // One name, three summary values and nine deciles make 13. The rows end in a tab, so
            // this count relies on splitText giving no empty field after it. The check is fatal
            // because the fields are indexed below.
            ASSERT_EQ(fields.size(), 13u) << rows[i + 1];
            EXPECT_EQ(rows[i + 1].back(), '\t');  // each value is followed by a tab
            EXPECT_EQ(fields[0], names[i]);
            // Mode inside its interval, which lies inside the deciles' span or on it.
            const double mode = atof(fields[1].c_str()), lo = atof(fields[2].c_str()), hi = atof(fields[3].c_str());
            // The slack lets the mode and a bound differ by a rounding step in the printed values
            // where the two coincide.
            EXPECT_LE(lo, mode + 1e-8) << rows[i + 1];
            EXPECT_LE(mode, hi + 1e-8) << rows[i + 1];
        }
    }
}

// Every planted copy-number change and unaltered stretch against the
// truth: the covering segment's mean log2 ratio and minor-allele fraction
// within 0.1; what the fixed merging rules put out of reach is listed.
TEST_F(TNcnvRun, SegmentsMatchTheTruth) {
    const testkit::CommandResult score = testkit::runCommand("cd " + dir.path() +
                                                             " && /usr/bin/python3 " TNCNV_SCORE
                                                             " t.seg.tn.tsv cnv.bed contamination.tsv "
                                                             "tn_tumor.het tn.seg");
    EXPECT_EQ(score.status, 0) << score.output;
    // Printed for a passing run too, so that the scores can be read from the log and not only the
    // verdict.
    std::cerr << score.output;
}

struct OptionCase {
    const char* name;
    const char* options;
    int fits;        // model fits (copy-ratio chains run)
    bool mergePass;  // whether a similar-segment pass ran
};

class TNcnvOptionRun : public TNcnvRun, public testing::WithParamInterface<OptionCase> {};

int countLines(const std::string& text, const std::string& prefix) {
    int n = 0;
    // Adds 1 for a line that starts with the prefix; a match further along the line does not
    // count.
    for (const std::string& line : testkit::splitText(text, '\n')) n += line.rfind(prefix, 0) == 0;
    return n;
}

TEST_P(TNcnvOptionRun, FitsAndMergesAsAsked) {
    const OptionCase& c = GetParam();
    // Starting from the stored tumor file spares each case the pass over the reads. The counts
    // below are taken from the log, which is why debug output is asked for.
    const DriverRun r =
        run("-r ref.fa --interval targets.bed --algo TNcnv " OPTIONS " --tumor_het tn_tumor.het --debug 2 " +
            std::string(c.options) + " out");
    EXPECT_EQ(countLines(r.err, "Copy-ratio fit:"), c.fits) << r.err;
    EXPECT_EQ(countLines(r.err, "Iteration 1: before merging:") == 1, c.mergePass) << r.err;
    for (const char* suffix : TABLES) EXPECT_TRUE(testkit::pathExists(dir.file(std::string("out") + suffix)));
}

// Two neutral copy-ratio segments side by side (the CNV run's first
// contig cut in two) are joined before the joins, unless --no_merge_neutral
// keeps them apart: one joint segment more.
TEST_F(TNcnvRun, NoMergeNeutralKeepsNeutralNeighboursApart) {
    // The first awk block reads the tangent-normalised table and keeps the start and end of the
    // nth chr1 target. The second replaces the chr1 row of t.seg by two: one up to the end of
    // target 70, one from the start of target 71. With 200 targets the halves get 70 and 130, and
    // both keep columns 6 and 7, so they are equal neighbours. This needs chr1 to be a single
    // segment of more than 70 targets.
    shellIn(dir.path(),
            "awk -F'\\t' -v OFS='\\t' 'NR == FNR { if ($1 == \"chr1\") { n++; s[n] = $2; e[n] = $3 } next } "
            "$2 == \"chr1\" { print $1, $2, $3, e[70], 70, $6, $7; print $1, $2, s[71], $4, $5 - 70, $6, $7; next } "
            "{ print }' t.seg.tn.tsv t.seg > split.seg");
    const auto jointCount = [&](const char* option) {
        const DriverRun r =
            run("-r ref.fa --interval targets.bed --algo TNcnv --tumor_sample tumor --normal_sample "
                "normal --tan_normal t.seg.tn.tsv --cnv split.seg --tumor_het tn_tumor.het --debug 1 " +
                std::string(option) + " out");
        const std::string key = "Number of segments after initial merging: ";
        const size_t at = r.err.find(key);
        // atoi stops at the first character after the number. A log without the line gives -1,
        // which the check that the first count is above 0 turns into a failure.
        return at == std::string::npos ? -1 : atoi(r.err.c_str() + at + key.size());
    };
    const int joined = jointCount("");
    EXPECT_GT(joined, 0);
    // Both runs read the same split.seg, so the pair cut from chr1 accounts for the difference:
    // with 12 segments when joined, 13 are expected here.
    EXPECT_EQ(jointCount("--no_merge_neutral"), joined + 1);
}

// With no merging iterations a single fit is expected and no pass is logged. With merging allowed
// but no resampling after iterations, one more fit is expected, which makes two.
INSTANTIATE_TEST_SUITE_P(TNcnv, TNcnvOptionRun,
                         testing::Values(OptionCase{"noMergingPass", "--segment_merging_iter 0", 1, false},
                                         OptionCase{"refitOnlyAtTheEnd", "--resample_after_iterations 0", 2, true}),
                         [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

struct Failure {
    const char* name;
    const char* prepare;  // shell command run first, or ""
    const char* args;
    int status;           // 1 from the construction and unusable inputs, 255 from init and finish
    const char* message;  // the last line of standard error
};

class TNcnvFailure : public TNcnvRun, public testing::WithParamInterface<Failure> {};

TEST_P(TNcnvFailure, EndsWithItsMessageAndLeavesNoOutput) {
    const Failure& c = GetParam();
    // An empty command means that the case needs no extra file.
    if (c.prepare[0]) shellIn(dir.path(), c.prepare);
    // Calls runDriver directly because run() would report the wanted non-zero status as a test
    // failure.
    const DriverRun r = runDriver(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> lines = testkit::splitText(r.err, '\n');
    // Only the last line has to match, and it has to match in full; earlier log lines are free to
    // change. Empty output is compared as an empty string, since back() must not be called on an
    // empty vector.
    EXPECT_EQ(lines.empty() ? "" : lines.back(), c.message) << r.err;
    for (const char* file : {"out_normal.het", "out_tumor.het", "out.seg", "out.af.param", "out.cr.param"}) {
        EXPECT_FALSE(testkit::pathExists(dir.file(file))) << file;
        // A run may also stop with output begun under a temporary name, so the list of those has
        // to be empty as well. Comparing whole lists makes a failure print the names left behind.
        EXPECT_EQ(testkit::temporaryOutputs(dir.file(file)), std::vector<std::string>{}) << file;
    }
}

// READS without its two BAM files. A run of this form needs --tumor_het for its sites; the one
// case below that omits it expects the message about that.
#define NO_READS "-r ref.fa --interval targets.bed --algo TNcnv " OPTIONS

// Names become part of the test names, so they have to be unique and made of letters, digits or
// underscores. The width cases 1 and 6 sit just outside the accepted 2 to 5. "nan" expects the
// message for an invalid value, not the range message that 1.5 and -0.1 get. With the prefix t the
// segment table would be t.seg, which is also the --cnv input, so the run has to refuse it.
INSTANTIATE_TEST_SUITE_P(
    TNcnv, TNcnvFailure,
    testing::Values(
        Failure{"unknownOption", "", READS OPTIONS " --no_such 1 out", 1, "TNcnv: invalid option"},
        Failure{"tanNormalNotLoaded", "printf 'contig\\n' > bad.tsv", READS OPTIONS " --tan_normal bad.tsv out", 1,
                "Error: TNcnv: cannot read tangent normal file bad.tsv: Incomplete header in the input file."},
        Failure{"pThreshAboveOne", "", READS OPTIONS " --pThresh 1.5 out", 1, "pThresh should be between 0 and 1."},
        Failure{"pThreshBelowZero", "", READS OPTIONS " --pThresh -0.1 out", 1, "pThresh should be between 0 and 1."},
        Failure{"pThreshNaN", "", READS OPTIONS " --pThresh nan out", 1, "Error: TNcnv: Invalid pThresh value nan."},
        Failure{"maxSnpIterZero", "", READS OPTIONS " --max_snp_iter 0 out", 1,
                "Maximum SNP segmentation iteration has to be positive."},
        Failure{"minSnpWidthOne", "", READS OPTIONS " --min_snp_width 1 out", 1,
                "Minimum SNP segmentation width has to be between 2 and 5."},
        Failure{"minSnpWidthSix", "", READS OPTIONS " --min_snp_width 6 out", 1,
                "Minimum SNP segmentation width has to be between 2 and 5."},
        Failure{"noOutput", "", READS OPTIONS, 1, "TNcnv: missing output file"},
        Failure{"extraArgument", "", READS OPTIONS " out more", 1, "TNcnv: extra argument after output"},
        Failure{"noReference", "", "-i tumor.bam -i normal.bam --interval targets.bed --algo TNcnv " OPTIONS " out", 1,
                "TNcnv: missing reference"},
        Failure{"noIntervals", "", "-r ref.fa -i tumor.bam -i normal.bam --algo TNcnv " OPTIONS " out", 1,
                "TNcnv: missing interval list or bed file."},
        Failure{"emptySampleName", "", READS OPTIONS " --normal_sample '' out", 1,
                "TNcnv: required to specify tumor and normal sample name."},
        Failure{"noTanNormal", "", READS "--tumor_sample tumor --normal_sample normal --cnv t.seg out", 1,
                "TNcnv: missing tangent normal input file"},
        Failure{"noCnv", "", READS "--tumor_sample tumor --normal_sample normal --tan_normal t.seg.tn.tsv out", 1,
                "TNcnv: missing CNV variant call input file"},
        Failure{"unwritablePrefix", "", READS OPTIONS " no/such/out", 1,
                "TNcnv: cannot open file no/such/out_normal.het, No such file or directory"},
        Failure{"tumorColumnMissing", "", READS OPTIONS " --tumor_sample other out", 1,
                "Error: TNcnv: cannot read tangent normal file t.seg.tn.tsv: Tumor sample is not found in the tangent "
                "norm input file."},
        Failure{"cnvNotLoaded", "", READS OPTIONS " --cnv missing.seg out", 1,
                "Error: TNcnv: cannot read CNV variant call file missing.seg: No such file or directory"},
        Failure{"noReadsNoTumorHet", "", NO_READS " out", 255,
                "Failed to specify input tumor HET pileup file, with no tumor/normal BAM input files."},
        Failure{"tumorNotInReads", "", "-r ref.fa -i normal.bam --interval targets.bed --algo TNcnv " OPTIONS " out",
                255, "Tumor sample not found in the input BAM file."},
        Failure{"normalNotInReads", "", "-r ref.fa -i tumor.bam --interval targets.bed --algo TNcnv " OPTIONS " out",
                255, "Normal sample not found in the input BAM file."},
        Failure{"tumorHetMissing", "", NO_READS " --tumor_het missing.het out", 1,
                "Error: TNcnv: cannot read tumor pileup file missing.het: No such file or directory"},
        Failure{"tumorHetIllFormed", "printf 'chr1\\t5\\t3\\n' > bad.het", NO_READS " --tumor_het bad.het out", 1,
                "Error: TNcnv: cannot read tumor pileup file bad.het: Ill-formed tumor pileup file."},
        Failure{"oneCopyRatioSample", "", READS OPTIONS " --num_copyratio_samples 1 out", 255,
                "Cannot get posterior for zero-length dataset."},
        Failure{"burnInAsLongAsTheChain", "", READS OPTIONS " --num_allelefraction_burnin 200 out", 255,
                "Cannot get posterior for zero-length dataset."},
        Failure{"unwritableSegmentTable", "", NO_READS " --tumor_het tn_tumor.het no/such/out", 1,
                "TNcnv: cannot open file no/such/out.seg, No such file or directory"},
        Failure{"segmentTableOverTheCnvInput", "", NO_READS " --tumor_het tn_tumor.het t", 1,
                "Error: output t.seg of TNcnv is the same file as input t.seg of TNcnv"},
        Failure{"tumorHetPositionNotANumber", "printf 'chr1\\tten\\t3\\t4\\n' > bad.het",
                NO_READS " --tumor_het bad.het out", 1,
                "Error: TNcnv: cannot read tumor pileup file bad.het: TNcnv: position ten in tumor pileup file bad.het "
                "is not a number."}),
    [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

}  // namespace
