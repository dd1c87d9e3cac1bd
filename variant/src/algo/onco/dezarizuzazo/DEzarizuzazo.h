// DEzarizuzazo: the tumor-normal somatic small-variant caller on local
// assembly. The algo object reads its options (collected by name first:
// they take effect in the byte order of their names and a repeated option
// keeps its last value), chooses the tumor and normal samples, fills the
// tables and the strand-bias power table, builds the pair HMM, and in init
// opens the known-site readers, builds its own header and opens the writer
// and the haplotype BAM. With --merge it joins partial VCFs of earlier runs.
// Each worker's Engine holds its own copy of the parameter block.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/power/SomaticPower.h"
#include "algo/onco/tncall/TumorNormalCaller.h"
#include "algo/onco/tncall/TumorNormalFrame.h"
#include "readdata/read/ReadFlagWord.h"

class PairHMM;

// The debug switches of DEzarizuzazo's annotators, turned on by a debug site.
AnnotatorDebugSwitches& dezarizuzazoAnnotatorDebug();

class DEzarizuzazo : public TumorNormalCaller {
public:
    class Engine;

    // The parameter block every engine copies; defaults as the usage says
    // (the assembly options' in AssemblyOptions).
    // Single-precision fields keep the option's value as a float.
    struct Param : AssemblyOptions {
        bool detect_pon = false;
        float min_tumor_allele_frac = 0.00001f;
        float min_init_tumor_lod = 4.0f;
        float min_tumor_lod = 6.3f;
        float min_dbsnp_normal_lod = 5.5f;
        double min_normal_lod = double(2.2f);
        double min_pir_median = 10.0;
        double min_pir_mad = 3.0;
        float min_strand_bias_lod = 2.0f;
        float min_strand_bias_power = 0.9f;
        double strand_bias_error_rate = double(0.001f);
        int32_t max_normal_alt_cnt = 1;
        double max_normal_alt_frac = 0.03;
        int32_t max_normal_alt_qsum = 20;
        int32_t strand_bias_max_depth = 1024;
        uint32_t read_filter_mask = READ_FLAGS_UNUSABLE_SECONDARY_DUP;
        uint32_t read_flag_fixed = READ_FLAGS_UNUSABLE;
        double min_init_normal_lod = 0.5;
        double tumor_contamination_frac = 0.0;
        double normal_contamination_frac = 0.0;
        int32_t contamination_downsample_mode = 1;
        int32_t min_map_qual = 20;
        double min_normalLOD_active = 1.0;
        int32_t max_normalAlt_active = 4;
        double max_fisher_pv_active = 0.0;
        uint8_t flags = FILTER_STR_CONTRACTION;
        int32_t min_base_qual = 10;
        int32_t min_base_qual_asm = 10;
        int32_t region_min_map_qual = 20;
        int32_t fg_min_map_qual = 20;  // the feature graph's, min_map_qual as given
        int32_t phmm_chunk_size = 1000;
        int32_t pcr_indel_model = 1;
        double max_error_per_read = 2.0;
        double filter_t_alt_frac = 0.0;
        bool clip_by_minbq = false;
        bool annotate_rank_sum_per_sample = false;
        bool phasing = true;
        bool ann_entropy = false;
        std::string read_flag_mask;
        int32_t read_segment_flags = 2;
    };
    // Bits of Param::flags.
    static constexpr uint8_t NO_MAPQ_CAP = 1;
    static constexpr uint8_t IGNORE_NORMAL_LOD_LOC = 2;
    static constexpr uint8_t FILTER_STR_CONTRACTION = 4;
    static constexpr uint8_t FILTER_CLUSTERED_READ_POSITION = 8;
    static constexpr uint8_t FILTER_STRAND_BIAS = 16;

    // Heterozygosities of the genotype priors.
    static constexpr double SNP_HETEROZYGOSITY = 0.001;
    static constexpr double INDEL_HETEROZYGOSITY = 0.000125;

    // The region machinery's settings and the candidate-locus settings of a
    // parameter block, under the rules of engine kind `kind`.
    static HaplotypeRegionSettings regionSettingsOf(const Param& p,
                                                    TumorNormalKind kind = TumorNormalKind::DEZARIZUZAZO);
    static TumorNormalLociSettings lociSettingsOf(const Param& p, TumorNormalKind kind = TumorNormalKind::DEZARIZUZAZO);
    static TumorNormalRegionSettings regionCalcOf(const Param& p, TumorNormalKind kind = TumorNormalKind::DEZARIZUZAZO);

