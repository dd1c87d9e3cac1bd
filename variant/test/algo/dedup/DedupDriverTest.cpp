// Dedup through the driver after LocusCollector on seeded fixtures: the
// flags against the peers (Picard MarkDuplicates; samtools markdup and
// fixmate), read-name lists, threads, windows and shards, and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DedupFixture.h"
#include "support/DriverRun.h"
#include "support/PeerTools.h"
#include "support/TestSupport.h"

namespace {

using testkit::DriverRun;
using testkit::runDriver;
using testkit::shellIn;

// The paths are relative, so the driver has to run in a directory that holds both files.
const char* const INPUT = "-r ref.fa -i sim.bam";
const char* const PAIRS = "make_dedup_pairs.py";

// Both passes at `threads` with `extra` driver options; the Dedup output is
// `output`.
void bothPasses(const std::string& dir, const std::string& driverOptions, const std::string& collector,
                const std::string& dedup, const std::string& output) {
    // Naming the score file after the output keeps several runs in one directory apart. Later
    // steps rely on this pattern when they reuse a score file such as d100.bam.score.txt.gz.
    const std::string score = output + ".score.txt.gz";
    DriverRun r = runDriver(dir, driverOptions + " " + INPUT + " --algo LocusCollector " + collector + " " + score);
    // A failed ASSERT returns from this helper only. The calling test goes on, so its later checks
    // may fail as a consequence of this one.
    ASSERT_EQ(r.status, 0) << r.err;
    r = runDriver(dir,
                  driverOptions + " " + INPUT + " --algo Dedup --score_info " + score + " " + dedup + " " + output);
    ASSERT_EQ(r.status, 0) << r.err;
}

// The lines `view` (the records of `samtools view <viewArgs>`, split at
// tabs) gives, sorted.
std::string project(const std::string& dir, const std::string& viewArgs,
                    const std::function<std::string(const std::vector<std::string>&)>& view) {
    std::vector<std::string> lines;
    for (const std::string& line : testkit::splitText(shellIn(dir, "samtools view " + viewArgs), '\n')) {
        const std::string out = view(testkit::splitText(line, '\t'));
        // An empty string from view drops the record, which lets a view act as a filter too.
        if (!out.empty()) lines.push_back(out);
    }
    // Tools may write records of equal position in different orders; sorting the lines makes the
    // comparison independent of that.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Takes the fields of one SAM record; the second is the FLAG in decimal.
int flagOf(const std::vector<std::string>& f) {
    return std::stoi(f[1]);
}

// "name first/second contig pos" of the primary records with 0x400.
std::string flaggedPrimary(const std::string& dir, const std::string& bam) {
    // 0x900 leaves out secondary and supplementary records. Of the 0xC0 bits, 64 marks the first
    // read of a pair and 128 the second, and 0 means neither bit is set.
    return project(dir, "-F 0x900 -f 0x400 " + bam, [](const std::vector<std::string>& f) {
        return f[0] + " " + std::to_string(flagOf(f) & 0xC0) + " " + f[2] + " " + f[3];
    });
}

// The rows (LIBRARY -> column -> value) and the histogram (bin -> value of
// the second column) of a metrics file, ours or Picard's.
struct MetricsTable {
    std::map<std::string, std::map<std::string, std::string>> rows;
    std::map<int, double> histogram;
    // The column names of the LIBRARY header in file order, kept because the maps lose that order.
    std::vector<std::string> columns;
};

// Finds the two sections by the start of their header lines, so comment lines and the position of
// a section do not matter. A section that is absent leaves its part of the table empty.
MetricsTable readMetrics(const std::string& path) {
    MetricsTable table;
    const std::vector<std::string> lines = testkit::splitText(testkit::readFile(path), '\n');
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("LIBRARY\t", 0) == 0) {
            table.columns = testkit::splitText(lines[i], '\t');
            // The inner loop advances the outer index and stops at a blank line or the end of the
            // file, which is why the index is tested again before the BIN check.
            for (++i; i < lines.size() && !lines[i].empty(); ++i) {
                // The added tab closes the last field, and a column with no field is stored as
                // empty text. A blank library size at the end of a Picard row therefore still gets
                // an entry that at() can find.
                const std::vector<std::string> fields = testkit::splitText(lines[i] + "\t", '\t');
                for (size_t k = 0; k < table.columns.size(); ++k)
                    table.rows[fields[0]][table.columns[k]] = k < fields.size() ? fields[k] : "";
            }
        }
        if (i < lines.size() && lines[i].rfind("BIN\t", 0) == 0) {
            for (++i; i < lines.size() && !lines[i].empty(); ++i) {
                const std::vector<std::string> fields = testkit::splitText(lines[i], '\t');
                // Bins are parsed as decimals and then cut to int, so 1.0 and 1 give the same key.
                // Only the second column is kept.
                table.histogram[int(std::stod(fields[0]))] = std::stod(fields[1]);
            }
        }
    }
    return table;
}

