// No run writes over a file it reads, and no number is read from text that
// is not one. Every path an algo, a read filter or the driver's options
// name is registered as the option is read, with the index and dictionary
// files beside it; an output (its index, a side file such as --bam_output
// or a filter's metrics) naming one is refused before anything is written.
// Options taking numbers refuse "12abc", "", "1e400". Each case exits 1
// with its message first, leaves every file of ow/ unchanged and nothing new
// under ow/ (outputs and temporary files alike).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "e2e/E2EFixture.h"
#include "support/TestSupport.h"

namespace {

using e2e::DriverRun;
using e2e::Fixture;

// chr1 to chr3 as the fixture's reference has them, a few sites on chr1.
const char* const KNOWN_SITES_HEADER =
    "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=20000>\n##contig=<ID=chr2,length=15000>\n"
    "##contig=<ID=chr3,length=5000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// One coding transcript on chr1, in the gene-table columns.
const char* const GENE_TABLE = "0\tNM_1\tchr1\t+\t100\t900\t150\t850\t1\t100,\t900,\t0\tGENE1\tcmpl\tcmpl\t0,\n";

// One row of either table below. It holds no exit status because the test expects status 1 of
// every row.
struct OverwriteCase {
    const char* name;
    const char* args;  // "-r ow/ref.fa -i ow/x.bam" goes first
    // Compared for equality with the whole first message of the run, so a change of wording, of
    // quoting or of the quoted path fails the row.
    const char* message;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name in its reports;
    // without it a struct is shown as raw bytes.
    friend void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.name; }
};

// Runs one test body over two tables, Overwrites and Numbers. All rows share the folder ow/, which
// is built once per table. That works because a refused run leaves the folder as it was, and
// because the test takes a new snapshot before each run instead of relying on the previous row.
class InputOverwriteTest : public ::testing::TestWithParam<OverwriteCase> {
protected:
    // GoogleTest treats each instantiation as a suite of its own, so this runs once for Overwrites
    // and once for Numbers. It therefore has to be repeatable: it deletes ow/ and builds it again
    // instead of adding to what is there.
    static void SetUpTestSuite() {
        const Fixture* fixture = Fixture::get();
        // A return here reports nothing by itself. SetUp sees the same null fixture and fails
        // every row with the reason.
        if (!fixture) return;
        // Both texts are written beside ow/, not inside it: the shell line below appends two sites
        // to this header before compressing it, and copies the gene table in.
        testkit::writeFile(fixture->file("known.vcf"), KNOWN_SITES_HEADER);
        testkit::writeFile(fixture->file("genes.txt"), GENE_TABLE);
        // The order matters: ow/ref.fa must exist before its dictionary is made, and known.vcf.gz
        // must be bgzip-compressed before tabix can index it. The empty folder ow/o takes the
        // outputs that clash with nothing, so a file left there shows in the listing. The sed step
        // adds a platform to the read group, and model.txt holds just the word "model" for the row
        // that expects no repeat model in it. Backslashes are doubled so that sed and printf, not
        // the C++ compiler, turn \t into a tab.
        fixture->shell(
            "rm -rf ow && mkdir -p ow/o && cp ref.fa ref.fa.fai ow/ && samtools dict -o ow/ref.dict ow/ref.fa && "
            "samtools view -h in.bam | sed 's/^@RG\\tID:rg1\\tSM:s1/&\\tPL:ILLUMINA/' | samtools view -b -o ow/x.bam - "
            "&& samtools index ow/x.bam && "
            "(cat known.vcf; printf 'chr1\\t500\\t.\\tA\\tC\\t.\\t.\\t.\\nchr1\\t900\\t.\\tG\\tT\\t.\\t.\\t.\\n') | "
            "bgzip > ow/known.vcf.gz && tabix -p vcf ow/known.vcf.gz && cp genes.txt ow/ && "
            "printf 'chr1\\t100\\t2000\\nchr2\\t5000\\t9000\\n' > ow/t.bed && printf 'chr1\\t50\\t2100\\n' > ow/b.bed "
            "&& "
            "printf 'chr1\\t100\\t300\\tamp1\\t.\\t.\\t120\\t280\\n' > ow/amplicons.txt && echo model > ow/model.txt");
        // A recalibration table and a score file made by the driver itself.
        const DriverRun table =
            fixture->driver("-r ow/ref.fa -i ow/x.bam --algo QualCal -k ow/known.vcf.gz ow/recal.table");
        // The score file comes with an index, ow/s.txt.gz.tbi, which the test looks for in its
        // first snapshot. Both runs read ow/x.bam, so they must follow the shell line that makes
        // it.
        const DriverRun score = fixture->driver("-i ow/x.bam --algo LocusCollector --fun score_info ow/s.txt.gz");
        // Both files are inputs of later rows. If either run failed, those rows would stop on a
        // missing file instead of the clash or number they are about, so no row runs at all.
        ready_ = table.status == 0 && score.status == 0;
        // SetUp can only say that the preparation failed; the reason is in these two error texts,
        // printed here once per table.
        if (!ready_) fprintf(stderr, "%s%s", table.err.c_str(), score.err.c_str());
    }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the body can use the
    // fixture pointer and the prepared files without checking them again.
    void SetUp() override {
        fixture = Fixture::get();
        if (!fixture) FAIL() << "samtools missing";
        ASSERT_TRUE(ready_);
    }
    // Checksums of every file under ow/ and the listing of its folders.
    std::string state() const { return fixture->shell("find ow -type f | sort | xargs md5sum && ls -aR ow"); }

