// RAvozazoziri2::Engine: the per-worker engine of RAvozazoziri2 on the
// tumor-normal region pipeline (the frame, TumorNormalFrame, whose machine
// and steps it answers) with this caller's differences: its own candidate-locus step (RAvozazoziri2Loci.h: observations
// of both samples, the beta-binomial log-odds, the germline, normal and
// panel tests) feeding the profile, the depth window and the shard's
// callable count; the region's reads through the filter chain and the
// distant-mate filter, segments without the mapping-quality drop; the
// given-allele map (a region without given alleles is still assembled) and
// the given alleles spliced into the assembled haplotypes; trimming with a
// padding per event; the hand-off of at least two trimmed haplotypes. One
// worker thread.
//
//   constructed -> (begin -> exec* -> result)* -> destroyed
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/ravozazoziri2/RAvozazoziri2.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2Loci.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2Sites.h"
#include "algo/onco/tncall/TumorNormalFrame.h"

class RAvozazoziri2::Engine : public VariantCallAlgo::Engine,
                              public RegionCaller,
                              public TumorNormalSteps,
                              public RAvozazoziri2::Param {
public:
    // The region machinery's and the candidate-locus settings of a parameter block.
    static HaplotypeRegionSettings regionSettingsOf(const Param& p);
    static TumorNormalLociSettings lociSettingsOf(const Param& p);
    // What the shared region-likelihood step reads.
    static TumorNormalRegionSettings regionCalcOf(const Param& p);

    Engine(const DriverContext* context, RAvozazoziri2* algo);
    ~Engine() override;

    // The base's and the frame's begin, the germline reader on the shard's
    // contig, the callable count 0.
    void begin() override;
    // The frame's window step.
    void exec(uint32_t start, uint32_t end) override;
    // The pending regions, the chain emptied, the parts and the count.
    std::unique_ptr<Algo::Result> result() override;

    // The candidate-locus step over [from, to).
    void activity(uint32_t from, uint32_t to) override;
    // The region line of debug bit 1 (every region the shard makes), reads
    // through filterDistantMates, then the segments (flags with 4 added,
    // every mapping quality) and the region's debug dump.
    void taskSegments(AssemblyTask& task) override;
    // The frame's reads (the filter chain).
    void regionReads(uint32_t from, uint32_t to, std::vector<Read*>& reads) override;
    // The given-allele map of [s, e) (addGivenAlleles); a region without
    // given alleles is still assembled.
    void givenAlleles(VCFCache& given, uint32_t s, uint32_t e, uint32_t paddedEnd, CandidateMap& candidates) override;
    // The shared hand-off with the region's given-allele map at hand.
    void genotype(AssemblyTask& task) override;
    // Segments longer than 9 bases are scored (maskSomaticReads).
    void maskReads(const std::vector<Allele>& haplotypeSeqs, const std::vector<ReadSegment>& segments,
                   std::vector<uint32_t>& clipstatus, double* likelihoods) override;
    // The region's records (RAvozazoziri2EngineSites.cpp): per site of the call
    // region the site alleles, the downsampling and callSomaticSite; then
    // finishSomaticRegion.
    void genotypeSite(TumorNormalRegion& region) override;
    // Runs the engine's annotators over `record` with a
    // SomaticAnnotationContext of the site (somaticReadEvidence over the
    // site's read likelihoods).
    void annotateSomaticSite(uint32_t site, const Allele& recordRef, const std::vector<Read*>& reads,
                             const std::vector<ReadSegment>& segments, const std::vector<Allele>& siteAlts,
                             VCFRecord& record);

    // Debug listing of reads: "R<i>\t<N|T>\t<name>\t<start+1>\t<mapq>\t",
    // bases, tab, qualities + 33, tab, CIGAR.
    void dumpReadList(FILE* out, const std::vector<Read*>& reads) const;

    RAvozazoziri2* const ravo;
    TumorNormalFrame frame;
    std::unique_ptr<VCFCache> germlineCache;
    uint64_t callableCount = 0;
    // Whether the locus step takes psi(n + 1) from the table.
    bool tablePsi = true;
    SomaticSiteState somaticSite;

private:
    struct RegionCalls;
    // The log odds, the gates and the record of site `x` with its values
    // and annotations, appended to the region's records.
    void callSomaticSite(uint32_t x, TumorNormalRegion& region, const SiteReads& reads,
                         const std::vector<uint8_t>& tumorRow, RegionCalls& calls);
    // The phasing, ECNT and the writing of the region's records in site order.
    void finishSomaticRegion(TumorNormalRegion& region, RegionCalls& calls);
    // The normal's sample name in the records ("NORMAL" when none is named).
    const char* normalColumnName() const;

    RaviLociTables loci_;
    std::vector<char> stretch_;
    std::vector<double> activity_;
    std::vector<int32_t> extent_, depth_;
    const CandidateMap* regionGiven_ = nullptr;  // while genotype runs
};