// Our metrics against Picard's, columns by name: every count; the rate
// within printed rounding; the estimate within 1 (0 where Picard prints
// none); the histogram within 1e-3 relative plus the estimates' relative
// difference. Returns the optical duplicates.
long expectMetricsAsPicard(const std::string& ours, const std::string& picard) {
    const MetricsTable a = readMetrics(ours), b = readMetrics(picard);
    // The loop below walks Picard's rows only; the equal row count is what rules out an additional
    // library on our side.
    EXPECT_EQ(a.rows.size(), b.rows.size()) << testkit::readFile(ours);
    long optical = 0;
    for (const auto& [library, peer] : b.rows) {
        SCOPED_TRACE(library + " in " + ours);
        const auto it = a.rows.find(library);
        if (it == a.rows.end()) {
            ADD_FAILURE() << "no row";
            continue;
        }
        // A copy that is not const, so operator[] can be used: a count column we lack reads as
        // empty and fails its comparison, while a column Picard lacks throws from at().
        std::map<std::string, std::string> row = it->second;
        for (const char* count : {"UNPAIRED_READS_EXAMINED", "READ_PAIRS_EXAMINED", "SECONDARY_OR_SUPPLEMENTARY_RDS",
                                  "UNMAPPED_READS", "UNPAIRED_READ_DUPLICATES", "READ_PAIR_DUPLICATES",
                                  "READ_PAIR_OPTICAL_DUPLICATES"})
            EXPECT_EQ(row[count], peer.at(count)) << count;
        EXPECT_NEAR(std::stod(row["PERCENT_DUPLICATION"]), std::stod(peer.at("PERCENT_DUPLICATION")), 1e-6);
        const std::string size = peer.at("ESTIMATED_LIBRARY_SIZE");
        EXPECT_NEAR(std::stod(row["ESTIMATED_LIBRARY_SIZE"]), size.empty() ? 0.0 : std::stod(size), 1.0);
        optical += std::stol(row["READ_PAIR_OPTICAL_DUPLICATES"]);
    }
    // Our histogram has either 100 bins or none, depending on whether Picard printed one.
    EXPECT_EQ(a.histogram.size(), b.histogram.empty() ? 0u : 100u);
    // The histogram scales with the estimate, which we round and Picard
    // truncates: that part of the difference comes on top of 1e-3.
    double slack = 0;
    // Only a single library has one estimate to compare. With 1000 against 999 the slack is 1/999,
    // about 1e-3, so the allowed relative difference for each bin doubles to about 2e-3.
    if (a.rows.size() == 1 && b.rows.size() == 1) {
        const double ours = std::stod(a.rows.begin()->second.at("ESTIMATED_LIBRARY_SIZE"));
        const std::string peer = b.rows.begin()->second.at("ESTIMATED_LIBRARY_SIZE");
        if (!peer.empty() && std::stod(peer) > 0) slack = std::fabs(ours - std::stod(peer)) / std::stod(peer);
    }
    for (const auto& [bin, value] : b.histogram) {
        // Our histogram is compared over bins 1 to 100, so bins that Picard prints outside that
        // range are passed over.
        if (bin < 1 || bin > 100) continue;
        // A bin missing on our side counts as 0. The tolerance is relative, so where Picard has 0
        // ours must be exactly 0.
        EXPECT_NEAR(a.histogram.count(bin) ? a.histogram.at(bin) : 0.0, value, (1e-3 + slack) * value)
            << "BIN " << bin;
    }
    return optical;
}

// The metrics file without its first line (the command line).
std::string metricsBody(const std::string& path) {
    const std::string text = testkit::readFile(path);
    // A search backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(text.rfind("#BrevantoCommandLine: ", 0), 0u) << path;
    // Without a newline, npos + 1 wraps to 0 and the whole text is returned.
    return text.substr(std::min(text.find('\n') + 1, text.size()));
}

