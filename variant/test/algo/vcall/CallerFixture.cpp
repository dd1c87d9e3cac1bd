/*
 * Runs the driver on a shared variant fixture through shell commands and judges the output as
 * text: record bodies of differently threaded, sharded or tuned runs must be identical, and gap
 * pieces parsed from a debug trace must miss the truth variants. The state is static and shared by
 * a suite. openFixture fills it and must succeed before the members that run commands, since they
 * dereference dir; SetUp stops a test when it is null. The free functions take the directory and
 * their callbacks as arguments, so they do not depend on that state.
 */
#include "CallerFixture.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/SyntheticGenome.h"

// Null also means that no fixture is open, which is what SetUp tests.
testkit::TempDir* CallerFixtureTest::dir = nullptr;
std::string CallerFixtureTest::inputs;
std::string CallerFixtureTest::segment;
std::string CallerFixtureTest::truth;
std::string CallerFixtureTest::fixture;

void CallerFixtureTest::openFixture(const std::string& intervals, const std::string& algoSegment) {
    const char* root = std::getenv("VARIANT_FIXTURE_DIR");
    // The checks come before the first assignment, so an early return leaves dir null and SetUp
    // can tell that the suite has nothing to run on.
    if (!root || !testkit::pathExists(std::string(root) + "/reads.bam") || !testkit::haveTool("bcftools")) return;
    fixture = root;
    dir = new testkit::TempDir();
    // This text already holds an --interval, so a command that needs another interval has to build
    // its inputs anew, as gapPiecesOver does.
    inputs = "-r " + fixture + "/ref.fa -i " + fixture + "/reads.bam --interval " + intervals;
    segment = algoSegment;
    truth = fixture + "/truth.vcf.gz";
}

void CallerFixtureTest::closeFixture() {
    // Deleting null is harmless, so this also works after openFixture returned early. The reset
    // matters because the pointer is static: a later openFixture that returns early would
    // otherwise leave SetUp a pointer to a deleted directory.
    delete dir;
    dir = nullptr;
}

void CallerFixtureTest::SetUp() {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies may use dir
    // unchecked.
    if (!dir) FAIL() << "no variant fixture or no bcftools";
}

testkit::DriverRun CallerFixtureTest::call(const std::string& driverArgs, const std::string& algoArgs,
                                           const std::string& out) {
    return testkit::runDriver(dir->path(), driverArgs + " " + inputs + " " + segment + " " + algoArgs + " " + out);
}

std::string CallerFixtureTest::body(const std::string& vcf) {
    return testkit::shellIn(dir->path(), "bcftools view -H " + vcf);
}

testkit::CommandResult CallerFixtureTest::debugRun(const std::string& driverArgs, const std::string& out) {
    // The quotes keep the shell from expanding the asterisk. The cd makes the relative output name
    // land in the temporary directory.
    std::string command = "cd " + dir->path() + " && TMPDIR=" + dir->path() + " dbgloc='*#1' ";
    command += testkit::binaryPath("driver") + " " + driverArgs + " " + inputs + " " + segment + " " + out;
    // The order of the redirections matters: standard error first takes over the captured output,
    // then standard output alone is dropped. The other way round both would be lost and the trace
    // would be empty.
    command += " 2>&1 >/dev/null";
    return testkit::runCommand(command);
}

void expectSameRecordsOfRuns(const std::string& dir, const std::string& algo,
                             const std::vector<std::pair<std::string, std::string>>& runs, const std::string& suffix,
                             const std::function<testkit::DriverRun(const std::string&, const std::string&,
                                                                    const std::string&)>& call,
                             const std::function<std::string(const std::string&)>& body,
                             const std::string& expected) {
    // The index goes into the file name, so the runs do not overwrite one another and a failing
    // output can be told from the rest.
    for (size_t i = 0; i < runs.size(); ++i) {
        const std::string out = "run" + std::to_string(i) + suffix;
        const testkit::DriverRun r = call(runs[i].first, runs[i].second, out);
        // A failed run leaves nothing worth comparing, so this returns from the function, while
        // the comparison below is an EXPECT and lets the remaining runs report too. An ASSERT ends
        // this function alone; the calling test goes on.
        ASSERT_EQ(r.status, 0) << runs[i].first << "\n" << r.err;
        EXPECT_EQ(body(out), expected) << runs[i].first << " " << runs[i].second;
    }
    // The two shards adjoin without gap or overlap, one ending at 50123 and the next starting at
    // 50124, so a base belongs to one shard and the merged records can be compared with an
    // unsharded run.
    ASSERT_EQ(call("-t 4 --shard chr1:1-50123", "", "p1" + suffix).status, 0);
    ASSERT_EQ(call("-t 4 --shard chr1:50124-200000", "", "p2" + suffix).status, 0);
    std::string merge = "--algo " + algo;
    merge += " --merge merged" + suffix;
    merge += " p1" + suffix;
    merge += " p2" + suffix;
    // The merge bypasses `call`, which would add the read inputs and the algo segment; it takes
    // just the two partial outputs, in genome order.
    const testkit::DriverRun merged = testkit::runDriver(dir, merge);
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(body("merged" + suffix), expected);
}