    // Fetched again for each test, since GoogleTest creates a new object of this class per row. It
    // is not deleted here.
    const Fixture* fixture = nullptr;
    // Static, so that the result of the one preparation reaches the objects of all rows. It starts
    // out false, so a preparation that returned early does not count as done.
    static inline bool ready_ = false;
};

// Takes a snapshot of ow/, runs the driver once and takes the snapshot again. The checksums show a
// changed file and the listing shows a new, removed or hidden one, even an empty one. Times are
// not part of the snapshot, so rewriting a file with the same bytes would not show, nor would a
// file made outside ow/.
TEST_P(InputOverwriteTest, IsRefusedAndChangesNothing) {
    const OverwriteCase& c = GetParam();
    // Must be taken before the run; it is the only record of what the files held.
    const std::string before = state();
    // Guards the comparison at the end: if the listing command gave nothing, two empty snapshots
    // would be equal and the row would pass without having checked a file.
    ASSERT_NE(before.find("ow/s.txt.gz.tbi"), std::string::npos) << before;
    // The reference and the reads come first in every row, so they, their indexes and the
    // dictionary are registered as inputs too. That is how the reference_dictionary row can clash
    // without naming ref.dict as an input itself.
    const DriverRun run = fixture->driver(std::string("-r ow/ref.fa -i ow/x.bam ") + c.args);
    // These checks do not stop the test, so a wrong status still lets the message and the state of
    // the files be reported.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.firstMessage(), c.message) << run.err;
    // Checked whatever the status was: a run that prints the right message after it has already
    // truncated the file fails here.
    EXPECT_EQ(state(), before);
}

// Joins adjacent string literals at compile time, so both arguments must be literals, not
// variables. SAME("ow/t.bed of Helicaro", "input ow/t.bed") becomes "Error: output ow/t.bed of
// Helicaro is the same file as input ow/t.bed". The argument carries the role word (input, index,
// dictionary or output), as the driver words each differently.
#define SAME(output, input) "Error: output " output " is the same file as " input
// A read-data output named for another kind of file is refused when its algo
// reads its options, before the outputs are compared with the inputs: the run
// still stops with status 1 and changes nothing. So is a model file that holds
// no model.
#define NO_KIND(output) output " is of no known kind: its name ends neither in .bam nor in .cram"

