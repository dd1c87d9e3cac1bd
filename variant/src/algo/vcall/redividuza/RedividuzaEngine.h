// Redividuza::Engine: the per-worker engine. Per window it computes the
// pileup activity (RedividuzaActivity.cpp), feeds the activity profile and
// the depth and activity tracks, cuts active regions into pieces and makes
// one AssemblyTask per piece it owns (RedividuzaTasks.cpp). Tasks are
// finished strictly in creation order on the engine's thread, so the
// shard's temporary VCF is in coordinate order while assemblies may run on
// other pool threads. Regions with haplotypes are genotyped
// (RedividuzaCalls.cpp); reference confidence covers the regions without
// haplotypes and the gaps between regions in gvcf mode. One worker thread;
// only AssemblyTask::assemble and the likelihood and realignment chunks run
// elsewhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/caller/ActivityProfile.h"
#include "algo/vcall/caller/ActivityTracks.h"
#include "algo/vcall/redividuza/Redividuza.h"
#include "algo/vcall/redividuza/ReferenceConfidence.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VCFRecord.h"

class BuggyPhaser;
class Haplotype;
class HapBamWriter;
class Read;
class RealignedRead;

// One allele of the given VCF at a position: REF and ALT upper-cased, ALT
// empty for a REF-only site; haplotype -1 for a given allele.
struct CandidateAllele {
    int32_t haplotype = -1;
    std::string ref;
    std::string alt;
};
using CandidateMap = std::map<uint32_t, std::vector<CandidateAllele>>;

// Whether the shard [S, E) makes a task of the piece [s, e), given the last
// piece [lastStart, lastEnd) that got one: none for a piece ending at or
// before S; of the pieces from E on only one that continues a piece begun
// inside the shard.
bool shardOwnsPiece(uint32_t s, uint32_t e, uint32_t S, uint32_t E, uint32_t lastStart, uint32_t lastEnd);
// [from, to) cut from the left into pieces of at most `size` (>= 1) bases.
std::vector<std::pair<uint32_t, uint32_t>> cutPieces(uint32_t from, uint32_t to, uint32_t size);

// A gap piece [start, end) and its cell [cellStart, cellEnd): the grid cell
// of `size` bases from position 0 that holds the piece, limited to the
// piece's interval. The piece's evidence comes from the reads over its cell,
// so a position's reference confidence never depends on where windows or
// shards cut the gap.
struct GapPiece {
    uint32_t start = 0, end = 0;
    uint32_t cellStart = 0, cellEnd = 0;
    bool operator==(const GapPiece&) const = default;
};
// [from, to) of the interval [lo, hi) cut at the multiples of `size` (>= 1).
std::vector<GapPiece> cutGapPieces(uint32_t from, uint32_t to, uint32_t lo, uint32_t hi, uint32_t size);
// One given VCF record at 0-based `pos` into `candidates`: FILTER "." or
// "PASS" only; symbolic and unusable ALT alleles dropped (none left: a
// REF-only entry at the first REF base); the common suffix and prefix
// trimmed; alleles upper-cased. False when the record is skipped (other
// FILTER, empty REF, no variant kind after trimming, REF past `paddedEnd`).
bool addGivenRecord(uint32_t pos, const char* filter, const char* ref, int32_t refLength, const char* alt,
                    int32_t altLength, uint32_t paddedEnd, CandidateMap& candidates);

// One active-region piece from creation through assembly to genotyping.
// Owned by the engine's pending list; the assembly step may run on another
// pool thread and touches only the task (and the metrics under their mutex).
struct AssemblyTask {
    AssemblyTask();
    ~AssemblyTask();
    // The assembly step (RedividuzaAssemble.cpp): state 1 first; the
    // assemblers of assemble_mode on the window's clips, the haplotypes
    // trimmed to the call region (activeStart/End) and the padded region
    // (extendedStart/End). No haplotype when nothing but the reference came.
    void assemble();

