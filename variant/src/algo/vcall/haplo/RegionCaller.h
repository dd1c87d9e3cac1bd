// RegionCaller: what the region machine (RegionMachine.h) asks of the caller
// that holds it. Each function is called on the engine's thread, once per
// window or per region piece, never per read; the machine's own defaults
// (cacheReads, regionSegments, loadGivenRecords) are there for a caller to
// forward to.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/vcall/haplo/AssemblyTask.h"
#include "readdata/read/ReadSegment.h"

class Read;
class VCFCache;

class RegionCaller {
public:
    // The activity of [from, to) added to the machine's profile, depth
    // window and activity window.
    virtual void activity(uint32_t from, uint32_t to) = 0;
    // The reads overlapping [from, to) appended to `reads` (the machine
    // drops those of unselected samples and below its minimum mapping
    // quality afterwards).
    virtual void regionReads(uint32_t from, uint32_t to, std::vector<Read*>& reads) = 0;
    // The clips a new task assembles from, into task.segments; called after
    // the task's reads and given alleles are loaded.
    virtual void taskSegments(AssemblyTask& task) = 0;
    // The genotyping of an assembled region: the task's reference bases are
    // in the engine's refBases, the dbSNP events of its call region loaded.
    virtual void genotype(AssemblyTask& task) = 0;
    // The gvcf blocks of [from, to) without calls, from `segments`; refEnd
    // bounds the reference. Only asked in gvcf mode (default: nothing).
    virtual void referenceConfidence(uint32_t from, uint32_t to, uint32_t refEnd,
                                     const std::vector<ReadSegment>& segments);
    // The given alleles of [s, e) inside the padded window into `candidates`
    // (default: loadGivenRecords).
    virtual void givenAlleles(VCFCache& given, uint32_t s, uint32_t e, uint32_t paddedEnd, CandidateMap& candidates);

protected:
    ~RegionCaller() = default;
};

// One given VCF record at 0-based `pos` into `candidates`: FILTER "." or
// "PASS" only; symbolic and unusable ALT alleles dropped (none left: a
// REF-only entry at the first REF base); the common suffix and prefix
// trimmed; alleles upper-cased. False when the record is skipped (other
// FILTER, empty REF, no variant kind after trimming, REF past `paddedEnd`).
bool addGivenRecord(uint32_t pos, const char* filter, const char* ref, int32_t refLength, const char* alt,
                    int32_t altLength, uint32_t paddedEnd, CandidateMap& candidates);
// The records of `given` at positions [s, e), each through addGivenRecord.
void loadGivenRecords(VCFCache& given, uint32_t s, uint32_t e, uint32_t paddedEnd, CandidateMap& candidates);
