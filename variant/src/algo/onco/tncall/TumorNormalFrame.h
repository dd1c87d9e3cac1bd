// TumorNormalFrame: the life cycle and the region pipeline every
// tumor-normal caller's engine shares, a helper the engine holds. It holds
// the region machine of the haplotype callers (RegionMachine: the activity
// profile, the depth window, pieces cut by the intervals and made once across
// shard edges, the assembly step in its tumor-normal form), the worker's
// copies of the known-site readers and of the haplotype BAM writer and per
// shard the part files: the part VCF (the engine's), the area-info part and
// the haplotype-BAM part. The caller's engine is the machine's RegionCaller
// (mostly forwarding to the steps here) and the frame's TumorNormalSteps
// (its masking and site genotyping), and hands the frame the settings its
// options give and the rules of its engine kind (TumorNormalRegions.h). One
// worker thread.
//
//   constructed -> (begin -> exec* -> result)* -> destroyed
//
// exec runs the candidate-locus step calcLoci 100 bases behind the windows
// (TumorNormalFrameLoci.cpp), then the region loop; each piece's task gets
// its reads, segments and debug dump here and its assembly from the
// machine; calcRegion is the hand-off of the trimmed haplotypes. result
// closes every part and hands their names to the algo's merge; the next
// shard gets new part names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/TempFile.h"
#include "algo/onco/tncall/TumorNormalCaller.h"
#include "algo/onco/tncall/TumorNormalRegions.h"
#include "algo/onco/tnregion/TumorNormalRegion.h"
#include "algo/vcall/haplo/RegionMachine.h"

class AlgoReadFilterChain;
class BuggyPhaser;
class HapBamWriter;
class PairHMM;
struct KnownSiteReaders;
struct SiteAnnotationEngine;
struct TumorNormalRegionWork;

// The needed read range of a shard [shardStart, shardEnd): `margin` (the
// larger of 100 and the profile's margin) before it and margin + 600 after
// it, clamped to [0, contigLength).
struct ReadRange {
    uint32_t start = 0;
    uint32_t end = 0;
};
ReadRange tumorNormalReadRange(uint32_t shardStart, uint32_t shardEnd, int32_t profileMargin, uint32_t contigLength);

// What the frame asks of the caller's engine, once per region.
class TumorNormalSteps {
public:
    // Leaves segments out of the pair HMM (NaN in their row's first cell)
    // and sets CLIP_PASS_BASE_FILTER on the others (the shared rule:
    // TumorNormalFrame::maskByMapQual).
    virtual void maskReads(const std::vector<Allele>& haplotypeSeqs, const std::vector<ReadSegment>& segments,
                           std::vector<uint32_t>& clipstatus, double* likelihoods) = 0;
    // The site genotyping of a region.
    virtual void genotypeSite(TumorNormalRegion& region) = 0;

protected:
    ~TumorNormalSteps() = default;
};

class TumorNormalFrame {
public:
    // Reads after the shard's end beyond the margin.
    static constexpr uint32_t READ_RANGE_TAIL = 600;
    static constexpr int32_t MIN_READ_MARGIN = 100;
    // Trimming of the assembled haplotypes: the margin around the events
    // (with an indel, else only substitutions), around repeats, and how far
    // the padded region may pass the piece.
    static constexpr int32_t TRIM_INDEL_PADDING = 150;
    static constexpr int32_t TRIM_SNP_PADDING = 50;
    static constexpr int32_t TRIM_STR_PADDING = 75;
    static constexpr int32_t TRIM_EXTENSION = 25;
    // Activity analysed before the shard start.
    static constexpr uint32_t LEAD_MARGIN = 600;

    // `settings` and `loci` are copied; `rules` is one of tumorNormalRules;
    // `engine` (the caller's, whose read range, reference window and readers
    // the frame uses), `caller` and `steps` (the caller's interfaces) outlive
    // the frame.
    TumorNormalFrame(VariantCallAlgo::Engine& engine, RegionCaller& caller, TumorNormalSteps& steps,
                      TumorNormalCaller* algo, const HaplotypeRegionSettings& settings,
                      const TumorNormalLociSettings& loci, const TumorNormalRules& rules);
    ~TumorNormalFrame();
    TumorNormalFrame(const TumorNormalFrame&) = delete;
    TumorNormalFrame& operator=(const TumorNormalFrame&) = delete;

    // After the engine's base begin: the machine's begin (profile, depth
    // window with the tumor-normal edge rule, read range), the readers on
    // the shard's contig, the area-info part ("Failed to open areainfo
    // file" when it cannot be made) and the haplotype-BAM part.
    void begin();
    // The chain advanced (rules), the machine's window step, then the
    // needed read start kept 100 bases behind the first unsettled position.
    // Pieces across shard edges are made once (PieceOwnership); the shard's
    // profile starts LEAD_MARGIN before it, so that its cuts near the shard
    // start are those of the previous shard.
    void exec(uint32_t start, uint32_t end);
    // The pending regions finished, the parts closed ("<name>: Failed to
    // close file <part>: <error>" for the area-info part) and handed over in
    // a TumorNormalCaller::Result with the engine's base result.
    std::unique_ptr<Algo::Result> result();