    bool assembles = true;  // false: the assembly step finds no haplotype
    int32_t state = 0;  // 0 created, 1 assembly started, 2 finished
    std::future<void> future;
    const char* contig = nullptr;
    uint32_t gapStart = 0, gapEnd = 0;  // gvcf: reference confidence owed before the region
    uint32_t start = 0, end = 0;        // the region piece; empty for a trailing gap task
    uint32_t paddedStart = 0, paddedEnd = 0;
    uint32_t activeStart = 0, activeEnd = 0;  // set by the assembly step
    uint32_t extendedStart = 0, extendedEnd = 0;
    std::vector<char> reference;  // bases of the padded window, non-ACGT as 'N'
    std::vector<Read*> reads;     // owned by the engine's read cache
    std::vector<ReadSegment> segments;
    std::vector<std::unique_ptr<Haplotype>> haplotypes;
    std::vector<double> activity;  // of the padded window
    CandidateMap candidates;
    int32_t minDepth = 0;
    bool gvcf = false;
    int32_t variantTypes = 0;
    const Redividuza::Param* param = nullptr;
    AssemblyMetrics* metrics = nullptr;
    std::mutex* metricsMutex = nullptr;
    int32_t debugLevel = 0;  // dbgloc level of the region, 0 when unmatched
    std::mutex* debugMutex = nullptr;  // held while the region's trace is written
};

// Debug listing of a region's clips: per clip "R<i>", the read name, the
// clip's 1-based reference start, its read bases and, tab-separated, its
// qualities (+33).
void dumpRegionReads(FILE* out, const std::vector<ReadSegment>& segments);

class Redividuza::Engine : public VariantCallAlgo::Engine {
public:
    Engine(const DriverContext* context, Redividuza* algo);
    ~Engine() override;

    // The base's begin, then the profile and tracks reset, the needed read
    // range widened by the profile margin (and two region sizes after the
    // shard; in gvcf mode before the shard also to the padded cell of its
    // first gap piece), the haplotype BAM part opened.
    void begin() override;
    // One window of the shard: activity of the window shifted left by the
    // region extension (shard edges widened to the needed read range), then
    // the region loop.
    void exec(uint32_t start, uint32_t end) override;
    // The profile truncated, every pending task finished, the parts closed.
    std::unique_ptr<Algo::Result> result() override;

    // The pieces of [from, to) inside the traversal intervals of the shard's
    // contig up to its own, each at most max_region_size bases.
    std::vector<std::pair<uint32_t, uint32_t>> cutByIntervals(uint32_t from, uint32_t to) const;
    // The pileup activity of [from, to) (window step).
    void processActivityWindow(uint32_t from, uint32_t to);
    // Activity probability and extent of every position of the window.
    void computeActivity(uint32_t from, uint32_t to);
    // The region loop: regions popped and made into tasks, finished tasks
    // completed in order, back-pressure; `final` drains everything.
    void processRegions(bool final);
    // Task creation for one piece [s, e), or nothing when the piece is not this shard's.
    void createRegionTask(uint32_t s, uint32_t e);
    // Gap filling, assembly when it never ran, genotyping or reference confidence.
    void finishRegionTask(AssemblyTask& task);
    // Genotyping of an assembled region (RedividuzaCalls.cpp): sites from the
    // haplotypes' events, pair-HMM likelihoods, realignment, genotypes,
    // records, the haplotype BAM and the reference blocks around the calls.
    void calcRegion(AssemblyTask& task);
    // The region's haplotypes and clips (realigned where `realigned` holds a
    // read) to the haplotype BAM part with their ZH and ZR tags; records
    // starting before the window are left out.
    void writeHaplotypeBam(const AssemblyTask& task, const Haplotype& refHap, std::vector<ReadSegment>& clips,
                           std::vector<std::unique_ptr<RealignedRead>>& realigned, const std::vector<double>& matrix);
    // The gap pieces of [from, to) inside the traversal intervals of the
    // shard's contig up to its own.
    std::vector<GapPiece> cutGapByIntervals(uint32_t from, uint32_t to) const;
    // Reference-confidence blocks of one gap piece, from the reads over its cell.
    void calcGapRegion(const GapPiece& piece);
    // Reference bases of [start, end) into refBases (non-ACGT as 'N') and the
    // usable reads overlapping them into `reads`; false when no base came.
    bool fetchRegionData(uint32_t start, uint32_t end, std::vector<Read*>& reads);
    // Reference confidence of [from, to) from `segments` into the work arrays
    // (origin `from`), then the blocks written; refEnd bounds the reference.
    void writeReferenceConfidence(uint32_t from, uint32_t to, uint32_t refEnd,
                                  const std::vector<ReadSegment>& segments);
    // The given alleles of [s, e) inside the padded window into `candidates`.
    void loadGivenAlleles(uint32_t s, uint32_t e, uint32_t paddedEnd, CandidateMap& candidates);
    // The read segments a new task assembles from its reads over its padded
    // window (the region clips with their mates linked).
    virtual void prepareTaskSegments(AssemblyTask& task);
    // Whether new tasks run the assembly step (false: reference confidence only).
    virtual bool assemblesRegions() const { return true; }
    // The read segments a region is genotyped with, over its extended active
    // region; `sites` are the candidate positions (sorted).
    virtual void buildGenotypingSegments(const AssemblyTask& task, const std::vector<uint32_t>& sites,
                                         std::vector<ReadSegment>& segments);

