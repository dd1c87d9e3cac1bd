/*
 * Finds structural variants by passing one SvRunState through a fixed sequence of stages. Two
 * scans first pair clip points within each contig; they need none of the shared structures, which
 * are reset only after them. Breakend pairing, insertion pairing and read-pair clustering follow,
 * using the read support, call registry and interval index kept in the state. Realignment comes
 * last, over what the earlier stages left there. Stages whose type or mode is not wanted return
 * early, and the elapsed times printed depend on where clockStart was last restarted.
 */
#include "algo/TNsv/DetectionStages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "algo/TNsv/detect/ConnectedBreakends.h"
#include "algo/TNsv/detect/SecondStage.h"
#include "algo/TNsv/detect/SvJunctions.h"
#include "algo/TNsv/detect/ThirdStage.h"
#include "algo/TNsv/evidence/SvEvidenceParams.h"
#include "algo/TNsv/evidence/SvRunState.h"
#include "algo/TNsv/output/SvCallWriters.h"
#include "algo/TNsv/output/SvVcfWriter.h"
#include "algo/TNsv/realign/Realignment.h"
#include "base/ThreadCoop.h"
#include "base/Timer.h"

namespace {

// Close pair within `limit`: points p and p + 1 usable, of different sides,
// at most `limit` apart.
bool closePair(const std::vector<PointMtStruct>& points, const std::vector<PMUGroup>& groups, size_t p,
               uint32_t limit) {
    // The distance is a required output of the shared test; callers here need only the yes or no.
    uint32_t distance = 0;
    return adjacentBreakendsDiffer(points, groups, p, limit, distance);
}

// Built once per contig for the two scans. A negative MinSVSize is raised to 0 first, since
// casting -1 to unsigned would give 4294967295 as the smallest size.
SvJunctionContext junctionContext(SvRunState& run, const SvDetectionInputs& in, const std::string& contig) {
    return SvJunctionContext{contig,        in.out,
                             run.junctions, run.groups,
                             run.points,    run.svCount,
                             run.coverage,  in.pileupPrefixes,
                             run.realign,   static_cast<uint32_t>(std::max(in.param.MinSVSize, 0)),
                             run.maxSvSize, {}};
}

// Build this only after prepareSharedStructures, which resets the registry, weights and counters
// taken from run here.
SvCallContext callContext(SvRunState& run, const SvDetectionInputs& in) {
    return SvCallContext{in.out, run.groups, run.registry, run.weights,    in.reference,  run.loaded.list,
                         0,      30.0,       30.0,         run.insCounter, run.bndCounter};
}

// Seconds since the last restart of clockStart. The clock is started in verbose runs only, so call
// this only for verbose output.
double elapsed(const SvRunState& run) {
    return wallSeconds() - run.clockStart;
}

}  // namespace

// Searches each contig in three passes: a close pair at both ends, then a single point on the left
// with a close pair on the right, then the reverse. The two flags given to InversionJunctions tell
// it which end is single. In every pass the first accepted partner ends the search for that left
// end.
void scanInversions(SvRunState& run, const SvDetectionInputs& in) {
    if (!(run.kindMask & SV_TYPE_INV)) return;
    const uint32_t gap = static_cast<uint32_t>(std::max(in.param.gaptolinit, 0));
    for (auto& [contig, points] : run.points) {
        SvJunctionContext ctx = junctionContext(run, in, contig);
        const size_t n = points.size();
        auto close = [&](size_t p, uint32_t limit) { return closePair(points, run.groups, p, limit); };
        if (n >= 4)
            for (size_t i = 0; i + 4 <= n; ++i) {
                if (!close(i, gap)) continue;
                // Starting at i + 2 keeps the two pairs from sharing a point. With four points the
                // only combination is (0,1) with (2,3).
                for (size_t k = i + 2; k + 2 <= n; ++k)
                    if (close(k, gap) && InversionJunctions(points, i, k, ctx, false, false, in.param.gaptolinit))
                        break;
            }
        if (n >= 3)
            for (size_t i = 0; i + 3 <= n; ++i) {
                if (!breakendUsable(points[i], run.groups)) continue;
                // Here k is the second point of the right pair, so k - 1 is what gets tested and
                // passed on. With three points, i = 0 and k = 2 test point 0 against the pair
                // (1,2). The pair limit is a fixed 10, not gaptolinit.
                for (size_t k = i + 2; k < n; ++k)
                    if (close(k - 1, 10) && InversionJunctions(points, i, k - 1, ctx, true, false, 10)) break;
            }
        if (n >= 3)
            for (size_t i = 0; i + 3 <= n; ++i) {
                if (!close(i, 10)) continue;
                // The right end is a single point, so k may run up to the last one; the left pair
                // occupies i and i + 1.
                for (size_t k = i + 2; k < n; ++k)
                    if (InversionJunctions(points, i, k, ctx, false, true, 10)) break;
            }
    }
}