TEST(Dedup, FlagsAsPicardMarkDuplicates) {
    DEDUP_FIXTURE_OR_SKIP(PAIRS);
    // A missing Picard fails the test and does not skip it, so the comparison cannot drop out
    // unnoticed.
    if (!testkit::haveTool("PicardCommandLine")) FAIL() << "PicardCommandLine is needed";
    const std::string dir = fixture->dir();
    // This run names the score_info function and the next leaves the collector's options empty.
    // The last check of the test, which compares the two outputs, thus also requires both forms to
    // lead to the same duplicates.
    bothPasses(dir, "-t 8", "--fun score_info", "--metrics out.txt", "out.bam");
    bothPasses(dir, "-t 8", "", "--rmdup", "rm.bam");
    // The Dedup runs above give no pixel distance, so 100 here has to agree with the distance
    // Dedup uses by default.
    shellIn(dir, std::string(testkit::PICARD) +
                     " MarkDuplicates I=sim.bam O=picard.bam M=picard.txt VALIDATION_STRINGENCY=SILENT "
                     "OPTICAL_DUPLICATE_PIXEL_DISTANCE=100 >/dev/null 2>&1");
    // Two libraries: two rows, no histogram.
    EXPECT_GT(expectMetricsAsPicard(dir + "/out.txt", dir + "/picard.txt"), 10);
    EXPECT_EQ(readMetrics(dir + "/out.txt").rows.size(), 2u);
    // The input carries no duplicate flags, so each one found in out.bam was set by this run.
    EXPECT_EQ(shellIn(dir, "samtools view -c -f 0x400 sim.bam"), "0\n");
    const std::string flagged = flaggedPrimary(dir, "out.bam");
    // This is the length of the text in characters, not a number of reads. It keeps the next
    // comparison from passing on two empty lists.
    EXPECT_GT(flagged.size(), 5000u);
    EXPECT_EQ(flagged, flaggedPrimary(dir, "picard.bam"));
    // Nothing but 0x400 changed, and never on secondary or supplementary
    // records.
    EXPECT_EQ(shellIn(dir, "samtools view --remove-flags 0x400 out.bam | md5sum"),
              shellIn(dir, "samtools view sim.bam | md5sum"));
    EXPECT_EQ(shellIn(dir, "samtools view -c -f 0x400 -f 0x100 out.bam; samtools view -c -f 0x400 -f 0x800 out.bam"),
              "0\n0\n");
    // Removal has to equal filtering out the flagged records. Secondary and supplementary records
    // are not flagged, so those of a removed read stay in the output.
    EXPECT_EQ(shellIn(dir, "samtools view rm.bam | md5sum"), shellIn(dir, "samtools view -F 0x400 out.bam | md5sum"));
}

