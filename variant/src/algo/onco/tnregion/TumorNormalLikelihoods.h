// Region likelihoods of the tumor-normal engines: the pair HMM over a
// region's segments in row chunks on the task pool, the fit marks, the
// haplotype order, the area statistics and their table line, the
// haplotype BAM records of a region and the debug dumps. The engine's
// calcRegion (algo/onco/tncall) runs them in order; one worker thread,
// only the pair-HMM chunks run on the pool. Invariant faults throw
// RuntimeError with the condition's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/vcall/core/Allele.h"
#include "algo/vcall/core/DebugOutput.h"

class Haplotype;
class HapBamWriter;
class PairHMM;
class RealignedRead;
class Read;
class thread_coop;
struct ReadSegment;

// One debug line of a read segment: "R<i>\t<N|T>\t<name>\t<refStart+1>\t<mapq>\t<flag word>\t",
// the bases of [segStart, segEnd), with `qualities` a tab and theirs (+33), a line end.
void dumpReadLine(std::string& out, size_t index, const Read& read, uint32_t refStart, int32_t segStart, int32_t segEnd,
                  const uint8_t* qualities, int32_t normalIndex);
// The second caller's form of a segment's line: its qualities from
// ReadSegment::getQuals (capped in a mate overlap) and the BAM flags only.
void dumpSegmentLine(std::string& out, size_t index, const ReadSegment& seg, int32_t normalIndex);
// The reads the pair HMM scores after the masking, and the masking's
// invariant: a masked row (NaN first cell) carries no CLIP_PASS_BASE_FILTER
// (RuntimeError with the condition when `check`). With `dump` the text:
// "reads after filtering:" and a dumpReadLine per scored segment by its
// index, or for the second caller "c reads after filtering:", a
// dumpSegmentLine per scored segment numbered from 0, then
// "+<contig>:<callStart + 1>-<callEnd> R<lines>xH<haplotypes>".
struct FilteredReads {
    bool secondCaller = false;
    bool dump = false;
    bool check = true;
    const char* contig = "";
    uint32_t callStart = 0, callEnd = 0;
    int32_t normalSampleId = -1;
};
std::string filteredReadsDump(const FilteredReads& how, const std::vector<ReadSegment>& segments,
                              const std::vector<uint32_t>& clipstatus, const double* likelihoods, size_t haplotypes);
// One line per haplotype: "REF" or "HAP", start + 1, length, CIGAR, bases.
std::string haplotypeDumpLines(const std::vector<const Haplotype*>& haplotypes);

// The pair-HMM step of a region after the masking: the matrix rows of the
// segments (rows whose first cell is NaN skipped) in tasks of about
// chunkSize cells when 1 <= chunkSize < cells and there is a pool, else in
// one call on this thread; debug bit 0x8 writes the "+" and "CHUNK" lines
// and the pair dump. Returns the number of tasks (0: one call here). The
// first failing task's error, in submission order, is rethrown after all
// have finished.
// The named timers of the step (the driver's summary at the end of a run):
// the pair HMM per task, the realignment per region.
constexpr const char* PAIR_HMM_TIMER = "tumor-normal pair HMM";
constexpr const char* REALIGN_TIMER = "tumor-normal realignment";
struct RegionLikelihoodRun {
    const PairHMM* pairHmm = nullptr;
    thread_coop* pool = nullptr;
    int32_t chunkSize = 0;
    DebugOutput debug;  // PAIR_HMM: the summary lines and the pair HMM's dump
    const char* contig = "";
    uint32_t callStart = 0, callEnd = 0;
    bool summaryLine = true;  // the "+" line (else the caller writes its own)
};
size_t computeRegionLikelihoods(const RegionLikelihoodRun& run, const std::vector<ReadSegment>& segments,
                                const std::vector<Allele>& haplotypeSeqs, double* likelihoods);

// Segments per pool task for `chunkSize` cells of `haplotypes` columns
// (ceil, unsigned), or 0 when the matrix of `cells` takes no tasks.
size_t likelihoodChunkRows(int32_t chunkSize, size_t haplotypes, size_t cells);

// CLIP_PASS_HAPLOTYPE_FILTER on each scored segment with a cell of at least
// -4 times its allowance, min(ceil(0.02 x length), maxErrorPerRead).
void markFittingReads(const std::vector<ReadSegment>& segments, size_t haplotypes, const double* likelihoods,
                      double maxErrorPerRead, std::vector<uint32_t>& clipstatus);

// Haplotype indexes by decreasing score, equal scores by index.
std::vector<int32_t> haplotypeOrder(const std::vector<const Haplotype*>& haplotypes);

// The read counts and haplotype entropy (natural logs) of a set of reads.
struct AreaInfo {
    int32_t tot_read_cnt = 0;
    int32_t poor_read_cnt = 0;
    int32_t diploid_read_cnt = 0;
    int32_t hap_cnt = 0;
    int32_t phase_span = 0;
    double entropy = 0;
    bool valid = false;
};

// Which reads calc_area_info counts.
struct AreaReads {
    bool tumorReads = false;
    bool normalReads = false;  // every read not of the tumor sample
    int32_t tumorSampleId = -1;
};
// Fills `info` from the scored segments of the selection; false (the rest
// untouched) when none was counted. `verbose` writes the summary line to
// standard error.
bool calc_area_info(size_t haplotypes, const std::vector<int32_t>& order, const double* likelihoods,
                    const std::vector<ReadSegment>& segments, const std::vector<uint32_t>& clipstatus, AreaInfo& info,
                    const AreaReads& select, bool verbose);
// The area-info table line of the call region [start, end).
std::string areaInfoLine(const char* contig, uint32_t start, uint32_t end, const AreaInfo& info);

// The haplotype BAM records of a region, handed to the worker's writer
// after a flush up to regionStart - 100: the haplotypes (ZH), then every
// segment (ZH, ZR), realigned or in its input alignment (cut to start
// inside the reference haplotype's window; a segment with nothing left in
// it gets no record). With
// `mapqOnlyRealignedFitting` (the caller core) a scored segment's MAPQ is
// the lead of its best haplotype only when written with its haplotype and
// fitting, else 0; otherwise for every scored segment.
struct RegionHapBam {
    uint32_t regionStart = 0;
    const Haplotype* refHaplotype = nullptr;
    const std::vector<const Haplotype*>* haplotypes = nullptr;
    const std::vector<ReadSegment>* inputSegments = nullptr;
    const std::vector<ReadSegment>* realignedSegments = nullptr;
    const std::vector<std::unique_ptr<RealignedRead>>* realigned = nullptr;
    const std::vector<uint32_t>* clipstatus = nullptr;
    const double* likelihoods = nullptr;
    bool mapqOnlyRealignedFitting = false;
};
void writeRegionHapBam(HapBamWriter& writer, const RegionHapBam& region);

// Debug bit 0x10: each haplotype line, then the fitting tumor reads' and the
// other fitting reads' likelihood rows.
// The second caller's form: haplotype lines only with `haplotypeLines`,
// every cell times ln 10 as "\t%.2f".
struct RegionDumpStyle {
    bool haplotypeLines = true;
    bool naturalLog = false;
};
std::string regionLikelihoodDump(const std::vector<const Haplotype*>& haplotypes,
                                 const std::vector<ReadSegment>& segments, const std::vector<uint32_t>& clipstatus,
                                 const double* likelihoods, int32_t tumorSampleId, int32_t normalSampleId,
                                 const RegionDumpStyle& style = RegionDumpStyle());