// Tries each usable point against its right-hand neighbours, then in a second pass against its
// left-hand ones, nearest first. The starting point is always the first argument of
// DelDupJunction, so a pair can be offered in both orders.
void scanDeletionsDuplications(SvRunState& run, const SvDetectionInputs& in) {
    if (!(run.kindMask & (SV_TYPE_DEL | SV_TYPE_DUP))) return;
    for (auto& [contig, points] : run.points) {
        const size_t n = points.size();
        if (n < 2) continue;
        SvJunctionContext ctx = junctionContext(run, in, contig);
        for (size_t i = 0; i + 1 < n; ++i) {
            if (!breakendUsable(points[i], run.groups)) continue;
            for (size_t k = i + 1; k < n; ++k)
                if (DelDupJunction(points[i], points[k], ctx, true)) break;
        }
        for (size_t i = 1; i < n; ++i) {
            if (!breakendUsable(points[i], run.groups)) continue;
            // Counts down without letting the unsigned index wrap: for i = 3 the body sees j = 2,
            // 1, 0.
            for (size_t j = i; j-- > 0;)
                if (DelDupJunction(points[i], points[j], ctx, true)) break;
        }
    }
}

// Must run before pairBreakends and pairAdjacentInsertions, which read run.readSupport and fill
// the interval index.
void prepareSharedStructures(SvRunState& run, const SvDetectionInputs& in) {
    run.registry = CalledBreakpointRegistry();
    run.weights = defaultSvScoreWeights();
    run.intervals = emptyIntervalIndex();
    run.insCounter = 0;
    run.bndCounter = 0;
    run.maxSpan = 0;
    // Values of -1000 and below mean the option was not given, so the automatic support from the
    // load applies. Anything higher is taken as it is, 0 included.
    run.readSupport = in.param.callMinReadSupport > -1000 ? in.param.callMinReadSupport : run.minReadSupport;
    if (in.verbose) fprintf(stderr, "\rmin_read_support = %d%16s\n", run.readSupport, "");
}

