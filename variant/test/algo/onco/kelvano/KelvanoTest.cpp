// Kelvano built by name through the registry over a two-contig reference
// and a BAM with a tumor and a normal read group: where its options land,
// the join of small-variant and SV calls over hand-made VCFs (the mask rule's
// edge cases), its input faults, and a whole solver run's files.
#include <dirent.h>
#include <getopt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoReadTestBam.h"
#include "algo/AlgoRegistry.h"
#include "algo/TNsv/TNsv.h"
#include "algo/onco/kelvano/Kelvano.h"
#include "algo/onco/kelvano/VIrivudavivaRovu.h"
#include "algo/onco/kelvano/Kelvano.h"
#include "algo/onco/kelvano/VIrivudavivaRovu.h"
#include "algo/vcall/annotator/AnnotatorRegistry.h"
#include "base/Exception.h"
#include "readdata/reference/FAHandle.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

// The contig lines in SV_HEADER and SMALL_HEADER spell out the same 6000, and the join cases place
// their records below it; change them together.
constexpr uint32_t CONTIG_LENGTH = 6000;

// The names come in whatever order the file system gives, so a caller that indexes them has to
// sort first. A directory that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> runDirEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Holds what a Kelvano needs to be built and joined: a temporary directory, a reference, a
// one-read BAM and the driver context over them. A test writes its VCFs into dir, calls build()
// with its options, then inspects the algo or runs it. A fixture is good for several builds, but
// keeps just the last algo.
class KelvanoFixture {
public:
    KelvanoFixture() : genome({{"chr1", CONTIG_LENGTH}, {"chr2", CONTIG_LENGTH}}, 11) {
        genome.writeFasta(dir.file("ref.fa"));
        // The read starts at 1-based position 11 and takes its ten bases from offset 10, so it
        // matches the reference without a mismatch. It belongs to the tumor; the normal read group
        // has a header line but no read.
        const std::string sam = genome.samHeader("@RG\tID:t\tSM:TUMOR\n@RG\tID:n\tSM:NORMAL\n") +
                                "a\t0\tchr1\t11\t60\t10M\t*\t0\t0\t" + genome.bases(0).substr(10, 10) +
                                "\tIIIIIIIIII\tRG:Z:t\n";
        testkit::writeBam(dir.file("in.bam"), sam);
        // The BAM and the FASTA must have been written before these two open them.
        bam = std::make_unique<AlgoReadTestBam>(dir.file("in.bam"));
        reference = std::make_unique<FAHandle>(dir.file("ref.fa"));
        context.readCache = bam->cache.get();
        context.reference = reference.get();
        context.commandLine = "driver -r ref.fa -i in.bam";
        runDir = dir.file("run");
        mkdir(runDir.c_str(), 0700);
        context.runDir = runDir;
        // The threshold table is a global that options write into, so it goes back to its defaults
        // here; otherwise one test's syn cells would show up in the next.
        memcpy(synThresholds, SYN_THRESHOLD_DEFAULTS, sizeof synThresholds);
        // This environment variable overrides the syn mode and belongs to the whole process, so a
        // value left from outside or from an earlier test has to go.
        unsetenv("syndbgmode");
    }

    // The solver-mode options over small.vcf and two evidence names.
    std::vector<std::string> solverOptions() const {
        // The fixture creates none of these files. A test that goes beyond building the algo has
        // to write the ones it reads; the output name is added by build().
        return {"--sv_solver",
                "--pre_output",
                dir.file("small.vcf"),
                "--sv_data_tmp_output",
                dir.file("d.vcf.gz"),
                "--sv_mate_tmp_output",
                dir.file("m.vcf.gz"),
                "--tumor_sample",
                "TUMOR",
                "--normal_sample",
                "NORMAL"};
    }
    // Kelvano from the registry with `options` and the output out.vcf.gz.
    Kelvano& build(const std::vector<std::string>& options) {
        // The words are members because argv_ points into their characters, and those pointers
        // have to outlive this call. argv_ is filled after the last word is added, since a growing
        // vector could move the strings.
        words_ = {"Kelvano"};
        words_.insert(words_.end(), options.begin(), options.end());
        words_.push_back(dir.file("out.vcf.gz"));
        argv_.clear();
        for (std::string& word : words_) argv_.push_back(word.data());
        argv_.push_back(nullptr);
        // getopt's position is global and would otherwise still stand at the end of the previous
        // build's options.
        optind = 1;
        std::unique_ptr<Algo> made = AlgoRegistry::create(&context, int(words_.size()), argv_.data());
        // The new algo replaces the one from an earlier build(), which is destroyed here, so
        // references returned before are dead from now on. If the constructor throws, this line is
        // not reached and the earlier algo stays.
        algo.reset(dynamic_cast<Kelvano*>(made.release()));
        if (!algo) throw std::logic_error("not a Kelvano");
        return *algo;
    }

    // A data line at 1-based `pos` with the reference base.
    std::string record(int tid, int pos, const std::string& id, const std::string& alt, const std::string& filter,
                       const std::string& info, const std::string& samples) const {
        // pos counts from 1 and the base string from 0, so position 1 reads base 0. pos has to lie
        // within 1 to CONTIG_LENGTH, as nothing checks it here. samples carries both genotype
        // columns with the tab between them.
        return genome.name(tid) + "\t" + std::to_string(pos) + "\t" + id + "\t" + genome.bases(tid)[pos - 1] + "\t" +
               alt + "\t.\t" + filter + "\t" + info + "\tGT\t" + samples + "\n";
    }

