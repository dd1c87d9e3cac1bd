// The tumor-normal caller core: DEzarizuzazo's caller rebuilt as a component
// that another algo owns. It has no algo name, no registry entry and no
// option table: the owner parses its own command line, fills a Param block
// (default construction, setTumorNormalDefaults, setOwnerPresets, then its
// options) and an IoParam record, constructs a VIrivudavivaRovu from them,
// builds one VIrivudavivaRovu::Engine per worker and forwards init, merge
// and finish. Messages start with the owner's algo name.
//
// What differs from DEzarizuzazo: the read-filter chain of the algo (with
// primer trimming) through which the engines read, the header (no FORMAT
// DP; FS, SOR and the evidence lines), the engine rules of the core's row
// (TumorNormalRegions.h) and the site genotyping with its syn modes
// (VIrivudavivaRovuSites.cpp). Threads: constructor, init and finish on the
// main thread; engines on their workers; merge on the merge thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/power/SomaticPower.h"
#include "algo/onco/dezarizuzazo/DEzarizuzazo.h"
#include "algo/onco/tncall/TumorNormalCaller.h"
#include "algo/onco/tncall/TumorNormalFrame.h"
#include "readdata/read/ReadFlagWord.h"

class AlgoReadFilterChain;
class PairHMM;
struct AlleleEvidenceParam;
struct CoreCallInfo;
struct TNInfo;

// The debug switches of the core's annotators, turned on by a debug site.
AnnotatorDebugSwitches& vovideAnnotatorDebug();

class VIrivudavivaRovuBase : public TumorNormalCaller {
public:
    // The parameter block: DEzarizuzazo's fields (the assembly options'
    // pruning values among them) and the primer table. Default construction
    // gives the general defaults.
    struct Param : DEzarizuzazo::Param {
        Param();
        // The tumor-normal default set, for a default-built block.
        void setTumorNormalDefaults();
        // The owner's presets, applied after the tumor-normal defaults and
        // before its options.
        void setOwnerPresets();

        std::string trim_primer;  // amplicon table of the primer trimming; empty for none
    };

    // The sample names and paths given with the block; an empty text is an
    // absent item.
    struct IoParam {
        std::string normal_sample;
        std::string tumor_sample;
        std::string dbsnp;
        std::string area_info;
        std::string output;  // the VCF written when outputBaseName is empty
        std::string bam_output;
        std::vector<std::string> cosmic;
        std::vector<std::string> pon;
        std::string commandLine;  // for the header's command-line line and the BAM's program line
        std::string given;
        std::string outputBaseName;
    };
    using Inputs = IoParam;

    // The flag masks every block starts from, whatever the owner gives.
    static constexpr uint32_t READ_FILTER_MASK = READ_FLAGS_UNUSABLE_SECONDARY_DUP;
    static constexpr uint32_t READ_FLAG_FIXED = READ_FLAGS_UNUSABLE;

    // The block copied (the two masks reset), the inputs copied, the
    // command-line line, the set-up DEzarizuzazo shares (read flag mask,
    // reference and inputs, samples, tables, pair HMM) and the haplotype
    // BAM writer. Throws InvalidArgument for an empty k-mer size list or a
    // size below 1 ("<algo>: kmer size list <sizes>"), for missing inputs
    // and the sample faults; RuntimeError when the area-info table cannot
    // be created.
    VIrivudavivaRovuBase(const DriverContext* context, const char* name, const Param& block, const IoParam& io);
    ~VIrivudavivaRovuBase() override;

    // DEzarizuzazo's init with the read-filter chain after the mode check:
    // the chain with read_filter_mask, the primer transform when trim_primer
    // is set (RuntimeError "<algo>: failed to instantiate the
    // \"TrimPrimerReadTransform\" read filter"), then the readers, priors,
    // header, annotators, writer and haplotype BAM. Main thread.
    void init() override;
    // DEzarizuzazo's header without its FORMAT DP line.
    virtual void buildHeader();

    Param param;
    std::unique_ptr<PairHMM> pairHMM;
    std::array<std::vector<double>, 2> snpPriors;
    std::array<std::vector<double>, 2> indelPriors;
    StrandBiasPowerTable strandBiasPowerTable;
    std::unique_ptr<AlgoReadFilterChain> filterChain;  // the workers clone it

protected:
    std::string commandLine_;
};

class VIrivudavivaRovu : public VIrivudavivaRovuBase {
public:
    class Engine;

