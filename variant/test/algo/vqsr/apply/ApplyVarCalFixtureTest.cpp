// ApplyVarCal on the simulated vqsr set with VarCal's recalibration of
// Helicaro's calls: precision and recall against the germline truth with
// the shared scorer, unchanged columns, VQSLOD and culprit as recalibrated,
// FILTER as a model of the tranche rule predicts, the merged header, the
// cut-off mode, two models, ignored input filters, the same output for any
// thread count and window size, and VarCal's plot data.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../VqsrSetFixture.h"
#include "support/CallScore.h"

namespace {

const std::string APPLY = " --algo ApplyVarCal --vcf calls.vcf.gz ";

// A Python model of the FILTER rule: reads "VQSLOD FILTER TYPE" lines (TYPE
// SNP or INDEL) on standard input and prints the lines whose FILTER is not
// what the tranches of that type at `sensitivity` give.
const char* const FILTER_MODEL = R"PY(
import sys
def tranches(path):
    rows = []
    for line in open(path):
        if line.startswith('#') or line.startswith('targetTruthSensitivity'):
            continue
        f = line.strip().split(',')
        rows.append((float(f[0]), float(f[5]), f[6]))
    return sorted(rows, reverse=True)
sensitivity = float(sys.argv[1])
models = {'SNP': tranches(sys.argv[2]), 'INDEL': tranches(sys.argv[3] if len(sys.argv) > 3 else sys.argv[2])}
def predict(kind, v):
    kept = [t for t in models[kind] if t[0] >= sensitivity]
    for i in range(len(kept) - 1, -1, -1):
        if kept[i][1] <= v:
            return 'PASS' if i == len(kept) - 1 else kept[i][2]
    return kept[0][2] + '+'
for line in sys.stdin:
    v, filt, kind = line.split()
    if predict(kind, float(v)) != filt:
        print(line.strip())
)PY";

// Helpers of the tests below, which run in the suite of the set's fixture
// (set up once per executable).
class ApplyRuns : public VarCalOnSimulatedCalls {
public:
    static testkit::DriverRun apply(const std::string& driverArgs, const std::string& algoArgs,
                                    const std::string& out) {
        return testkit::runDriver(dir->path(), driverArgs + " -r " + ref + APPLY + algoArgs + " " + out);
    }
    static std::string sh(const std::string& command) { return testkit::shellIn(dir->path(), command); }
    // The records and the header but for the command-line lines.
    static std::string content(const std::string& vcf) {
        return sh("zcat " + vcf + " | grep -v '^##BrevantoCommandLine.ApplyVarCal'");
    }
    // "VQSLOD FILTER REF ALT" of every record with a VQSLOD, the VQSLOD as
    // written (bcftools prints six digits).
    static std::string scored(const std::string& vcf) {
        return sh("zcat " + vcf +
                  " | grep -v '^#' | awk -F'\\t' 'match($8, /(^|;)VQSLOD=[^;]*/) {v = substr($8, RSTART, RLENGTH); "
                  "sub(/^;?VQSLOD=/, \"\", v); print v, $7, $4, $5}'");
    }
    // "VQSLOD FILTER TYPE", TYPE INDEL when an ALT allele has another
    // length than REF.
    static std::string scoredFilters(const std::string& vcf) {
        testkit::writeFile(dir->file("scored.txt"), scored(vcf));
        return sh(
            "awk '{n = split($4, a, \",\"); t = \"SNP\"; for (i = 1; i <= n; i++) "
            "if (length(a[i]) != length($3)) t = \"INDEL\"; print $1, $2, t}' scored.txt");
    }
    static std::string filterModelMismatches(const std::string& vcf, const std::string& args) {
        testkit::writeFile(dir->file("filter_model.py"), FILTER_MODEL);
        testkit::writeFile(dir->file("typed.txt"), scoredFilters(vcf));
        return sh("/usr/bin/python3 filter_model.py " + args + " < typed.txt");
    }
    static int count(const std::string& command) { return std::stoi(sh(command + " | wc -l")); }
};