    // Phasing of one region's calls (RedividuzaPhasing.cpp); all three do
    // nothing when phasing is off. beginPhasing switches the record buffer
    // on and makes the region's phaser (`hapCount` haplotypes, `refHap` the
    // index of the reference one). addPhasedSite follows the emitRecord of
    // each call: its ALT alleles (REF excluded; length 0 for a dropped one)
    // and per allele, REF first, the haplotypes that carry it.
    // finishPhasing phases for the first sample, writes the buffered records
    // in order and switches the buffer off.
    void beginPhasing(int32_t hapCount, int32_t refHap);
    void addPhasedSite(const std::vector<Allele>& alts, const std::vector<std::vector<int32_t>>& alleleHaps);
    void finishPhasing();
    // While the buffer is on, records are kept back in order (a block record
    // written straight through when nothing is kept, else kept with its REF
    // cut to the first base); otherwise the base's write.
    void write(VCFRecord& rec) override;

    Redividuza& redividuza;
    Param param;
    ActivityProfile profile{50, 17.0, 1e-5};
    DepthWindow depthWindow;
    ActivityWindow activityWindow;
    const RefConfTable* table;
    PositionEvidence evidence;
    uint32_t lastRegionStart = 0, lastRegionEnd = 0;
    uint32_t profileEnd = 0;  // where the last popRegion call left the profile
    uint32_t marginStart = 0;  // left edge of the shard's activity margin
    std::deque<std::unique_ptr<AssemblyTask>> pendingTasks;
    std::string partPath;
    std::unique_ptr<HapBamWriter> partWriter;
    AssemblyMetrics metrics;

    // The record buffer of one region's phasing: the records with the
    // allele texts they point at (a deque keeps the texts in place).
    struct RecordBuffer {
        bool on = false;
        std::vector<VCFRecord> records;
        std::deque<std::string> texts;
    };
    RecordBuffer recordBuffer;
    std::unique_ptr<BuggyPhaser> phaser;

protected:
    // The region clips of [start, end) for `reads`.
    void buildSegments(uint32_t start, uint32_t end, const std::vector<Read*>& reads,
                       std::vector<ReadSegment>& segments) const;

private:
    // The shard's traversal interval (its base region), or null.
    const GenomeRegion* traversalInterval() const;
    // The intervals of the shard's contig from the first one that ends after
    // `from` up to the shard's own, in order.
    std::vector<const GenomeRegion*> intervalsAfter(uint32_t from) const;
    // Pops the front task, finishes it and moves the needed read start.
    void completeFrontTask();
    // The first read position a gap piece from `p` on may need: the start of
    // the padded cell holding p (p itself outside gvcf mode).
    uint32_t gapReadStart(uint32_t p) const;
    // The settings of the evidence passes over refBases.
    EvidenceSettings evidenceSettings() const;
    // The sample column of a read, -1 when it is not selected.
    int32_t sampleOf(const Read& read) const;
    // Whether the assembly of new tasks goes to the pool.
    bool assembleOnPool() const;
    // Pending tasks allowed between windows.
    size_t queueLimit(bool final) const;
    // The padded window of [s, e) on the shard's contig.
    void paddedWindow(uint32_t s, uint32_t e, uint32_t& ps, uint32_t& pe) const;
    uint32_t contigLength() const;
};