    // The candidate-locus step over [from, to) (TumorNormalFrameLoci.cpp),
    // its reads through the caller's regionReads.
    void calcLoci(uint32_t from, uint32_t to);
    // The hand-off of a piece whose trimming left haplotypes: the "#" dump
    // line, then calcRegionLikelihoods; the trimmed haplotypes are released.
    void calcRegion(AssemblyTask& task);
    // The region-likelihood step (TumorNormalFrameRegion.cpp): the known-site
    // caches advanced, the site map, segments and mate links, the pair HMM
    // after the steps' maskReads, realignment, fit marks, area statistics,
    // the haplotype BAM records, the steps' genotypeSite, the area-info
    // line. Throws RuntimeError on a broken invariant, a failed pair-HMM
    // task or a write fault; nothing of the region is written then.
    void calcRegionLikelihoods(AssemblyTask& task);
    // The afterAssembly step of the machine, on the pool: steps 2-10 of the
    // region-likelihood step into task.callerWork, for a region that
    // reaches calcRegionLikelihoods and has no dbgloc output. Reads only the
    // task and what stays fixed during the shard.
    void prepareRegion(AssemblyTask& task) const;
    // The shared masking: maskTumorNormalReads with the region's
    // mapping-quality minimum.
    void maskByMapQual(const std::vector<Allele>& haplotypeSeqs, const std::vector<ReadSegment>& segments,
                       std::vector<uint32_t>& clipstatus, double* likelihoods) const;
    // The region's phaser over `records` (the first haplotype with the
    // reference tag as the reference haplotype, -1 for none).
    static std::unique_ptr<BuggyPhaser> regionPhaser(const TumorNormalRegion& region, std::vector<VCFRecord>* records);
    // Phases for the tumor, then the normal (for each sample the engine has)
    // and adds the phased span to the region's.
    void phaseRegion(BuggyPhaser& phaser, TumorNormalRegion& region, const char* tumorName,
                     const char* normalName) const;
    // The site steps' view of a region: its segments, status words, mates
    // and likelihoods, the samples with their names, the reference window,
    // the given-allele mode and the debug level with its mutex.
    SiteReads siteReadsOf(TumorNormalRegion& region);
    // The worker's known-site readers for the site lookups, and the
    // engine's part of annotateSite (annotators, samples, reference window,
    // sample indexes, the site state's debug switches).
    KnownSiteReaders knownSiteReaders();
    SiteAnnotationEngine siteAnnotationEngine() const;
    // The piece's segments (read_segment_flags, the mapping-quality drop of
    // the rules) and its debug dump.
    void taskSegments(AssemblyTask& task);
    // Reads from the rules' source: the filter chain or the read cache.
    void regionReads(uint32_t from, uint32_t to, std::vector<Read*>& reads);

    // Whether the shard writes an area-info part (area_info given).
    bool areaInfoOpen() const { return areaInfoPart_.isOpen(); }
    // Appends one line to the shard's area-info part; RuntimeError naming
    // the part when the write fails.
    void writeAreaInfo(const std::string& line);

    VariantCallAlgo::Engine& engine;
    const DriverContext* const context;  // the engine's
    TumorNormalSteps& steps;
    TumorNormalCaller* const tnAlgo;
    const TumorNormalLociSettings loci;
    const TumorNormalRules& rules;
    std::unique_ptr<AlgoReadFilterChain> filterChain;  // the engine's clone; its reads source (the rules)
    std::vector<std::unique_ptr<VCFCache>> cosmicCaches;
    std::vector<std::unique_ptr<VCFCache>> ponCaches;
    int32_t tumorSampleId;
    int32_t normalSampleId;
    std::string areaInfoPartPath;
    std::string bam_output;
    HapBamParts hapBamParts;
    std::unique_ptr<HapBamWriter> hapBamWorker;
    // The candidate-locus tables of the last stretch, reused between stretches.
    LocusScratch lociScratch;
    // What the region-likelihood step reads (the caller's engine fills it)
    // and the site state it hands to the site steps.
    TumorNormalRegionSettings regionCalc;
    const PairHMM* regionPairHmm = nullptr;  // the algo's, shared by its engines
    // Off for a caller whose region step stops at the hand-off: calcRegion
    // then only releases the trimmed haplotypes.
    bool regionLikelihoods = true;
    SiteAlleles siteAlleles;
    RegionMachine machine;  // its destructor waits for the assemblies on the pool

private:
    // The steps of calcLoci over lociScratch and its window: the three read
    // passes (reads of the stretch; `marked`: the stretch holds debug loci)
    // and the tests after each, the interval mask with the activity and
    // depths, the debug report, the given sites.
    void countTumorDepth(const std::vector<Read*>& reads, bool marked);
    void testAlleleFractions();
    void addTumorLikelihoods(const std::vector<Read*>& reads, bool marked);
    void testTumorLod();
    void addNormalEvidence(const std::vector<Read*>& reads, bool marked);
    void testNormal();
    void maskIntervals();
    void reportLoci(const char* contig);
    void markGivenSites();

    // Steps 2-10 of the region-likelihood step over the padded window
    // `reference` from `refStart`; failures as calcRegionLikelihoods'.
    std::unique_ptr<TumorNormalRegionWork> regionSteps(const AssemblyTask& task, const std::vector<char>& reference,
                                                       uint32_t refStart) const;
    // The dbgloc output of the task's call region.
    DebugOutput callRegionDebug(const AssemblyTask& task) const;

    // Closes the area-info part; RuntimeError when the close fails.
    void closeAreaInfoPart();
    PartWriter areaInfoPart_;
};
