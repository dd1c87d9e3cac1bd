// Redividuza::Engine: the per-worker engine of both haplotype callers; it
// holds the region machine (RegionMachine: region loop, tasks, gap pieces,
// assembly) and is the machine's RegionCaller. Per window it computes the
// pileup activity (RedividuzaEngineActivity.cpp) that feeds the profile and
// the depth and activity tracks. Regions with
// haplotypes are genotyped (RedividuzaEngineCalls.cpp) and phased
// (RedividuzaEnginePhasing.cpp); reference confidence covers the regions
// without haplotypes and the gaps between regions in gvcf mode. One worker
// thread; only the assembly and the likelihood and realignment chunks run
// elsewhere. The algo's flavour decides the rest (Helicaro's clipped
// segments and spread activity).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/haplo/RegionMachine.h"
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

class Redividuza::Engine : public VariantCallAlgo::Engine, public RegionCaller {
public:
    Engine(const DriverContext* context, Redividuza* algo);
    ~Engine() override;

    // The base's and the machine's begin, then the haplotype BAM part opened.
    void begin() override;
    // The machine's window step.
    void exec(uint32_t start, uint32_t end) override;
    // Every pending task finished, the parts closed.
    std::unique_ptr<Algo::Result> result() override;

    // The pileup activity of [from, to) (window step).
    void activity(uint32_t from, uint32_t to) override;
    // The worker's read cache with read_flag_mask.
    void regionReads(uint32_t from, uint32_t to, std::vector<Read*>& reads) override;
    // A new task's region clips: the flavour's clipping, else the machine's.
    void taskSegments(AssemblyTask& task) override;
    // The clips a region is genotyped with, over its extended active region:
    // the flavour's clipping sparing the candidate positions `sites`
    // (sorted), else the plain region clips.
    void genotypingSegments(const AssemblyTask& task, const std::vector<uint32_t>& sites,
                            std::vector<ReadSegment>& segments);
    // Activity probability and extent of every position of the window.
    void computeActivity(uint32_t from, uint32_t to);
    // Genotyping of an assembled region (RedividuzaEngineCalls.cpp), by step:
    // collect the sites from the haplotypes' events, score the clips against
    // every haplotype (pair HMM), realign the clips, write the haplotype BAM,
    // score the sites (alleles, read-by-allele likelihoods, the ALT cap,
    // genotypes, QUAL), emit the calls with the reference blocks around them.
    void genotype(AssemblyTask& task) override;
    // The region's haplotypes and clips (realigned where `realigned` holds a
    // read) to the haplotype BAM part with their ZH and ZR tags; records
    // starting before the window are left out.
    void writeHaplotypeBam(const AssemblyTask& task, const Haplotype& refHap, std::vector<ReadSegment>& clips,
                           std::vector<std::unique_ptr<RealignedRead>>& realigned, const std::vector<double>& matrix);
    // Reference confidence of [from, to) from `segments` into the work arrays
    // (origin `from`), then the blocks written; refEnd bounds the reference.
    void referenceConfidence(uint32_t from, uint32_t to, uint32_t refEnd,
                             const std::vector<ReadSegment>& segments) override;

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
    const Flavour& flavour;
    Param param;
    const RefConfTable* table;
    PositionEvidence evidence;
    HapBamParts hapBamParts;
    std::unique_ptr<HapBamWriter> partWriter;

    // The record buffer of one region's phasing: the records with the
    // allele texts they point at (a deque keeps the texts in place).
    struct RecordBuffer {
        bool on = false;
        std::vector<VCFRecord> records;
        std::deque<std::string> texts;
    };
    RecordBuffer recordBuffer;
    std::unique_ptr<BuggyPhaser> phaser;
    // Declared last: it goes first, waiting for the assemblies on the pool.
    RegionMachine machine;

private:
    // The steps of genotype over one region's working state. collectSites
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

    // The settings of the evidence passes over refBases.
    EvidenceSettings evidenceSettings() const;
};
