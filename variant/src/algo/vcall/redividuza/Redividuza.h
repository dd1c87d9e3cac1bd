// Redividuza: the germline haplotype caller. Per window of reads it computes
// where the reads disagree with the reference (activity); the region
// machinery (algo/vcall/haplo) cuts active regions, turns each region piece
// into a task whose local assembly may run on the pool, and finishes the
// tasks in genomic order on the engine's thread: genotyping, and in gvcf
// mode reference-confidence blocks over every base of the traversal that no
// call covers.
//
// The algo object parses the options into `Param` (copied by every engine),
// builds the pair HMM, the RefConfTable of the ploidy and the optional
// haplotype BAM writer, sums the engines' assembly histograms in merge and
// prints them in finish. Shared read-only by the engines after the
// constructor; the histograms change only on the merge thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/multik/AssemblyPruneParam.h"
#include "algo/vcall/caller/HapBamParts.h"
#include "algo/vcall/caller/VariantCallAlgo.h"
#include "algo/vcall/core/RefConfTable.h"
#include "algo/vcall/haplo/AssemblyMetrics.h"
#include "algo/vcall/haplo/AssemblyOptions.h"
#include "algo/vcall/haplo/HaplotypeRegionSettings.h"
#include "readdata/read/ReadFlagWord.h"
#include "readdata/reference/GenomeRegion.h"

class AlgoOptionTable;
class HapBamWriter;
class PairHMM;
struct AssemblyTask;
struct ReadSegment;

// Highest --ploidy of the haplotype callers: a pool of 500 diploid samples.
// The ALT cap computed for it keeps every site within 1,000,000 genotypes.
constexpr int32_t MAX_CALLER_PLOIDY = 1000;

class Redividuza : public VariantCallAlgo {
public:
    class Engine;
    class Result;

    // The settings every engine copies (defaults as the options document
    // them), the assembly options among them.
    struct Param : AssemblyOptions {
        int32_t minBaseQual = 10;
        int32_t minMapQual = 20;
        int32_t maxAltAlleles = 0;  // 0 until the constructor computes it
        int32_t ploidy = 2;
        int32_t phasing = -1;  // -1: not given
        int32_t phmmChunkSize = 1000;
        int32_t pcrIndelModel = 3;  // 0 none, 1 hostile, 2 aggressive, 3 conservative
        std::string phmmParam;
        uint32_t genotypeExcludeMask = 0x10000;  // badmate: no likelihoods, no reference confidence
        uint32_t trimFlags = 2;                  // SEGMENT_* switches of the region clips
        uint32_t readFlagMask = READ_FLAGS_UNUSABLE_SECONDARY_DUP;
        uint32_t readFlagMaskFixed = READ_FLAGS_UNUSABLE;
        int32_t assembleQueueLength = -1;  // < 0: twice the pool's threads; 0: no assembly on the pool
        int32_t refconfMargin = 20;
        double kmerMissingRate = 1e-9;
        int32_t maxRegionSize = 300;
        int32_t regionExtension = 100;
        bool outputAssembleMetric = false;
        bool cleanNocallBase = false;
        bool coalignHap = false;
        int32_t expectDcovMK = 1000;
        int32_t minBaseQualAsm = 10;  // follows min_base_qual
        // Settings only Helicaro's options change (neutral for Redividuza).
        std::string pcrIndelModelFile;  // a PCR indel model file instead of the level
        int32_t trimStrErrors = 0;      // > 0: clip segments at errors past long homopolymers
        int32_t trimLargeInsert = 0;    // > 0: cut long insertions and soft clips
        int32_t pruneMinDepth = 0;
        // Rules only Helicaro's flavour changes.
        bool trimWidensByDeletions = false;  // haplotype region widened by a haplotype's deletions
        bool trimOverDroppedAlts = false;    // no ALT passed: the suffix trim looks at every ALT
        // The multi-k-mer assembler's depth thresholds from kmer_sizes,
        // prune_factor, the ploidy and kmerMissingRate.
        AssemblyPruneParam pruneParam;

        // The region machinery's settings, copied from these fields.
        HaplotypeRegionSettings regionSettings() const;
    };