void CallerFixtureTest::expectSameRecords(const std::string& algo) {
    // A sanitizer build, many times slower, compares against -t 8 instead
    // and keeps the smallest shards and the short assembly queue.
    const bool sanitizer = testkit::underSanitizer();
    const std::string first = sanitizer ? "-t 8" : "-t 1";
    ASSERT_EQ(call(first, "", "first.g.vcf.gz").status, 0);
    const std::string one = body("first.g.vcf.gz");
    // Guards the comparisons below: an empty baseline would equal other empty outputs, and a
    // baseline without <NON_REF> would not be gvcf output.
    ASSERT_NE(one.find("<NON_REF>"), std::string::npos);
    std::vector<std::pair<std::string, std::string>> runs = {{"-t 8", ""},
                                                             {"-t 8 --traverse_param 7000/300", ""},
                                                             {"-t 8 --traverse_param 3000/300", ""},
                                                             {"-t 4 --traverse_param 5000/1000", ""},
                                                             {"-t 8", "--assemble_qlen 0"},
                                                             {"-t 3", "--assemble_qlen 2"}};
    // Picks by position: index 2 is the 3000/300 run and index 5 the one with --assemble_qlen 2.
    // Reordering or inserting entries above changes what a sanitizer build covers.
    if (sanitizer) runs = {runs[2], runs[5]};
    expectSameRecordsOfRuns(dir->path(), algo, runs, ".g.vcf.gz", call, body, one);
}

void writeTwoSampleInputs(const std::string& dir) {
    const testkit::SyntheticGenome genome({{"chr1", 3000}}, 53);
    genome.writeFasta(dir + "/ref.fa");
    std::vector<testkit::SyntheticRead> reads;
    // Starts run from 100 to 100 + 40 * 59 = 2460, so the last read ends before 2560, well inside
    // the 3000 bases. Steps of 40 under 100-base reads give a depth of 2 or 3 away from the two
    // ends, and the reads come out already sorted by position.
    for (int i = 0; i < 60; ++i) {
        testkit::SyntheticRead r;
        r.name = "r" + std::to_string(i);
        r.tid = 0;
        r.pos = 100 + 40 * i;
        r.mapq = 60;
        r.cigar = "100M";
        // The bases are an exact copy of the reference, so the reads carry no evidence of a
        // variant.
        r.bases = genome.bases(0).substr(size_t(r.pos), 100);
        r.quals = std::string(100, 'I');
        r.tags = {i % 2 ? "RG:Z:gB" : "RG:Z:gA"};
        reads.push_back(r);
    }
    testkit::writeBam(dir + "/in.bam", testkit::samText(genome, reads, "@RG\tID:gA\tSM:A\n@RG\tID:gB\tSM:B\n"));
}

// Repeats the command of debugRun because `inputs` would bring in the suite's own interval.
std::map<long, long> CallerFixtureTest::gapPiecesOver(const std::string& interval) {
    std::string command = "cd " + dir->path() + " && TMPDIR=" + dir->path() + " dbgloc='*#1' ";
    command += testkit::binaryPath("driver") + " -t 2 -r " + fixture + "/ref.fa -i " + fixture + "/reads.bam";
    command += " --interval " + interval + " " + segment + " over.g.vcf.gz 2>&1 >/dev/null";
    const testkit::CommandResult r = testkit::runCommand(command);
    // ASSERT needs a function returning void, so a failed run is recorded here and the parsing
    // still goes on.
    EXPECT_EQ(r.status, 0) << r.output;
    return gapPieces(r.output);
}