// A path given to an algo or filter is reported with its owner, while the driver's own --interval
// file has none; the table given with -q is reported under QualCalFilter. In
// primer_metrics_on_bam_output neither path is an input: two outputs of the same run name one file
// that does not exist yet. Row names become test names, so they must be unique within the table
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Overwrites, InputOverwriteTest,
    ::testing::Values(
        OverwriteCase{"qualcal_known_sites", "--algo QualCal -k ow/known.vcf.gz ow/known.vcf.gz",
                      SAME("ow/known.vcf.gz of QualCal", "input ow/known.vcf.gz of QualCal")},
        OverwriteCase{"helicaro_dbsnp", "--algo Helicaro -d ow/known.vcf.gz ow/known.vcf.gz",
                      SAME("ow/known.vcf.gz of Helicaro", "input ow/known.vcf.gz of Helicaro")},
        OverwriteCase{
            "dbsnp_index", "--algo Helicaro -d ow/known.vcf.gz ow/known.vcf.gz.tbi",
            SAME("ow/known.vcf.gz.tbi of Helicaro", "index ow/known.vcf.gz.tbi of input ow/known.vcf.gz of Helicaro")},
        OverwriteCase{"dedup_score_info", "--algo Dedup --score_info ow/s.txt.gz ow/s.txt.gz",
                      SAME("ow/s.txt.gz of Dedup", "input ow/s.txt.gz of Dedup")},
        OverwriteCase{"dedup_metrics_on_score_info",
                      "--algo Dedup --score_info ow/s.txt.gz --metrics ow/s.txt.gz ow/o/d.bam",
                      SAME("ow/s.txt.gz of Dedup", "input ow/s.txt.gz of Dedup")},
        OverwriteCase{"qual_cal_table", "-q ow/recal.table --algo ReadWriter ow/recal.table",
                      SAME("ow/recal.table of ReadWriter", "input ow/recal.table of QualCalFilter")},
        OverwriteCase{"interval_file", "--interval ow/t.bed --algo Helicaro ow/t.bed",
                      SAME("ow/t.bed of Helicaro", "input ow/t.bed")},
        OverwriteCase{"reference_dictionary", "--algo WgsMetricsAlgo ow/ref.dict",
                      SAME("ow/ref.dict of WgsMetricsAlgo", "dictionary ow/ref.dict of reference ow/ref.fa")},
        OverwriteCase{
            "primer_metrics_on_table",
            "--read_filter TrimPrimerReadTransform,amplicon_table=ow/amplicons.txt,metrics=ow/amplicons.txt "
            "--algo ReadWriter ow/o/out.bam",
            SAME("ow/amplicons.txt of TrimPrimerReadTransform", "input ow/amplicons.txt of TrimPrimerReadTransform")},
        OverwriteCase{"primer_metrics_on_bam_output",
                      "--read_filter TrimPrimerReadTransform,amplicon_table=ow/amplicons.txt,metrics=ow/o/out.bam "
                      "--algo ReadWriter ow/o/out.bam",
                      SAME("ow/o/out.bam of ReadWriter", "output ow/o/out.bam of TrimPrimerReadTransform")},
        OverwriteCase{"genotyper_given", "--algo Genotyper --given ow/known.vcf.gz ow/known.vcf.gz",
                      SAME("ow/known.vcf.gz of Genotyper", "input ow/known.vcf.gz of Genotyper")},
        OverwriteCase{"helicaro_given", "--algo Helicaro --given ow/known.vcf.gz ow/known.vcf.gz",
                      SAME("ow/known.vcf.gz of Helicaro", "input ow/known.vcf.gz of Helicaro")},
        OverwriteCase{"targets_list", "--algo HsMetricAlgo --targets_list ow/t.bed --baits_list ow/b.bed ow/t.bed",
                      SAME("ow/t.bed of HsMetricAlgo", "input ow/t.bed of HsMetricAlgo")},
        OverwriteCase{"baits_list", "--algo HsMetricAlgo --targets_list ow/t.bed --baits_list ow/b.bed ow/b.bed",
                      SAME("ow/b.bed of HsMetricAlgo", "input ow/b.bed of HsMetricAlgo")},
        OverwriteCase{"gene_list", "--algo CoverageMetrics --gene_list ow/genes.txt ow/genes.txt",
                      SAME("ow/genes.txt of CoverageMetrics", "input ow/genes.txt of CoverageMetrics")},
        OverwriteCase{"repeat_model", "--algo HelicaroHP --repeat_model ow/model.txt ow/model.txt",
                      "HelicaroHP: model file ow/model.txt holds no repeat model (no line of repeat unit, count and qualities)"},
        OverwriteCase{"repeatmodel_known_sites", "--algo RepeatModel -k ow/known.vcf.gz ow/known.vcf.gz",
                      SAME("ow/known.vcf.gz of RepeatModel", "input ow/known.vcf.gz of RepeatModel")},
        OverwriteCase{"realigner_known_sites", "--algo Realigner -k ow/known.vcf.gz ow/known.vcf.gz",
                      NO_KIND("Realigner: output ow/known.vcf.gz")},
        OverwriteCase{"realigner_interval_list", "--algo Realigner --interval_list ow/t.bed ow/t.bed",
                      NO_KIND("Realigner: output ow/t.bed")},
        OverwriteCase{"bam_output_on_dbsnp",
                      "--algo Helicaro -d ow/known.vcf.gz --bam_output ow/known.vcf.gz ow/o/c.vcf.gz",
                      NO_KIND("Helicaro: haplotype output ow/known.vcf.gz")},
        OverwriteCase{"bam_output_on_interval",
                      "--interval ow/t.bed --algo Helicaro --bam_output ow/t.bed ow/o/c.vcf.gz",
                      NO_KIND("Helicaro: haplotype output ow/t.bed")},
        OverwriteCase{"bam_output_on_table",
                      "-q ow/recal.table --algo Helicaro --bam_output ow/recal.table ow/o/c.vcf.gz",
                      NO_KIND("Helicaro: haplotype output ow/recal.table")},
        OverwriteCase{"bam_output_on_score_info",
                      "--algo LocusCollector ow/o/s2.txt.gz --algo Helicaro --bam_output ow/s.txt.gz ow/o/c.vcf.gz "
                      "--algo Dedup --score_info ow/s.txt.gz ow/o/d.bam",
                      NO_KIND("Helicaro: haplotype output ow/s.txt.gz")},
        OverwriteCase{
            "bam_output_on_gene_list",
            "--algo CoverageMetrics --gene_list ow/genes.txt ow/o/cov --algo Helicaro --bam_output ow/genes.txt "
            "ow/o/c.vcf.gz",
            NO_KIND("Helicaro: haplotype output ow/genes.txt")}),
    [](const ::testing::TestParamInfo<OverwriteCase>& info) { return std::string(info.param.name); });