    // The set-up this caller shares with the caller core, on `algo` with the
    // block `p` (its read flag mask already applied and the inputs checked):
    // the tables, the strand-bias table, dbgloc, the samples, the area-info
    // table, the pair HMM, the emit mode and the removed INFO annotations.
    static void setupCaller(TumorNormalCaller& algo, const Param& p, std::unique_ptr<PairHMM>& pairHMM,
                            StrandBiasPowerTable& strandBiasPowerTable);
    // The FILTER, FORMAT and INFO lines, annotations and samples of `p`;
    // without `formatDp` no FORMAT DP line.
    static void buildHeader(TumorNormalCaller& algo, const Param& p, bool formatDp);
    // The genotype priors for 2 (index 0) and 4 (index 1) chromosomes.
    static void buildPriors(std::array<std::vector<double>, 2>& snp, std::array<std::vector<double>, 2>& indel);

    // Parses the segment argv[0..argc) (argv[0] the algo name). Throws
    // InvalidArgument on a bad command line or sample choice, RuntimeError
    // when the area-info table cannot be created; in help mode prints the
    // usage.
    DEzarizuzazo(const DriverContext* context, int argc, char** argv);
    ~DEzarizuzazo() override;

    // Merge runs: the partial files joined. Traversal: readers, priors, the
    // header, annotators, the writer and the haplotype BAM. Main thread.
    void init() override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;

    // The options in name order (`options` maps each name to its last value)
    // and the positional arguments.
    void processOptions(const std::map<std::string, std::string>& options, int argc, char** argv, int first);
    // Read flag mask, inputs, tables, the strand-bias table, dbgloc, the
    // samples, the area-info table, the pair HMM and the INFO annotations.
    void setupSamples();
    // The caller's FILTER, FORMAT and INFO lines, annotations and samples
    // (VariantCallAlgo::header is the header itself).
    void buildHeader();

    Param param;
    std::unique_ptr<PairHMM> pairHMM;
    // log10 genotype priors for 2 (index 0) and 4 (index 1) chromosomes.
    std::array<std::vector<double>, 2> snpPriors;
    std::array<std::vector<double>, 2> indelPriors;
    StrandBiasPowerTable strandBiasPowerTable;
    bool mergeRun = false;

private:
    // Integer options read into fields of other types after the scan.
    struct IntOptions {
        int32_t phasing = 1;
        int32_t clipByMinbq = 0;
        std::array<int32_t, 5> flags{};  // no_mapq_cap .. filter_strand_bias
    };
    IntOptions intOptions_;
    bool trimSoftClip_ = false;
    AlgoOptionTable table_;
    std::string commandLine_;  // the haplotype BAM's program command line
};

// The per-worker engine: the shared life cycle and region pipeline (the
// frame, whose machine and steps it answers) with the DEzarizuzazo rules,
// and the worker's copy of the parameter block.
class DEzarizuzazo::Engine : public VariantCallAlgo::Engine,
                             public RegionCaller,
                             public TumorNormalSteps,
                             public DEzarizuzazo::Param {
public:
    Engine(const DriverContext* context, DEzarizuzazo* algo);
    ~Engine() override;

    // The frame's life cycle after the base's begin.
    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> result() override;
    // The frame's steps: candidate loci, reads, segments, the hand-off.
    void activity(uint32_t from, uint32_t to) override;
    void regionReads(uint32_t from, uint32_t to, std::vector<Read*>& reads) override;
    void taskSegments(AssemblyTask& task) override;
    void genotype(AssemblyTask& task) override;
    // The frame's shared masking.
    void maskReads(const std::vector<Allele>& haplotypeSeqs, const std::vector<ReadSegment>& segments,
                   std::vector<uint32_t>& clipstatus, double* likelihoods) override;

    // The calls of a region (DEzarizuzazoSites.cpp): per site of the call
    // region the read preparation and callSite; then finishRegion phases
    // the records, adds the event counts, distances and multi-event
    // filters and writes them in site order. RuntimeError on a write fault.
    void genotypeSite(TumorNormalRegion& region) override;

    DEzarizuzazo* const dez;

private:
    struct SiteCallInfo;
    struct RegionCalls;
    // One site: the evidence, the candidate test and, for a call, the
    // record appended to `calls` with its values and soft filters.
    void callSite(uint32_t site, TumorNormalRegion& region, const SiteReads& reads, RegionCalls& calls);
    // The strand-split tumor LODs and powers of ALT column k, and strand_artifact.
    void strandBias(const SiteReads& reads, const TumorNormalRegion& region, size_t k, double af, VCFRecord& rec,
                    SiteCallInfo& info);
    // The soft filters after the annotators, in their order of evaluation.
    void siteFilters(uint32_t site, SiteCallInfo& info, double tlod);
    void finishRegion(TumorNormalRegion& region, RegionCalls& calls);

public:
    const std::array<std::vector<double>, 2>* snpPriors;  // the algo's; indelPriors beside it
    const std::array<std::vector<double>, 2>* indelPriors;
    const PairHMM* pairHMM;
    TumorNormalFrame frame;
};