    // The block with the values of the site genotyping.
    struct ExtendedParam : VIrivudavivaRovuBase::Param {
        double alt_signal_factor = 0.5;
        double tumor_af_floor = 0.0;
        double normal_af_floor = 0.2;
        int32_t syndbgmode = 0;  // 0 to 4; the owner's syn mode sets 4
    };

    // The base, then the given VCF (its contigs checked: InvalidArgument
    // "<algo>: contigs in vcf <path> are not compatible with the
    // reference"), "syndbgmode" from the environment (a whole number 0 to
    // 4 replaces the block's; anything else is ignored) and the pair HMM's
    // "filterPoorlyModeledRead" 0.
    VIrivudavivaRovu(const DriverContext* context, const char* name, const ExtendedParam& block, const IoParam& io);
    ~VIrivudavivaRovu() override;

    // With outputBaseName, the output becomes a unique file of that name in
    // the run directory (its last 7 characters kept); then the base's init.
    void init() override;
    void buildHeader() override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;

    // The value of "syndbgmode" text `text` (null: unset) over `current`: a
    // whole number 0 to 4 replaces it, anything else leaves it.
    static int32_t syndbgmodeFrom(const char* text, int32_t current);

    std::string outputBaseName;
    ExtendedParam novoParam;
};

// The engine of VIrivudavivaRovu: the shared life cycle and region pipeline
// (the frame, whose machine and steps it answers) with the core's rules, the
// worker's clone of the algo's read chain (advanced in exec, emptied in
// result), the worker's copy of the block and the site genotyping with its
// modes (VIrivudavivaRovuSites.cpp) over the second copy of the block. One
// worker thread.
class VIrivudavivaRovu::Engine : public VariantCallAlgo::Engine,
                                 public RegionCaller,
                                 public TumorNormalSteps,
                                 public VIrivudavivaRovuBase::Param {
public:
    Engine(const DriverContext* context, VIrivudavivaRovu* algo);
    ~Engine() override;

    // The base's and the frame's begin, then the activity profile's extent
    // flag cleared.
    void begin() override;
    // The frame's window step.
    void exec(uint32_t start, uint32_t end) override;
    // The frame's result, then every read the chain still holds dropped.
    std::unique_ptr<Algo::Result> result() override;
    // The frame's steps: candidate loci, reads, segments, the hand-off.
    void activity(uint32_t from, uint32_t to) override;
    void regionReads(uint32_t from, uint32_t to, std::vector<Read*>& reads) override;
    void taskSegments(AssemblyTask& task) override;
    void genotype(AssemblyTask& task) override;
    // Modes 1 to 4 exclude only segments shorter than 30 bases; the other
    // modes follow the frame's shared rule.
    void maskReads(const std::vector<Allele>& haplotypeSeqs, const std::vector<ReadSegment>& segments,
                   std::vector<uint32_t>& clipstatus, double* likelihoods) override;
    // The records of a region (VIrivudavivaRovuSites.cpp). RuntimeError on a
    // write fault.
    void genotypeSite(TumorNormalRegion& region) override;

    const std::array<std::vector<double>, 2>* snpPriors;
    const std::array<std::vector<double>, 2>* indelPriors;
    const PairHMM* pairHMM;
    VIrivudavivaRovu* const novo;
    const ExtendedParam novoParam;
    TumorNormalFrame frame;

private:
    struct RegionCalls;
    struct SiteEvidence;
    // The evidence weights of the block.
    AlleleEvidenceParam evidenceParam() const;
    // ALT k (0-based) passes the candidate test on `info` (always in given mode).
    bool passesCandidateTest(const TNInfo& info, size_t k) const;
    // One site: the evidence, then a record per kept ALT.
    void callSite(uint32_t site, TumorNormalRegion& region, const SiteReads& reads, RegionCalls& calls);
    // Both read selections' evidence, the normal LOD threshold, the
    // candidate test and its recount at triallelic sites; false when no ALT
    // passes.
    bool siteEvidence(uint32_t site, TumorNormalRegion& region, const SiteReads& reads, SiteEvidence& ev);
    // The record of ALT k with its values, annotations, soft filters, QUAL
    // and phasing entry (none without informative tumor reads).
    void callAllele(uint32_t site, size_t k, TumorNormalRegion& region, const SiteReads& reads, const SiteEvidence& ev,
                    RegionCalls& calls);
    // t_lod_fstar, low_t_alt_frac, panel_of_normals, alt_allele_in_normal,
    // str_contraction.
    void siteFilters(uint32_t site, CoreCallInfo& call, bool withNormal);
    // Phasing, weak calls, p-values, event counts, FILTER and writing.
    void finishRegion(TumorNormalRegion& region, RegionCalls& calls);
};