    // Members are destroyed in reverse order, so the order here matters: algo goes before the
    // context, reference and read cache it was built on, and the directory goes last, after the
    // readers of its files.
    testkit::TempDir dir;
    testkit::SyntheticGenome genome;
    std::unique_ptr<AlgoReadTestBam> bam;
    std::unique_ptr<FAHandle> reference;
    // Holds bare pointers to the cache and the reference above; it owns neither.
    DriverContext context;
    std::string runDir;
    std::unique_ptr<Kelvano> algo;

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};

// DEL, END and CIPOS are declared here and not in SMALL_HEADER, while X is declared just there.
// That lets the join test tell from the merged header that lines of both inputs arrived. The
// sample columns must be the same in both.
const char* const SV_HEADER =
    "##fileformat=VCFv4.2\n##ALT=<ID=DEL,Description=\"Deletion\">\n"
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
    "##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description=\"Imprecise\">\n"
    "##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"CI POS\">\n"
    "##INFO=<ID=CIEND,Number=2,Type=Integer,Description=\"CI END\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##contig=<ID=chr1,length=6000>\n##contig=<ID=chr2,length=6000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n";
const char* const SMALL_HEADER =
    "##fileformat=VCFv4.2\n##INFO=<ID=X,Number=1,Type=String,Description=\"Filler\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##contig=<ID=chr1,length=6000>\n##contig=<ID=chr2,length=6000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n";

// ---- options ----

struct OptionCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters and digits.
    const char* name;
    // Added after the solver options, so a case lists just what it is about.
    std::vector<std::string> options;
    // Runs on the freshly built algo. Cases about syn cells ignore the argument and look at the
    // global table, where those options land.
    std::function<void(const Kelvano&)> check;
};

class KelvanoOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(KelvanoOptions, LandWhereTheyBelong) {
    KelvanoFixture f;
    std::vector<std::string> options = f.solverOptions();
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    GetParam().check(f.build(options));
}

// small must stand in each entry of the small caller's array. given tells whether --min_map_qual
// was on the command line: alone, 30 also becomes the SV value (30, 30, 1), but a --min_maq_sv of
// 10 holds its own (30, 10, 1). Defaults and syn presets leave given at 0.
void expectMapQual(const Kelvano& k, int32_t small, int32_t sv, int given) {
    for (int32_t q : k.smallParams.minMapQual) EXPECT_EQ(q, small);
    EXPECT_EQ(k.svParams.min_maq_sv, sv);
    EXPECT_EQ(k.svParams.minMapQGiven, given);
}

