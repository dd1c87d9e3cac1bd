// Kelvano through the driver on the kit's small tumor-normal set: a solver
// run over the evidence files of a stand-alone TNsv run and the set's
// somatic truth as the small-variant VCF, the same at 1 and 8 threads; the
// merges of partial evidence files of sharded TNsv runs and of region-split
// small-variant VCFs; the failures; the help text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;

// Holds the simulation set's folder and the command-line pieces the tests share. A test makes its
// own temporary folder, runs the driver and the shell tools in it, and compares the files left
// there. The helpers build on fixed names: tnsv() leaves data.vcf.gz and mate.vcf.gz, smallVcf()
// leaves small.vcf.gz, and solver() names those three as its inputs.
class KelvanoDriver : public testing::Test {
protected:
    // FAIL() is fatal, so googletest does not run the test body after it: no test here starts with
    // an empty sim_ or without the two tools.
    void SetUp() override {
        sim_ = testkit::simSet("small");
        if (sim_.empty() || !testkit::haveTool("bcftools") || !testkit::haveTool("samtools"))
            FAIL() << "no simulation set, bcftools or samtools";
    }
    // The text starts with a space so that it can be appended straight after options such as "-t
    // 8". The tumor BAM comes before the normal one.
    std::string inputs() const {
        return " -r " + sim_ + "/ref.fa -i " + sim_ + "/tumor.bam -i " + sim_ + "/normal.bam";
    }
    // Stand-alone TNsv writing data<tag>.vcf.gz and mate<tag>.vcf.gz.
    void tnsv(const testkit::TempDir& dir, const std::string& options, const std::string& tag = "") const {
        // The tag keeps the files of several runs in one folder apart: tag "1" gives data1.vcf.gz
        // and mate1.vcf.gz. The last argument, ev, is the output of TNsv itself, which no test
        // here reads. ASSERT_EQ needs a function returning void, and its failure ends this helper,
        // not the calling test.
        const testkit::DriverRun r =
            runDriver(dir.path(), options + inputs() + " --algo TNsv --tumor_sample tumor --normal_sample normal" +
                                      " --data_tmp_output " + dir.file("data" + tag + ".vcf.gz") +
                                      " --mate_tmp_output " + dir.file("mate" + tag + ".vcf.gz") + " ev");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Must run before a command line that names small.vcf.gz, which solver() does.
    // SMALL_VCF_SCRIPT has to be a macro that expands to a string literal, since it is joined to
    // its neighbours at compile time.
    void smallVcf(const testkit::TempDir& dir) const {
        shellIn(dir.path(), "/usr/bin/python3 " SMALL_VCF_SCRIPT " " + sim_ + "/somatic.vcf.gz small.vcf.gz");
    }
    // The caller adds the output path at the end, after a space. The three input files must
    // already be in the folder, from tnsv() without a tag and from smallVcf().
    std::string solver(const testkit::TempDir& dir) const {
        return inputs() + " --algo Kelvano --sv_solver --pre_output " + dir.file("small.vcf.gz") +
               " --sv_data_tmp_output " + dir.file("data.vcf.gz") + " --sv_mate_tmp_output " + dir.file("mate.vcf.gz") +
               " --tumor_sample tumor --normal_sample normal";
    }
    // bcftools parses the records and prints them again, so this compares content; RAW_RECORDS
    // below reads the text as it was written.
    static std::string records(const testkit::TempDir& dir, const std::string& file) {
        return shellIn(dir.path(), "bcftools view -H " + file);
    }
    // md5sum prints a line of sum and name for each file, so two results are comparable only for
    // the same names in the same order.
    static std::string digest(const testkit::TempDir& dir, const std::string& files) {
        return shellIn(dir.path(), "md5sum " + files);
    }

    std::string sim_;
};

// Evidence and small calls are made first, then joined by a solver run at 8 threads. Its records,
// header, samples and inputs are checked before the run is repeated at 1 thread.
TEST_F(KelvanoDriver, SolverRunJoinsTheSvStageWithTheSmallCalls) {
    testkit::TempDir dir;
    tnsv(dir, "-t 8");
    smallVcf(dir);
    const std::string named = "small.vcf.gz data.vcf.gz mate.vcf.gz";
    // Taken before the solver run and compared after it, to show that the run leaves the three
    // files it reads as they were.
    const std::string before = digest(dir, named);
    const testkit::DriverRun r = runDriver(dir.path(), "-t 8" + solver(dir) + " " + dir.file("out.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testkit::pathExists(dir.file("out.vcf.gz.tbi")));
    const std::string small = records(dir, "small.vcf.gz");
    // Without this check the comparison of the small calls below would also hold for two empty
    // lists.
    ASSERT_FALSE(small.empty());
    // The small calls, with the SV stage's breakend pairs and insertions
    // among them.
    EXPECT_EQ(shellIn(dir.path(), "bcftools view -H out.vcf.gz | awk -F'\\t' '$3 !~ /^(bnd|ins)_/'"), small);
    // grep -c prints 0 but exits with 1 when nothing matches; "|| true" keeps the command's status
    // 0, so the count itself is what gets compared. The tab before bnd_ ties the match to the
    // start of a column.
    EXPECT_NE(shellIn(dir.path(), "bcftools view -H out.vcf.gz | grep -c '\tbnd_' || true"), "0\n");
    EXPECT_EQ(shellIn(dir.path(), "bcftools query -l out.vcf.gz"), "tumor\nnormal\n");
    // The small header, then the breakend template's ALT and INFO lines and GT.
    const std::string header = shellIn(dir.path(), "bcftools view -h out.vcf.gz");
    // Lines that mention bcftools are skipped because bcftools view adds its own version and
    // command lines whenever it prints a header. The newline added to the searched text keeps a
    // longer output line that merely starts the same from counting as a match.
    for (const std::string& line : testkit::splitText(shellIn(dir.path(), "bcftools view -h small.vcf.gz"), '\n'))
        if (line.compare(0, 2, "##") == 0 && line.find("bcftools") == std::string::npos) {
            EXPECT_NE(header.find(line + "\n"), std::string::npos) << line;
        }
    for (const char* id : {"##ALT=<ID=BND,", "##ALT=<ID=INS,", "##INFO=<ID=SVTYPE,", "##INFO=<ID=MATEID,",
                           "##INFO=<ID=CIPOS,", "##FORMAT=<ID=GT,"})
        EXPECT_NE(header.find(id), std::string::npos) << id;
    EXPECT_EQ(digest(dir, named), before);
    // One thread writes the same bytes.
    const testkit::DriverRun one = runDriver(dir.path(), "-t 1" + solver(dir) + " " + dir.file("one.vcf.gz"));
    ASSERT_EQ(one.status, 0) << one.err;
    // Both files are decompressed first, so the sums cover the VCF text, header included, and not
    // the way it was cut into compressed blocks.
    EXPECT_EQ(shellIn(dir.path(), "bgzip -dc one.vcf.gz | md5sum"),
              shellIn(dir.path(), "bgzip -dc out.vcf.gz | md5sum"));
}

// One unsharded TNsv run is the reference for two sharded ones. The shards meet without a gap or
// an overlap, at chr1:60000 and chr1:60001, and the partial files are passed to the merge in
// genome order.
TEST_F(KelvanoDriver, MergesEqualTheUnshardedFiles) {
    testkit::TempDir dir;
    tnsv(dir, "-t 8");
    tnsv(dir, "-t 8 --shard chr1:1-60000", "1");
    tnsv(dir, "-t 8 --shard chr1:60001-100000 --shard chr2 --shard chr3", "2");
    // The data and the mate file go through the same steps. For "data" the command is
    // --merge_sv_data with datam.vcf.gz as output and data1.vcf.gz and data2.vcf.gz as the
    // partials.
    for (const char* kind : {"data", "mate"}) {
        SCOPED_TRACE(kind);
        const std::string k = kind;
        const testkit::DriverRun r =
            runDriver(dir.path(), "--passthru --algo Kelvano --merge_sv_" + k + " " + dir.file(k + "m.vcf.gz") + " " +
                                      dir.file(k + "1.vcf.gz") + " " + dir.file(k + "2.vcf.gz"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.hasLine("hdr contig set size 1")) << r.err;
        const std::string whole = records(dir, k + ".vcf.gz");
        // The unsharded file must hold records, or a merge that writes none would pass the next
        // check.
        ASSERT_FALSE(whole.empty());
        EXPECT_EQ(records(dir, k + "m.vcf.gz"), whole);
        EXPECT_TRUE(testkit::pathExists(dir.file(k + "m.vcf.gz.tbi")));
    }
    smallVcf(dir);
    // Selecting regions with -r needs an index of small.vcf.gz, so smallVcf() has to leave one.
    // The --no-version option keeps bcftools from adding its own lines to the headers of the two
    // parts.
    shellIn(dir.path(),
            "bcftools view --no-version -r chr1 -Oz -o p1.vcf.gz small.vcf.gz && bcftools index -t p1.vcf.gz"
            " && bcftools view --no-version -r chr2,chr3 -Oz -o p2.vcf.gz small.vcf.gz"
            " && bcftools index -t p2.vcf.gz");
    const testkit::DriverRun r = runDriver(dir.path(), "--passthru --algo Kelvano --merge " + dir.file("sm.vcf.gz") +
                                                           " " + dir.file("p1.vcf.gz") + " " + dir.file("p2.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The records are compared as one text, so their order counts as well as their content.
    EXPECT_EQ(records(dir, "sm.vcf.gz"), records(dir, "small.vcf.gz"));
    EXPECT_EQ(shellIn(dir.path(), "bcftools query -l sm.vcf.gz"), "tumor\nnormal\n");
}

// ---- normal and sharded runs, on chr1 of the set ----

// A normal run's command line on chr1 with the set's samples and `options`.
std::string normalRun(const std::string& inputs, const std::string& options) {
    // The output path is positional and comes last, so `options` must end with it, as in
    // "--sv_mask_ext 100 masked.vcf.gz". `inputs` brings its own leading space.
    return inputs + " --algo Kelvano --tumor_sample tumor --normal_sample normal " + options;
}

// The leading space lets it follow "-t 8" directly. Solver runs may go without it when their input
// files already hold chr1 alone.
const char* const CHR1 = " --interval chr1";
// The records of a VCF as written (QUAL as the writer printed it).
const char* const RAW_RECORDS = "bgzip -dc %s | grep -v '^#'";
// The records that carry an SV type, and the others.
const char* const SV_RECORDS = "bgzip -dc %s | grep -v '^#' | grep 'SVTYPE=' || true";
// grep exits with 1 when it selects no line. The "|| true" here and in SV_RECORDS turns that into
// an empty list, which some tests expect, as for a run without the SV detector.
const char* const SMALL_RECORDS = "bgzip -dc %s | grep -v '^#' | grep -v 'SVTYPE=' || true";

// Puts `file` in place of the first %s alone, so RAW_RECORDS with out.vcf.gz becomes "bgzip -dc
// out.vcf.gz | grep -v '^#'". A format without %s makes replace() throw std::out_of_range, as
// find() then returns npos.
std::string listOf(const testkit::TempDir& dir, const char* format, const std::string& file) {
    std::string command = format;
    command.replace(command.find("%s"), 2, file);
    return shellIn(dir.path(), command);
}

// The joined output is split by SVTYPE= and each half is checked against another way to get it:
// the small records against a run without the SV detector, the whole against stand-alone TNsv plus
// a solver run. A masked run is then compared with a separate script.
TEST_F(KelvanoDriver, NormalRunJoinsItsTwoCallers) {
    testkit::TempDir dir;
    // Only the output and its index remain in the folder.
    testkit::DriverRun r = runDriver(dir.path(), "-t 8" + std::string(CHR1) + normalRun(inputs(), "out.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    // ls -A lists names that start with a dot too, so a hidden temporary left behind would fail
    // this.
    EXPECT_EQ(shellIn(dir.path(), "ls -A | grep -v '^err.txt$'"), "out.vcf.gz\nout.vcf.gz.tbi\n");
    // A region query needs the index, so this also shows that the .tbi file fits the VCF.
    EXPECT_FALSE(shellIn(dir.path(), "bcftools view -H -r chr1:1-100000 out.vcf.gz").empty());
    const std::string sv = listOf(dir, SV_RECORDS, "out.vcf.gz");
    ASSERT_FALSE(sv.empty());
    // The small-variant records: those of the run without the SV detector
    // (margin 0, nothing masked).
    r = runDriver(dir.path(), "-t 8" + std::string(CHR1) + normalRun(inputs(), "--disable_detector sv nosv.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The small side is filtered from the joined file, while nosv.vcf.gz is taken whole. Equality
    // therefore means that the join neither dropped, changed nor reordered a small record.
    EXPECT_EQ(listOf(dir, SMALL_RECORDS, "out.vcf.gz"), listOf(dir, RAW_RECORDS, "nosv.vcf.gz"));
    EXPECT_EQ(listOf(dir, SV_RECORDS, "nosv.vcf.gz"), "");
    // The scorer takes SV insertions for indels: it scores the small records.
    shellIn(dir.path(), "bgzip -dc out.vcf.gz | grep -v 'SVTYPE=' | bgzip > small.vcf.gz");
    // Scoring is limited to the region the runs called, chr1:1-100000, so that truth on the other
    // contigs does not count as missed.
    const std::string scores[2] = {
        shellIn(dir.path(), "/usr/bin/python3 " SCORE_SOMATIC " --pass --region chr1:1-100000 small.vcf.gz " + sim_),
        shellIn(dir.path(), "/usr/bin/python3 " SCORE_SOMATIC " --pass --region chr1:1-100000 nosv.vcf.gz " + sim_)};
    // The scores go to the test log for reading. The check below asks only that the two are equal
    // and sets no minimum for them.
    std::cout << "Kelvano:\n" << scores[0] << "--disable_detector sv:\n" << scores[1];
    EXPECT_EQ(scores[0], scores[1]);
    // The SV records: those of stand-alone TNsv and the solver run.
    tnsv(dir, "-t 8" + std::string(CHR1));
    // The small calls come from nosv.vcf.gz, which an earlier step of this test wrote, and the
    // evidence from the tnsv() call just above. All records are compared, so the order in which
    // the two kinds are joined is covered too.
    r = runDriver(dir.path(), "-t 8" + std::string(CHR1) + inputs() +
                                  " --algo Kelvano --sv_solver --pre_output nosv.vcf.gz --sv_data_tmp_output "
                                  "data.vcf.gz --sv_mate_tmp_output mate.vcf.gz --tumor_sample tumor "
                                  "--normal_sample normal solver.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listOf(dir, RAW_RECORDS, "solver.vcf.gz"), listOf(dir, RAW_RECORDS, "out.vcf.gz"));
    // A margin of 100 drops what the join's rule drops.
    r = runDriver(dir.path(), "-t 8" + std::string(CHR1) + normalRun(inputs(), "--sv_mask_ext 100 masked.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The script needs the SV records alone but as a valid VCF, so the header of out.vcf.gz is
    // written first and its SV records after it. These are unmasked, as that run had a margin of
    // 0.
    shellIn(dir.path(),
            "(bgzip -dc out.vcf.gz | grep '^#'; bgzip -dc out.vcf.gz | grep -v '^#' | grep SVTYPE=)"
            " > sv.vcf");
    const std::string oracle =
        shellIn(dir.path(), "/usr/bin/python3 " JOIN_ORACLE " " + sim_ + "/ref.fa.fai nosv.vcf.gz sv.vcf 100");
    EXPECT_EQ(listOf(dir, RAW_RECORDS, "masked.vcf.gz"), oracle);
    // If the margin dropped nothing, the check above would pass even with masking switched off.
    // This makes sure that the set has records for it to act on.
    EXPECT_NE(oracle, listOf(dir, RAW_RECORDS, "out.vcf.gz"));
}

// Takes one plain run as the reference and reaches the same records in three more ways: with its
// intermediate files named, by a solver run from those files, and by two shards, three merges and
// a solver run.
TEST_F(KelvanoDriver, NamedFilesStayAndShardedRunsGiveTheSameOutput) {
    testkit::TempDir dir;
    const std::string named = " --sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output m.vcf.gz";
    testkit::DriverRun r = runDriver(dir.path(), "-t 8" + std::string(CHR1) + normalRun(inputs(), "out.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = listOf(dir, RAW_RECORDS, "out.vcf.gz");
    // Naming the three intermediate files must not change the records. It makes the files stay,
    // each with an index, and the solver runs below depend on that.
    r = runDriver(dir.path(),
                  "-t 8" + std::string(CHR1) + normalRun(inputs(), "--pre_output p.vcf.gz" + named + " kept.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listOf(dir, RAW_RECORDS, "kept.vcf.gz"), out);
    // The listing is exact and sorted, so an extra temporary fails it as much as a missing index
    // does. out.vcf.gz is there from the first run, which left no intermediate files.
    EXPECT_EQ(shellIn(dir.path(), "ls -A | grep -v '^err.txt$' | sort"),
              "d.vcf.gz\nd.vcf.gz.tbi\nkept.vcf.gz\nkept.vcf.gz.tbi\nm.vcf.gz\nm.vcf.gz.tbi\nout.vcf.gz\n"
              "out.vcf.gz.tbi\np.vcf.gz\np.vcf.gz.tbi\n");
    const std::string solver = inputs() + " --algo Kelvano --sv_solver --tumor_sample tumor --normal_sample normal";
    // No interval is given: the small calls and the evidence were written by a run on chr1, and
    // these files are what the solver reads its calls from.
    r = runDriver(dir.path(), "-t 8" + solver + " --pre_output p.vcf.gz" + named + " again.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listOf(dir, RAW_RECORDS, "again.vcf.gz"), out);
    // Two sharded runs, the three merges, the solver run.
    const char* const shards[] = {"chr1:1-60000", "chr1:60001-100000"};
    // Shard 1 writes p1, d1 and m1, shard 2 writes p2, d2 and m2. The small calls are the run's
    // own output here, because a sharded run refuses --pre_output and demands both evidence files,
    // as the failure table below shows.
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i + 1);
        r = runDriver(dir.path(),
                      "-t 8 --shard " + std::string(shards[i]) +
                          normalRun(inputs(), "--sv_data_tmp_output d" + n + ".vcf.gz --sv_mate_tmp_output m" + n +
                                                  ".vcf.gz p" + n + ".vcf.gz"));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (const char* merge : {"merge pm", "merge_sv_data dm", "merge_sv_mate mm"}) {
        const std::string m = merge;
        // The letter before the final m tells which partials to merge. "merge_sv_data dm" gives
        // 'd', so the command becomes --merge_sv_data dm.vcf.gz d1.vcf.gz d2.vcf.gz; a new entry
        // in the list has to keep this form.
        const char kind = m[m.size() - 2];
        const std::string parts = kind == 'p' ? "p" : kind == 'd' ? "d" : "m";
        r = runDriver(dir.path(),
                      "--passthru --algo Kelvano --" + m + ".vcf.gz " + parts + "1.vcf.gz " + parts + "2.vcf.gz");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The joining step comes last because it reads the three merged files. Its records must equal
    // those of the run that was never split, byte for byte and in the same order.
    r = runDriver(dir.path(), "-t 8" + solver +
                                  " --pre_output pm.vcf.gz --sv_data_tmp_output dm.vcf.gz --sv_mate_tmp_output "
                                  "mm.vcf.gz sharded.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listOf(dir, RAW_RECORDS, "sharded.vcf.gz"), out);
}

// keep_tmp_output: the temporary files of the SV stage and the join stay
// beside the output, named after it (the run directory goes at exit); a
// solver run has only its SV VCF to keep, and an output named like a kept
// file is refused before the pass.
TEST_F(KelvanoDriver, KeptTemporariesBesideTheOutput) {
    testkit::TempDir dir;
    testkit::DriverRun r =
        runDriver(dir.path(), "-t 8" + std::string(CHR1) + normalRun(inputs(), "--keep_tmp_output k.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    // Four temporaries with their indexes stand beside the output: the small calls (_pre), the two
    // evidence files (_sv.data.data and _sv.data.mat) and the SV calls (_sv).
    EXPECT_EQ(shellIn(dir.path(), "ls -A | grep -v '^err.txt$' | sort"),
              "k.vcf.gz\nk.vcf.gz.tbi\nk.vcf.gz_pre.vcf.gz\nk.vcf.gz_pre.vcf.gz.tbi\nk.vcf.gz_sv.data.data.vcf.gz\n"
              "k.vcf.gz_sv.data.data.vcf.gz.tbi\nk.vcf.gz_sv.data.mat.vcf.gz\nk.vcf.gz_sv.data.mat.vcf.gz.tbi\n"
              "k.vcf.gz_sv.vcf.gz\nk.vcf.gz_sv.vcf.gz.tbi\n");
    const std::string sv = listOf(dir, SV_RECORDS, "k.vcf.gz");
    ASSERT_FALSE(sv.empty());
    EXPECT_EQ(listOf(dir, SV_RECORDS, "k.vcf.gz_sv.vcf.gz"), sv);
    // This holds because the margin is 0: no small call is masked, so the kept file and the
    // output's small records are the same list.
    EXPECT_EQ(listOf(dir, RAW_RECORDS, "k.vcf.gz_pre.vcf.gz"), listOf(dir, SMALL_RECORDS, "k.vcf.gz"));
    // The kept evidence is what a solver run calls from.
    const std::string solver = inputs() + " --algo Kelvano --sv_solver --tumor_sample tumor --normal_sample normal" +
                               " --pre_output k.vcf.gz_pre.vcf.gz --sv_data_tmp_output k.vcf.gz_sv.data.data.vcf.gz" +
                               " --sv_mate_tmp_output k.vcf.gz_sv.data.mat.vcf.gz --keep_tmp_output";
    // The solver run writes to a folder of its own, so the listing below shows its files and none
    // of the first run's.
    shellIn(dir.path(), "mkdir s");
    r = runDriver(dir.path(), "-t 8" + std::string(CHR1) + solver + " s/s.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(shellIn(dir.path(), "ls -A s | sort"),
              "s.vcf.gz\ns.vcf.gz.tbi\ns.vcf.gz_sv.vcf.gz\ns.vcf.gz_sv.vcf.gz.tbi\n");
    EXPECT_EQ(listOf(dir, RAW_RECORDS, "s/s.vcf.gz"), listOf(dir, RAW_RECORDS, "k.vcf.gz"));
    const std::string before = digest(dir, "k.vcf.gz_sv.vcf.gz");
    // The file given to -d, the short form of --dbsnp, is also the one that --keep_tmp_output
    // would write for the output k.vcf.gz. The run must stop with an error before it overwrites
    // it, which the digests before and after confirm.
    r = runDriver(dir.path(),
                  "-t 8" + std::string(CHR1) + normalRun(inputs(), "-d k.vcf.gz_sv.vcf.gz --keep_tmp_output k.vcf.gz"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Error: output k.vcf.gz_sv.vcf.gz of Kelvano is the same file as input k.vcf.gz_sv.vcf.gz"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(digest(dir, "k.vcf.gz_sv.vcf.gz"), before);
}

// A sanitizer build, many times slower, compares the small shards with
// -t 8 alone.
TEST_F(KelvanoDriver, SameOutputAtAnyThreadCountAndShardSize) {
    testkit::TempDir dir;
    // Each pair is an output name and the options that are varied. The first entry is the
    // reference the others are compared with.
    std::vector<std::pair<const char*, const char*>> runs = {
        {"a", "-t 1"}, {"b", "-t 8"}, {"c", "-t 8 --traverse_param 20000/500"}};
    // Removing the run at 1 thread moves "b" to the front, so the loop at the end then compares
    // "c" with "b" and still has one pair to check.
    if (testkit::underSanitizer()) runs.erase(runs.begin());
    for (const auto& [name, options] : runs) {
        const testkit::DriverRun r =
            runDriver(dir.path(), std::string(options) + CHR1 + normalRun(inputs(), std::string(name) + ".vcf.gz"));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The header's command lines name the outputs and the options.
    const std::string body = "bgzip -dc %s.vcf.gz | grep -v '^##.*[Cc]ommand[Ll]ine\\|^##.*cmdline' | md5sum";
    // The sums cover the header as well, apart from the command lines. Starting at 1 avoids
    // comparing the reference with itself.
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_EQ(listOf(dir, body.c_str(), runs[i].first), listOf(dir, body.c_str(), runs[0].first));
}

// One run with both detectors is the reference. The variants then switch off the small-variant
// caller, call given alleles, and use syn mode, whose masking is checked with the same script as
// the plain margin.
TEST_F(KelvanoDriver, DetectorVariants) {
    testkit::TempDir dir;
    testkit::DriverRun r = runDriver(dir.path(), "-t 8" + std::string(CHR1) + normalRun(inputs(), "out.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    // Without the small-variant detector: the merged header, the SV records.
    r = runDriver(dir.path(),
                  "-t 8" + std::string(CHR1) + normalRun(inputs(), "--disable_detector snv_indel sv.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The SV records do not depend on whether the small-variant caller runs. RAW_RECORDS is enough
    // for the left side, as no other kind of record should be in that file.
    EXPECT_EQ(listOf(dir, RAW_RECORDS, "sv.vcf.gz"), listOf(dir, SV_RECORDS, "out.vcf.gz"));
    const std::string header = shellIn(dir.path(), "bcftools view -h sv.vcf.gz");
    // AD belongs to the small-variant header and the other two to the SV header, so the merged
    // header is written even though one caller is off.
    for (const char* id : {"##FORMAT=<ID=AD,", "##INFO=<ID=SVTYPE,", "##ALT=<ID=BND,"})
        EXPECT_NE(header.find(id), std::string::npos) << id;
    // Given alleles: no SV detector, the small-variant caller's output.
    r = runDriver(dir.path(),
                  "-t 8" + std::string(CHR1) + normalRun(inputs(), "--given " + sim_ + "/somatic.vcf.gz given.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(listOf(dir, RAW_RECORDS, "given.vcf.gz").empty());
    // Neither SV records nor, in the next check, the breakend ALT line may appear: the header is
    // the small-variant caller's own, not the merged one.
    EXPECT_EQ(listOf(dir, SV_RECORDS, "given.vcf.gz"), "");
    EXPECT_EQ(shellIn(dir.path(), "bcftools view -h given.vcf.gz | grep -c '^##ALT=<ID=BND' || true"), "0\n");
    // Syn mode: a margin of 1,000, masked small calls dropped as the join's
    // rule says (the unmasked SV records from a solver run with margin 0).
    const std::string named = " --pre_output p.vcf.gz --sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output m.vcf.gz";
    // The intermediate files are named so that they stay: the solver run below reads all three,
    // and the script takes p.vcf.gz as the small calls before masking.
    r = runDriver(dir.path(), "-t 8" + std::string(CHR1) + normalRun(inputs(), "--syn_mode" + named + " syn.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    // --sv_mask_ext 0 takes the place of the margin that syn mode sets, so this run shows what the
    // join would hold with nothing masked.
    r = runDriver(dir.path(),
                  "-t 8" + normalRun(inputs(), "--syn_mode --sv_solver --sv_mask_ext 0" + named + " unmasked.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    shellIn(dir.path(),
            "(bgzip -dc unmasked.vcf.gz | grep '^#'; bgzip -dc unmasked.vcf.gz | grep -v '^#' | grep SVTYPE=)"
            " > synsv.vcf");
    const std::string oracle =
        shellIn(dir.path(), "/usr/bin/python3 " JOIN_ORACLE " " + sim_ + "/ref.fa.fai p.vcf.gz synsv.vcf 1000");
    EXPECT_EQ(listOf(dir, RAW_RECORDS, "syn.vcf.gz"), oracle);
    // The masked list must be strictly shorter than the unmasked one, which proves that the margin
    // of 1,000 dropped at least one call on this set.
    EXPECT_LT(testkit::splitText(oracle, '\n').size(),
              testkit::splitText(listOf(dir, RAW_RECORDS, "unmasked.vcf.gz"), '\n').size());
    // The kept data file: the rct values at each position sum above
    // min_read_support (3).
    EXPECT_EQ(shellIn(dir.path(),
                      "bgzip -dc d.vcf.gz | grep -v '^#' | awk -F'\\t' '{match($8, /rct=[0-9]+/);"
                      " s[$1\":\"$2] += substr($8, RSTART + 4, RLENGTH - 4)} END {n = 0; for (k in s) if (s[k] <= 3)"
                      " n++; print (length(s) > 0), n}'"),
              "1 0\n");
}

// One command line that must fail, with the exit status and the message expected of it. The texts
// hold placeholders that expand() fills in when the test runs.
struct FailureCase {
    const char* name;
    // {in}: the set's reference and BAMs; {S}: {in} and the solver options;
    // {N}: {in} and a normal run's samples; {d}: the test folder.
    const char* arguments;
    // Relative to the test folder, and also the name by which the test finds out whether the file
    // is one of the inputs that must stay.
    const char* output;  // the output, absent afterwards unless it is an input
    int status;
    const char* line;  // the first line of standard error, {d} expanded
    // Value for the environment variable syndbgmode during this one run; null leaves the variable
    // unset.
    const char* env = nullptr;
};

// The rows go from bad options through modes that exclude each other to outputs that coincide with
// an input. The last group reaches the same file by its plain name, through x/.., through a hard
// link and as an index, so comparing path strings would not be enough to refuse them all.
const FailureCase FAILURES[] = {
    {"UnknownOption", "{S} --bogus 1 {d}/out.vcf.gz", "out.vcf.gz", 1, "Kelvano: unknown option "},
    {"MissingValue", "{S} --min_base_qual", "out.vcf.gz", 1, "Kelvano: unknown option "},
    {"BothDetectorsDisabled", "{in} --algo Kelvano --disable_detector sv,snv_indel {d}/out.vcf.gz", "out.vcf.gz", 1,
     "Kelvano: sv and snv_indel detectors cannot be both disabled"},
    {"SolverWithSvDisabled", "{S} --disable_detector sv {d}/out.vcf.gz", "out.vcf.gz", 1,
     "Kelvano: Cannot run --sv_solver when --disable_sv is on"},
    {"UnknownDetector", "{S} --enable_detector cnv {d}/out.vcf.gz", "out.vcf.gz", 1,
     "Error: Kelvano: Unknown detector cnv"},
    {"PcrIndelModel", "{S} --pcr_indel_model wild {d}/out.vcf.gz", "out.vcf.gz", 1,
     "Kelvano: invalid PCR indel model wild"},
    {"DbsnpContigs", "{S} --dbsnp {d}/badcontig.vcf.gz {d}/out.vcf.gz", "out.vcf.gz", 1,
     "Kelvano: Contigs in vcf {d}/badcontig.vcf.gz are not compatible with reference"},
    {"KmerList", "{S} --kmer_sizes 5,a {d}/out.vcf.gz", "out.vcf.gz", 1, "Kelvano: kmer size list 5,a"},
    {"InvalidNumber", "{S} --min_base_qual x {d}/out.vcf.gz", "out.vcf.gz", 1,
     "Error: Kelvano: Invalid min_base_qual value x"},
    {"OutOfRange", "{S} --min_base_qual 300 {d}/out.vcf.gz", "out.vcf.gz", 1,
     "Error: Kelvano: min_base_qual val 300 is out of range [0, 255]"},
    {"BelowLowerBound", "{S} --min_isize -5 {d}/out.vcf.gz", "out.vcf.gz", 1,
     "Error: Kelvano: min_isize val -5 is not an integer >= 0"},
    {"SynDbgMode", "{S} {d}/out.vcf.gz", "out.vcf.gz", 1, "Error: Kelvano: syndbgmode val 7 is out of range [0, 4]",
     "7"},
    {"MissingOutput", "{S}", "out.vcf.gz", 1, "Kelvano: missing output file"},
    {"ExtraArgument", "{S} {d}/out.vcf.gz {d}/more.vcf.gz", "out.vcf.gz", 1, "Kelvano: extra argument after output"},
    {"MergeWithInputs", "{in} --algo Kelvano --merge {d}/out.vcf.gz {d}/p2.vcf.gz", "out.vcf.gz", 1,
     "Kelvano: --merge must not have input reference or bam files"},
    {"MergeWithoutPartials", "--passthru --algo Kelvano --merge {d}/out.vcf.gz", "out.vcf.gz", 1,
     "Kelvano: no partial files for merge"},
    {"SolverSharded", "--shard chr1 {S} {d}/out.vcf.gz", "out.vcf.gz", 1,
     "Kelvano: --sv_solver and sharded mode are exclusive"},
    {"ShardedPreOutput",
     "--shard chr1 {in} --algo Kelvano --pre_output {d}/x.vcf.gz --sv_data_tmp_output {d}/d.vcf.gz "
     "--sv_mate_tmp_output {d}/m.vcf.gz {d}/out.vcf.gz",
     "out.vcf.gz", 1, "Kelvano: sharded mode doesn't need --pre_output"},
    {"ShardedWithoutEvidence", "--shard chr1 {in} --algo Kelvano {d}/out.vcf.gz", "out.vcf.gz", 1,
     "Kelvano: sharded mode requires options --sv_data_tmp_output --sv_mate_tmp_output"},
    {"SolverWithoutFiles", "{in} --algo Kelvano --sv_solver {d}/out.vcf.gz", "out.vcf.gz", 1,
     "Kelvano: --sv_solver requires options --pre_output --sv_data_tmp_output --sv_mate_tmp_output"},
    {"MergeOntoAPartial", "--passthru --algo Kelvano --merge {d}/p1.vcf.gz {d}/p1.vcf.gz {d}/p2.vcf.gz", "p1.vcf.gz", 1,
     "Kelvano: output file {d}/p1.vcf.gz is also a partial file"},
    {"MergeOntoAPartialByDots", "--passthru --algo Kelvano --merge {d}/x/../p1.vcf.gz {d}/p1.vcf.gz {d}/p2.vcf.gz",
     "p1.vcf.gz", 1, "Kelvano: output file {d}/x/../p1.vcf.gz is also a partial file"},
    {"MergeOntoAPartialByHardLink", "--passthru --algo Kelvano --merge_sv_data {d}/hard.vcf.gz {d}/p2.vcf.gz",
     "hard.vcf.gz", 1, "Kelvano: output file {d}/hard.vcf.gz is also a partial file"},
    {"MergeOntoAPartialIndex", "--passthru --algo Kelvano --merge {d}/p2.vcf.gz.tbi {d}/p2.vcf.gz", "p2.vcf.gz.tbi", 1,
     "Kelvano: output file {d}/p2.vcf.gz.tbi is also a partial file"},
    {"SolverOntoPreOutput", "{S} {d}/small.vcf.gz", "small.vcf.gz", 1,
     "Kelvano: output file {d}/small.vcf.gz is also an input file"},
    {"SolverOntoEvidence", "{S} {d}/mate.vcf.gz", "mate.vcf.gz", 1,
     "Kelvano: output file {d}/mate.vcf.gz is also an input file"},
    {"NormalOntoPreOutput", "{N} --pre_output {d}/out.vcf.gz {d}/out.vcf.gz", "out.vcf.gz", 1,
     "Kelvano: output file {d}/out.vcf.gz is also the pre-output file"},
    {"NormalOntoEvidence", "{N} --sv_mate_tmp_output {d}/x/../out.vcf.gz {d}/out.vcf.gz", "out.vcf.gz", 1,
     "Kelvano: output file {d}/out.vcf.gz is also an evidence file"},
    {"ShardedOntoEvidence",
     "--shard chr1 {N} --sv_data_tmp_output {d}/out.vcf.gz --sv_mate_tmp_output {d}/m.vcf.gz {d}/out.vcf.gz",
     "out.vcf.gz", 1, "Kelvano: output file {d}/out.vcf.gz is also an evidence file"},
    {"EvidenceInMissingFolder", "--interval chr1:1-20000 {N} --sv_data_tmp_output {d}/nodir/d.vcf.gz {d}/out.vcf.gz",
     "out.vcf.gz", 1, "Kelvano: cannot open file {d}/nodir/d.vcf.gz, No such file or directory"},
    {"SolverOutsideTraversal",
     "--passthru --algo Kelvano --sv_solver --pre_output {d}/small.vcf.gz --sv_data_tmp_output {d}/data.vcf.gz "
     "--sv_mate_tmp_output {d}/mate.vcf.gz {d}/out.vcf.gz",
     "out.vcf.gz", 255, "Algo Kelvano does not support non-traversal mode"},
    {"PreOutputMissing",
     "{in} --algo Kelvano --sv_solver --pre_output {d}/none.vcf.gz --sv_data_tmp_output {d}/data.vcf.gz "
     "--sv_mate_tmp_output {d}/mate.vcf.gz --tumor_sample tumor --normal_sample normal {d}/out.vcf.gz",
     "out.vcf.gz", 255, "Failed to open file {d}/none.vcf.gz, No such file or directory"},
    {"RecordOutsideTheReference",
     "{in} --algo Kelvano --sv_solver --pre_output {d}/chrz.vcf.gz --sv_data_tmp_output {d}/data.vcf.gz "
     "--sv_mate_tmp_output {d}/mate.vcf.gz --tumor_sample tumor --normal_sample normal {d}/out.vcf.gz",
     "out.vcf.gz", 255, "Kelvano: record on contig chrZ not in the reference: {d}/chrz.vcf.gz"},
};

// The pairs are applied in the given order, so a key whose value holds other keys must come before
// those. Each search starts again from the beginning until the key is gone; a value that contained
// its own key would therefore never finish.
std::string expand(std::string text, const std::vector<std::pair<std::string, std::string>>& names) {
    for (const auto& [key, value] : names)
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

// One set of input files serves all the rows, which is why the digests are compared after each
// row: a run that damaged an input would otherwise spoil the rows after it. The folder x exists so
// that paths through x/.. resolve.
TEST_F(KelvanoDriver, FailuresLeaveNoOutputAndTheInputsAlone) {
    testkit::TempDir dir;
    smallVcf(dir);
    // Stand-in evidence files (indexed: the SV stage reads them before a
    // join fails) and partials.
    shellIn(dir.path(),
            "cp small.vcf.gz data.vcf.gz && cp small.vcf.gz mate.vcf.gz && mkdir x"
            " && cp small.vcf.gz.tbi data.vcf.gz.tbi && cp small.vcf.gz.tbi mate.vcf.gz.tbi"
            " && bcftools view --no-version -r chr1 -Oz -o p1.vcf.gz small.vcf.gz && bcftools index -t p1.vcf.gz"
            " && bcftools view --no-version -r chr2 -Oz -o p2.vcf.gz small.vcf.gz && bcftools index -t p2.vcf.gz"
            " && ln p2.vcf.gz hard.vcf.gz"
            " && (bcftools view -h small.vcf.gz | sed 's/^##contig=<ID=chr1,length=[0-9]*/##contig=<ID=chr1,length=5/';"
            " bcftools view -H small.vcf.gz | grep -v '^chr1\t') | bcftools view --no-version -Oz -o badcontig.vcf.gz"
            " && bcftools index -t badcontig.vcf.gz"
            " && (bcftools view -h small.vcf.gz | sed 's/^#CHROM/##contig=<ID=chrZ,length=100>\\n#CHROM/';"
            " printf 'chrZ\\t5\\t.\\tA\\tT\\t.\\tPASS\\t.\\tGT\\t0/1\\t0/0\\n')"
            " | bcftools view --no-version -Oz -o chrz.vcf.gz && bcftools index -t chrz.vcf.gz");
    // Serves both as the list for md5sum and as the list of names that may exist after a failure.
    // hard.vcf.gz is not in it, being a second name of p2.vcf.gz, whose digest covers the same
    // content.
    const std::string kept =
        "small.vcf.gz small.vcf.gz.tbi data.vcf.gz mate.vcf.gz p1.vcf.gz p1.vcf.gz.tbi p2.vcf.gz p2.vcf.gz.tbi "
        "chrz.vcf.gz badcontig.vcf.gz";
    const std::string before = digest(dir, kept);
    // {S} and {N} come first because their values contain {in} and {d}. "{N} {d}/out.vcf.gz" turns
    // into "{in} --algo Kelvano ... {d}/out.vcf.gz" before the inputs and the folder are filled
    // in.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"{S}",
         "{in} --algo Kelvano --sv_solver --pre_output {d}/small.vcf.gz --sv_data_tmp_output {d}/data.vcf.gz "
         "--sv_mate_tmp_output {d}/mate.vcf.gz --tumor_sample tumor --normal_sample normal"},
        {"{N}", "{in} --algo Kelvano --tumor_sample tumor --normal_sample normal"},
        {"{in}", inputs()},
        {"{d}", dir.path()}};
    for (const FailureCase& c : FAILURES) {
        SCOPED_TRACE(c.name);
        // The driver inherits the variable from the test process, so it is set just before the run
        // and removed right after it; otherwise the next row would fail for the wrong reason.
        if (c.env) setenv("syndbgmode", c.env, 1);
        const testkit::DriverRun r = runDriver(dir.path(), expand(c.arguments, names));
        unsetenv("syndbgmode");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.hasLine(expand(c.line, names))) << r.err;
        const std::string output = c.output;
        // An output that is itself an input has to exist afterwards, so its absence is not
        // checked; its content is covered by the digest. "p1.vcf.gz" is found in the list and
        // skipped, "out.vcf.gz" is not and must be absent.
        if (kept.find(output) == std::string::npos && output != "hard.vcf.gz") {
            EXPECT_FALSE(testkit::pathExists(dir.file(output)));
        }
        // Checked in every row, since an index without its VCF would also be a left-over of a
        // failed run.
        EXPECT_FALSE(testkit::pathExists(dir.file("out.vcf.gz.tbi")));
        EXPECT_EQ(digest(dir, kept), before);
    }
}

// Compares the usage text exactly, then takes the option names out of the lines below it and
// compares them with the full list, order included.
TEST_F(KelvanoDriver, HelpListsTheRowsWithHelpText) {
    testkit::TempDir dir;
    const testkit::DriverRun r = runDriver(dir.path(), "--help algo Kelvano");
    EXPECT_EQ(r.status, 0);
    const std::string usage =
        "Usage for Kelvano:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo Kelvano "
        "[algo_options] output.vcf[.gz]\n\nOptions for Kelvano:\n";
    // An assertion that ends the test, because the code below cuts the usage text off by its
    // length and relies on it being there.
    ASSERT_EQ(r.err.compare(0, usage.size(), usage), 0) << r.err;
    std::vector<std::string> listed;
    for (const std::string& line : testkit::splitText(r.err.substr(usage.size()), '\n')) {
        const size_t dashes = line.find("--");
        // An option line is indented by two spaces and has its "--" at column 2, or at column 6
        // after a short form, as in "  -d, --dbsnp". Dashes further right belong to the help text
        // and are not taken as an option.
        if (line.compare(0, 2, "  ") != 0 || dashes == std::string::npos || dashes > 6) continue;
        // The name runs from behind the dashes to the next space: with dashes at 6 and the space
        // at 13 the length is 13 - 6 - 2 = 5, "dbsnp". On a line with no space after the name,
        // substr() stops at the end of the line.
        listed.push_back(line.substr(dashes + 2, line.find(' ', dashes) - dashes - 2));
    }
    // Options without help text are accepted but not listed, among them sv_mask_ext, syn_mode and
    // kmer_sizes, which other tests here use. Giving an option a help text, or moving its row,
    // changes this list.
    EXPECT_EQ(listed, (std::vector<std::string>{"sv_data_tmp_output",
                                                "sv_mate_tmp_output",
                                                "normal_sample",
                                                "tumor_sample",
                                                "min_base_qual",
                                                "pcr_indel_model",
                                                "phasing",
                                                "prune_factor",
                                                "trim_soft_clip",
                                                "dbsnp",
                                                "cosmic",
                                                "pon",
                                                "min_init_tumor_lod",
                                                "min_init_normal_lod",
                                                "min_tumor_lod",
                                                "min_normal_lod",
                                                "min_dbsnp_normal_lod",
                                                "tumor_contamination_frac",
                                                "normal_contamination_frac",
                                                "trim_primer",
                                                "given",
                                                "sv_map_cmd",
                                                "disable_detector",
                                                "merge",
                                                "merge_sv_data",
                                                "merge_sv_mate",
                                                "sv_solver",
                                                "keep_tmp_output",
                                                "pre_output"}));
    EXPECT_NE(r.err.find("  -d, --dbsnp"), std::string::npos);
}

}  // namespace
