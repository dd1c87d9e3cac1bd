// Helicaro's parts that need no driver run: the option rows and the
// settings they give, the region machinery's among them (the algo built
// in-process over a tiny BAM), every refused value, the segment clipping and
// the likelihood rows of ploidy 3.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../AlgoReadTestBam.h"
#include "../CallerFixture.h"
#include "algo/DriverContext.h"
#include "algo/vcall/core/RefConfTable.h"
#include "algo/vcall/helicaro/Helicaro.h"
#include "algo/vcall/helicaro/ReadClipping.h"
#include "base/Exception.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/read/Read.h"
#include "readdata/reference/FAHandle.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

// ref.fa (chr1, 3 kb) and in.bam with reads of samples A and B; the algo is
// built from option text over them.
class HelicaroOptions : public testing::Test {
protected:
    // gtest runs this for each suite derived from the fixture, so the settings tests and the
    // refusal tests get a directory each. given.vcf holds header lines and no records, enough for
    // an option that wants an existing file.
    static void SetUpTestSuite() {
        dir = new testkit::TempDir();
        writeTwoSampleInputs(dir->path());
        testkit::writeFile(dir->file("given.vcf"),
                           "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
    }
    // The null keeps the shared pointer from dangling between the two suites, until the next
    // set-up assigns it again.
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // Helicaro from "Helicaro <args> out.vcf" (any `{dir}` replaced by the directory).
    static std::unique_ptr<Helicaro> build(const std::string& args) {
        // These statics are constructed on the first call and reused by later ones, so the many
        // parameter rows don't reopen the files. The context stores raw pointers to the cache and
        // the reference, and the algo gets a pointer to the context. All of them must therefore
        // outlive the algo that is returned, which locals would not.
        static AlgoReadTestBam bam(dir->file("in.bam"));
        static FAHandle reference(dir->file("ref.fa"));
        static DriverContext context;
        context.readCache = bam.cache.get();
        context.reference = &reference;
        context.commandLine = "driver";
        // The vector mirrors a command line: algo name first, options next, output last. The args
        // "--var_type snp,bnd" give four words, with "snp,bnd" third; empty args give just the
        // name and the output.
        std::vector<std::string> words{"Helicaro"};
        std::istringstream in(args);
        // Words are split at white space and quotes have no meaning here, so an option value in a
        // test row cannot contain a space.
        for (std::string word; in >> word;) {
            // The 5 is the length of "{dir}". One replacement is made per word, so a word may hold
            // the mark once.
            const size_t at = word.find("{dir}");
            if (at != std::string::npos) word.replace(at, 5, dir->path());
            words.push_back(word);
        }
        words.push_back(dir->file("out.vcf"));
        // The pointers refer to the strings' own buffers, so they are taken after the last
        // push_back. A later one could reallocate the vector, and the text of short strings, which
        // is stored inside the string objects, would move with it.
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        return std::make_unique<Helicaro>(&context, int(argv.size()), argv.data());
    }
    static testkit::TempDir* dir;
};
testkit::TempDir* HelicaroOptions::dir = nullptr;

// One row of the settings table. The name becomes part of the gtest test name, so it must be
// unique and made of letters, digits and underscores. check receives the built algo and does the
// expecting itself.
struct SettingCase {
    const char* name;
    const char* args;
    std::function<void(const Helicaro&)> check;
};

class HelicaroSettings : public HelicaroOptions, public testing::WithParamInterface<SettingCase> {};

// The algo is constructed and inspected but not run, so whatever a row expects must already be
// settled by the constructor.
TEST_P(HelicaroSettings, Values) {
    const std::unique_ptr<Helicaro> algo = build(GetParam().args);
    GetParam().check(*algo);
}

// True when the setting and both annotations agree. A false result means that at least one of the
// three is off, without telling which, so a row that cares about one of them also checks it alone.
bool phases(const Helicaro& h) {
    return h.param.phasing == 1 && h.formatAnnotations.count("PID") == 1 && h.formatAnnotations.count("PGT") == 1;
}

INSTANTIATE_TEST_SUITE_P(
    Helicaro, HelicaroSettings,
    testing::Values(
        SettingCase{"Defaults", "",
                    [](const Helicaro& h) {
                        const Helicaro::Param& p = h.param;
                        // With 1412 alternates and the reference a diploid has 1413 * 1414 / 2 =
                        // 998991 genotypes; one alternate more would give 1000405. The limits
                        // expected for ploidy 1 and 3 are likewise the largest that stay within a
                        // million.
                        EXPECT_EQ(p.maxAltAlleles, 1412);
                        EXPECT_TRUE(phases(h));
                        EXPECT_EQ(p.genotypeExcludeMask, 0x10000u);  // badmate reads left out
                        EXPECT_EQ(p.trimFlags, 0u);                  // no adaptor or soft-clip trimming
                        EXPECT_EQ(p.assemble_mode, 8);
                        EXPECT_EQ(p.minBaseQualAsm, 6);
                        EXPECT_EQ(p.minBaseQual, 10);
                        EXPECT_EQ(p.kmer_sizes, (std::vector<int32_t>{10, 25}));
                        EXPECT_EQ(p.pcrIndelModel, 3);
                        EXPECT_EQ(p.readFlagMask, 0x360704u);
                        // The values combine as bits: the default 3 together with the 9 of
                        // "snp,bnd" makes the 11 of "All".
                        EXPECT_EQ(h.var_type, 3);
                        EXPECT_EQ(h.infoAnnotations.count("MQ0"), 0u);
                    }},
        SettingCase{"SnpBndKeepsBadmateReads", "--var_type snp,bnd",
                    [](const Helicaro& h) {
                        EXPECT_EQ(h.var_type, 9);
                        // Asking for bnd clears the mask that is set by default. An explicit
                        // --filter_chimeric_reads wins over this in both directions, as the next
                        // two rows show: 1 sets the mask although BND is asked for, and 0 clears
                        // it without bnd.
                        EXPECT_EQ(h.param.genotypeExcludeMask, 0u);
                    }},
        SettingCase{"FilterChimericEvenWithBnd", "--var_type snp,BND --filter_chimeric_reads 1",
                    [](const Helicaro& h) { EXPECT_EQ(h.param.genotypeExcludeMask, 0x10000u); }},
        SettingCase{"NoChimericFilter", "--filter_chimeric_reads 0",
                    [](const Helicaro& h) { EXPECT_EQ(h.param.genotypeExcludeMask, 0u); }},
        SettingCase{"VarTypeAll", "--var_type All", [](const Helicaro& h) { EXPECT_EQ(h.var_type, 11); }},
        SettingCase{"KmerSizesAppended", "--kmer_sizes +35",
                    [](const Helicaro& h) {
                        // A leading + adds to the default list {10, 25}; without it the given list
                        // takes the default's place, as in the next row. A + with nothing after it
                        // is refused.
                        EXPECT_EQ(h.param.kmer_sizes, (std::vector<int32_t>{10, 25, 35}));
                    }},
        SettingCase{"KmerSizesReplaced", "--kmer_sizes 15,31",
                    [](const Helicaro& h) {
                        EXPECT_EQ(h.param.kmer_sizes, (std::vector<int32_t>{15, 31}));
                    }},
        SettingCase{"PhmmParamJoined", "--phmm_param insQualCap=40 --phmm_param delQualCap=41",
                    [](const Helicaro& h) { EXPECT_EQ(h.param.phmmParam, "insQualCap=40,delQualCap=41"); }},
        SettingCase{"GvcfZeroesConfidences", "--emit_mode GVCF --call_conf 50 --emit_conf 40 --sample A",
                    [](const Helicaro& h) {
                        // The row passes --sample A because the BAM holds two samples and this
                        // mode takes exactly one.
                        EXPECT_EQ(h.emit_mode, 3);
                        // The zeroes replace values given on the same command line, 50 and 40, and
                        // not just the defaults.
                        EXPECT_EQ(h.call_conf, 0.0);
                        EXPECT_EQ(h.emit_conf, 0.0);
                        for (const char* info : {"AC", "AF", "AN", "QD"}) EXPECT_EQ(h.infoAnnotations.count(info), 0u);
                    }},
        SettingCase{"PhasingInVariantMode", "--phasing 1", [](const Helicaro& h) { EXPECT_TRUE(phases(h)); }},
        SettingCase{"PhasingOff", "--phasing 0",
                    [](const Helicaro& h) {
                        EXPECT_FALSE(phases(h));
                        EXPECT_EQ(h.formatAnnotations.count("PID"), 0u);
                    }},
        SettingCase{"PloidyOneTurnsPhasingOff", "--ploidy 1",
                    [](const Helicaro& h) {
                        // Phasing is on by default, yet ploidy 1 alone is accepted and switches it
                        // off. An explicit --phasing 1 with the same ploidy is an error, which the
                        // refusal table covers.
                        EXPECT_EQ(h.param.phasing, 0);
                        EXPECT_FALSE(phases(h));
                        // A haploid has one genotype per allele, so 999999 alternates and the
                        // reference make exactly a million.
                        EXPECT_EQ(h.param.maxAltAlleles, 999999);
                    }},
        SettingCase{"PloidyThree", "--ploidy 3 --phasing 0",
                    [](const Helicaro& h) { EXPECT_EQ(h.param.maxAltAlleles, 179); }},
        SettingCase{"MinBaseQual255", "--min_base_qual 255 --min_base_qual_asm 0",
                    [](const Helicaro& h) {
                        // 255 is the highest value accepted: the refusal table has 256 and -1 on
                        // either side of the range.
                        EXPECT_EQ(h.param.minBaseQual, 255);
                        EXPECT_EQ(h.param.minBaseQualAsm, 0);  // its own option, not min_base_qual
                    }},
        SettingCase{"PcrLevelName", "--pcr_indel_model Hostile",
                    [](const Helicaro& h) { EXPECT_EQ(h.param.pcrIndelModel, 1); }},
        SettingCase{"Trimming", "--trim_adaptor --trim_soft_clip --trim_str_errors 2 --trim_large_insert 31",
                    [](const Helicaro& h) {
                        // Two bits: --trim_soft_clip alone gives 1, as the region settings row
                        // shows, so --trim_adaptor adds 2.
                        EXPECT_EQ(h.param.trimFlags, 3u);
                        EXPECT_EQ(h.param.trimStrErrors, 2);
                        EXPECT_EQ(h.param.trimLargeInsert, 31);
                    }},
        SettingCase{"PruneParam", "--kmer_sizes 15,31 --prune_min_depth 4",
                    [](const Helicaro& h) {
                        EXPECT_EQ(h.param.pruneMinDepth, 4);
                        EXPECT_DOUBLE_EQ(h.param.pruneParam.af, 0.25);
                        EXPECT_DOUBLE_EQ(h.param.pruneParam.missingRate, 1e-9);
                    }},
        // Every setting the region machinery reads, each option at a value
        // of its own, so a setting left out or taken from another field shows.
        SettingCase{"RegionSettingsFollowTheOptions",
                    "--max_region_size 250 --region_extension 90 --assemble_qlen 3 --resample_read_len 120 "
                    "--min_map_qual 25 --min_base_qual 12 --trim_soft_clip --assemble_mode 9 --resample_depth 500 "
                    "--kmer_sizes 15,31 --prune_factor 4 --min_base_qual_asm 7 --ploidy 3 --phasing 0 "
                    "--kmer_missing_rate 1e-8 --clean_nocall_base 1 --coalign_hap 1 --expect_dcov_MK 700 "
                    "--output_assemble_metric --fg_min_base_qual 16 --fg_min_depth 5 --fg_min_indel_support 6 "
                    "--fg_min_indel_ratio 0.02 --fg_min_snp_support 8 --fg_min_snp_ratio 0.03 "
                    "--fg_min_scaffold_support 9 --fg_max_haplotype 64 --fg_extend_softclip 1 "
                    "--fg_extend_softclip_thresh -5",
                    [](const Helicaro& h) {
                        // The result is nested: some values sit in the settings themselves and
                        // others in their assembly member. A new option for the region machinery
                        // needs a value in the argument text and an expectation here.
                        const HaplotypeRegionSettings s = h.param.regionSettings();
                        EXPECT_EQ(s.maxRegionSize, 250);
                        EXPECT_EQ(s.regionExtension, 90);
                        EXPECT_EQ(s.assembleQueueLength, 3);
                        EXPECT_EQ(s.assembly.resample_read_len, 120);
                        // No option in this row touches the mask, so it must equal the value
                        // expected of the defaults.
                        EXPECT_EQ(s.readFlagMask, 0x360704u);
                        EXPECT_EQ(s.minMapQual, 25);
                        EXPECT_EQ(s.minBaseQual, 12);
                        EXPECT_EQ(s.trimFlags, 1u);
                        EXPECT_EQ(s.assembly.assemble_mode, 9);
                        EXPECT_EQ(s.assembly.resample_depth, 500);
                        EXPECT_EQ(s.assembly.kmer_sizes, (std::vector<int32_t>{15, 31}));
                        EXPECT_EQ(s.assembly.prune_factor, 4);
                        // 7 here against 12 for minBaseQual: two quality limits with different
                        // values would reveal a swap of the fields.
                        EXPECT_EQ(s.minBaseQualAsm, 7);
                        EXPECT_EQ(s.ploidy, 3);
                        EXPECT_DOUBLE_EQ(s.kmerMissingRate, 1e-8);
                        EXPECT_TRUE(s.cleanNocallBase);
                        EXPECT_TRUE(s.coalignHap);
                        EXPECT_EQ(s.expectDcovMK, 700);
                        EXPECT_TRUE(s.outputAssembleMetric);
                        EXPECT_TRUE(s.trimWidensByDeletions);  // the flavour's rule
                        EXPECT_EQ(s.assembly.fg_min_base_qual, 16);
                        EXPECT_EQ(s.assembly.fg_min_depth, 5);
                        EXPECT_EQ(s.assembly.fg_min_indel_support, 6);
                        EXPECT_DOUBLE_EQ(s.assembly.fg_min_indel_ratio, 0.02);
                        EXPECT_EQ(s.assembly.fg_min_snp_support, 8);
                        EXPECT_DOUBLE_EQ(s.assembly.fg_min_snp_ratio, 0.03);
                        EXPECT_EQ(s.assembly.fg_min_scaffold_support, 9);
                        EXPECT_EQ(s.assembly.fg_max_haplotype, 64);
                        EXPECT_TRUE(s.assembly.fg_extend_softclip);
                        // The threshold is signed; a negative value must pass through unchanged.
                        EXPECT_EQ(s.assembly.fg_extend_softclip_thresh, -5);
                    }}),
    [](const testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

// One row of the refusal table. args must be valid but for the one thing the message names,
// otherwise another check could fire first and hide it.
struct RefusedCase {
    const char* name;
    const char* args;
    const char* message;
};

class HelicaroRefused : public HelicaroOptions, public testing::WithParamInterface<RefusedCase> {};

// The exception has to leave the constructor, since nothing is run after it. Bad options thus stop
// the algo before it handles any read.
TEST_P(HelicaroRefused, Message) {
    EXPECT_THROW_MSG(build(GetParam().args), InvalidArgument, GetParam().message);
}

// The rows pin the edges of the checks. Numbers must be used up whole, so "2x" is not read as 2. A
// bad k-mer item makes the message quote the entire list, "15,3x1", and for a lone + the quoted
// list is empty. GvcfTwoSamples fails just because it leaves out --sample over a BAM of two
// samples.
INSTANTIATE_TEST_SUITE_P(
    Helicaro, HelicaroRefused,
    testing::Values(
        RefusedCase{"VarType", "--var_type snp,sv", "Helicaro: unknown variant type sv"},
        RefusedCase{"KmerItem", "--kmer_sizes 15,3x1", "Helicaro: kmer size list 15,3x1"},
        RefusedCase{"KmerZero", "--kmer_sizes 0", "Helicaro: kmer size list 0"},
        RefusedCase{"KmerEmpty", "--kmer_sizes +", "Helicaro: kmer size list "},
        RefusedCase{"MissingRate", "--kmer_missing_rate 1", "Helicaro: invalid kmer_missing_rate 1"},
        RefusedCase{"PhmmFormat", "--phmm_param insQualCap", "Helicaro: invalid phmm_param format insQualCap"},
        RefusedCase{"GvcfGiven", "--emit_mode gvcf --sample A --given {dir}/given.vcf",
                    "Helicaro: cannot specify a given vcf in gvcf emit mode"},
        RefusedCase{"GvcfTwoSamples", "--emit_mode gvcf",
                    "Helicaro: gvcf emit mode needs exactly one sample, select it with --sample"},
        RefusedCase{"HaploidPhasing", "--ploidy 1 --phasing 1",
                    "Helicaro: phasing is only support for diploid samples"},
        RefusedCase{"TriploidPhasing", "--ploidy 3 --phasing 1",
                    "Helicaro: phasing is only support for diploid samples"},
        RefusedCase{"MinBaseQualNegative", "--min_base_qual -1", "Helicaro: invalid min_base_qual -1"},
        RefusedCase{"MinBaseQual256", "--min_base_qual 256", "Helicaro: invalid min_base_qual 256"},
        RefusedCase{"MinBaseQualAsm256", "--min_base_qual_asm 256", "Helicaro: invalid min_base_qual_asm 256"},
        RefusedCase{"PcrMissingFile", "--pcr_indel_model /no/such.model",
                    "Helicaro: invalid PCR indel model /no/such.model"},
        RefusedCase{"TrailingText", "--trim_str_errors 2x", "Helicaro: invalid trim_str_errors 2x"},
        RefusedCase{"NoDigits", "--filter_chimeric_reads yes", "Helicaro: invalid filter_chimeric_reads yes"},
        RefusedCase{"RegionSize", "--max_region_size 0", "Helicaro: invalid max_region_size 0"},
        RefusedCase{"ResampleLength", "--resample_read_len 0", "Helicaro: invalid resample_read_len 0"},
        RefusedCase{"UnknownOption", "--no_such 1", "Helicaro: unknown option"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Entry k of a row is the log10 likelihood of one base when k of the three copies carry the other
// allele: log10(((3 - k) * (1 - e) + k * e / 3) / 3). At quality 20, e is 0.01, so row[0] is
// log10(0.99) = -0.0044 and row[1] is log10(0.6611) = -0.1797.
TEST(RefConfTable, RowsOfPloidyThree) {
    RefConfTable table;
    table.build(3);
    const double e = 1e-2;
    const double* row = table.qualRow(20);
    EXPECT_DOUBLE_EQ(row[0], std::log10(1 - e));
    EXPECT_NEAR(row[1], std::log10((2 * (1 - e) + e / 3) / 3), 1e-4);
    EXPECT_NEAR(row[2], std::log10(((1 - e) + 2 * e / 3) / 3), 1e-4);
    // With no reference copy left just the error term remains, e / 3, as an error can give any of
    // three other bases: -2 - 0.4771 = -2.4771. The two ends are compared as exact doubles, the
    // mixed entries to 1e-4.
    EXPECT_DOUBLE_EQ(row[3], -2 - std::log10(3.0));
    // The indel row uses one fixed error rate, 10^-4.5 or about 0.00003. Its error is not shared
    // among three bases, so the last entry is -4.5 itself.
    const double i = std::pow(10.0, -4.5);
    EXPECT_NEAR(table.indelRow()[1], std::log10((2 * (1 - i) + i) / 3), 1e-4);
    EXPECT_DOUBLE_EQ(table.indelRow()[3], -4.5);
    // Ploidy 3 has the copy counts 0 to 3, hence four entries.
    EXPECT_EQ(table.activityLength(), 4);
    // This compares pointers and not values: for this ploidy the activity row is the very storage
    // of the quality row.
    EXPECT_EQ(table.activityRow(20), row);
}

// Half the option rounded up: 31 gives (31 + 1) / 2 = 16 and 3 gives 2, while 1 stays 1 and does
// not drop to 0.
TEST(LargeInsertHalf, OfTheOption) {
    for (const auto& [value, half] : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 2}, {4, 2}, {31, 16}})
        EXPECT_EQ(largeInsertHalf(value), half) << value;
}

}  // namespace
