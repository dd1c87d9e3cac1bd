// The assembly step of a region task: the reference haplotype of
// the window, the haplotypes of given alleles, the assemblers the mode and
// depth choose, the assembly histograms and the trimming to the call region.
#include "algo/vcall/haplo/AssemblyTask.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "algo/assembler/feature/FeatureGraphAssembler.h"
#include "algo/assembler/graph/LocalAssembler.h"
#include "algo/assembler/graph/ReadSequence.h"
#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/assembler/haplotype/Trimmer.h"
#include "algo/assembler/multik/AssemblyPruneParam.h"
#include "algo/assembler/multik/MultiKmerAssembler.h"
#include "algo/vcall/haplo/AssemblyMetrics.h"
#include "algo/vcall/haplo/HaplotypeRegionSettings.h"
#include "base/Logger.h"
#include "readdata/read/Read.h"

namespace {

// The trace's tags: the germline callers' and the tumor-normal callers'.
const Logger LOG("Redividuza");
const Logger TN_LOG("Vavo2Ravi");

// An INFO line of the region's trace.
void logTrace(const Logger& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats twice: the first vsnprintf writes nothing and returns the length, the second fills a
// string of that size. The first call uses up `args`, so the second needs the copy taken before
// it.
void logTrace(const Logger& log, const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // Formatted whole, however long the contig name.
    std::string line(size_t(n > 0 ? n : 0) + 1, '\0');
    vsnprintf(line.data(), line.size(), format, again);
    va_end(again);
    // Drops the extra character that held the terminating zero; a failed measurement (negative n)
    // ends as an empty line.
    line.resize(size_t(n > 0 ? n : 0));
    log.info(line.c_str());
}

// The haplotypes of `result` for the trace: reference first, then higher
// score (in millionths), then shorter, then by bases.
std::vector<const Haplotype*> traceOrder(const AssemblyResultSet& result) {
    // Sorts a copy of the pointers, so the order inside `result`, which other trace lines use as
    // haplotype numbers, stays as it was.
    std::vector<const Haplotype*> order(result.haplotypes.begin(), result.haplotypes.end());
    std::stable_sort(order.begin(), order.end(), [](const Haplotype* a, const Haplotype* b) {
        if (a->isRef != b->isRef) return a->isRef;
        // Scores are compared as rounded integers so that tiny floating-point differences do not
        // decide the order: 0.1234561 and 0.1234564 both become 123456 and the shorter haplotype
        // goes first.
        const int64_t sa = std::llround(a->score * 1e6), sb = std::llround(b->score * 1e6);
        if (sa != sb) return sa > sb;
        if (a->len != b->len) return a->len < b->len;
        return std::string_view(a->bases, a->len) < std::string_view(b->bases, b->len);
    });
    return order;
}

// Per read sequence its text and the (haplotype, offset) of every haplotype
// that contains it, then the number that none contains.
void traceMatchingReads(FILE* out, const ReadSequenceSet& sequences, const AssemblyResultSet& result) {
    // Needs a non-null result.refHaplotype, which printEvents below dereferences;
    // assembleByReadThreading checks it before the call.
    fprintf(out, "read clips matching haps:\n");
    int32_t unmatched = 0;
    for (const ReadSequence& seq : sequences.sequences) {
        const std::string_view text(seq.bases + seq.start, size_t(seq.stop - seq.start));
        fputs(seq.toString().c_str(), out);
        bool matched = false;
        for (size_t h = 0; h < result.haplotypes.size(); ++h) {
            // Finds the first occurrence in each haplotype, so a read that repeats within one is
            // listed once for it. The number h is the position in result.haplotypes, not the one
            // in the sorted germline listing.
            const size_t at = std::string_view(result.haplotypes[h]->bases, result.haplotypes[h]->len).find(text);
            if (at == std::string_view::npos) continue;
            fprintf(out, " (%zu,%ld)", h, long(at));
            matched = true;
        }
        fputc('\n', out);
        if (!matched) ++unmatched;
    }
    fprintf(out, "Total %d unmatched reads\n", unmatched);
    std::vector<HapCoverInfo> cover;
    evaluateHapsOfHaplotypes(nullptr, sequences, result.haplotypes, cover);
    fprintf(out, "p_cover\tp_distinct\to_distinct\to_cover\n");
    for (const HapCoverInfo& c : cover) {
        fprintf(out, "%d\t%d\t%d\t%d\t", c.totalCover, c.initialUniqueCover, c.uniqueCover, c.cumulativeCover);
        // The rows follow the order of `cover`; hapIndex leads back to the haplotype each one
        // describes.
        result.haplotypes[size_t(c.hapIndex)]->printEvents(out, *result.refHaplotype, true);
        fputc('\n', out);
    }
}

FeatureGraphParam featureGraphParam(const HaplotypeRegionSettings& p) {
    FeatureGraphParam fg;
    fg.minBaseQual = p.assembly.fg_min_base_qual;
    fg.minDepth = p.assembly.fg_min_depth;
    fg.minIndelSupport = p.assembly.fg_min_indel_support;
    fg.minIndelRatio = p.assembly.fg_min_indel_ratio;
    fg.minSnpSupport = p.assembly.fg_min_snp_support;
    fg.minSnpRatio = p.assembly.fg_min_snp_ratio;
    fg.minScaffoldSupport = p.assembly.fg_min_scaffold_support;
    fg.maxHaplotype = unsigned(p.assembly.fg_max_haplotype);
    fg.extendSoftclip = p.assembly.fg_extend_softclip == 1;
    fg.extendSoftclipThresh = p.assembly.fg_extend_softclip_thresh;
    // A negative fgMinMapQual means "not set" and falls back to the general minimum; 0 is a real
    // limit and is kept.
    fg.minMapQual = p.fgMinMapQual >= 0 ? p.fgMinMapQual : p.minMapQual;
    fg.minReadLength = p.fgMinReadLen;
    fg.recomputeCigar = p.fgAlignHaplotype;
    return fg;
}

// Haplotypes of the given alleles over the window, with the events the
// trimmer must keep (deletions without a haplotype of their own point at
// the reference haplotype).
void givenHaplotypes(const CandidateMap& candidates, const Haplotype& refHap,
                     std::vector<std::unique_ptr<Haplotype>>& haps, std::vector<HaplotypeEvent>& events) {
    const int32_t ws = refHap.loc.start, we = refHap.loc.end;
    for (const auto& [pos, entries] : candidates) {
        for (const CandidateAllele& allele : entries) {
            const int32_t p = int32_t(pos), l = int32_t(allele.ref.size()), n = int32_t(allele.alt.size());
            // Alleles that reach outside the window are dropped, since their haplotype could not
            // be built from refHap's bases. The end is exclusive, so an allele that stops exactly
            // at `we` is kept.
            if (p < ws || p + l > we) continue;
            HaplotypeEvent event;
            event.loc = GenomeLoc{p, p + l, refHap.loc.contigName};
            // An empty alt yields an event but no haplotype. The event points at refHap, which
            // must therefore outlive `events`; assemble() holds both in one scope.
            if (n == 0) {
                event.type = HaplotypeEvent::DELETION;
                event.haplotype = &refHap;
                events.push_back(event);
                continue;
            }
            auto hap = std::make_unique<Haplotype>();
            // Reference up to the allele, the alt, then the reference after it. With a window of
            // 1000 to 1100 and A>ATT at 1010, that is 10 + 3 + 89 = 102 bases.
            std::string bases(refHap.bases, size_t(p - ws));
            bases += allele.alt;
            bases.append(refHap.bases + (p + l - ws), size_t(we - p - l));
            // The haplotype needs an array of its own because `bases` dies with this iteration;
            // ownsBases marks the array as belonging to it. The extra byte carries the terminating
            // zero.
            char* owned = new char[bases.size() + 1];
            memcpy(owned, bases.c_str(), bases.size() + 1);
            hap->bases = owned;
            hap->ownsBases = true;
            hap->len = bases.size();
            hap->loc = refHap.loc;
            // The first min(l, n) allele bases count as matched even where they differ, and the
            // length difference follows them as one insertion or deletion. A>ATT at 1010 in the
            // window 1000 to 1100 gives 11M 2I 89M, and ATT>A there gives 11M 2D 87M.
            const uint32_t before = uint32_t(p - ws + std::min(l, n)), after = uint32_t(we - p - l);
            appendMergedCigarOp(hap->cigar, CIGAR_MATCH, before);
            if (n > l) appendMergedCigarOp(hap->cigar, CIGAR_INS, uint32_t(n - l));
            if (n < l) appendMergedCigarOp(hap->cigar, CIGAR_DEL, uint32_t(l - n));
            // An allele that ends at the window's end leaves nothing after it, and a zero-length
            // operation must not enter the cigar.
            if (after > 0) appendMergedCigarOp(hap->cigar, CIGAR_MATCH, after);
            event.type = n > l   ? HaplotypeEvent::INSERTION
                         : n < l ? HaplotypeEvent::DELETION
                                 : HaplotypeEvent::SUBSTITUTION;
            // The address is taken before `hap` is moved into the list. The move hands over the
            // pointer and leaves the object in place, so the event stays valid as long as `haps`
            // keeps it.
            event.haplotype = hap.get();
            event.alleleOffset = p - ws;
            event.alleleLength = n;
            events.push_back(event);
            haps.push_back(std::move(hap));
        }
    }
}

// Whether `text` of a read sequence is part of a haplotype of `result`.
bool matchesHaplotype(const std::string& text, const AssemblyResultSet& result) {
    // An empty text is found in any haplotype, so an empty read sequence counts as matched as soon
    // as `result` holds one.
    for (const Haplotype* h : result.haplotypes)
        if (std::string_view(h->bases, h->len).find(text) != std::string_view::npos) return true;
    return false;
}

}  // namespace

// Turns the mode into the assemblers to run. MULTI_KMER is a flag on top of the mode and is masked
// off first; it selects the kind of read-threading assembler later. Given alleles force read
// threading and switch the direct feature-graph run off. With a mode that matches none of the
// tested ones and no given alleles, neither assembler runs and the region ends without haplotypes.
AssemblerChoice chooseAssemblers(int32_t assembleMode, bool given, int32_t minDepth, int32_t resampleDepth) {
    const int32_t mode = assembleMode & ~AssemblyTuning::MULTI_KMER;
    const bool byDepth = mode == AssemblyTuning::BY_DEPTH || mode == AssemblyTuning::BY_DEPTH_THEN_FEATURE;
    AssemblerChoice choice;
    // The two depth tests split at resampleDepth without overlap: with 10000, a minDepth of 9999
    // goes to read threading and 10000 to the feature graph.
    choice.readThreading = given || mode == AssemblyTuning::READ_THREADING || mode == AssemblyTuning::BOTH ||
                           (byDepth && minDepth < resampleDepth);
    choice.featureGraph = !given && (mode == AssemblyTuning::FEATURE_GRAPH || mode == AssemblyTuning::BOTH ||
                                     (byDepth && minDepth >= resampleDepth));
    // Only a permission: assemble() consults it after a read-threading run that found fewer than
    // two haplotypes, and this holds for given alleles too.
    choice.featureGraphFallback = mode == AssemblyTuning::BY_DEPTH_THEN_FEATURE;
    return choice;
}

AssemblyTask::AssemblyTask() = default;
AssemblyTask::~AssemblyTask() = default;

namespace {

// The region's trace: the debug lock held to the end of the step, the
// stream of the assembly trace (none unless the level asks for it) and the
// logger of its INFO lines.
struct RegionTrace {
    // Released when the trace of assemble() goes out of scope, so each early return there frees it
    // as well. Owning it also tells closeRegionTrace that the germline "@" line was printed.
    std::unique_lock<std::mutex> lock;
    FILE* out = nullptr;
    const Logger* log = nullptr;
};

// Step 1: the debug lock and trace of the region; none when no assembler
// runs. The germline form prints the region's "@" line (its "#" line
// follows in closeRegionTrace) and lists its reads (DebugOutput::READS).
RegionTrace openRegionTrace(const AssemblyTask& task, const AssemblerChoice& choice, const Haplotype& refHap) {
    const AssemblyTuning& t = task.tuning;
    RegionTrace trace;
    // A logger brought by the tuning comes first, then the tag of the caller's form.
    trace.log = t.traceLog ? t.traceLog : t.tumorNormal ? &TN_LOG : &LOG;
    const DebugOutput& debug = task.debug;
    // Coordinates are 0-based with an exclusive end, so adding 1 to the start alone gives the
    // usual 1-based closed range: start 999 and length 100 print as 1000-1099.
    const uint32_t windowEnd = task.paddedStart + uint32_t(refHap.len);
    if (t.tumorNormal) {
        if (debug.has(DebugOutput::ASSEMBLY | DebugOutput::READ_LISTING)) trace.lock = debug.hold();
        if (debug.has(DebugOutput::ASSEMBLY)) trace.out = stderr;
    } else if (debug.level() >= 1 && debug.mutex() && (choice.readThreading || choice.featureGraph)) {
        // Taken before the first print so that the lines of regions traced by other threads under
        // the same lock cannot fall between this region's lines.
        trace.lock = debug.hold();
        fprintf(stderr, "@%s:%u-%u ", task.contig, task.start + 1, task.end);
        fprintf(stderr, "%s:%u-%u\n", task.contig, task.paddedStart + 1, windowEnd);
        if (debug.has(DebugOutput::READS)) dumpRegionReads(stderr, task.segments);
        if (debug.has(DebugOutput::ASSEMBLY)) trace.out = stderr;
    }
    if (trace.out) {
        fprintf(trace.out, "extened active region %s:%u-%u\n", task.contig, task.paddedStart + 1, windowEnd);
        fprintf(trace.out, "refHaplotype : ");
        refHap.printEvents(trace.out, refHap, true);
        fputc('\n', trace.out);
        logTrace(*trace.log, "%s:%u-%u, %zu reads, doFeatureAssemble=%c doHCAssemble=%c", task.contig, task.paddedStart,
                 windowEnd, task.segments.size(), choice.featureGraph ? 't' : 'f', choice.readThreading ? 't' : 'f');
    }
    return trace;
}

// The germline form's "#" line of a region whose "@" line was printed:
// the call region (or the piece when nothing came), clips and haplotypes.
void closeRegionTrace(const RegionTrace& trace, const AssemblyTask& task, uint32_t from, uint32_t to,
                      size_t haplotypes) {
    // Tied to the lock rather than to the debug level, so a "#" line appears exactly when
    // openRegionTrace printed the "@" line. Tumor-normal regions may own the lock too, hence the
    // second test.
    if (trace.lock.owns_lock() && !task.tuning.tumorNormal)
        fprintf(stderr, "#%s:%u-%u R%zu H%zu\n", task.contig, from + 1, to, task.segments.size(), haplotypes);
}

// Step 2, part one: the read-threading assembler of the form and mode with
// the read sequences it builds from the clips (and the given haplotypes).
std::unique_ptr<AssemblerBase> makeReadThreadingAssembler(const AssemblyTask& task, const Haplotype& refHap,
                                                          const std::vector<const Haplotype*>& givenList, FILE* trace,
                                                          std::unique_ptr<ReadSequenceSet>& sequences) {
    const HaplotypeRegionSettings& p = *task.settings;
    const AssemblyTuning& t = task.tuning;
    // The smallest size of the list, which must not be empty since the result is dereferenced at
    // once. The multi-k-mer forms assemble with this size alone; HCLocalAssembler gets the whole
    // list and uses k just for building the read sequences.
    const int32_t k = *std::min_element(p.assembly.kmer_sizes.begin(), p.assembly.kmer_sizes.end());
    // Tested before the plain MULTI_KMER branch, which is therefore reached by the germline form
    // alone.
    if ((p.assembly.assemble_mode & AssemblyTuning::MULTI_KMER) && t.tumorNormal) {
        auto mk = std::make_unique<MultiKmerAssembler>(k, false, true);
        mk->minBaseQual = p.minBaseQualAsm;
        mk->minKmerSize = mk->maxKmerSize = k;
        mk->longIndelTolerance = 100;
        mk->maxHaplotypes = 128;
        mk->maxNonPathVertices = 500;
        mk->depth = 10;
        mk->cleanThreshold = 0.0;
        // The returned raw pointer becomes the caller's through `sequences`, which must stay alive
        // until the assembler has run on it.
        sequences.reset(mk->buildReadSequences(task.segments, refHap, givenList, trace, k, {}));
        return mk;
    }
    if (p.assembly.assemble_mode & AssemblyTuning::MULTI_KMER) {
        auto mk = std::make_unique<MultiKmerAssembler>(k, p.cleanNocallBase, p.coalignHap);
        mk->minBaseQual = p.minBaseQualAsm;
        mk->pruneFactor = t.startPruneFactor;
        mk->maxPruneFactor = t.maxPruneFactor;
        mk->minKmerSize = mk->maxKmerSize = k;
        mk->cleanThreshold = p.cleanNocallBase ? t.cleanThreshold : 0.0;
        // Cleaning needs both the setting and a positive threshold in the tuning; either one
        // missing turns it off.
        mk->cleanNoCallBases = mk->cleanThreshold > 0;
        AssemblyPruneParam prune;
        // The third argument shrinks with ploidy: 0.5 for ploidy 1, 0.25 for ploidy 2.
        prune.init(k, p.assembly.prune_factor, 0.5 / p.ploidy, p.kmerMissingRate, t.pruneReadLength);
        // The depth given to pruning is capped at the same number the reads are downsampled with
        // below: a minDepth of 300 with expectDcovMK 100 passes 100.
        mk->setPruneParam(prune, std::min(p.expectDcovMK, task.minDepth));
        mk->keepDanglingClips = (task.variantTypes & 8) != 0;
        std::vector<ReadSegment> selected;
        // This form alone assembles from a selection of the reads. The unmatched-read histogram
        // then covers the sequences of that selection, while the R count of the "#" line still
        // covers all segments.
        downsampleReadsForAssembly(task.segments, selected, int32_t(refHap.len), p.expectDcovMK);
        sequences.reset(mk->buildReadSequences(selected, refHap, givenList, trace, k, task.activity));
        return mk;
    }
    auto hc = std::make_unique<HCLocalAssembler>(p.assembly.kmer_sizes);
    hc->minBaseQual = p.minBaseQualAsm;
    hc->pruneFactor = t.startPruneFactor;
    hc->maxPruneFactor = t.maxPruneFactor;
    // The germline form leaves these members at the assembler's own defaults.
    if (t.tumorNormal) {
        hc->minDanglingLength = t.minDanglingLength;
        hc->adaptivePruning = t.adaptivePruning;
        hc->adaptiveErrorRate = t.pruneInitErr;
        hc->adaptiveLogOdds = t.pruneMinLod;
        hc->adaptiveSeedLogOdds = t.pruneMinSeedLod;
        hc->adaptiveMaxVariants = t.pruneMaxVariants;
    }
    sequences.reset(hc->buildReadSequences(task.segments, refHap, givenList, trace, k));
    return hc;
}

// The assembly histograms of one region: the haplotypes found and the share
// of read sequences that no haplotype contains.
void countAssembly(const AssemblyTask& task, const ReadSequenceSet& sequences, const AssemblyResultSet& result) {
    // Does nothing unless the metrics are requested and both the histograms and their mutex are
    // present.
    if (!task.settings->outputAssembleMetric || !task.metrics || !task.metricsMutex) return;
    // The substring searches run before the lock is taken, so other users of the metrics wait just
    // for the two increments.
    size_t unmatched = 0;
    for (const ReadSequence& seq : sequences.sequences)
        if (!matchesHaplotype(std::string(seq.bases + seq.start, size_t(seq.stop - seq.start)), result)) ++unmatched;
    std::lock_guard<std::mutex> lock(*task.metricsMutex);
    ++task.metrics->hist_org_hcnt[std::min<size_t>(result.haplotypes.size(), 128)];
    // The percentage is cut, not rounded: 7 unmatched of 40 goes to bin 17. All unmatched gives
    // 100, so the histogram needs 101 bins. A region without sequences is left out, which also
    // avoids dividing by zero.
    if (!sequences.sequences.empty())
        ++task.metrics->hist_unmatched_read_ratio[100 * unmatched / sequences.sequences.size()];
}

// Step 2: the read-threading assembly into `result` (with the given
// haplotypes and the events the trimmer keeps, both owned by the caller),
// the given alleles spliced in, the histograms and the trace; returns the
// number of haplotypes the assembler itself found.
size_t assembleByReadThreading(const AssemblyTask& task, const Haplotype& refHap, bool given, const RegionTrace& trace,
                               AssemblyResultSet& result, std::vector<std::unique_ptr<Haplotype>>& givenHaps,
                               std::vector<HaplotypeEvent>& givenEvents) {
    const HaplotypeRegionSettings& p = *task.settings;
    const AssemblyTuning& t = task.tuning;
    if (given) givenHaplotypes(task.candidates, refHap, givenHaps, givenEvents);
    std::vector<const Haplotype*> givenList;
    // Plain pointers for the assembler; givenHaps remains the owner and must not lose an element
    // while they are in use.
    for (const auto& h : givenHaps) givenList.push_back(h.get());
    std::unique_ptr<AssemblerBase> assembler;
    std::unique_ptr<ReadSequenceSet> sequences;
    assembler = makeReadThreadingAssembler(task, refHap, givenList, trace.out, sequences);
    // Set after the read sequences are built, so the option's factor replaces the tuning's
    // starting factor for the run itself.
    assembler->pruneFactor = p.assembly.prune_factor;
    // A prune_factor of 0 is replaced just for the tumor-normal multi-k-mer assembler, and only
    // when its tuning names a positive substitute.
    if ((p.assembly.assemble_mode & AssemblyTuning::MULTI_KMER) && t.tumorNormal && p.assembly.prune_factor == 0 &&
        t.multiKmerZeroPrune > 0)
        assembler->pruneFactor = t.multiKmerZeroPrune;
    assembler->debugFlags = task.debug.level();
    assembler->runLocalAssembly_(*sequences, refHap, result);
    // Taken before the given alleles are spliced in; otherwise they would lift the count to two
    // and hide from assemble() that the assembler itself found no variant haplotype. The histogram
    // below, in contrast, counts the spliced ones too.
    const size_t assembled = result.haplotypes.size();
    if (t.spliceGiven && !task.candidates.empty()) t.spliceGiven(task.candidates, t.maxMnpDistance, result);
    countAssembly(task, *sequences, result);
    if (trace.out) {
        const uint32_t windowEnd = task.paddedStart + uint32_t(refHap.len);
        logTrace(*trace.log, "after local assembler, got %zu haplotypes on %s:%u-%u", result.haplotypes.size(),
                 task.contig, task.paddedStart, windowEnd);
        if (result.refHaplotype) traceMatchingReads(trace.out, *sequences, result);
        if (t.tumorNormal)
            logTrace(*trace.log, "after hc assembler, got %zu haplotypes on %s:%u-%u", result.haplotypes.size(),
                     task.contig, task.paddedStart, windowEnd);
    }
    return assembled;
}

// Step 3: the feature-graph assembly added to `result`.
void assembleByFeatureGraph(const AssemblyTask& task, const Haplotype& refHap, const RegionTrace& trace,
                            AssemblyResultSet& result) {
    const FeatureGraphParam fg = featureGraphParam(*task.settings);
    // The assembler receives the address of `fg`, which outlives it here because the temporary
    // ends with this statement. `result` may already hold the read-threading haplotypes.
    FeatureGraphAssembler(&fg, task.debug.level()).run(refHap, task.segments, result);
    if (trace.out)
        logTrace(*trace.log, "after fg assembler, got %zu haplotypes on %s:%u-%u", result.haplotypes.size(),
                 task.contig, task.paddedStart, task.paddedStart + uint32_t(refHap.len));
}

// Step 4: the assembled haplotypes on the trace (the tumor-normal form in
// assembly order, the germline one in trace order).
void traceAssembledHaplotypes(const AssemblyTask& task, const RegionTrace& trace, const AssemblyResultSet& result) {
    // Events are printed relative to the reference haplotype, so without one there is nothing to
    // compare with.
    if (!trace.out || !result.refHaplotype) return;
    const std::vector<const Haplotype*> order =
        task.tuning.tumorNormal ? std::vector<const Haplotype*>(result.haplotypes.begin(), result.haplotypes.end())
                                : traceOrder(result);
    fprintf(trace.out, "haplotype after assembleReads:%zu\n", order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        fprintf(trace.out, "%zu : ", i);
        order[i]->printEvents(trace.out, *result.refHaplotype, true);
        fputc('\n', trace.out);
    }
}

// Step 5: the haplotypes of `result` trimmed to the call region (the
// tumor-normal form without the given events); the trimmed ones go to
// `haplotypes`, the call and padded regions to the last two.
void trimToCallRegion(const AssemblyTask& task, bool given, const AssemblyResultSet& result,
                      std::vector<HaplotypeEvent>& givenEvents, std::vector<std::unique_ptr<Haplotype>>& haplotypes,
                      GenomeLoc& callRegion, GenomeLoc& paddedRegion) {
    const HaplotypeRegionSettings& p = *task.settings;
    const AssemblyTuning& t = task.tuning;
    TrimmerParam trim = defaultTrimmerParam;
    trim.indelPadding = t.indelPadding;
    trim.snpPadding = t.snpPadding;
    trim.strPadding = t.strPadding;
    // The separate extension for given alleles applies to the germline form; tumor-normal regions
    // keep the general one even when alleles are given.
    trim.extension = given && !t.tumorNormal ? t.givenExtension : t.extension;
    trim.eventSpanOnly = task.gvcf;
    trim.avoidIndelEdges = (p.assembly.assemble_mode & AssemblyTuning::MULTI_KMER) != 0;
    trim.padByDeletions = p.trimWidensByDeletions;
    std::vector<Haplotype*> trimmed;
    // Must come before the trimming calls, which both receive givenEvents; cleared, the given
    // alleles have no say in the tumor-normal region.
    if (t.tumorNormal) givenEvents.clear();
    FILE* trimDebug = t.tumorNormal && task.debug.has(DebugOutput::READ_LISTING) ? stderr : nullptr;
    const GenomeLoc region{int32_t(task.start), int32_t(task.end), task.contig};
    if (t.trimWithPadding)
        trimHaplotypesWithPadding(trim, region, *result.refHaplotype, result.haplotypes, givenEvents, callRegion,
                                  paddedRegion, trimmed, trimDebug);
    else
        trimHaplotypes(trim, region, p.regionExtension, *result.refHaplotype, result.haplotypes, givenEvents,
                       callRegion, paddedRegion, trimmed, trimDebug);
    // The trimmer hands back raw pointers, and each is wrapped in a unique_ptr here, which makes
    // the task their owner.
    for (Haplotype* h : trimmed) haplotypes.emplace_back(h);
}

}  // namespace

// Runs the steps in order: reference haplotype, choice of assemblers, assembly, trimming. The
// active and extended bounds are written at the very end, so after any early return they keep
// their earlier values, and callers can tell such a region by its empty `haplotypes`.
void AssemblyTask::assemble() {
    // Set before the checks, so a region that is skipped or yields nothing has state 1 as well.
    state = 1;
    if (!assembles || start >= end || reference.empty()) return;
    const uint32_t windowLength = uint32_t(reference.size());
    const GenomeLoc window{int32_t(paddedStart), int32_t(paddedStart + windowLength), contig};
    const Haplotype refHap(reference.data(), windowLength, window, true, 0, {makeCigarOp(windowLength, CIGAR_MATCH)});
    // With a spliceGiven function the alleles are added after the assembly instead, so they
    // neither force read threading nor become haplotypes beforehand.
    const bool given = !candidates.empty() && !tuning.spliceGiven;
    const AssemblerChoice choice =
        chooseAssemblers(settings->assembly.assemble_mode, given, minDepth, settings->assembly.resample_depth);

    const RegionTrace trace = openRegionTrace(*this, choice, refHap);
    AssemblyResultSet result;
    // Kept in this scope because givenEvents points into these haplotypes and is still read by the
    // trimming.
    std::vector<std::unique_ptr<Haplotype>> givenHaps;
    std::vector<HaplotypeEvent> givenEvents;
    bool featureGraph = choice.featureGraph;
    if (choice.readThreading) {
        const size_t assembled = assembleByReadThreading(*this, refHap, given, trace, result, givenHaps, givenEvents);
        // Fewer than two haplotypes means at most one sequence, hence nothing to tell apart, so
        // the feature graph gets a try on the same `result`.
        if (choice.featureGraphFallback && assembled < 2) featureGraph = true;
    }
    if (featureGraph) assembleByFeatureGraph(*this, refHap, trace, result);
    traceAssembledHaplotypes(*this, trace, result);
    // Has to precede the trimming, which dereferences refHaplotype. The closing line then shows
    // the piece itself with zero haplotypes.
    if (!result.refHaplotype || result.haplotypes.empty()) return closeRegionTrace(trace, *this, start, end, 0);

    GenomeLoc callRegion, paddedRegion;
    trimToCallRegion(*this, given, result, givenEvents, haplotypes, callRegion, paddedRegion);
    if (haplotypes.empty()) return closeRegionTrace(trace, *this, start, end, 0);
    activeStart = uint32_t(callRegion.start);
    activeEnd = uint32_t(callRegion.end);
    extendedStart = uint32_t(paddedRegion.start);
    extendedEnd = uint32_t(paddedRegion.end);
    closeRegionTrace(trace, *this, activeStart, activeEnd, haplotypes.size());
}

void dumpRegionReads(FILE* out, const std::vector<ReadSegment>& segments) {
    for (size_t i = 0; i < segments.size(); ++i) {
        const ReadSegment& seg = segments[i];
        const Read& read = *seg.read;
        fprintf(out, "R%zu\t%s\t%u\t", i, read.name ? read.name : "*", seg.refStart + 1);
        // Clamps the segment to the read, so a start below 0 or an end past the last base cannot
        // index outside it. When nothing is left, the line ends after the position.
        const int32_t from = std::max(seg.readStart, 0), to = std::min(seg.readEnd, read.length);
        if (to > from) fwrite(read.getSeq() + from, 1, size_t(to - from), out);
        // A read without qualities gets neither the column nor its tab.
        if (const uint8_t* quals = read.getQual(); quals && to > from) {
            fputc('\t', out);
            // Qualities are printed as in FASTQ, offset by 33: quality 30 becomes '?'.
            for (int32_t k = from; k < to; ++k) fputc(char(quals[k] + 33), out);
        }
        fputc('\n', out);
    }
}