// One library over two read groups: the estimate and its histogram, and
// optical duplicates at two pixel distances (copies on tile 40000 among
// them); the summary's optical line without --metrics.
TEST(Dedup, OneLibraryMetricsAsPicard) {
    DEDUP_FIXTURE_OR_SKIP(PAIRS, "--one-library");
    if (!testkit::haveTool("PicardCommandLine")) FAIL() << "PicardCommandLine is needed";
    const std::string dir = fixture->dir();
    // Both distances at once, each in a small heap.
    const std::string picard = std::string(testkit::PICARD) +
                               " -Xmx1g MarkDuplicates I=sim.bam VALIDATION_STRINGENCY=SILENT "
                               "OPTICAL_DUPLICATE_PIXEL_DISTANCE=";
    // Both commands run in the background and wait joins them. A plain wait does not report that
    // one of them failed, so the metrics files are looked for next and the matching log is shown
    // if one is absent.
    shellIn(dir, "(" + picard + "100 O=p100.bam M=p100.txt >p100.log 2>&1 & " + picard +
                     "30 O=p30.bam M=p30.txt >p30.log 2>&1 & wait)");
    for (const char* distance : {"100", "30"})
        ASSERT_TRUE(testkit::pathExists(dir + "/p" + distance + ".txt"))
            << testkit::readFile(dir + "/p" + distance + ".log");
    bothPasses(dir, "-t 8", "", "--metrics d100.txt", "d100.bam");
    // The pixel distance is an option of the second pass only, so the score file of the first run
    // is reused and LocusCollector does not run again.
    DriverRun r = runDriver(dir, std::string("-t 8 ") + INPUT +
                                     " --algo Dedup --score_info d100.bam.score.txt.gz --optical_dup_pix_dist 30 "
                                     "--metrics d30.txt d30.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    const long at100 = expectMetricsAsPicard(dir + "/d100.txt", dir + "/p100.txt");
    const long at30 = expectMetricsAsPicard(dir + "/d30.txt", dir + "/p30.txt");
    EXPECT_GT(at30, 10);
    // More pairs count as optical at 100 pixels than at 30. A strict difference shows that the
    // option has an effect, which two equal counts would not.
    EXPECT_GT(at100, at30);
    EXPECT_EQ(readMetrics(dir + "/d100.txt").histogram.size(), 100u);
    EXPECT_TRUE(r.hasLine("library lib1:")) << r.err;

    // With no metrics file requested, the duplicates are still summarised, but the optical line is
    // left out and the cluster totals are zero.
    r = runDriver(dir, std::string("-t 8 ") + INPUT + " --algo Dedup --score_info d100.bam.score.txt.gz none.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.hasLine("library lib1:")) << r.err;
    // The leading newline ties the key to the start of a line, so it cannot match inside another
    // word.
    EXPECT_NE(r.err.find("\nduped "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\noptical_dup "), std::string::npos) << r.err;
    EXPECT_TRUE(r.hasLine("optical dup clusters 0, maxdup 0, total optical dup pairs 0")) << r.err;
}

TEST(Dedup, QcFailedReadsSparedAsSamtoolsMarkdup) {
    DEDUP_FIXTURE_OR_SKIP(PAIRS, "--qcfail");
    const std::string dir = fixture->dir();
    bothPasses(dir, "-t 8", "", "--metrics out.txt", "out.bam");
    const MetricsTable metrics = readMetrics(dir + "/out.txt");
    // The ten columns read by the Picard comparison, LIBRARY, seven counts, the rate and the
    // estimate, plus QCFAIL_READS make 11.
    EXPECT_EQ(metrics.columns.size(), 11u);
    ASSERT_EQ(metrics.rows.count("lib1"), 1u);
    // The count of one library is compared with that of the whole file, so this holds only while
    // the fixture puts its QC-failed reads in lib1.
    EXPECT_EQ(metrics.rows.at("lib1").at("QCFAIL_READS") + "\n", shellIn(dir, "samtools view -c -f 0x200 sim.bam"));
    // The order of the steps matters: fixmate needs the reads of a pair next to each other, its -m
    // adds the mate scores that markdup uses, and markdup needs coordinate order.
    shellIn(dir,
            "samtools collate -O sim.bam | samtools fixmate -m - - | samtools sort - 2>/dev/null | "
            "samtools markdup - markdup.bam 2>/dev/null");
    // This compares text, not numbers. It works because a nonzero count begins with a digit from 1
    // to 9, which sorts after 0.
    EXPECT_GT(shellIn(dir, "samtools view -c -f 0x200 sim.bam"), "0\n");
    // 0x600 asks for 0x200 and 0x400 together, so no QC-failed read may carry the duplicate flag.
    EXPECT_EQ(shellIn(dir, "samtools view -c -f 0x600 out.bam"), "0\n");
    const std::string flagged = flaggedPrimary(dir, "out.bam");
    EXPECT_GT(flagged.size(), 5000u);
    EXPECT_EQ(flagged, flaggedPrimary(dir, "markdup.bam"));
}

TEST(Dedup, FixmateAsSamtoolsFixmate) {
    DEDUP_FIXTURE_OR_SKIP(PAIRS, "--damaged");
    const std::string dir = fixture->dir();
    const std::string score = "fixed.bam.score.txt.gz";
    // The first pass also needs --fixmate here, since the second reads this score file with --fun
    // fixmate.
    DriverRun r = runDriver(dir, std::string("-t 8 ") + INPUT + " --algo LocusCollector --fixmate " + score);
    ASSERT_EQ(r.status, 0) << r.err;
    r = runDriver(dir, std::string("-t 8 ") + INPUT + " --algo Dedup --score_info " + score +
                           " --fun fixmate --fixisize fixed.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    // fixmate works on name-sorted input, and the second sort brings its output back to coordinate
    // order.
    shellIn(dir, "samtools sort -n sim.bam 2>/dev/null | samtools fixmate - - | samtools sort -o fm.bam - 2>/dev/null");
    // The repairs counted in the summary, over both libraries, are those
    // samtools makes: records whose 0x8, 0x20 or TLEN changed.
    long summary[3] = {0, 0, 0};
    for (const std::string& line : testkit::splitText(r.err, '\n')) {
        const size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        // The three keys share the indexes of the repairs array below: 0 for the 0x8 bit, 1 for
        // 0x20 and 2 for TLEN. Other summary lines get -1 and are ignored.
        const int k = key == "u_errors" ? 0 : key == "r_errors" ? 1 : key == "isize_errors" ? 2 : -1;
        if (k >= 0) summary[k] += std::stol(line.substr(blank + 1));
    }
    auto records = [&](const char* bam) {
        std::map<std::string, std::pair<int, std::string>> byRead;  // name/0xFC0 bits -> flag, TLEN
        for (const std::string& line : testkit::splitText(shellIn(dir, std::string("samtools view ") + bam), '\n')) {
            const std::vector<std::string> f = testkit::splitText(line, '\t');
            // The 0xFC0 bits tell apart the records that share a name: first or second read,
            // secondary, supplementary, QC-failed and duplicate. The repairs leave them alone, so
            // a record has the same key before and after.
            byRead[f[0] + "/" + std::to_string(flagOf(f) & 0xFC0)] = {flagOf(f), f[8]};
        }
        return byRead;
    };
    const auto before = records("sim.bam"), after = records("fm.bam");
    long repairs[3] = {0, 0, 0};
    for (const auto& [read, fields] : before) {
        // A record that is absent after the repair makes at() throw, which fails the test.
        const auto& [flag, tlen] = after.at(read);
        // The XOR leaves the bits that changed: 99 against 107 gives 8, which counts as a repair
        // of 0x8 and not of 0x20.
        repairs[0] += ((flag ^ fields.first) & 0x8) != 0;
        repairs[1] += ((flag ^ fields.first) & 0x20) != 0;
        repairs[2] += tlen != fields.second;
    }
    EXPECT_EQ(std::vector<long>(summary, summary + 3), std::vector<long>(repairs, repairs + 3));
    // The product is positive only if all three counts are, so the fixture must hold each kind of
    // damage.
    EXPECT_GT(summary[0] * summary[1] * summary[2], 0);
    // Primary records: the mate bits everywhere, TLEN where the pair faces
    // inwards on one contig (the formulas agree there).
    auto mateBits = [&](const char* bam) {
        // 0xE8 is the first and second read bits (0xC0), mate reversed (0x20) and mate unmapped
        // (0x8). The proper pair bit 0x2 is not compared.
        return project(dir, std::string("-F 0x900 ") + bam,
                       [](const std::vector<std::string>& f) { return f[0] + " " + std::to_string(flagOf(f) & 0xE8); });
    };
    auto inward = [&](const char* bam) {
        // 0x90C adds 0x4 and 0x8 to the secondary and supplementary bits, so both reads of a pair
        // must be mapped.
        return project(dir, std::string("-F 0x90C ") + bam, [](const std::vector<std::string>& f) {
            const int flag = flagOf(f);
            const long pos = std::stol(f[3]), mate = std::stol(f[7]);
            // Of the two strand bits, 32 means a forward read with a reverse mate and 16 the
            // opposite. Flag 99 at 100 with its mate at 250 gives 32 and is kept; its mate with
            // flag 147 gives 16 and is kept because the mate position 100 is not above 250.
            const bool in = ((flag & 48) == 32 && pos <= mate) || ((flag & 48) == 16 && mate <= pos);
            return f[6] == "=" && in ? f[0] + " " + std::to_string(flag & 0xC0) + " " + f[8] : std::string();
        });
    };
    EXPECT_NE(mateBits("sim.bam"), mateBits("fm.bam"));  // the damage shows
    EXPECT_EQ(mateBits("fixed.bam"), mateBits("fm.bam"));
    // Guards against a filter that lets nothing through, in which case the next line would compare
    // two empty texts.
    EXPECT_GT(inward("fm.bam").size(), 10000u);
    EXPECT_EQ(inward("fixed.bam"), inward("fm.bam"));
}

TEST(Dedup, ReadNameLists) {
    DEDUP_FIXTURE_OR_SKIP(PAIRS);
    const std::string dir = fixture->dir();
    // The BAM flagged from the score file is the standard that both name lists are held against.
    bothPasses(dir, "-t 8", "", "", "names.bam");
    const std::string score = "names.bam.score.txt.gz";
    // The same names are written twice, once as .txt and once as .db. The text form is read
    // directly by sort below, while the .db form is checked only by feeding it back to Dedup.
    for (const char* output : {"d.txt", "d.db"}) {
        const DriverRun r = runDriver(dir, std::string("-t 8 ") + INPUT + " --algo Dedup --score_info " + score +
                                               " --output_dup_read_name " + output);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Each name once, because the two reads of a flagged pair share it.
    const std::string names = shellIn(dir, "samtools view -F 0x900 -f 0x400 names.bam | cut -f1 | sort -u");
    EXPECT_GT(names.size(), 5000u);
    // No unmapped read is flagged in this BAM, so limiting both sides to mapped reads below takes
    // nothing away from it.
    EXPECT_EQ(shellIn(dir, "samtools view -c -f 0x404 names.bam"), "0\n");
    EXPECT_EQ(shellIn(dir, "sort -u d.txt"), names);
    for (const char* list : {"d.txt", "d.db"}) {
        // The third character of the list name picks the label: t in d.txt, d in d.db.
        const std::string out = std::string("listed_") + (list[2] == 't' ? "txt" : "db") + ".bam";
        const DriverRun r =
            runDriver(dir, std::string("-t 8 ") + INPUT + " --algo Dedup --dup_read_name " + list + " " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        // The list also flags the unmapped mates of listed reads.
        const std::string mapped = "-F 0x4 ";
        // The extra -F 0x4 travels in front of the file name and adds to the -F 0x900 in
        // flaggedPrimary.
        EXPECT_TRUE(flaggedPrimary(dir, mapped + out) == flaggedPrimary(dir, mapped + "names.bam")) << list;
    }
}

TEST(Dedup, SameRecordsAcrossThreadsWindowsAndShards) {
    DEDUP_FIXTURE_OR_SKIP(PAIRS);
    const std::string dir = fixture->dir();
    bothPasses(dir, "-t 1", "", "--metrics t1.txt", "t1.bam");
    bothPasses(dir, "-t 8", "", "--metrics t8.txt", "t8.bam");
    // Changes the traversal setting while keeping eight threads, so a difference from t8.bam would
    // come from how the genome is cut up and not from the thread count.
    bothPasses(dir, "-t 8 --traverse_param 20000/1000", "", "--metrics small.txt", "small.bam");
    // Without -h the header is left out of the checksum, so only the records have to agree.
    const std::string one = shellIn(dir, "samtools view t1.bam | md5sum");
    EXPECT_EQ(shellIn(dir, "samtools view t8.bam | md5sum"), one);
    EXPECT_EQ(shellIn(dir, "samtools view small.bam | md5sum"), one);
    const std::string metrics = metricsBody(dir + "/t1.txt");
    // Makes sure that the metrics compared below cover a second library and not just a header.
    EXPECT_NE(metrics.find("\nlib2\t"), std::string::npos) << metrics;
    EXPECT_EQ(metricsBody(dir + "/t8.txt"), metrics);
    EXPECT_EQ(metricsBody(dir + "/small.txt"), metrics);
    // The shards must stay in the order of the sorted BAM, with the reads without coordinates
    // last, because their outputs are joined and compared with the checksum of the whole file.
    const std::vector<std::string> shards = {"--shard chr1:1-30000", "--shard chr1:30001-60000 --shard chr2:1-40000",
                                             "--shard chr3:1-20000 --shard NO_COOR"};
    std::string scores;
    // All collector shards have to finish before the first Dedup shard starts, as each Dedup shard
    // is given all three score files.
    for (size_t i = 0; i < shards.size(); ++i) {
        const std::string score = "shard" + std::to_string(i) + ".txt.gz";
        const DriverRun r = runDriver(dir, "-t 2 " + shards[i] + " " + INPUT + " --algo LocusCollector " + score);
        ASSERT_EQ(r.status, 0) << r.err;
        scores += " --score_info " + score;
    }
    // Starting with true lets each part be added with a leading semicolon. The result is one
    // subshell that prints the records of part0, part1 and part2 in turn.
    std::string joined = "(true", partials;
    for (size_t i = 0; i < shards.size(); ++i) {
        const std::string part = "part" + std::to_string(i);
        const DriverRun r = runDriver(dir, "-t 2 " + shards[i] + " " + INPUT + " --algo Dedup" + scores +
                                               " --metrics " + part + ".txt " + part + ".bam");
        ASSERT_EQ(r.status, 0) << r.err;
        joined += "; samtools view " + part + ".bam";
        partials += " " + part + ".txt";
    }
    EXPECT_EQ(shellIn(dir, joined + ") | md5sum"), one);
    // The metrics of a shard are only partial counts and have no estimate column; the merge below
    // turns the three into the full table.
    EXPECT_EQ(testkit::readFile(dir + "/part0.txt").find("ESTIMATED_LIBRARY_SIZE"), std::string::npos);
    // Merging reads the partial files only and takes no reference or BAM, hence --passthru in
    // place of the inputs.
    const DriverRun r = runDriver(dir, "--passthru --algo Dedup --merge merged.txt" + partials);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.hasLine("library lib2:")) << r.err;
    EXPECT_EQ(metricsBody(dir + "/merged.txt"), metrics);
}

struct FailureCase {
    const char* name;
    // File names are relative to the test's own directory, which holds the linked inputs and the
    // files made by writeDamagedScoreFile.
    const char* args;  // after the inputs
    // In the table below, the cases with 255 have messages starting with "Error: Dedup:", and
    // those with 1 have no such prefix.
    int status;
    const char* message;  // the last line of standard error
};

class DedupFailure : public testing::TestWithParam<FailureCase> {};

// bad.txt.gz: a score file whose line has three numbers in INFO; empty.txt.gz
// one without lines; list.txt; a partial metrics file and three with a bad
// line each.
void writeDamagedScoreFile(const std::string& dir) {
    const std::string header =
        "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=60000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    // The row itself is a well-formed VCF line, so bgzip and tabix accept it and the fault shows
    // only when Dedup reads the INFO field.
    testkit::writeFile(dir + "/bad.txt", header + "chr1\t1000\t*\t*\t*\t*\t*\t1;2;3\n");
    testkit::writeFile(dir + "/empty.txt", header);
    // A partial metrics line holds a library number, a counter name and a value. The files below
    // break that with a counter that is not known, a missing value and a negative number.
    testkit::writeFile(dir + "/good.txt", "#LIBRARY lib1\n0 reads 5\n");
    testkit::writeFile(dir + "/unknown.txt", "#LIBRARY lib1\n0 reads 5\n0 optical_dups 5\n");
    testkit::writeFile(dir + "/short.txt", "0 reads\n");
    testkit::writeFile(dir + "/negative.txt", "-1 reads 5\n");
    // tabix needs blocked gzip, so bgzip has to come first; plain gzip would not do.
    shellIn(dir,
            "echo name > list.txt && bgzip -c bad.txt > bad.txt.gz && tabix -p vcf bad.txt.gz && "
            "bgzip -c empty.txt > empty.txt.gz && tabix -p vcf empty.txt.gz");
}

TEST_P(DedupFailure, StatusAndMessage) {
    DEDUP_FIXTURE_OR_SKIP(PAIRS);
    const FailureCase& c = GetParam();
    // Each case runs in its own directory with the fixture only linked in, so an output found
    // afterwards can come from this case alone.
    testkit::TempDir dir;
    fixture->linkInputs(dir.path());
    writeDamagedScoreFile(dir.path());
    const DriverRun r = runDriver(dir.path(), std::string("-t 4 ") + c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> lines = testkit::splitText(r.err, '\n');
    EXPECT_EQ(lines.empty() ? "" : lines.back(), c.message) << r.err;
    // Neither the final name nor a temporary one may remain. For a case that names neither output
    // this holds trivially; it matters most for metricsDeviceFull, where the BAM has to go
    // although the error concerns the metrics.
    for (const char* output : {"out.bam", "m.txt"}) {
        EXPECT_FALSE(testkit::pathExists(dir.file(output))) << output;
        EXPECT_EQ(testkit::temporaryOutputs(dir.file(output)), std::vector<std::string>{}) << output;
    }
}

// Several cases also fix which check comes first. The interval case passes the damaged score file
// and still gets the interval message. In unopenablePartial a good file comes before the missing
// one, and the merge must fail all the same. /dev/full can be opened but refuses the data with "No
// space left on device", so that error appears at closing, unlike the missing folder, which fails
// at opening.
INSTANTIATE_TEST_SUITE_P(
    Dedup, DedupFailure,
    testing::Values(
        FailureCase{"interval", "-r ref.fa -i sim.bam --interval chr1 --algo Dedup --score_info bad.txt.gz out.bam", 1,
                    "Dedup: interval not supported."},
        FailureCase{"noScoreInfo", "-r ref.fa -i sim.bam --algo Dedup out.bam", 1, "Dedup: missing score_info file"},
        FailureCase{"scoreInfoAndList",
                    "-r ref.fa -i sim.bam --algo Dedup --score_info bad.txt.gz --dup_read_name list.txt out.bam", 1,
                    "Dedup: --score_info and --dup_read_name are exclusive"},
        FailureCase{"unknownFunction", "-r ref.fa -i sim.bam --algo Dedup --fun foo out.bam", 1,
                    "Dedup: unknown function foo"},
        FailureCase{"mergeWithInputs", "-r ref.fa -i sim.bam --algo Dedup --merge m.txt short.txt", 1,
                    "Dedup: --merge must not have input reference or bam files"},
        FailureCase{"mergeWithOnePath", "--passthru --algo Dedup --merge m.txt", 1,
                    "Dedup: no partial files for merge"},
        FailureCase{"unopenablePartial", "--passthru --algo Dedup --merge m.txt good.txt missing.txt", 1,
                    "Dedup: cannot open file missing.txt, No such file or directory"},
        FailureCase{"unknownCounter", "--passthru --algo Dedup --merge m.txt unknown.txt", 1,
                    "Dedup: cannot merge file unknown.txt"},
        FailureCase{"counterWithoutValue", "--passthru --algo Dedup --merge m.txt short.txt", 1,
                    "Dedup: cannot read file short.txt"},
        FailureCase{"negativeLibrary", "--passthru --algo Dedup --merge m.txt negative.txt", 1,
                    "Dedup: cannot read file negative.txt"},
        FailureCase{"metricsFolderMissing",
                    "-r ref.fa -i sim.bam --algo Dedup --score_info empty.txt.gz --metrics no/m.txt out.bam", 1,
                    "Failed to open file no/m.txt for write, No such file or directory"},
        FailureCase{"metricsDeviceFull",
                    "-r ref.fa -i sim.bam --algo Dedup --score_info empty.txt.gz --metrics /dev/full out.bam", 255,
                    "Error: Dedup: Failed to close file /dev/full: No space left on device"},
        FailureCase{"namesWithFixmate",
                    "-r ref.fa -i sim.bam --algo Dedup --score_info bad.txt.gz --fun fixmate --output_dup_read_name "
                    "out.bam",
                    1, "Dedup: --output_dup_read_name only goes with the dedup function"},
        FailureCase{"damagedScoreFile", "-r ref.fa -i sim.bam --algo Dedup --score_info bad.txt.gz out.bam", 255,
                    "Error: Dedup: score info fie is in incorrect format or corrupted"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A run that fails after the read-name set was opened leaves the set of an
// earlier run as it was.
TEST(Dedup, FailedRunKeepsAnExistingNameSet) {
    DEDUP_FIXTURE_OR_SKIP(PAIRS);
    testkit::TempDir dir;
    fixture->linkInputs(dir.path());
    writeDamagedScoreFile(dir.path());
    // The content is arbitrary text, which is enough to notice a truncated or replaced file.
    testkit::writeFile(dir.file("names.db"), "an earlier set");
    const DriverRun r = runDriver(
        dir.path(), "-t 4 -r ref.fa -i sim.bam --algo Dedup --score_info bad.txt.gz --output_dup_read_name names.db");
    // 255 is the status of the damaged score file, which shows that the run got past its option
    // checks before it failed.
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(testkit::readFile(dir.file("names.db")), "an earlier set");
    EXPECT_EQ(testkit::temporaryOutputs(dir.file("names.db")), std::vector<std::string>{});
}

TEST(Dedup, HelpListsOptions) {
    // Standard error is joined to the output, so the text is found whichever stream the help uses.
    const testkit::CommandResult r = testkit::runCommand(testkit::binaryPath("driver") + " --help algo Dedup 2>&1");
    // The usage is matched as one string, so its line breaks and indentation count as well.
    EXPECT_NE(r.output.find("Usage for Dedup:\n  driver -i input.bam [driver_options] \\\n"
                            "         --algo Dedup --score_info score.txt[.gz] [algo_options] output.bam\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("--rmdup"), std::string::npos);
}

}  // namespace