TEST_F(VarCalOnSimulatedCalls, ApplySensitivity99RaisesPrecisionAndKeepsRecall) {
    ASSERT_EQ(main.status, 0) << main.err;
    const testkit::DriverRun run =
        ApplyRuns::apply("-t 8", "--recal recal.vcf.gz --tranches_file snp.tranches --sensitivity 99.0", "out.vcf.gz");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testkit::vcfProblems(dir->file("out.vcf.gz")), "");

    // Only records whose FILTER passes are scored, before and after.
    ApplyRuns::sh(
        "bcftools view -f .,PASS calls.vcf.gz -Oz -o before.vcf.gz && tabix -f before.vcf.gz && "
        "bcftools view -f .,PASS out.vcf.gz -Oz -o after.vcf.gz && tabix -f after.vcf.gz");
    const std::string truth = simDir + "/germline.vcf.gz";
    const testkit::CallScore before = testkit::scoreCalls(dir->path(), ref, truth, "before.vcf.gz").snp;
    const testkit::CallScore after = testkit::scoreCalls(dir->path(), ref, truth, "after.vcf.gz").snp;
    const testkit::CallScore resourceBefore =
        testkit::scoreCalls(dir->path(), ref, "truth70.vcf.gz", "before.vcf.gz").snp;
    const testkit::CallScore resourceAfter =
        testkit::scoreCalls(dir->path(), ref, "truth70.vcf.gz", "after.vcf.gz").snp;
    // False SNPs still passing, by planted source.
    ApplyRuns::sh(
        "bcftools view -v snps after.vcf.gz -Oz -o after.snp.vcf.gz && tabix -f after.snp.vcf.gz && "
        "bcftools isec -C -c none -w1 after.snp.vcf.gz " +
        truth + " -Oz -o false.vcf.gz && tabix -f false.vcf.gz");
    const int artefacts = ApplyRuns::count("bcftools view -H -T " + simDir + "/artefacts.vcf.gz false.vcf.gz");
    const int duplicates = ApplyRuns::count("bcftools view -H -T " + simDir + "/lowmap.bed false.vcf.gz");
    const int falseCalls = ApplyRuns::count("bcftools view -H false.vcf.gz");
    std::printf("SNPs before: TP %.0f FP %.0f FN %.0f; after: TP %.0f FP %.0f FN %.0f\n", before.tp, before.fp,
                before.fn, after.tp, after.fp, after.fn);
    std::printf("false SNPs still passing: artefacts %d, segmental duplicates %d, other %d\n", artefacts, duplicates,
                falseCalls - artefacts - duplicates);
    EXPECT_GT(after.precision(), before.precision());
    const int accessible = std::stoi(ApplyRuns::sh("awk -F, '$1 == \"99.00\" {print $9}' snp.tranches"));
    EXPECT_LE(100 * (resourceBefore.recall() - resourceAfter.recall()), 1.0 + 100.0 / accessible);
    EXPECT_LE(100 * (before.recall() - after.recall()), 1.5);

    // Every column but FILTER and INFO as read, every record kept.
    const std::string query = "bcftools query -f '%CHROM\\t%POS\\t%ID\\t%REF\\t%ALT\\t%QUAL[\\t%GT:%AD]\\n' ";
    EXPECT_EQ(ApplyRuns::sh(query + "out.vcf.gz"), ApplyRuns::sh(query + "calls.vcf.gz"));
    // VQSLOD and culprit of the recalibration line at the same CHROM, POS
    // and END: one record per recalibrated call.
    EXPECT_EQ(
        ApplyRuns::sh("bcftools query -i 'INFO/VQSLOD!=\".\"' -f '%CHROM %POS %END %VQSLOD %culprit\\n' out.vcf.gz"),
        ApplyRuns::sh("bcftools query -f '%CHROM %POS %END %VQSLOD %culprit\\n' recal.vcf.gz"));
    EXPECT_EQ(ApplyRuns::filterModelMismatches("out.vcf.gz", "99.0 snp.tranches"), "");
    // The PASS calls of the 99.00 tranche, ties at four decimals aside.
    const std::string row = ApplyRuns::sh("awk -F, '$1 == \"99.00\" {print $6, $2 + $3}' snp.tranches");
    int kept = 0;
    ASSERT_EQ(std::sscanf(row.c_str(), "%*f %d", &kept), 1) << row;
    const int passing = ApplyRuns::count("bcftools view -H -f PASS -i 'INFO/VQSLOD!=\".\"' out.vcf.gz");
    testkit::writeFile(dir->file("scored.txt"), ApplyRuns::scored("out.vcf.gz"));
    const std::string threshold = row.substr(0, row.find(' '));
    const int above = ApplyRuns::count("awk '$1 > " + threshold + "' scored.txt");
    EXPECT_LE(above, kept);
    EXPECT_GE(passing, kept);
    EXPECT_EQ(passing, ApplyRuns::count("awk '$1 >= " + threshold + "' scored.txt"));

    // The header: tranche lines with the "+" line, PASS, the recalibration
    // INFO lines, the command-line block right after the input's.
    const std::string header = ApplyRuns::sh("bcftools view -h out.vcf.gz | grep -v '^##bcftools'");
    for (const char* line :
         {"##FILTER=<ID=VQSRTrancheSNP99.90to100.00+,", "##FILTER=<ID=VQSRTrancheSNP99.90to100.00,",
          "##FILTER=<ID=VQSRTrancheSNP99.00to99.90,", "##FILTER=<ID=PASS,", "##INFO=<ID=VQSLOD,", "##INFO=<ID=culprit,",
          "##INFO=<ID=END,", "##INFO=<ID=POSITIVE_TRAIN_SITE,", "##INFO=<ID=NEGATIVE_TRAIN_SITE,"})
        EXPECT_NE(header.find(std::string("\n") + line), std::string::npos) << line;
    // The command-line lines stand together.
    EXPECT_EQ(
        ApplyRuns::sh("bcftools view -h out.vcf.gz | grep -n 'CommandLine\\.' | cut -d: -f1 | awk 'NR > 1 && $1 != "
                      "last + 1 {print \"gap before line\", $1} {last = $1}'"),
        "");
    const std::string order = ApplyRuns::sh(
        "bcftools view -h out.vcf.gz | grep -o '^##[A-Za-z]*CommandLine\\.[A-Za-z]*' | "
        "tr '\\n' ' '");
    const std::string input =
        ApplyRuns::sh("zcat calls.vcf.gz | grep -o '^##[A-Za-z]*CommandLine\\.[A-Za-z]*' | tr '\\n' ' '");
    EXPECT_EQ(order, input + "##BrevantoCommandLine.VarCal ##BrevantoCommandLine.ApplyVarCal ");
    // The same output at -t 1 and with small windows.
    for (const char* driver : {"-t 1", "-t 8 --traverse_param 100000/1000"}) {
        const testkit::DriverRun again = ApplyRuns::apply(
            driver, "--recal recal.vcf.gz --tranches_file snp.tranches --sensitivity 99.0", "again.vcf.gz");
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(ApplyRuns::content("again.vcf.gz"), ApplyRuns::content("out.vcf.gz")) << driver;
    }
}