void pairBreakends(SvRunState& run, const SvDetectionInputs& in) {
    if (!(run.kindMask & SV_TYPE_FUS)) return;
    const int32_t minMatchLen = in.param.minMatchLen;
    // Rounds the match length up to a multiple of 4, capped at 20: 13 gives 16, 17 gives 20 and 30
    // gives 20.
    const int k = (std::min(minMatchLen, 20) + 3) / 4 * 4;
    run.seedLength = k;
    uint64_t n = 0;
    size_t largest = 0;
    run.seeds.clear();
    for (auto& [contig, points] : run.points)
        for (PointMtStruct& p : points) {
            // A seed start beyond the 16-bit field (a clipped text above
            // 32 kb, which no read gives) leaves the point unseeded.
            const bool qualifies = p.refLen >= 10 && p.altLen >= 10 && int64_t{p.refLen} + p.altLen >= minMatchLen &&
                                   p.altLen >= k / 2 && p.altLen - k / 2 <= INT16_MAX;
            p.seedStart = static_cast<int16_t>(qualifies ? p.altLen - k / 2 : -1);
            // The support test is strict: with readSupport 3, a point with 3 reads is left out.
            // Such a point keeps its seedStart but gets no junctionSeed and no entry in run.seeds.
            if (!qualifies || static_cast<int64_t>(p.readCount) <= run.readSupport) continue;
            p.junctionSeed = loadPackedBases(p.bases, static_cast<uint64_t>(p.seedStart), static_cast<unsigned>(k));
            // Stores a pointer into the vector in run.points, so those vectors must not grow or be
            // reordered while the seeds are in use.
            run.seeds[contig].push_back(&p);
            ++n;
            largest = std::max(largest, packedWordCount(size_t{p.refLen} + p.altLen));
        }
    run.largestPackedWords = largest;
    if (in.verbose) {
        fprintf(stderr, "Elapsed time in preparation %g seconds; KmerSize = %d; ", elapsed(run), k);
        printSvMemoryLine("After setassem: Current mem: ");
        run.clockStart = wallSeconds();
    }

    // One buffer set more than the pool has threads: 8 threads give 9, and a null pool gives 1.
    const size_t threads = in.pool ? static_cast<size_t>(std::max(in.pool->threadCount(), 0)) + 1 : 1;
    SecondStageBuffers buffers(threads, largest);
    SecondStageSettings settings;
    settings.minReadSupport = run.readSupport;
    settings.minMatchLen = minMatchLen;
    settings.k = k;
    settings.minSvSize = static_cast<uint32_t>(std::max(in.param.MinSVSize, 0));
    // The fifth value is the number of unordered seed pairs, so 5 seeds give 10.
    SecondStageShared shared{
        run.seeds, run.groups, run.loaded.order, settings, n > 0 ? n * (n - 1) / 2 : 0, wallSeconds(), buffers, 0};
    runSecondStage(in.pool, shared, run.pairs, run.bndCandidates);

    SvCallContext ctx = callContext(run, in);
    ConnectedBndSettings connected;
    connected.pairendMode = in.param.pairend_mode;
    // This overload returns a fresh index that replaces the empty one. The overload in
    // pairAdjacentInsertions is handed the existing index, so breakend pairing has to come first.
    run.intervals = GenerateIntervalsFromConnectedBNDs(run.bndCandidates, ctx, connected, run.maxSpan);
}

void reportFinalParameters(const SvRunState& run, const SvDetectionInputs& in) {
    if (!in.verbose) return;
    const SvEvidenceParams& p = in.param;
    fprintf(stderr, "Final params: \n");
    auto line = [](const char* label, long long value) { fprintf(stderr, "\t%s\t%lld\n", label, value); };
    line("syn_mode", p.syn_mode);
    line("pairend_mode", p.pairend_mode);
    fprintf(stderr, "\t%s\t%g\n", "min_mapQ", static_cast<double>(run.mapqThreshold));
    line("gaptolinit", p.gaptolinit);
    line("MinSVSize", p.MinSVSize);
    line("MaxSVSize", run.maxSvSize);
    line("MinMutLen", p.MinMutLen);
    line("MinReadSupport", p.MinReadSupport);
    line("InitMinMutLen", p.InitMinMutLen);
    line("InitMinReadSupport", p.InitMinReadSupport);
    line("minMatchLen", p.minMatchLen);
    line("MaxGap", p.max_isize);
    line("MinGap", p.min_isize);
    line("isize_margin", p.isize_margin);
    line("minReadPairSupport", p.minReadPairSupport);
    // Unlike the first report, this is the support actually used, after the automatic choice.
    line("min_read_support", run.readSupport);
    printSvMemoryLine("After BND pairng: Current mem: ");
    // Measures from the restart inside pairBreakends. When SV_TYPE_FUS is off that stage returned
    // before restarting, and the time counts from reportParameters.
    fprintf(stderr, "Elapsed time in BND pairing %g seconds; \n\r", elapsed(run));
}