    // What sets the two haplotype callers apart while they share this
    // constructor and engine: the option rows, the defaults and the rules
    // that differ.
    struct Flavour {
        const AlgoOption* options = nullptr;
        Param defaults;
        bool phasingInEveryMode = false;        // else only gvcf mode phases
        bool pcrIndelModelFileAllowed = false;  // pcr_indel_model may name a file
        bool minBaseQualAsmFollows = true;      // min_base_qual_asm = min_base_qual
        bool chimericSwitch = false;            // badmate exclusion from var_type / filter_chimeric_reads
        bool activityAtCentre = true;           // else a position's activity spreads over its event extent
        // The flavour's clipping of the region clips, or null for the plain
        // ones: a new task's (its padded window, into task.segments), and a
        // genotyped region's (its extended active region, sparing the
        // candidate positions `sites`; the reference window `reference`
        // from `refStart`).
        void (*clipTaskSegments)(const Param& param, AssemblyTask& task) = nullptr;
        void (*clipGenotypingSegments)(const Param& param, const AssemblyTask& task, const std::vector<uint32_t>& sites,
                                       const std::vector<char>& reference, uint32_t refStart,
                                       std::vector<ReadSegment>& segments) = nullptr;
    };

    // Parses argv[0..argc) (argv[0] the algo name). Help mode prints the
    // usage only; a merge run only binds the merge. Throws InvalidArgument
    // "Redividuza: <reason>" on every fault.
    Redividuza(const DriverContext* context, int argc, char** argv);
    ~Redividuza() override;
    // The constructor of a caller of the same family (`flavour` outlives it).
    Redividuza(const DriverContext* context, int argc, char** argv, const Flavour& flavour);

    // The base's init, then the haplotype BAM opened.
    void init() override;
    // The base's finish, the haplotype BAM closed, the histograms printed
    // to standard output with output_assemble_metric.
    void finish() override;
    // The shard's VCF and BAM parts appended, its histograms summed.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    // A listed option row both callers of the family have (RuntimeError
    // for another name).
    static const AlgoOption& sharedRow(const char* name);
    // `own` (the listed rows in usage order and the caller's unlisted ones),
    // the unlisted rows of the family, then the terminating row.
    static std::vector<AlgoOption> optionRows(std::initializer_list<AlgoOption> own);

    // The largest n >= 1 whose genotype count C(n + ploidy, ploidy) is at
    // most 1,000,000.
    static int32_t defaultMaxAltAlleles(int32_t ploidy);
    // The format of the haplotype output, from its name as ReadWriter picks
    // it: "cram" for a name ending in ".cram", "bam" for ".bam"; throws
    // InvalidArgument naming the file for any other name.
    std::string hapBamFormat() const;

    const Flavour& flavour;
    Param param;
    std::unique_ptr<PairHMM> pairHmm;  // null in help and merge runs
    RefConfTable refConfTable;         // empty in help and merge runs
    std::string bamOutputPath;
    std::string bamOutputFormat;
    std::unique_ptr<HapBamWriter> hapBamWriter;
    AssemblyMetrics metrics;
    HaplotypeRegionShared regionShared;  // the dbgloc list and the engines' mutexes

private:
    // The steps of the constructor: the option rows bound to the block and
    // to the values the rules read after the loop; those rules (GQ bands,
    // PCR indel model or file, flag masks, variant types, trimming); the
    // given VCF, samples and annotations of the emit mode and phasing; the
    // pair HMM, ALT cap, reference-confidence table and prune model; the
    // haplotype BAM writer with its program line.
    struct OptionValues;
    void bindOptions(AlgoOptionTable& table, OptionValues& values);
    void applyOptionValues(OptionValues& values);
    void chooseSamplesAndAnnotations(const OptionValues& values);
    void buildModels(int32_t chimeric);
    void makeHapBamWriter(const std::string& programCommandLine);
};

// One shard's outputs: its range of the worker's VCF part, its haplotype
// BAM records (no part when none) and the histograms.
class Redividuza::Result : public Algo::Result {
public:
    int64_t memoryUsage() const override;

    std::unique_ptr<Algo::Result> inner;
    HapBamShard hapBam;
    AssemblyMetrics metrics;
};
