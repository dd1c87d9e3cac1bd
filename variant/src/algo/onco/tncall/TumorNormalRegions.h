// The region pipeline of the tumor-normal engines, written once for the
// three of them: what each engine kind does differently (TumorNormalRules,
// one field per difference, one table row per engine), the candidate-locus
// settings a caller fills from its options (TumorNormalLociSettings), the
// per-locus evidence and its reusable tables (LocusEvidence, LocusScratch)
// and the status bits of the active-locus test. What runs it is the frame
// TumorNormalFrame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "readdata/read/PileupWindow.h"

// The three engines on the pipeline.
enum class TumorNormalKind { DEZARIZUZAZO, CALLER_CORE, SECOND_CALLER };

struct TumorNormalRules {
    enum class AdaptivePruning { NEVER, WHEN_PRUNE_FACTOR_ZERO, FROM_OPTIONS };
    enum class TrimCall { TRIM_HAPLOTYPES, TRIM_WITH_PADDING };

    const char* engine;
    // Reads of a stretch or region: the engine's clone of its filter chain,
    // else the worker's read cache with the read flag mask.
    bool readsFromFilterChain;
    // exec first advances the chain to the needed read start.
    bool advanceChainInExec;
    // The normal check's Fisher test when 0 < max_fisher_pv_active < 1.
    bool fisherTest;
    AdaptivePruning adaptivePruning;
    // The assembly's base quality is min_base_qual (else its own member).
    bool asmBaseQualIsMinBaseQual;
    // Segments whose read's mapping quality is below the region minimum are
    // dropped; that minimum is min_map_qual when the second flag is set.
    bool dropsLowMapQualSegments;
    bool regionMapQualIsMinMapQual;
    // The interval mask of a stretch walks back over the earlier intervals
    // of the contig (else the current interval only).
    bool maskWalksEarlierIntervals;
    // Assembler table: given alleles force the read-threading assembler.
    bool givenAllelesForceReadThreading;
    TrimCall trim;
    // The fewest trimmed haplotypes a region needs to be handed on.
    int32_t minHaplotypes;
    // The region likelihoods' segment flags (-1: read_segment_flags), and
    // whether a haplotype-BAM read gets its haplotype and mapping quality
    // only when realigned and fitting (else every scored read its quality).
    int32_t likelihoodSegmentFlags = -1;
    bool hapBamMapqOnlyFitting = false;
    // The region-likelihood step's form. SECOND_CALLER: no known-site
    // advance, no area statistics; a site map of merged mismatches
    // (max_mnp_distance) with span markers and no given-only rule; segments
    // trimmed by base quality (flags with 4 added) with overlapping mates
    // linked for quality capping; debug bit 0x8 dumps the reads before and
    // after the masking and the haplotypes; the likelihood dump in natural
    // logs; the realignment that prefers simpler haplotypes, with hard clips.
    enum class LikelihoodStep { TUMOR_NORMAL, SECOND_CALLER };
    LikelihoodStep likelihoodStep = LikelihoodStep::TUMOR_NORMAL;
};

// The row of an engine kind.
const TumorNormalRules& tumorNormalRules(TumorNormalKind kind);

// What the candidate-locus step reads of the caller's parameters, named by
// the options that set them; single-precision options widened to double.
struct TumorNormalLociSettings {
    int32_t min_map_qual = 20;
    int32_t min_base_qual = 10;
    double min_tumor_allele_frac = double(0.00001f);
    double min_init_tumor_lod = double(4.0f);
    bool ignore_normal_lod_loc = false;
    double min_normalLOD_active = 1.0;
    int32_t max_normalAlt_active = 4;
    double max_fisher_pv_active = 0.0;
    uint32_t read_filter_mask = 0;
    // The region step: its segments' flags and mapping-quality minimum.
    int32_t read_segment_flags = 2;
    int32_t region_min_map_qual = 20;
};

// Bits of a locus status; 0 is a candidate.
constexpr uint32_t LOCUS_NOT_ACGT = 0x1;
constexpr uint32_t LOCUS_LOW_FRACTION = 0x2;
constexpr uint32_t LOCUS_LOW_LOD = 0x4;  // the status is set to exactly this
constexpr uint32_t LOCUS_NO_TUMOR_BASE = 0x8;
constexpr uint32_t LOCUS_NORMAL_FAILED = 0x10;

struct LocusEvidence {
    int32_t tumorRefCount = 0;
    int32_t tumorAltCount = 0;
    double tumorAlleleFraction = 0;
    double tumorRefModel = 0;
    double tumorMixtureModel = 0;
    double tumorLod = 0;
    double normalRefModel = 0;
    double normalHetModel = 0;
    double normalLod = 0;
    int32_t normalRefCount = 0;
    int32_t normalAltCount = 0;
    int32_t depth = 0;
    // Bit 0: a normal read covered the locus; bits 1 to 16: its dbgloc level.
    uint32_t flags = 0;
};

// The tables of one stretch, sized to it by every call; storage is kept.
struct LocusScratch {
    // Sizes every table to n positions and zeroes it; empties the lists.
    void reset(uint32_t n);

    std::vector<char> reference;
    std::vector<LocusEvidence> evidence;
    std::vector<uint32_t> status;
    // Candidate positions after each tumor test, each ended by the stretch
    // end; the window's sites are those of the pass under way.
    std::vector<int32_t> firstCandidates, secondCandidates;
    PileupWindow window;
    std::vector<double> activity;
    std::vector<int32_t> extent, depth;
    std::vector<uint8_t> inside;  // the interval mask
};
