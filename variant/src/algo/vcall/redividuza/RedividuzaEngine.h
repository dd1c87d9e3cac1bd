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
#include "algo/vcall/redividuza/AssemblyTask.h"
#include "algo/vcall/redividuza/Redividuza.h"
#include "algo/vcall/redividuza/ReferenceConfidence.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VCFRecord.h"

class BuggyPhaser;
class Haplotype;
namespace region_calls {
struct SiteCall;
struct SiteEntry;
}  // namespace region_calls
class HapBamWriter;
class Read;
class RealignedRead;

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
    // Genotyping of an assembled region (RedividuzaCalls.cpp), by step:
    // collect the sites from the haplotypes' events, score the clips against
    // every haplotype (pair HMM), realign the clips, write the haplotype BAM,
    // score the sites (alleles, read-by-allele likelihoods, the ALT cap,
    // genotypes, QUAL), emit the calls with the reference blocks around them.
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
    // The steps of calcRegion over one region's working state. collectSites
    // is false without a reference haplotype, scoreClips without a usable clip.
    struct RegionWork;
    bool collectSites(RegionWork& w);
    bool scoreClips(RegionWork& w);
    void dumpClipLikelihoods(const RegionWork& w);
    void realignClips(RegionWork& w);
    void scoreSites(RegionWork& w);
    // One site of `d` reference bases at call.pos: false when it is dropped.
    bool scoreSite(RegionWork& w, region_calls::SiteCall& call, const std::vector<region_calls::SiteEntry>& entries,
                   size_t d);
    // The site's ALT alleles and the haplotypes carrying each; true when all are SNPs.
    bool siteAlleles(RegionWork& w, region_calls::SiteCall& call, const std::vector<region_calls::SiteEntry>& entries,
                     size_t d);
    void siteAlleleLikelihoods(RegionWork& w, region_calls::SiteCall& call, size_t d);
    void capAltAlleles(RegionWork& w, region_calls::SiteCall& call);
    void siteGenotypes(RegionWork& w, region_calls::SiteCall& call);
    void emitCalls(RegionWork& w);
    // The reference evidence of the region piece (the stretches before and
    // after the call region from clips of their own), and its blocks up to `to`.
    void referenceAround(RegionWork& w);
    void blocksTo(RegionWork& w, uint32_t to);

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