const OptionCase OPTION_CASES[] = {
    {"Defaults",
     {},
     [](const Kelvano& k) {
         expectMapQual(k, 20, 6, 0);
         EXPECT_EQ(k.svMaskExt, 0);
         EXPECT_EQ(k.svMapCommand, nullptr);
         EXPECT_EQ(k.smallParams.clipByMinbq, 1);
         EXPECT_EQ(k.smallParams.kmer_sizes, (std::vector<int32_t>{10, 25}));
         // This is 2.2f widened to double; a comparison with the double 2.2 would fail.
         EXPECT_EQ(k.smallParams.minNormalLod, 2.200000047683716);
         EXPECT_EQ(k.smallParams.synMode, 0);
         EXPECT_EQ(k.smallParams.readFlagMask, 0x360704u);
         // The recorded command line is quoted and joins the driver's own words with --algo, the
         // algo's name and its options.
         EXPECT_EQ(k.smallInputs.commandLine.front(), '"');
         EXPECT_NE(k.smallInputs.commandLine.find("driver -r ref.fa -i in.bam --algo Kelvano --sv_solver"),
                   std::string::npos);
     }},
    {"MapQualWithMaqSv",
     {"--min_map_qual", "30", "--min_maq_sv", "10"},
     [](const Kelvano& k) { expectMapQual(k, 30, 10, 1); }},
    {"MapQualAlone", {"--min_map_qual", "30"}, [](const Kelvano& k) { expectMapQual(k, 30, 30, 1); }},
    {"MaskExtZero", {"--sv_mask_ext", "0", "--syn_mode"}, [](const Kelvano& k) { EXPECT_EQ(k.svMaskExt, 0); }},
    {"MaskExtGiven", {"--sv_mask_ext", "1000"}, [](const Kelvano& k) { EXPECT_EQ(k.svMaskExt, 1000); }},
    {"SynModePresets",
     {"--syn_mode"},
     [](const Kelvano& k) {
         // The preset fills in the margin when none was given. The MaskExtZero case shows the
         // other side: an explicit 0 counts as given and survives --syn_mode.
         EXPECT_EQ(k.svMaskExt, 1000);
         // The small caller stores the mode's number, the SV block a plain on or off; with
         // syndbgmode set to 2 they become 2 and 1.
         EXPECT_EQ(k.smallParams.synMode, 4);
         EXPECT_EQ(k.svParams.syn_mode, 1);
         EXPECT_EQ(k.smallParams.pcrIndelModel, KelvanoSmallParams::PCR_NONE);
         EXPECT_EQ(k.smallParams.flags, KelvanoSmallParams::NO_MAPQ_CAP | KelvanoSmallParams::IGNORE_NORMAL_LOD_LOC);
         // The preset lowers the small caller's threshold from 20 to 6 without marking it as
         // given.
         expectMapQual(k, 6, 6, 0);
         EXPECT_EQ(k.smallParams.assemble_mode, 4);
         EXPECT_EQ(k.smallParams.maxErrorPerRead, 3.0);
     }},
    {"OptionsOverSynPresets",
     {"--syn_mode", "--min_map_qual", "30", "--assemble_mode", "2", "--no_mapq_cap", "0"},
     [](const Kelvano& k) {
         // The given 30 beats the preset in both callers, as there is no --min_maq_sv to hold the
         // SV value back.
         expectMapQual(k, 30, 30, 1);
         EXPECT_EQ(k.smallParams.assemble_mode, 2);
         // An explicit 0 clears its own bit and leaves the other preset bit standing, hence the
         // exact comparison.
         EXPECT_EQ(k.smallParams.flags, KelvanoSmallParams::IGNORE_NORMAL_LOD_LOC);
     }},
    {"SynPresetsUnderGivenOptions",
     {"--syn_mode", "--pcr_indel_model", "aggressive", "--max_error_per_read", "1.5", "--ignore_normal_lod_loc", "0",
      "--no_mapq_cap", "1"},
     [](const Kelvano& k) {
         EXPECT_EQ(k.smallParams.pcrIndelModel, KelvanoSmallParams::PCR_AGGRESSIVE);
         EXPECT_EQ(k.smallParams.maxErrorPerRead, 1.5);
         // The mirror image of the case above: here the normal-LOD bit is cleared and the mapq-cap
         // bit stays.
         EXPECT_EQ(k.smallParams.flags, KelvanoSmallParams::NO_MAPQ_CAP);
         // Settings without an option of their own on the line still take the preset.
         EXPECT_EQ(k.smallParams.assemble_mode, 4);
         expectMapQual(k, 6, 6, 0);
     }},
    {"MaqSvGivenBeforeMapQualStillWins",
     {"--min_maq_sv", "10", "--min_map_qual", "30"},
     [](const Kelvano& k) { expectMapQual(k, 30, 10, 1); }},
    {"RepeatedOptionsKeepTheLast",
     {"--min_base_qual", "10", "--min_base_qual", "12", "--cosmic", "a.vcf", "--cosmic", "b.vcf", "--kmer_sizes", "5",
      "--kmer_sizes", "+7"},
     [](const Kelvano& k) {
         EXPECT_EQ(k.smallParams.minBaseQual, 12);
         EXPECT_EQ(k.smallInputs.cosmic, std::vector<std::string>{"b.vcf"});
         // The last occurrence alone takes effect, and its '+' appends to the built-in list, not
         // to the earlier value: "5" and then "+7" gives 10, 25, 7 with no 5 in it.
         EXPECT_EQ(k.smallParams.kmer_sizes, (std::vector<int32_t>{10, 25, 7}));
     }},
    {"SamplesAndMapperInEveryBlock",
     {"--sv_map_cmd", "/bin/true -x"},
     [](const Kelvano& k) {
         EXPECT_EQ(k.svNames.tumorSample, "TUMOR");
         EXPECT_EQ(k.svNames.normalSample, "NORMAL");
         EXPECT_EQ(k.smallInputs.tumorSample, "TUMOR");
         EXPECT_EQ(k.smallInputs.normalSample, "NORMAL");
         ASSERT_NE(k.svMapCommand, nullptr);
         EXPECT_STREQ(k.svMapCommand, "/bin/true -x");
     }},
    {"SynCellsInSynMode",
     {"--syn_mode", "--indel:chrx:syn_max_pv", "0.5", "--snv:syn_min_tlod_lowmq", "3"},
     [](const Kelvano&) {
         // Rows stand for the call class and columns for the threshold: indel:chrx is row 2 and
         // syn_max_pv column 4, snv is row 1 and syn_min_tlod_lowmq column 0. The two cells
         // checked below belong to rows no option named and must hold their defaults.
         EXPECT_EQ(synThresholds[2][4], 0.5);
         EXPECT_EQ(synThresholds[1][0], 3.0);
         EXPECT_EQ(synThresholds[0][0], SYN_THRESHOLD_DEFAULTS[0][0]);
         EXPECT_EQ(synThresholds[3][4], SYN_THRESHOLD_DEFAULTS[3][4]);
     }},
    {"SynCellsIgnoredOutsideSynMode",
     {"--indel:chrx:syn_max_pv", "0.5"},
     [](const Kelvano&) { EXPECT_EQ(memcmp(synThresholds, SYN_THRESHOLD_DEFAULTS, sizeof synThresholds), 0); }},
    {"KmerAppended",
     {"--kmer_sizes", "+5,7"},
     [](const Kelvano& k) {
         // One leading '+' covers the whole list, so both 5 and 7 are appended.
         EXPECT_EQ(k.smallParams.kmer_sizes, (std::vector<int32_t>{10, 25, 5, 7}));
     }},
    {"NumbersAreDecimal",
     {"--min_base_qual", "010", "--max_isize", "0100"},
     [](const Kelvano& k) {
         // A leading zero does not switch to octal: 010 is 10 rather than 8, and 0100 is 100
         // rather than 64.
         EXPECT_EQ(k.smallParams.minBaseQual, 10);
         EXPECT_EQ(k.svParams.max_isize, 100);
     }},
    {"KmerDecimal",
     {"--kmer_sizes", "010"},
     [](const Kelvano& k) { EXPECT_EQ(k.smallParams.kmer_sizes, (std::vector<int32_t>{10})); }},
    {"TrimPrimerForcesClipByMinbq",
     {"--clip_by_minbq", "0", "--trim_primer", "primers.txt"},
     [](const Kelvano& k) {
         // Primer trimming switches clipping on even against an explicit 0, whichever is meant to
         // come first on the command line.
         EXPECT_EQ(k.smallParams.clipByMinbq, 1);
         EXPECT_EQ(k.smallParams.trimPrimer, "primers.txt");
     }},
    {"AcceptedOnlyRowsChangeNothing",
     {"--MinMutLen", "1", "--MinReadSupport", "2", "--InitMinMutLen", "3", "--InitMinReadSupport", "4", "--gaptolinit",
      "5", "--svtype", "DEL", "--MinSVMatchedLen", "6", "--isize_margin", "7", "--MinReadPairSupport", "8"},
     [](const Kelvano& k) {
         // These options are parsed and then have no effect. Their spelling matters: --MinMutLen
         // does nothing, while --min_mut_len in the SvBlock case sets a field. Comparing the whole
         // block byte by byte catches a change in a field not listed here.
         SvEvidenceParams defaults;
         EXPECT_EQ(memcmp(&k.svParams, &defaults, sizeof defaults), 0);
         EXPECT_EQ(k.smallParams.kmer_sizes, (std::vector<int32_t>{10, 25}));
         EXPECT_EQ(k.smallParams.minBaseQual, 15);
     }},
    {"SvBlock",
     {"--max_locus_gap", "4",   "--min_read_support",      "5",         "--max_seq_padding", "6",
      "--min_mut_len",   "7",   "--init_min_read_support", "8",         "--MaxSVSize",       "9000",
      "--MinSVSize",     "90",  "--SVIntrusionThres",      "3",         "--min_isize",       "0",
      "--max_isize",     "700", "--read_flag_mask",        "drop=0x400"},
     [](const Kelvano& k) {
         const SvEvidenceParams& p = k.svParams;
         EXPECT_EQ(std::vector<int32_t>({p.max_locus_gap, p.min_read_support, p.max_seq_padding, p.min_mut_len,
                                         p.init_min_read_support, p.MaxSVSize, p.MinSVSize, p.SVIntrusionThres,
                                         p.min_isize, p.max_isize}),
                   std::vector<int32_t>({4, 5, 6, 7, 8, 9000, 90, 3, 0, 700}));
         // The given flags are set by the presence of an option, not by its value, so the mapping
         // quality flag stays 0 here.
         EXPECT_EQ(std::vector<int>({p.maxSVSizeGiven, p.minSVSizeGiven, p.intrusionThresGiven, p.minMapQGiven}),
                   std::vector<int>({1, 1, 1, 0}));
         // The mask text is recorded in both blocks but not yet applied, so the number stays 0 at
         // this point.
         EXPECT_EQ(p.readFlagMask, 0u);
         EXPECT_EQ(k.svReadFlagMaskText, "drop=0x400");
         EXPECT_EQ(k.smallParams.readFlagMaskText, "drop=0x400");
     }},
    {"SmallBlock",
     {"--pcr_indel_model", "Hostile", "--phasing", "0", "--min_tumor_lod", "6.3", "--prune_min_lod", "-20",
      "--trim_soft_clip", "--filter_str_contraction", "1", "--ann_entropy", "--cosmic", "c.vcf"},
     [](const Kelvano& k) {
         // Model names are matched without regard to case.
         EXPECT_EQ(k.smallParams.pcrIndelModel, KelvanoSmallParams::PCR_HOSTILE);
         EXPECT_EQ(k.smallParams.phasing, 0);
         // The f suffix matters: the value is held in single precision, and 6.3 as a double is a
         // different number.
         EXPECT_EQ(k.smallParams.minTumorLod, 6.3f);
         EXPECT_EQ(k.smallParams.prune_min_lod, -20.0);
         EXPECT_EQ(k.smallParams.softClipWord, 3u);
         EXPECT_EQ(k.smallParams.flags, KelvanoSmallParams::FILTER_STR_CONTRACTION);
         EXPECT_TRUE(k.smallParams.annEntropy);
         EXPECT_EQ(k.smallInputs.cosmic, std::vector<std::string>{"c.vcf"});
     }},
    {"DetectorsInAnyCase",
     {"--disable_detector", "SV,Snv_Indel", "--enable_detector", "sV"},
     [](const Kelvano& k) {
         // The enable option brings SV back after the disable option named both detectors. The
         // check that refuses two disabled detectors therefore has to come after both options are
         // read, or this case would throw.
         EXPECT_FALSE(k.svDisabled);
         EXPECT_TRUE(k.snvIndelDisabled);
     }},
};

