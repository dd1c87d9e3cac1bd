// Hostile and careless inputs of VariantPhaser, PhasedReadFilter, DNAModelTrain and DNAModelApply: each row runs the
// driver and checks its status, its first message, that no input changed and that nothing is left under an output name
// or in the run directory.
#include <gtest/gtest.h>

#include <string>

#include "e2e/E2EFixture.h"
#include "e2e/families/HostileRow.h"
#include "support/TestSupport.h"

namespace e2e {
namespace {

// Heterozygous calls of in.bam's sample s1 on chr1 every 500 bases, with the
// reference's base as REF and a LABEL for training from the calls.
const char* const CALLS =
    "for p in $(seq 1000 500 19000); do "
    "b=$(samtools faidx pm/ref.fa chr1:$p-$p | tail -n 1 | tr acgtn ACGTN); "
    "case $b in A) a=C;; C) a=G;; G) a=T;; *) a=A;; esac; "
    "printf 'chr1\\t%d\\t.\\t%s\\t%s\\t50\\tPASS\\tLABEL=%d\\tGT\\t0/1\\n' $p $b $a $((p / 500 % 3)); done";

const char* const VCF_HEADER =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr1,length=20000>\n##contig=<ID=chr2,length=15000>\n##contig=<ID=chr3,length=5000>\n"
    "##INFO=<ID=LABEL,Number=1,Type=Integer,Description=\"Training class\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t";

// The inputs the rows name, all in pm/ (outputs go to pm/o):
//   s1.vcf.gz     the calls of s1;  s2.vcf.gz the same calls as sample s2
//   hg.vcf.gz     the calls of s1 on another assembly's contig names (1, 2, 3)
//   stencil.model a model stencil (identity only, no trees), packaged by DNAModelTrain
//   cut.model     the stencil cut short;  text.model a text that is no model
//   hp.json, leaf.json  hyper-parameters for a quick training and with one leaf a tree
void makePhasingModelInputs(const Fixture& fixture) {
    fixture.shell("rm -rf pm && mkdir -p pm/o && cp ref.fa ref.fa.fai in.bam in.bam.bai pm/");
    const std::string calls = fixture.shell(CALLS);
    ASSERT_NE(calls, "");
    testkit::writeFile(fixture.file("pm/s1.vcf"), std::string(VCF_HEADER) + "s1\n" + calls);
    testkit::writeFile(fixture.file("pm/s2.vcf"), std::string(VCF_HEADER) + "s2\n" + calls);
    fixture.shell("sed -e 's/ID=chr/ID=/' -e 's/^chr//' pm/s1.vcf > pm/hg.vcf");
    for (const char* name : {"s1", "s2", "hg"}) {
        const std::string n = name;
        fixture.shell("bgzip -f pm/" + n + ".vcf && tabix -p vcf pm/" + n + ".vcf.gz");
    }
    testkit::writeFile(fixture.file("pm/param.json"), R"({"model_ID": "", "algo_name": "Helicaro", "algo_param": ""})");
    const DriverRun pack = fixture.driver("--algo DNAModelTrain -p pm/param.json pm/stencil.model");
    ASSERT_EQ(pack.status, 0) << pack.err;
    fixture.shell("head -c 200 pm/stencil.model > pm/cut.model && echo 'no model here' > pm/text.model");
    testkit::writeFile(fixture.file("pm/hp.json"), R"({"num_trees": 5, "early_stopping_round": 2})");
    testkit::writeFile(fixture.file("pm/leaf.json"), R"({"num_trees": 5, "early_stopping_round": 2, "num_leaves": 1})");
}

class PhasingModelInputTest : public ::testing::TestWithParam<HostileRow> {
protected:
    static void SetUpTestSuite() {
        const Fixture* fixture = Fixture::get();
        if (fixture) makePhasingModelInputs(*fixture);
    }
    void SetUp() override {
        fixture = Fixture::get();
        ASSERT_NE(fixture, nullptr) << "the e2e fixture could not be made";
    }
    const Fixture* fixture = nullptr;
};

TEST_P(PhasingModelInputTest, IsRefusedAndLeavesNothing) {
    expectHostileRow(*fixture, "pm", "pm/o", GetParam());
}

#define PHASER "-r pm/ref.fa -i pm/in.bam --algo VariantPhaser "
#define MODEL_TRAIN "-r pm/ref.fa --algo DNAModelTrain -v pm/s1.vcf.gz -m pm/stencil.model "
#define MODEL_APPLY "-r pm/ref.fa --algo DNAModelApply -v pm/s1.vcf.gz "

INSTANTIATE_TEST_SUITE_P(
    Rows, PhasingModelInputTest,
    ::testing::Values(
        // Numbers are read whole and within their bounds, not by their prefix.
        HostileRow{"PhaserWordAsCount", PHASER "--vcf pm/s1.vcf.gz --prune_factor abc pm/o/out.vcf.gz", 1,
                   "Error: VariantPhaser: invalid prune_factor value \"abc\""},
        HostileRow{"PhaserSuffixedDecimal", PHASER "--vcf pm/s1.vcf.gz --call_conf 30x pm/o/out.vcf.gz", 1,
                   "Error: VariantPhaser: invalid call_conf value \"30x\""},
        HostileRow{"PhaserNegativeDepth", PHASER "--vcf pm/s1.vcf.gz --min_phase_depth -4 pm/o/out.vcf.gz", 1,
                   "Error: VariantPhaser: invalid min_phase_depth value \"-4\""},
        HostileRow{"PhaserHugePloidy", PHASER "--vcf pm/s1.vcf.gz --ploidy 2000000000 pm/o/out.vcf.gz", 1,
                   "VariantPhaser: invalid ploidy 2000000000"},
        HostileRow{"PhaserRegionBeyondAnyChromosome",
                   PHASER "--vcf pm/s1.vcf.gz --max_region_size 2000000000 pm/o/out.vcf.gz", 1,
                   "Error: VariantPhaser: invalid max_region_size value \"2000000000\", a whole number from 1 to "
                   "1000000000 expected"},
        // The VCF must be of the reads' sample and of the reference.
        HostileRow{"PhaserVcfOfAnotherSample", PHASER "--vcf pm/s2.vcf.gz pm/o/out.vcf.gz", 1,
                   "VariantPhaser: sample \"s2\" of vcf pm/s2.vcf.gz is not present in the bam file"},
        HostileRow{"PhaserVcfOfAnotherReference", PHASER "--vcf pm/hg.vcf.gz pm/o/out.vcf.gz", 1,
                   "VariantPhaser: contigs in vcf pm/hg.vcf.gz are not compatible with the reference"},
        // Haplotypes are 0, 1 and 2: a larger one would keep no read.
        HostileRow{"PhasedReadFilterHaplotypeThree",
                   "-r pm/ref.fa -i pm/in.bam --read_filter PhasedReadFilter,phased_vcf=pm/s1.vcf.gz,phase_select=3 "
                   "--algo ReadWriter pm/o/out.bam",
                   1, "PhasedReadFilter: Invalid phase 3"},
        // Model files that are none, cut or of another kind are refused
        // before the run, as DNAModelTrain refuses the same files.
        HostileRow{"ApplyTextModel", MODEL_APPLY "-m pm/text.model pm/o/out.vcf.gz", 1, "Error: Failed to decode model data"},
        HostileRow{"ApplyCutModel", MODEL_APPLY "-m pm/cut.model pm/o/out.vcf.gz", 1, "Error: Failed to decode model data"},
        HostileRow{"ApplyStencilModel", MODEL_APPLY "-m pm/stencil.model pm/o/out.vcf.gz", 1,
                   "DNAModelApply: The model file pm/stencil.model is invalid, some required parameters are missing"},
        // The holdout must be a contig of the reference, and the trainer's
        // bounds are checked before the traversal.
        HostileRow{"TrainHoldoutNotInReference", MODEL_TRAIN "-h pm/hp.json --holdout chrNope pm/o/m.model", 1,
                   "DNAModelTrain: holdout contig chrNope is not in the reference"},
        HostileRow{"TrainOneLeafTrees", MODEL_TRAIN "-h pm/leaf.json pm/o/m.model", 1,
                   "DNAModelTrain: Invalid num_leaves value 1"}),
    hostileRowName);

#undef PHASER
#undef MODEL_TRAIN
#undef MODEL_APPLY

}  // namespace
}  // namespace e2e