// The numbers the option binding reads strictly, in the algos whose
// options were once read with prefix parsers.
#define WHOLE_IN(algo, option, value, range) \
    "Error: " algo ": invalid " option " value \"" value "\", a whole number from " range " expected"
// For options that accept the whole range of a signed 32-bit integer; an option with a tighter
// bound states it through WHOLE_IN. The range is part of the compared text, so changing a bound in
// an algo means changing its row. WHOLE("Dedup", "clip", "abc") expects: Error: Dedup: invalid
// clip value "abc", a whole number from -2147483648 to 2147483647 expected.
#define WHOLE(algo, option, value) WHOLE_IN(algo, option, value, "-2147483648 to 2147483647")
// The other arguments of each row are valid, such as the score file given to Dedup, so the number
// is the only reason to refuse. The values cover text after digits (12abc, 60x), no digits (abc),
// an empty argument, a number beyond the range of a double (1e400), and 1e3, which is refused
// where a whole number is expected. In the levels row just the bad part of 10/2x/30 is named. The
// outputs point into ow/o, so a file opened before the options were checked would show in the
// listing.
INSTANTIATE_TEST_SUITE_P(
    Numbers, InputOverwriteTest,
    ::testing::Values(
        OverwriteCase{"genotyper_call_conf_tail", "--algo Genotyper --call_conf 12abc ow/o/g.vcf.gz",
                      "Error: Genotyper: invalid call_conf value \"12abc\", a number of at least 0 expected"},
        OverwriteCase{"genotyper_emit_conf_overflow", "--algo Genotyper --emit_conf 1e400 ow/o/g.vcf.gz",
                      "Error: Genotyper: invalid emit_conf value \"1e400\", a number of at least 0 expected"},
        OverwriteCase{"genotyper_call_conf_empty", "--algo Genotyper --call_conf '' ow/o/g.vcf.gz",
                      "Error: Genotyper: invalid call_conf value \"\", a number of at least 0 expected"},
        OverwriteCase{"genotyper_phmm_param", "--algo Genotyper --phmm_param gap=nan ow/o/g.vcf.gz",
                      "Genotyper: invalid phmm_param format gap=nan"},
        OverwriteCase{"gvcftyper_call_conf", "--algo GVCFtyper --call_conf 12abc ow/o/g.vcf.gz ow/known.vcf.gz",
                      "Error: GVCFtyper: invalid call_conf value \"12abc\", a number of at least 0 expected"},
        OverwriteCase{"gvcftyper_snp_heterozygosity",
                      "--algo GVCFtyper --snp_heterozygosity 1e-3x ow/o/g.vcf.gz ow/known.vcf.gz",
                      "Error: GVCFtyper: invalid snp_heterozygosity value \"1e-3x\", a finite number expected"},
        OverwriteCase{"gvcftyper_indel_heterozygosity",
                      "--algo GVCFtyper --indel_heterozygosity 1e400 ow/o/g.vcf.gz ow/known.vcf.gz",
                      "Error: GVCFtyper: invalid indel_heterozygosity value \"1e400\", a finite number expected"},
        OverwriteCase{"wgs_min_map_qual", "--algo WgsMetricsAlgo --min_map_qual abc ow/o/w.txt",
                      WHOLE("WgsMetricsAlgo", "min_map_qual", "abc")},
        OverwriteCase{"artifact_context_size", "--algo SequenceArtifactMetricsAlgo --context_size abc ow/o/a",
                      WHOLE_IN("SequenceArtifactMetricsAlgo", "context_size", "abc", "0 to 5")},
        OverwriteCase{"artifact_min_insert_size", "--algo SequenceArtifactMetricsAlgo --min_insert_size 60x ow/o/a",
                      WHOLE("SequenceArtifactMetricsAlgo", "min_insert_size", "60x")},
        OverwriteCase{"dedup_optical_distance",
                      "--algo Dedup --score_info ow/s.txt.gz --optical_dup_pix_dist abc ow/o/d.bam",
                      WHOLE_IN("Dedup", "optical_dup_pix_dist", "abc", "0 to 1000000")},
        OverwriteCase{"dedup_readahead", "--algo Dedup --score_info ow/s.txt.gz --readahead abc ow/o/d.bam",
                      WHOLE_IN("Dedup", "readahead", "abc", "-2147483648 to 10000000")},
        OverwriteCase{"dedup_readbehind", "--algo Dedup --score_info ow/s.txt.gz --readbehind 1e3 ow/o/d.bam",
                      WHOLE_IN("Dedup", "readbehind", "1e3", "-2147483648 to 10000000")},
        OverwriteCase{"dedup_clip", "--algo Dedup --score_info ow/s.txt.gz --clip abc ow/o/d.bam",
                      WHOLE("Dedup", "clip", "abc")},
        OverwriteCase{"dedup_pair_start", "--algo Dedup --score_info ow/s.txt.gz --pair_start_dist_thr abc ow/o/d.bam",
                      WHOLE("Dedup", "pair_start_dist_thr", "abc")},
        OverwriteCase{"locus_collector_readahead", "--algo LocusCollector --readahead 6x ow/o/s.txt.gz",
                      WHOLE_IN("LocusCollector", "readahead", "6x", "-2147483648 to 10000000")},
        OverwriteCase{"locus_collector_clip", "--algo LocusCollector --clip abc ow/o/s.txt.gz",
                      WHOLE("LocusCollector", "clip", "abc")},
        OverwriteCase{"locus_collector_pair_start", "--algo LocusCollector --pair_start_dist_thr '' ow/o/s.txt.gz",
                      WHOLE("LocusCollector", "pair_start_dist_thr", "")},
        OverwriteCase{"qual_cal_levels",
                      "--read_filter QualCalFilter,table=ow/recal.table,levels=10/2x/30 --algo ReadWriter ow/o/q.bam",
                      "QualCalFilter: Invalid levels value 2x"}),
    [](const ::testing::TestParamInfo<OverwriteCase>& info) { return std::string(info.param.name); });

}  // namespace