// The printed name is the case's own, as in All/KelvanoOptions.LandWhereTheyBelong/Defaults, which
// makes a single case easy to filter for.
INSTANTIATE_TEST_SUITE_P(All, KelvanoOptions, testing::ValuesIn(OPTION_CASES),
                         [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST(KelvanoOptionFaults, NumbersKmerListsAndRunKinds) {
    struct Fault {
        std::vector<std::string> options;
        // The full text expected. A bound on both sides is reported as a range, [0, 255], and a
        // lower bound alone as "not an integer >= 0". A refused kmer list is quoted without its
        // leading '+', so "+0" is reported as "0".
        std::string message;
    };
    // One fixture serves the whole table, because a refused build throws before it replaces the
    // algo.
    KelvanoFixture f;
    // Every fault is found before the pass: InvalidArgument, status 1.
    const std::vector<Fault> faults = {
        {{"--min_base_qual", "x"}, "Error: Kelvano: Invalid min_base_qual value x\n"},
        {{"--min_base_qual", "256"}, "Error: Kelvano: min_base_qual val 256 is out of range [0, 255]\n"},
        {{"--min_isize", "-500"}, "Error: Kelvano: min_isize val -500 is not an integer >= 0\n"},
        {{"--min_tumor_lod", "-1"}, "Error: Kelvano: min_tumor_lod val -1 is not a double >= 0.000000\n"},
        {{"--min_base_qual", "12abc"}, "Error: Kelvano: Invalid min_base_qual value 12abc\n"},
        {{"--min_base_qual", "0x10"}, "Error: Kelvano: Invalid min_base_qual value 0x10\n"},
        {{"--max_normal_alt_frac", "0.5x"}, "Error: Kelvano: Invalid max_normal_alt_frac value 0.5x\n"},
        {{"--prune_init_err", "2"}, "Error: Kelvano: prune_init_err val 2 is out of range [0.000000, 1.000000]\n"},
        {{"--sv_mask_ext", ""}, "Error: Kelvano: Invalid sv_mask_ext value \n"},
        // A refused value is refused where it stands, even when a later
        // occurrence would replace it or the syn mode is off.
        {{"--phasing", "2", "--phasing", "1"}, "Error: Kelvano: phasing val 2 is out of range [0, 1]\n"},
        {{"--snv:syn_max_pv", "-1"}, "Error: Kelvano: snv:syn_max_pv val -1 is not a double >= 0.000000\n"},
        {{"--kmer_sizes", "5,a"}, "Kelvano: kmer size list 5,a"},
        // Sizes are whole decimal numbers of 1 and more, as in every caller.
        {{"--kmer_sizes", "5,,7"}, "Kelvano: kmer size list 5,,7"},
        {{"--kmer_sizes", "0x10"}, "Kelvano: kmer size list 0x10"},
        {{"--kmer_sizes", "+0"}, "Kelvano: kmer size list 0"},
        // The assembly rows refuse a number in Kelvano's texts.
        {{"--fg_max_haplotype", "12abc"}, "Error: Kelvano: Invalid fg_max_haplotype value 12abc\n"},
        {{"--prune_min_lod", "201"}, "Error: Kelvano: prune_min_lod val 201 is out of range [-20.000000, 200.000000]\n"},
        {{"--fg_extend_softclip_thresh", "-1"}, "Error: Kelvano: fg_extend_softclip_thresh val -1 is not an integer >= 0\n"},
        {{"--pcr_indel_model", "wild"}, "Kelvano: invalid PCR indel model wild"},
        {{"--disable_detector", "cnv"}, "Error: Kelvano: Unknown detector cnv\n"},
        {{"--disable_detector", "sv,snv_indel"}, "Kelvano: sv and snv_indel detectors cannot be both disabled\n"},
        {{"--disable_detector", "sv"}, "Kelvano: Cannot run --sv_solver when --disable_sv is on\n"},
        // given turns the SV detector off after the detector checks.
        {{"--given", "g.vcf", "--disable_detector", "snv_indel"},
         "Kelvano: Cannot run --sv_solver when --disable_sv is on\n"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.message);
        // The base options are valid by themselves, so the fault named by the case is the one that
        // gets reported.
        std::vector<std::string> options = f.solverOptions();
        options.insert(options.end(), fault.options.begin(), fault.options.end());
        EXPECT_THROW_MSG(f.build(options), InvalidArgument, fault.message);
    }
    // The variable is checked even without --syn_mode on the command line, and a bad value stops
    // the build like a bad option.
    setenv("syndbgmode", "7", 1);
    EXPECT_THROW_MSG(f.build(f.solverOptions()), InvalidArgument,
                     "Error: Kelvano: syndbgmode val 7 is out of range [0, 4]\n");
    setenv("syndbgmode", "2", 1);
    // A value from the environment switches syn mode on by itself and gives its number.
    EXPECT_EQ(f.build(f.solverOptions()).smallParams.synMode, 2);
    EXPECT_EQ(f.algo->svParams.syn_mode, 1);
    // syndbgmode 0 over --syn_mode: no presets, the syn cells left out.
    setenv("syndbgmode", "0", 1);
    // The environment wins over the option in this direction too: 0 turns off a requested syn
    // mode, so the margin, the assembly mode and the threshold table must all look as if it had
    // not been asked for.
    std::vector<std::string> synOff = f.solverOptions();
    synOff.insert(synOff.end(), {"--syn_mode", "--snv:syn_max_pv", "0.5"});
    EXPECT_EQ(f.build(synOff).smallParams.synMode, 0);
    EXPECT_EQ(f.algo->smallParams.assemble_mode, 1);
    EXPECT_EQ(f.algo->svMaskExt, 0);
    EXPECT_EQ(memcmp(synThresholds, SYN_THRESHOLD_DEFAULTS, sizeof synThresholds), 0);
    // Cleared before the next build, which would otherwise still run under the value 0.
    unsetenv("syndbgmode");
    // Solver mode without its three files; the message lists the options it needs.
    EXPECT_THROW_MSG(f.build({"--sv_solver"}), InvalidArgument,
                     "Kelvano: --sv_solver requires options --pre_output --sv_data_tmp_output --sv_mate_tmp_output");
}

// ---- the sub-algos ----

TEST(KelvanoSubAlgos, BuiltFromTheRecordedOptions) {
    KelvanoFixture f;
    // Without --sv_solver the run needs both a small-variant caller and an SV collector; the
    // sample names are all that has to be given.
    const std::vector<std::string> samples = {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
    Kelvano& both = f.build(samples);
    // Stops the test here if either is missing, since both are dereferenced next.
    ASSERT_TRUE(both.smallCaller && both.svCollector);
    EXPECT_EQ(both.smallCaller->name(), "Kelvano");
    EXPECT_EQ(both.svCollector->name(), "Kelvano");
    // The mask and the fixed bits of the small-variant caller, and the
    // text applied over them.
    EXPECT_EQ(both.smallCaller->param.read_filter_mask, 0x360704u);
    // The fixed bits are a subset of the mask above. The two differ by 0x500, and those are the
    // bits a --read_flag_mask text can clear: after pass=all below, the mask equals the fixed
    // value.
    EXPECT_EQ(both.smallCaller->param.read_flag_fixed, 0x360204u);
    std::vector<std::string> options = samples;
    options.insert(options.end(), {"--read_flag_mask", "pass=all", "--min_map_qual", "33", "--trim_soft_clip",
                                   "--kmer_sizes", "+31", "--ignore_normal_lod_loc", "1"});
    // This build destroys the algo behind both, which must not be used from here on.
    Kelvano& mapped = f.build(options);
    const VIrivudavivaRovu& core = *mapped.smallCaller;
    // pass=all clears every bit but the fixed ones.
    EXPECT_EQ(core.param.read_filter_mask, 0x360204u);
    // One option feeds two thresholds of the core, the plain one and the one for regions.
    EXPECT_EQ(core.param.min_map_qual, 33);
    EXPECT_EQ(core.param.region_min_map_qual, 33);
    EXPECT_EQ(core.param.read_segment_flags, 3);
    EXPECT_EQ(core.param.kmer_sizes, (std::vector<int32_t>{10, 25, 31}));
    // Masking with 7 looks at the low three flag bits: the requested one must be set and the other
    // two clear, whatever the higher bits hold.
    EXPECT_EQ(core.param.flags & 7, DEzarizuzazo::IGNORE_NORMAL_LOD_LOC);
    EXPECT_TRUE(core.param.annotate_rank_sum_per_sample);
    // The small-variant caller's file: a temporary one named after the
    // output, or the output itself with the SV detector off.
    EXPECT_EQ(core.outputBaseName, f.dir.file("out.vcf.gz") + "_pre.vcf.gz");
    options = samples;
    options.insert(options.end(), {"--disable_detector", "sv"});
    Kelvano& alone = f.build(options);
    EXPECT_FALSE(alone.svCollector);
    // With no SV calls to join there is no need for a temporary file, so the caller writes
    // straight to the output and its base name stays empty.
    EXPECT_EQ(alone.smallCaller->outputPath, f.dir.file("out.vcf.gz"));
    EXPECT_TRUE(alone.smallCaller->outputBaseName.empty());
}

TEST(KelvanoSubAlgos, CoreAnnotatorsAreRegisteredAtTheirLevels) {
    KelvanoFixture f;
    // The lookup below takes the core as a key, so a real one has to be built first.
    Kelvano& k = f.build({"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"});
    const std::vector<std::pair<int32_t, std::vector<std::string>>> levels = {
        {ANNOTATION_INFO,
         {"MEDIAN_LEFT_OFFSET", "MEDIAN_RIGHT_OFFSET", "MAD_LEFT_OFFSET", "MAD_RIGHT_OFFSET", "RPA", "RU", "STR"}},
        {ANNOTATION_FORMAT,
         {"ALT_F1R2", "ALT_F2R1", "FOXOG", "REF_F1R2", "REF_F2R1", "BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS",
          "ReadPosRankSumPS", "ReadPosEndDistPS", "NBQPS", "QSS", "AD"}}};
    for (const auto& [level, names] : levels)
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            // The registry picks a builder by level, name and the asking algo. The same name asked
            // for without an algo must lead elsewhere, to another builder or to none.
            AnnotatorBuilder* forCore = AnnotatorRegistry::best(level, name, k.smallCaller.get());
            ASSERT_NE(forCore, nullptr);
            // The core's own builder: no other algo gets it.
            EXPECT_NE(forCore, AnnotatorRegistry::best(level, name, nullptr));
        }
}

// ---- the join ----

struct JoinCase {
    const char* name;
    // Passed on as --sv_mask_ext. At 0 the mask is off altogether, so even a call in the middle of
    // a deletion is kept.
    int margin;
    // Records as (tid, 1-based pos, id, filter, info); SV records are <DEL>.
    struct Line {
        // Index into the fixture's contigs: 0 is chr1 and 1 is chr2.
        int tid;
        int pos;
        const char* id;
        // PASS and "." both count as passing; another value, such as q30 or LowQual, keeps an SV
        // record out of the output and out of the masking.
        const char* filter;
        // A std::string rather than a literal because of the 70,002-byte value in the last case.
        std::string info;
    };
    // Both lists go into their files as they stand, so they must be written in contig and position
    // order. Ids must be unique across the two lists, as one map holds the lines of both.
    std::vector<Line> sv;
    std::vector<Line> small;
    std::vector<const char*> expected;  // ids in output order
};

class KelvanoJoin : public testing::TestWithParam<JoinCase> {};

// Writes the two VCFs from the case, runs the join alone and compares whole output lines. Records
// come out merged by start, the SV first on a tie. A small call is tested against the neighbouring
// SV records, not against all that cover it: in OnlyTheNeighboursMask the call at 3000 lies inside
// "long" (1000 to 4000) but is kept, because "short" has come in between.
TEST_P(KelvanoJoin, WritesThePassingSvCallsAndTheUnmaskedSmallCalls) {
    const JoinCase& c = GetParam();
    KelvanoFixture f;
    // Keeps each written line under its id, so the expected output is built from the very bytes
    // that went in and a changed field would show.
    std::map<std::string, std::string> lines;
    std::string sv = SV_HEADER, small = SMALL_HEADER;
    for (const JoinCase::Line& l : c.sv) {
        lines[l.id] = f.record(l.tid, l.pos, l.id, "<DEL>", l.filter, l.info, "./.\t./.");
        sv += lines[l.id];
    }
    for (const JoinCase::Line& l : c.small) {
        lines[l.id] = f.record(l.tid, l.pos, l.id, "T", l.filter, l.info, "0/1\t0/0");
        small += lines[l.id];
    }
    testkit::writeFile(f.dir.file("small.vcf"), small);
    testkit::writeFile(f.dir.file("sv.vcf"), sv);
    std::vector<std::string> options = f.solverOptions();
    for (const std::string& o :
         {std::string("--keep_tmp_output"), std::string("--sv_mask_ext"), std::to_string(c.margin)})
        options.push_back(o);
    Kelvano& k = f.build(options);
    // Set by hand in place of the SV stage, which would otherwise supply this path; the join takes
    // it as plain text here.
    k.svVcfPath = f.dir.file("sv.vcf");
    k.joinSvCalls();

    std::string expected;
    // at() throws on an id that the case does not define, so a typing error in the table cannot
    // pass as an expected absence.
    for (const char* id : c.expected) expected += lines.at(id);
    const std::string out = testkit::runCommand("bgzip -dc " + f.dir.file("out.vcf.gz")).output;
    std::string data, header;
    // Sorts the lines into header and data by their first character, each with its newline, so the
    // data can be compared in one piece.
    for (size_t at = 0; at < out.size();) {
        size_t stop = out.find('\n', at);
        (out[at] == '#' ? header : data) += out.substr(at, stop + 1 - at);
        at = stop + 1;
    }
    EXPECT_EQ(data, expected);
    // The merged header: the small one's lines and samples, the SV lines.
    for (const char* line : {"##ALT=<ID=DEL,", "##INFO=<ID=X,", "##INFO=<ID=CIPOS,", "##contig=<ID=chr2,length=6000>",
                             "\tFORMAT\tTUMOR\tNORMAL\n"})
        EXPECT_NE(header.find(line), std::string::npos) << line;
    // Both inputs carry the same two samples, and the merged header must list them once.
    EXPECT_EQ(testkit::runCommand("bcftools query -l " + f.dir.file("out.vcf.gz")).output, "TUMOR\nNORMAL\n");
    EXPECT_EQ(testkit::runCommand("bcftools view -H -r chr1 " + f.dir.file("out.vcf.gz") + " | wc -l").status, 0);
    // The inputs are kept with keep_tmp_output and never rewritten.
    EXPECT_EQ(testkit::readFile(f.dir.file("small.vcf")), small);
    EXPECT_EQ(testkit::readFile(f.dir.file("sv.vcf")), sv);
}

// Longer than the 64 KiB of text one BGZF block can hold, so such a record spans blocks in the
// compressed output. It must stand before JOIN_CASES, which copies it during static
// initialization.
const std::string LONG_INFO = "X=" + std::string(70000, 'a');

// The mask runs from the low end of the start to the high end of the end, widened by the margin,
// both ends included. In ImpreciseIntervals that is 1001 - 30 - 100 = 871 to 2000 + 40 + 100 =
// 2140, so 870 and 2141 stay. In MarginHundredAfterEnd it ends at 2100, between the calls at 2050
// and 2150. A low end that would fall below the contig start is cut off there: with POS 51 and
// CIPOS -100, the call at position 1 is still masked.
const JoinCase JOIN_CASES[] = {
    {"FailingSvNeitherWrittenNorMasking",
     100,
     {{0, 1000, "sv", "q30", "END=2000"}},
     {{0, 1500, "s", "PASS", "."}},
     {"s"}},
    {"MarginZeroKeepsCallsInside",
     0,
     {{0, 1000, "sv", "PASS", "END=2000"}},
     {{0, 1500, "s", "PASS", "."}},
     {"sv", "s"}},
    {"MarginHundredAfterEnd",
     100,
     {{0, 1000, "sv", "PASS", "END=2000"}},
     {{0, 2050, "s50", "PASS", "."}, {0, 2150, "s150", "PASS", "."}},
     {"sv", "s150"}},
    {"ImpreciseIntervals",
     100,
     {{0, 1001, "sv", "PASS", "IMPRECISE;CIPOS=-30,30;CIEND=-20,40;END=2000"}},
     {{0, 870, "in870", ".", "."},
      {0, 871, "in871", ".", "."},
      {0, 2140, "in2140", ".", "."},
      {0, 2141, "out2141", ".", "."}},
     {"in870", "sv", "out2141"}},
    {"ImpreciseLowEndNotBelowZero",
     10,
     {{0, 51, "sv", "PASS", "IMPRECISE;CIPOS=-100,0;END=60"}},
     {{0, 1, "first", "PASS", "."}},
     {"sv"}},
    {"SvFirstOnEqualStart", 0, {{0, 1000, "sv", "PASS", "END=1100"}}, {{0, 1000, "s", "PASS", "."}}, {"sv", "s"}},
    {"OnlyTheNeighboursMask",
     100,
     {{0, 1000, "long", "PASS", "END=4000"},
      {0, 2000, "short", "PASS", "END=2100"},
      {0, 4500, "after", ".", "END=4600"}},
     {{0, 3000, "s", "PASS", "."}},
     {"long", "short", "s", "after"}},
    {"LastTwoSvRecordsStayNeighbours",
     100,
     {{0, 1000, "a", "PASS", "END=1100"}, {0, 3000, "b", "PASS", "END=3100"}},
     {{0, 1150, "dropA", "PASS", "."}, {0, 3150, "dropB", "PASS", "."}, {0, 4000, "kept", "PASS", "."}},
     {"a", "b", "kept"}},
    {"EmptySmallVcf", 100, {{0, 1000, "pass", "PASS", "END=1100"}, {1, 10, "fail", "LowQual", "END=20"}}, {}, {"pass"}},
    {"NoPassingSv",
     100,
     {{0, 1000, "fail", "q10", "END=1100"}},
     {{0, 1050, "s1", "PASS", "."}, {1, 7, "s2", "PASS", "."}},
     {"s1", "s2"}},
    {"AcrossContigs",
     100,
     {{0, 5000, "sv1", "PASS", "END=5990"}, {1, 3000, "sv2", "PASS", "END=3010"}},
     {{0, 100, "a", "PASS", "."}, {1, 50, "b", "PASS", "."}},
     {"a", "sv1", "b", "sv2"}},
    {"SeventyThousandByteInfo",
     100,
     {{0, 1000, "sv", "PASS", "END=1100"}},
     {{0, 500, "long", "PASS", LONG_INFO}, {0, 5000, "after", "PASS", LONG_INFO}},
     {"long", "sv", "after"}},
};

INSTANTIATE_TEST_SUITE_P(All, KelvanoJoin, testing::ValuesIn(JOIN_CASES),
                         [](const testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

TEST(KelvanoJoinFaults, UnknownContigsAndSampleColumns) {
    KelvanoFixture f;
    testkit::writeFile(f.dir.file("sv.vcf"), SV_HEADER);
    // The contig is missing from the reference, and the record can't be ordered against the others
    // without an index there.
    testkit::writeFile(f.dir.file("small.vcf"),
                       std::string(SMALL_HEADER) + "chrZ\t5\t.\tA\tT\t.\tPASS\t.\tGT\t0/1\t0/0\n");
    std::vector<std::string> options = f.solverOptions();
    options.push_back("--keep_tmp_output");
    Kelvano& k = f.build(options);
    k.svVcfPath = f.dir.file("sv.vcf");
    EXPECT_THROW_MSG(k.joinSvCalls(), RuntimeError,
                     "Kelvano: record on contig chrZ not in the reference: " + f.dir.file("small.vcf"));
    // A failed join must not leave a partial file under the output's name.
    EXPECT_FALSE(testkit::pathExists(f.dir.file("out.vcf.gz")));

    std::string swapped = SV_HEADER;
    // Both spellings are 12 characters long. The names are the same and just their order differs,
    // which is enough for a refusal: the joined records would otherwise put genotypes under the
    // wrong sample.
    swapped.replace(swapped.find("TUMOR\tNORMAL"), 12, "NORMAL\tTUMOR");
    testkit::writeFile(f.dir.file("sv.vcf"), swapped);
    // small.vcf still holds the chrZ record, so this message also shows that the headers are
    // compared before records are read.
    EXPECT_THROW_MSG(
        k.joinSvCalls(), RuntimeError,
        "Kelvano: sample columns of " + f.dir.file("sv.vcf") + " and " + f.dir.file("small.vcf") + " differ");
    EXPECT_FALSE(testkit::pathExists(f.dir.file("out.vcf.gz")));

    // The same algo is used a third time, so a failed join must leave it able to run again.
    k.svVcfPath = f.dir.file("missing.vcf");
    EXPECT_THROW_MSG(k.joinSvCalls(), RuntimeError,
                     "Failed to open file " + f.dir.file("missing.vcf") + ", No such file or directory");
}

// A solver run end to end in-process: the SV stage's VCF (header only for
// now) joined with the small VCF; the run directory holds nothing after it
// unless keep_tmp_output keeps the SV VCF.
TEST(KelvanoSolver, LeavesOnlyTheOutputUnlessTemporariesAreKept) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "keep_tmp_output" : "default");
        // A new fixture for each round, so files left by the first cannot be counted in the
        // second.
        KelvanoFixture f;
        const std::string small = std::string(SMALL_HEADER) + f.record(0, 100, "s1", "T", "PASS", ".", "0/1\t0/0") +
                                  f.record(1, 200, "s2", "T", "PASS", ".", "0/1\t0/0");
        testkit::writeFile(f.dir.file("small.vcf"), small);
        // Header-only evidence files, indexed: the SV stage reads them.
        testkit::writeFile(f.dir.file("d.vcf"),
                           "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
        // Both evidence files need a tabix index beside them; the mate file is a copy, since
        // neither has records.
        ASSERT_EQ(testkit::runCommand("cd " + f.dir.path() +
                                      " && bgzip -c d.vcf > d.vcf.gz && cp d.vcf.gz m.vcf.gz && tabix -p vcf d.vcf.gz"
                                      " && tabix -p vcf m.vcf.gz")
                      .status,
                  0);
        // Kept to show afterwards that the run left the user's evidence file byte for byte as it
        // was, with or without the option.
        const std::string evidence = testkit::readFile(f.dir.file("d.vcf.gz"));
        std::vector<std::string> options = f.solverOptions();
        if (keep) options.push_back("--keep_tmp_output");
        Kelvano& k = f.build(options);
        // No reads are passed between the two calls: in solver mode the input is the files named
        // by the options.
        k.init();
        k.finish();
        const std::string out = testkit::runCommand("bgzip -dc " + f.dir.file("out.vcf.gz") + " | grep -v '^#'").output;
        // There are no SV calls to mask with, so the records must come through unchanged.
        EXPECT_EQ(out, small.substr(strlen(SMALL_HEADER)));
        EXPECT_TRUE(testkit::pathExists(f.dir.file("out.vcf.gz.tbi")));
        EXPECT_EQ(testkit::readFile(f.dir.file("small.vcf")), small);
        EXPECT_EQ(testkit::readFile(f.dir.file("d.vcf.gz")), evidence);
        std::vector<std::string> left = runDirEntries(f.runDir);
        if (!keep) {
            // The message is evaluated on failure alone, when the list has at least one name, so
            // front() is not called on an empty list.
            EXPECT_TRUE(left.empty()) << left.front();
            continue;
        }
        // The VCF's name is a prefix of its index's name and sorts before it, which puts the VCF
        // at 0 and the index at 1.
        std::sort(left.begin(), left.end());
        ASSERT_EQ(left.size(), 2u);
        // The 14 characters are the output's own name plus "_sv_"; what follows is not checked.
        EXPECT_EQ(left[0].substr(0, 14), "out.vcf.gz_sv_");
        EXPECT_EQ(left[1].substr(left[1].size() - 11), ".vcf.gz.tbi");
        // The SV VCF carries the sample columns even when it has no records, and the join needs
        // them to compare the two headers.
        EXPECT_EQ(testkit::runCommand("bcftools query -l " + f.runDir + "/" + left[0]).output, "TUMOR\nNORMAL\n");
    }
}

}  // namespace