TEST_F(VarCalOnSimulatedCalls, ApplyCutoffMode) {
    ASSERT_EQ(main.status, 0) << main.err;
    const struct {
        const char* args;
        const char* cutoff;
    } runs[] = {{"--vqslod_cutoff 2.5", "2.5"}, {"", "0"}};
    for (const auto& r : runs) {
        const testkit::DriverRun run = ApplyRuns::apply(
            "-t 8", std::string("--recal recal.vcf.gz --tranches_file snp.tranches ") + r.args, "cut.vcf.gz");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(
            ApplyRuns::sh("bcftools query -i 'INFO/VQSLOD!=\".\"' -f '%VQSLOD %FILTER\\n' cut.vcf.gz | awk '($1 < " +
                          std::string(r.cutoff) +
                          ") != ($2 == \"LOW_VQSLOD\") || ($2 != \"LOW_VQSLOD\" && $2 != \"PASS\")'"),
            "")
            << r.args;
        EXPECT_GT(ApplyRuns::count("bcftools view -H -f LOW_VQSLOD cut.vcf.gz"), 0) << r.args;
    }
    EXPECT_EQ(ApplyRuns::sh("bcftools view -h cut.vcf.gz | grep -c 'ID=LOW_VQSLOD,Description=\"VQSLOD < 0.000000\"'"),
              "1\n");
    const testkit::DriverRun run =
        ApplyRuns::apply("-t 8", "--recal recal.vcf.gz --tranches_file snp.tranches --vqslod_cutoff 2.5", "cut.vcf.gz");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ApplyRuns::sh("bcftools view -h cut.vcf.gz | grep -c 'ID=LOW_VQSLOD,Description=\"VQSLOD < 2.500000\"'"),
              "1\n");
}

