// Hostile and careless inputs of VarCal, ApplyVarCal and VariantEvaluator: each row runs the driver and
// checks its status, its first message, that no input changed and that
// nothing is left under an output name or in the run directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "e2e/E2EFixture.h"
#include "e2e/families/HostileRow.h"
#include "support/TestSupport.h"

namespace e2e {
namespace {

// Both paths are relative to the fixture folder, and the output folder lies inside the input
// folder. The row arguments and the shell commands below spell out rc/ themselves, so a new name
// has to be changed there as well.
const char* const RC_INPUTS = "rc";
const char* const RC_OUTPUTS = "rc/o";

// The calls built below must stay within chr1's 20000 bases: the last one, i = 479, is at 100 + 40
// * 479 = 19260.
const char* const CONTIGS =
    "##contig=<ID=chr1,length=20000>\n##contig=<ID=chr2,length=15000>\n##contig=<ID=chr3,length=5000>\n";

// A call set VarCal can train on in a moment: SNPs and deletions on chr1,
// two of every three of them good (high QD, low FS) and in the truth set,
// the third poor; the values spread by a fixed linear congruential draw.
std::string recalibrationCalls(bool truthOnly) {
    std::string text = std::string("##fileformat=VCFv4.2\n") + CONTIGS +
                       "##INFO=<ID=QD,Number=1,Type=Float,Description=\"Quality by depth\">\n"
                       "##INFO=<ID=FS,Number=1,Type=Float,Description=\"Fisher strand\">\n"
                       "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n";
    // A constant seed gives the same values on each call, so every run trains on the same call
    // set.
    uint32_t state = 12345;
    // Unsigned arithmetic wraps modulo 2^32, which is the generator's modulus. The low bits of
    // such a generator repeat quickly, so the draw is taken from the upper 16. The result lies
    // from -3.0 to 2.999.
    auto noise = [&state] {
        state = state * 1103515245u + 12345u;
        return double((state >> 16) % 6000) / 1000.0 - 3.0;
    };
    for (int i = 0; i < 480; ++i) {
        // Of the 480 calls 320 are good and 160 poor. Because 3 and 4 share no factor, both kinds
        // of variant get the same mix: 80 of the 120 deletions and 240 of the 360 SNPs are good,
        // which leaves each var_type both classes to train on.
        const bool good = i % 3 != 0;
        const bool deletion = i % 4 == 0;
        // The two groups never overlap: good calls have QD from 17 to 23 and FS from 0 to 6, poor
        // ones QD from 3 to 9 and FS from 22 to 28. The centres also keep FS from going below
        // zero. QD takes its draw before FS, as the declarators are evaluated in order.
        const double qd = (good ? 20.0 : 6.0) + noise(), fs = (good ? 3.0 : 25.0) + noise();
        if (truthOnly && !good) continue;
        // Positions rise by 40, which keeps the file sorted as tabix needs and the two-base
        // deletions apart. For example, i = 1 gives an A to G SNP at 140 and i = 4 an AC to A
        // deletion at 260.
        text += "chr1\t" + std::to_string(100 + 40 * i) + "\t.\t" + (deletion ? "AC\tA" : "A\tG") + "\t50\tPASS\t";
        // Truth records carry no annotations; they only mark sites, and a site has the same
        // position and alleles in both sets because both come from the same i.
        text += truthOnly ? "." : "QD=" + std::to_string(qd) + ";FS=" + std::to_string(fs);
        text += "\tGT\t0/1\n";
    }
    return text;
}

// A gVCF of the same sample: the <NON_REF> line and reference blocks.
const char* const GVCF =
    "##fileformat=VCFv4.2\n"
    "##ALT=<ID=NON_REF,Description=\"Represents any possible alternative allele at this location\">\n"
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##contig=<ID=chr1,length=20000>\n##contig=<ID=chr2,length=15000>\n##contig=<ID=chr3,length=5000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n"
    "chr1\t1\t.\tA\t<NON_REF>\t.\t.\tEND=99\tGT\t0/0\n"
    "chr1\t100\t.\tA\tG,<NON_REF>\t50\t.\tQD=20;FS=1\tGT\t0/1\n"
    "chr1\t101\t.\tA\t<NON_REF>\t.\t.\tEND=20000\tGT\t0/0\n";

// The row texts are literals: a row keeps a pointer to its arguments.
#define TRAIN                                                                                    \
    "-r ref.fa --algo VarCal --vcf rc/calls.vcf.gz --resource rc/truth.vcf.gz --resource_param " \
    "truth,known=false,training=true,truth=true,prior=12 --annotation QD --annotation FS --max_gaussians 2 "
// These prefixes end in a space because the row's own literal is joined directly to them; without
// it two arguments would run together.
#define APPLY "-r ref.fa --algo ApplyVarCal --vcf rc/calls.vcf.gz "
// For rows whose recalibration file is in order, so that the tranches file is what gets them
// refused.
#define SNP_RECAL APPLY "--recal rc/snp.recal.vcf.gz "
#define EVAL "-r ref.fa --algo VariantEvaluator "

// The inputs every row reads, made once: the call set and its truth set,
// a gVCF, a header-only VCF, resources of another reference, and the
// outputs of an SNP and an INDEL VarCal run with the files derived from
// them that do not belong to an SNP model.
class RecalibrationInputTest : public testing::TestWithParam<HostileRow> {
protected:
    // GoogleTest calls this once for each instantiation and once more for the plain TEST_F suite,
    // all sharing this class. The flag is set before the work starts, so a setup that stops at the
    // assertion below is not tried again by the next suite.
    static void SetUpTestSuite() {
        static bool made = false;  // once for the suites of every table
        if (made) return;
        made = true;
        const Fixture& f = *Fixture::get();
        const std::string dir = f.file(RC_INPUTS);
        // The folder tranches.d stands in for a tranches file in the TranchesFolder row.
        f.shell("rm -rf rc && mkdir -p rc/o rc/tranches.d");
        // Writes the text, then leaves name.gz and its tabix index in rc/; bgzip removes the plain
        // file. Rows therefore name calls.vcf.gz, not calls.vcf. Records must already be sorted by
        // position for the index to be built.
        const auto vcf = [&](const std::string& name, const std::string& text) {
            testkit::writeFile(dir + "/" + name, text);
            f.shell("bgzip -f rc/" + name + " && tabix -f -p vcf rc/" + name + ".gz");
        };
        vcf("calls.vcf", recalibrationCalls(false));
        vcf("truth.vcf", recalibrationCalls(true));
        vcf("g.vcf", GVCF);
        // Everything before the column line is kept and that line is added again, which gives a
        // well-formed VCF without records whose header lacks the VQSLOD line.
        std::string header = recalibrationCalls(false);
        vcf("header.vcf",
            header.substr(0, header.find("#CHROM")) + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n");
        std::string other = recalibrationCalls(true);
        // Renames chr1 in the header and in every record, so "chr1\t140" becomes "1\t140". The
        // search goes on from the replaced spot and ends when none is left.
        for (size_t at = 0; (at = other.find("chr1", at)) != std::string::npos;) other.replace(at, 4, "1");
        // These two names occur once each, in their contig lines, so one replacement is enough;
        // name + 3 skips "chr" and leaves "2" or "3". If a contig line were dropped from the
        // header, find would return npos and replace would throw.
        for (const char* name : {"chr2", "chr3"}) other.replace(other.find(name), 4, name + 3);
        vcf("other.vcf", other);
        // The outputs go to rc/ itself, not rc/o, because expectHostileRow empties rc/o after each
        // row. The stems give rc/snp.tranches with rc/snp.recal.vcf.gz, and the same pair for
        // indel.
        for (const char* type : {"SNP", "INDEL"}) {
            const std::string stem = std::string("rc/") + (type[0] == 'S' ? "snp" : "indel");
            const DriverRun run = f.driver(std::string(TRAIN) + "--var_type " + type + " --tranches_file " + stem +
                                           ".tranches " + stem + ".recal.vcf.gz");
            ASSERT_EQ(run.status, 0) << run.err;
        }
        f.shell(
            "zcat rc/snp.recal.vcf.gz | grep '^#' | bgzip > rc/unscored.recal.vcf.gz && "
            "tabix -p vcf rc/unscored.recal.vcf.gz && : > rc/empty.tranches && "
            "grep -v '^[0-9]' rc/snp.tranches > rc/untitled.tranches.in && head -3 rc/snp.tranches > "
            "rc/rowless.tranches && (cat rc/rowless.tranches; echo '99.00,1,2,3') > rc/cut.tranches && "
            "tail -n +2 rc/snp.tranches > rc/untitled.tranches && rm rc/untitled.tranches.in");
    }
};

// One body serves all the tables. Rows can share the files in rc/ because each run is checked to
// have left them unchanged and rc/o is emptied afterwards.
TEST_P(RecalibrationInputTest, RefusedAtStartUp) {
    expectHostileRow(*Fixture::get(), RC_INPUTS, RC_OUTPUTS, GetParam());
}

// Model files that do not belong to an SNP model source.
INSTANTIATE_TEST_SUITE_P(
    ApplyVarCalSources, RecalibrationInputTest,
    testing::Values(
        HostileRow{"IndelTranchesWithSnpRecal",
                   SNP_RECAL "--tranches_file rc/indel.tranches --sensitivity 99 rc/o/out.vcf.gz", 1,
                   "ApplyVarCal: tranches file rc/indel.tranches holds tranches of the INDEL model, not SNP"},
        HostileRow{"IndelRecal", APPLY "--recal rc/indel.recal.vcf.gz --tranches_file rc/snp.tranches rc/o/out.vcf.gz",
                   1,
                   "ApplyVarCal: recalibration file rc/indel.recal.vcf.gz is of a VarCal run of var_type INDEL, "
                   "not SNP"},
        HostileRow{"CallsAsRecal", APPLY "--recal rc/calls.vcf.gz --tranches_file rc/snp.tranches rc/o/out.vcf.gz", 1,
                   "ApplyVarCal: recalibration file rc/calls.vcf.gz was not written by VarCal: its header has no "
                   "VQSLOD INFO line"},
        HostileRow{"HeaderOnlyVcfAsRecal",
                   APPLY "--recal rc/header.vcf.gz --tranches_file rc/snp.tranches rc/o/out.vcf.gz", 1,
                   "ApplyVarCal: recalibration file rc/header.vcf.gz was not written by VarCal"},
        HostileRow{"UnscoredRecal",
                   APPLY "--recal rc/unscored.recal.vcf.gz --tranches_file rc/snp.tranches rc/o/out.vcf.gz", 1,
                   "ApplyVarCal: recalibration file rc/unscored.recal.vcf.gz holds no scored call"},
        HostileRow{"EmptyTranches", SNP_RECAL "--tranches_file rc/empty.tranches --sensitivity 99 rc/o/out.vcf.gz", 1,
                   "Unsupported tranche file rc/empty.tranches: it does not begin with the line \"# Variant "
                   "quality score tranches file\""},
        HostileRow{"UntitledTranches", SNP_RECAL "--tranches_file rc/untitled.tranches rc/o/out.vcf.gz", 1,
                   "Unsupported tranche file rc/untitled.tranches: it does not begin with the line"},
        HostileRow{"RowlessTranchesAtSensitivity",
                   SNP_RECAL "--tranches_file rc/rowless.tranches --sensitivity 99 rc/o/out.vcf.gz", 1,
                   "ApplyVarCal: tranches file rc/rowless.tranches holds no tranche to apply at a sensitivity"},
        HostileRow{"CutTranchesRow", SNP_RECAL "--tranches_file rc/cut.tranches --sensitivity 99 rc/o/out.vcf.gz", 1,
                   "Unsupported tranche file rc/cut.tranches: line 4 is not a row of the 11 tranche columns"},
        HostileRow{"TranchesFolder", SNP_RECAL "--tranches_file rc/tranches.d rc/o/out.vcf.gz", 1,
                   "cannot read file rc/tranches.d, Is a directory"}),
    hostileRowName);

// VarCal's input, counts and resources.
INSTANTIATE_TEST_SUITE_P(
    VarCalOptions, RecalibrationInputTest,
    testing::Values(
        HostileRow{"MaxGaussiansAboveBound",
                   TRAIN "--max_gaussians 100000 --tranches_file rc/o/t.tranches rc/o/r.vcf.gz", 1,
                   "Error: VarCal: max_gaussians val 100000 is out of range [1, 100]"},
        HostileRow{"MaxIterAboveBound", TRAIN "--max_iter 2000000000 --tranches_file rc/o/t.tranches rc/o/r.vcf.gz", 1,
                   "Error: VarCal: max_iter val 2000000000 is out of range [1, 10000]"},
        HostileRow{"GvcfInput",
                   "-r ref.fa --algo VarCal --vcf rc/g.vcf.gz --resource rc/truth.vcf.gz --resource_param "
                   "truth,training=true,truth=true,prior=12 --annotation QD --tranches_file rc/o/t.tranches "
                   "rc/o/r.vcf.gz",
                   1, "VarCal: rc/g.vcf.gz is a gVCF; --vcf takes a VCF of variant calls"},
        HostileRow{"ResourceParamValue",
                   "-r ref.fa --algo VarCal --vcf rc/calls.vcf.gz --resource rc/truth.vcf.gz --resource_param "
                   "truth,training=true,prior=abc --annotation QD --tranches_file rc/o/t.tranches rc/o/r.vcf.gz",
                   1, "Error: resource_param: Invalid prior value abc"},
        HostileRow{"ResourceWithoutComma",
                   "-r ref.fa --algo VarCal --vcf rc/calls.vcf.gz --resource rc/truth.vcf.gz --resource_param "
                   "truth --annotation QD --tranches_file rc/o/t.tranches rc/o/r.vcf.gz",
                   1, "Error: ValCal: Failed to parse training data source truth"},
        HostileRow{"ResourceOfAnotherReference",
                   "-r ref.fa --algo VarCal --vcf rc/calls.vcf.gz --resource rc/other.vcf.gz --resource_param "
                   "truth,training=true,truth=true,prior=12 --annotation QD --tranches_file rc/o/t.tranches "
                   "rc/o/r.vcf.gz",
                   1,
                   "VarCal: Contigs in vcf rc/other.vcf.gz are not compatible with reference: none of its contigs "
                   "is in the reference"}),
    hostileRowName);

// VariantEvaluator's call sets.
INSTANTIATE_TEST_SUITE_P(
    VariantEvaluatorTracks, RecalibrationInputTest,
    testing::Values(HostileRow{"GvcfEval", EVAL "--eval rc/g.vcf.gz --comp rc/truth.vcf.gz rc/o/r.txt", 1,
                               "VariantEvaluator: rc/g.vcf.gz is a gVCF; --eval takes a VCF of variant calls"},
                    HostileRow{"GvcfComp", EVAL "--eval rc/calls.vcf.gz --comp rc/g.vcf.gz rc/o/r.txt", 1,
                               "VariantEvaluator: rc/g.vcf.gz is a gVCF; --comp takes a VCF of variant calls"}),
    hostileRowName);


// Without a comparison track nothing is counted: the report is written with
// empty tables, and the run says why.
TEST_F(RecalibrationInputTest, EvalAloneWarnsOfItsEmptyTables) {
    // This run is meant to succeed and write a report, so it does not go through expectHostileRow,
    // which demands an empty output folder. The report is written outside rc/ and removed below.
    const Fixture& f = *Fixture::get();
    const DriverRun run = f.driver(EVAL "--eval rc/calls.vcf.gz rc_eval_alone.txt");
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole message is compared here, not just its start as in the rows.
    EXPECT_EQ(run.firstMessage(),
              "Warning: VariantEvaluator: no comparison track (--comp or --dbsnp): every table of the report is "
              "empty");
    // Eight tables, each of no row.
    EXPECT_EQ(f.shell("grep -c '^#:GATKTable:[0-9]*:0:' rc_eval_alone.txt; rm -f rc_eval_alone.txt"), "8\n");
}

}  // namespace
#undef TRAIN
#undef APPLY
#undef SNP_RECAL
#undef EVAL

}  // namespace e2e
