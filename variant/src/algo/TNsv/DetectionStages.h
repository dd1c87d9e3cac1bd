// The detection stages of the SV calling run, between the work file's
// header and its close, in this order: the inversion scans (INV on), the
// deletion/duplication sweeps (DEL or DUP on), the shared structures and
// the final read support, the breakend pairing with its second stage and
// intervals (FUS on), the final parameter report, and the adjacent-point
// insertions and the read-pair clustering (syn_mode 0), and the realignment
// through the external mapper (a mapper command given). Each changes the run's state and writes its
// calls to the work file. Main thread; only the second and third stages use the pool.
#pragma once

#include <string>
#include <vector>

class FAHandle;
class ReadCache;
class SomaticSvVcf;
class thread_coop;
struct SvEvidenceParams;
struct SvRunState;

struct SvDetectionInputs {
    const SvEvidenceParams& param;
    thread_coop* pool = nullptr;  // null: every task in place
    SomaticSvVcf& out;
    const std::vector<std::string>& pileupPrefixes;
    FAHandle* reference = nullptr;  // may be null
    bool verbose = false;
    ReadCache* reads = nullptr;  // the read-pair clustering's source; null: it scans nothing
    int32_t tumorSampleId = 0;
    const SvEvidenceParams* stageParam = nullptr;  // the evidence stage's copy; null: `param`
    uint32_t chunkLength = 1000000;                // of the read-pair clustering's tasks
    const char* mapCommand = nullptr;              // the mapper's words; null: no realignment
    std::string referencePath = {};                // the mapper's last argument
    std::string mapPrefix = {};                    // of the realignment's FASTQ and SAM files
};

// The stages one by one (each checks its own kind bit or mode) and all of
// them in order.
void scanInversions(SvRunState& run, const SvDetectionInputs& in);
void scanDeletionsDuplications(SvRunState& run, const SvDetectionInputs& in);
void prepareSharedStructures(SvRunState& run, const SvDetectionInputs& in);
void pairBreakends(SvRunState& run, const SvDetectionInputs& in);
void reportFinalParameters(const SvRunState& run, const SvDetectionInputs& in);
void pairAdjacentInsertions(SvRunState& run, const SvDetectionInputs& in);
void clusterReadPairs(SvRunState& run, const SvDetectionInputs& in);
void realignThroughMapper(SvRunState& run, const SvDetectionInputs& in);
void runDetectionStages(SvRunState& run, const SvDetectionInputs& in);
