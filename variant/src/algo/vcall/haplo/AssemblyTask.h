// AssemblyTask: one active-region piece of the haplotype callers from
// creation through assembly to genotyping, the given alleles it carries and
// the assembly step's tuning.
#pragma once

#include <cstdint>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/vcall/core/DebugOutput.h"
#include "readdata/read/ReadSegment.h"

class AssemblyResultSet;
struct AssemblyMetrics;
class Logger;
class Haplotype;
struct HaplotypeRegionSettings;
class Read;

// One allele of the given VCF at a position: REF and ALT upper-cased, ALT
// empty for a REF-only site; haplotype -1 for a given allele.
struct CandidateAllele {
    int32_t haplotype = -1;
    std::string ref;
    std::string alt;
};
using CandidateMap = std::map<uint32_t, std::vector<CandidateAllele>>;

// The tuning of the assembly step that no option sets.
struct AssemblyTuning {
    // assemble_mode: the value without MULTI_KMER chooses the assemblers:
    // read threading, by depth (read threading below resample_depth, else
    // the feature graph), the feature graph, both, or by depth with the
    // feature graph after a read threading that found fewer than two
    // haplotypes. MULTI_KMER runs the multi-k assembler for read threading.
    static constexpr int32_t READ_THREADING = 0, BY_DEPTH = 1, FEATURE_GRAPH = 2, BOTH = 3, BY_DEPTH_THEN_FEATURE = 4;
    static constexpr int32_t MULTI_KMER = 8;

    int32_t startPruneFactor = 2;   // the read-threading assemblers' first prune factor
    int32_t maxPruneFactor = 15;    // and their largest
    double cleanThreshold = 90.0;   // multi-k base clean-up with clean_nocall_base
    double pruneReadLength = 80.0;  // the read length the multi-k prune parameters assume
    int32_t indelPadding = 150;     // trimming: padding around indels,
    int32_t snpPadding = 20;        // around SNPs
    int32_t strPadding = 75;        // and around short tandem repeats
    int32_t extension = 25;         // the call region's extension
    int32_t givenExtension = 300;   // with given alleles

    // The tumor-normal callers' form of the step: the read-threading
    // assembler with its dangling-branch length and adaptive-pruning
    // settings below, the multi-k assembler with fixed limits and the
    // default prune model on all clips, trimming without the given events
    // (listing with DebugOutput::READ_LISTING), the trace under the callers' tag with
    // the haplotypes in assembly order; the region's "@" and "#" lines are
    // the engine's.
    bool tumorNormal = false;
    int32_t minDanglingLength = 4;
    bool adaptivePruning = false;
    double pruneInitErr = 0.001;
    double pruneMinLod = 1.0;
    double pruneMinSeedLod = 4.0;
    int32_t pruneMaxVariants = 100;

    // A further form on the tumor-normal one (the second tumor-normal
    // caller): with spliceGiven, given alleles neither choose the assemblers
    // nor enter the read sequences; after the graph assembler spliceGiven
    // puts them into the assembled haplotypes (their events with
    // maxMnpDistance). The multi-k assembler's prune factor 0 becomes
    // multiKmerZeroPrune when that is set; trimWithPadding pads each event
    // on its own (trimHaplotypesWithPadding).
    using GivenSplice = void (*)(const CandidateMap& candidates, int32_t maxMnpDistance, AssemblyResultSet& result);
    GivenSplice spliceGiven = nullptr;
    int32_t maxMnpDistance = 1;
    int32_t multiKmerZeroPrune = 0;
    bool trimWithPadding = false;
    // The trace's logger when the caller has its own tag (else the forms'
    // tags); process-wide, outlives every task.
    const Logger* traceLog = nullptr;
};

// The assemblers of a region by assemble_mode (AssemblyTuning's values),
// whether it has given alleles and its depth: given alleles take the read
// threading alone; by depth the feature graph from resampleDepth on; the
// last value also runs the feature graph after a read threading that found
// fewer than two haplotypes (featureGraphFallback); values above it none.
struct AssemblerChoice {
    bool readThreading = false;
    bool featureGraph = false;
    bool featureGraphFallback = false;
};
AssemblerChoice chooseAssemblers(int32_t assembleMode, bool given, int32_t minDepth, int32_t resampleDepth);

// One active-region piece from creation through assembly to genotyping.
// Owned by the engine's pending list; the assembly step (with the machine's
// afterAssembly step) may run on another pool thread and touches only the
// task (and the metrics under their mutex).
struct AssemblyTask {
    AssemblyTask();
    ~AssemblyTask();
    // The assembly step (AssemblyTask.cpp): state 1 first; the assemblers
    // of assemble_mode on the window's clips, the haplotypes trimmed to the
    // call region (activeStart/End) and the padded region
    // (extendedStart/End). No haplotype when nothing but the reference came.
    void assemble();

    bool assembles = true;  // false: the assembly step finds no haplotype
    int32_t state = 0;      // 0 created, 1 assembly started, 2 finished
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
    const HaplotypeRegionSettings* settings = nullptr;  // the engine's, outlives the task
    AssemblyTuning tuning;
    AssemblyMetrics* metrics = nullptr;
    std::mutex* metricsMutex = nullptr;
    // The region's dbgloc output (level 0 when unmatched); its mutex is held
    // while the region's trace is written.
    DebugOutput debug;
    // What the caller worked out of the assembled region on the pool (the
    // machine's afterAssembly step), for its genotyping in order; null when
    // that step did not run or left nothing.
    struct CallerWork {
        virtual ~CallerWork() = default;
    };
    std::unique_ptr<CallerWork> callerWork;
};

// Debug listing of a region's clips: per clip "R<i>", the read name, the
// clip's 1-based reference start, its read bases and, tab-separated, its
// qualities (+33).
void dumpRegionReads(FILE* out, const std::vector<ReadSegment>& segments);