TEST_F(VarCalOnSimulatedCalls, ApplyTwoModelsAndIgnoredLowQual) {
    ASSERT_EQ(main.status, 0) << main.err;
    // An INDEL model from its own VarCal run.
    const testkit::DriverRun indel = testkit::runDriver(
        dir->path(), "-t 8 -r " + ref +
                         " --algo VarCal --vcf calls.vcf.gz --var_type INDEL --resource truth70.vcf.gz "
                         "--resource_param truth,known=false,training=true,truth=true,prior=15 --annotation QD "
                         "--annotation FS --annotation SOR --max_gaussians 2 --tranches_file indel.tranches "
                         "indel.recal.vcf.gz");
    ASSERT_EQ(indel.status, 0) << indel.err;
    const testkit::DriverRun two = ApplyRuns::apply(
        "-t 8",
        "--vqsr_model var_type=SNP,recal=recal.vcf.gz,tranches_file=snp.tranches,sensitivity=99.0 --vqsr_model "
        "var_type=INDEL,recal=indel.recal.vcf.gz,tranches_file=indel.tranches,sensitivity=99.0",
        "two.vcf.gz");
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(testkit::vcfProblems(dir->file("two.vcf.gz")), "");
    EXPECT_GT(ApplyRuns::count("bcftools view -H -v indels -i 'INFO/VQSLOD!=\".\"' two.vcf.gz"), 0);
    EXPECT_EQ(ApplyRuns::filterModelMismatches("two.vcf.gz", "99.0 snp.tranches indel.tranches"), "");
    // The VQSLODs of both recalibrations, each call with its own.
    EXPECT_EQ(ApplyRuns::sh("bcftools query -i 'INFO/VQSLOD!=\".\"' -f '%POS %END %VQSLOD\\n' two.vcf.gz"),
              ApplyRuns::sh(
                  "(bcftools query -f '%POS %END %VQSLOD\\n' recal.vcf.gz; bcftools query -f '%POS %END %VQSLOD\\n' "
                  "indel.recal.vcf.gz) | sort -k1,1n -s"));

    // Calls below QUAL 100 marked LowQual, recalibrated and applied with
    // LowQual ignored.
    ApplyRuns::sh(
        "bcftools filter -s LowQual -e 'QUAL<100' -m+ calls.vcf.gz -Oz -o lq.calls.vcf.gz && tabix -f lq.calls.vcf.gz");
    const testkit::DriverRun lowQual = testkit::runDriver(
        dir->path(), "-t 8 -r " + ref +
                         " --algo VarCal --vcf lq.calls.vcf.gz --resource truth70.vcf.gz --resource_param "
                         "truth,known=false,training=true,truth=true,prior=15 " +
                         ANNOTATIONS + " --ignore_input_filters LowQual --tranches_file lq.tranches lq.recal.vcf.gz");
    ASSERT_EQ(lowQual.status, 0) << lowQual.err;
    const testkit::DriverRun applied = testkit::runDriver(
        dir->path(),
        "-t 8 -r " + ref +
            " --algo ApplyVarCal --vcf lq.calls.vcf.gz --recal lq.recal.vcf.gz --tranches_file lq.tranches "
            "--sensitivity 99.0 --ignore_input_filters LowQual lq.vcf.gz");
    ASSERT_EQ(applied.status, 0) << applied.err;
    const int lowQualSnps = ApplyRuns::count("bcftools view -H -v snps -i 'FILTER~\"LowQual\"' lq.vcf.gz");
    EXPECT_GT(lowQualSnps, 0);
    EXPECT_EQ(ApplyRuns::count("bcftools view -H -v snps -i 'FILTER~\"LowQual\"' lq.vcf.gz | cut -f 7 | "
                               "grep -E '^LowQual;(PASS|VQSRTrancheSNP[0-9.to]+\\+?)$'"),
              lowQualSnps);
}

TEST_F(VarCalOnSimulatedCalls, PlotData) {
    ASSERT_EQ(main.status, 0) << main.err;
    const testkit::DriverRun plotted = run("-t 8", "--plot_file snp.plot", "p8.vcf.gz", "p8.tranches");
    ASSERT_EQ(plotted.status, 0) << plotted.err;
    EXPECT_EQ(outputs("p8.vcf.gz", "p8.tranches"), outputs("recal.vcf.gz", "snp.tranches"));
    // 15 pairs of six annotations, each a data block and a 61 x 61 grid.
    EXPECT_EQ(ApplyRuns::count("grep '^#SNP_vqsr_data_' snp.plot"), 15);
    EXPECT_EQ(ApplyRuns::count("grep '^#SNP_vqsr_simu_' snp.plot"), 15);
    EXPECT_EQ(ApplyRuns::sh("awk '/^#/ {if (name ~ /simu/) print n; name = $0; n = -1; next} {n++} "
                            "END {if (name ~ /simu/) print n}' snp.plot | sort -u"),
              "3721\n");
    // MQ is in five of the pairs, under its logit name.
    EXPECT_EQ(ApplyRuns::count("grep -E '^[^#]*logit_MQ[^#]*,(outcome,training,known|lod)$' snp.plot"), 10);
    EXPECT_EQ(ApplyRuns::sh("awk -F, '/_simu_/ {s = 1; getline; next} /^#/ {s = 0} s && ($3 < -4 || $3 > 4)' snp.plot"),
              "");
    // At another thread count: one, or three in a sanitizer build.
    const testkit::DriverRun single =
        run(testkit::underSanitizer() ? "-t 3" : "-t 1", "--plot_file snp1.plot", "p1.vcf.gz", "p1.tranches");
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(ApplyRuns::sh("cmp snp.plot snp1.plot && echo same"), "same\n");
}

}  // namespace