void CallerFixtureTest::expectTruthInActiveRegions() {
    const testkit::CommandResult r = debugRun("-t 8", "debug.g.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.output;
    // "@chr1:<a + 1>-<b> chr1:<padded start + 1>-<padded end>" per gap piece.
    const std::map<long, long> pieces = gapPieces(r.output);
    // Without this floor a trace that no longer parses would give an empty map, and the check
    // below would pass for want of pieces to hit.
    ASSERT_GT(pieces.size(), 100u);
    EXPECT_GT(expectTruthOutsidePieces(dir->path(), truth, pieces), 500u);
}

namespace {

// The band index of `gq` among the boundaries (each band [previous, b)).
size_t bandOf(const std::vector<int>& boundaries, int gq) {
    // Counts the boundaries at or below gq, which must be in ascending order. With boundaries 10
    // and 20, GQ 9 is band 0, 10 is band 1 and 20 is band 2.
    size_t band = 0;
    while (band < boundaries.size() && gq >= boundaries[band]) ++band;
    return band;
}

}  // namespace

// Walks the rows with `next` as the position where the coming row has to start. `intervals` must
// not be empty, as its first entry is read before the loop.
size_t expectTilingBlocks(const std::string& dir, const std::string& gvcf,
                          const std::vector<std::pair<long, long>>& intervals, const std::vector<int>& boundaries) {
    const std::string rows =
        testkit::shellIn(dir, "bcftools query -f '%CHROM\\t%POS\\t%INFO/END\\t%REF\\t[%GQ]\\n' " + gvcf);
    size_t interval = 0;
    long next = intervals[0].first, lastEnd = -1;
    // The starting band is a placeholder: it is not compared until lastCertain is true, and by
    // then a real band has replaced it.
    size_t lastBand = 99, blocks = 0;
    bool lastCertain = false;
    std::istringstream in(rows);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string chrom, endText, ref;
        long pos = 0;
        int gq = 0;
        fields >> chrom >> pos >> endText >> ref >> gq;
        EXPECT_EQ(chrom, "chr1");
        // A row without END spans its REF: position 100 with REF ACG ends at 102.
        const long end = endText == "." ? pos + long(ref.size()) - 1 : std::stol(endText);
        // Steps to the next interval once the current one is covered to its end; a jump before
        // that is left for the check below to report. The intervals need at least one base between
        // them, because with adjoining ones pos equals next and no step is taken.
        if (pos != next && next > intervals[interval].second && interval + 1 < intervals.size()) {
            ++interval;
            next = intervals[interval].first;
            // Forgets the previous block, so blocks on both sides of an interval break are not
            // taken as touching: -1 + 1 is 0, which no 1-based position equals.
            lastEnd = -1;
        }
        EXPECT_EQ(pos, next) << line;
        EXPECT_LE(end, intervals[interval].second) << line;
        // Stops at the first break, since `next` no longer fits and the rows after it would fail
        // as well.
        if (pos != next || end > intervals[interval].second) return blocks;
        // A block's GQ comes from its rounded PLs: one at a band's lower
        // boundary may stand for positions of the band below.
        const size_t band = bandOf(boundaries, gq);
        // A call (no END) ends the run of blocks.
        const bool certain = endText != "." && band == bandOf(boundaries, gq - 1);
        // Touching blocks of one band would have been one block.
        if (lastEnd + 1 == pos && certain && lastCertain) {
            // Reached when both blocks are clear of a lower boundary. With a boundary at 20, a
            // block of GQ 20 is left out because 19 falls in the band below, while one of GQ 21 is
            // compared.
            EXPECT_NE(band, lastBand) << line;
        }
        lastBand = band;
        lastCertain = certain;
        lastEnd = end;
        next = end + 1;
        ++blocks;
    }
    // The loop sees just the rows that exist; these two checks catch an output that ends early or
    // leaves out a whole interval.
    EXPECT_EQ(interval + 1, intervals.size());
    EXPECT_EQ(next, intervals.back().second + 1);
    return blocks;
}

std::map<long, long> gapPieces(const std::string& trace) {
    // An assembled region prints a line of the same shape, followed by its
    // "#" line; other threads' status lines may come between.
    std::vector<std::string> lines;
    // Keeps the lines starting with @ or # and drops the others, so that a region line and its "#"
    // line become neighbours even when a status line was printed between them.
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && (line[0] == '@' || line[0] == '#')) lines.push_back(line);
    std::map<long, long> pieces;
    for (size_t i = 0; i < lines.size(); ++i) {
        long a = 0, b = 0;
        // Looks one line ahead. The last kept line has no follower and so counts as a gap piece.
        const bool assembled = i + 1 < lines.size() && lines[i + 1][0] == '#';
        // Both numbers have to parse, so "#" lines and other contigs fall out here. "@chr1:101-200
        // ..." followed by another @ line gives 101 -> 200; a repeated start keeps the later end.
        if (sscanf(lines[i].c_str(), "@chr1:%ld-%ld ", &a, &b) == 2 && !assembled) pieces[a] = b;
    }
    return pieces;
}

size_t expectTruthOutsidePieces(const std::string& dir, const std::string& truthVcf,
                                const std::map<long, long>& pieces) {
    const std::string variants = testkit::shellIn(dir, "bcftools query -f '%POS\\t%REF\\n' " + truthVcf);
    std::istringstream in(variants);
    size_t checked = 0;
    // The count is raised in the loop header, so variants passed over by `continue` are counted
    // too.
    for (std::string line; std::getline(in, line); ++checked) {
        std::istringstream fields(line);
        long pos = 0;
        std::string ref;
        fields >> pos >> ref;
        const long end = pos + long(ref.size()) - 1;
        // The last piece starting at or before the variant's end must end before it starts.
        auto piece = pieces.upper_bound(end);
        // No piece starts at or before the variant's end, so none can overlap it.
        if (piece == pieces.begin()) continue;
        // Looking at this one piece is enough as long as pieces do not overlap one another. With a
        // piece 101 -> 200, a one-base variant at 200 fails because 200 < 200 is false, and one at
        // 201 passes.
        --piece;
        EXPECT_LT(piece->second, pos) << "truth variant " << line << " in gap piece " << piece->first;
    }
    return checked;
}