void pairAdjacentInsertions(SvRunState& run, const SvDetectionInputs& in) {
    if (in.param.syn_mode != 0) return;
    for (auto& [contig, points] : run.points) {
        auto number = run.loaded.order.find(contig);
        if (number == run.loaded.order.end() || points.size() < 2) continue;
        for (size_t i = 0; i + 1 < points.size(); ++i) {
            if (!closePair(points, run.groups, i, 10)) continue;
            std::vector<BNDIndex> list;
            // The key is the index of the left point, so entry i stands for points i and i + 1.
            // The list is kept only when the pairing succeeds.
            if (pairAdjacentBreakpoints(points[i], points[i + 1], number->second, run.readSupport, list))
                run.insCandidates[contig][static_cast<uint32_t>(i)] = std::move(list);
        }
    }
    SvCallContext ctx = callContext(run, in);
    ConnectedBndSettings connected;
    connected.pairendMode = in.param.pairend_mode;
    GenerateIntervalsFromConnectedBNDs(run.insCandidates, ctx, connected, run.intervals, run.maxSpan);
    if (in.verbose) printSvMemoryLine("After INS pairng: Current mem: ");
}

void clusterReadPairs(SvRunState& run, const SvDetectionInputs& in) {
    const SvEvidenceParams& p = in.param;
    if (p.syn_mode != 0 || p.pairend_mode == 0) return;
    if (in.verbose) {
        fprintf(stderr, "Cluster pairs\n");
        fprintf(stderr, "Elapsed time before clustering %g seconds; ", elapsed(run));
        printSvMemoryLine("After INS pairng: Current mem: ");
        run.clockStart = wallSeconds();
    }
    // Only the mapping quality and the read flag mask come from this block; the other limits stay
    // with in.param.
    const SvEvidenceParams& stage = in.stageParam ? *in.stageParam : p;
    ClusterPairsInputs c;
    c.pool = in.pool;
    c.reads = in.reads;
    c.reference = in.reference;
    c.doBnd = (run.kindMask & SV_TYPE_FUS) != 0;
    c.doIns = true;
    c.chunkLength = in.chunkLength;
    c.gaps = SvPairGaps{p.min_isize, p.max_isize, p.isize_margin};
    c.minSvSize = static_cast<uint32_t>(std::max(p.MinSVSize, 0));
    c.maxSvSize = run.maxSvSize;
    c.minMatchLen = static_cast<uint32_t>(std::max(p.minMatchLen, 0));
    c.minReadPairSupport = static_cast<uint32_t>(std::max(p.minReadPairSupport, 0));
    // Demands more reads per point when the load found very many: 1000001 points above support 3
    // give 5, exactly 1000000 still give 2.
    c.minPointReadCount = run.pointsAbove3 > 1000000 ? 5 : 2;
    // Uses the integer option itself, not run.mapqThreshold, which may hold a default chosen by
    // mode.
    c.minMapq = static_cast<uint32_t>(std::max(stage.min_maq_sv, 0));
    c.readFlagMask = stage.readFlagMask;
    c.tumorSampleId = in.tumorSampleId;
    c.verbose = in.verbose;
    SvCallContext ctx = callContext(run, in);
    ClusterPairs(run, ctx, c);
    if (in.verbose) fprintf(stderr, "Elapsed time during clustering %g seconds; \n", elapsed(run));
}

// A null command turns realignment off. The file at mapPrefix is removed by CallSomaticSVs, not
// here.
void realignThroughMapper(SvRunState& run, const SvDetectionInputs& in) {
    if (!in.mapCommand) return;
    realignCandidates(run, RealignInputs{in.param, in.out, in.pileupPrefixes, in.mapCommand, in.referencePath,
                                         in.mapPrefix, in.verbose});
}

void runDetectionStages(SvRunState& run, const SvDetectionInputs& in) {
    scanInversions(run, in);
    scanDeletionsDuplications(run, in);
    prepareSharedStructures(run, in);
    pairBreakends(run, in);
    reportFinalParameters(run, in);
    // Restarted so that the time reported before clustering covers insertion pairing alone.
    if (in.verbose) run.clockStart = wallSeconds();
    pairAdjacentInsertions(run, in);
    clusterReadPairs(run, in);
    realignThroughMapper(run, in);
}
