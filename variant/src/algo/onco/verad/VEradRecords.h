// The records through which VErad's pileup walk, its per-locus decision and
// its writers exchange data: one VEradLocus per window position, one
// VEradPileupEntry per base of a read at a surviving position, and the
// decision's VEradCandidate with one VEradAlleleCall per alternative base.
// Positions are 0-based. Each record belongs to one engine (one thread).
#pragma once

#include <cstdint>

#include "readdata/vcf/VCFCache.h"

class Read;

// siteFlags bits.
constexpr uint8_t SITE_DBSNP = 0x1;
constexpr uint8_t SITE_COSMIC = 0x2;
constexpr uint8_t SITE_PON = 0x4;
constexpr uint8_t SITE_COVERED = 0x8;
constexpr uint8_t SITE_HAS_READS = 0x10;

// alleleStatus values of a locus.
constexpr int32_t ALLELE_CANDIDATE = 0;
constexpr int32_t ALLELE_IS_REFERENCE = 1;
constexpr int32_t ALLELE_TOO_RARE = 2;
constexpr int32_t ALLELE_LOW_INIT_LOD = 4;

// positionStatus bits of a window position (0: still a candidate).
constexpr int32_t POSITION_BAD_REFERENCE = 1;
constexpr int32_t POSITION_NO_FRACTION = 2;
constexpr int32_t POSITION_NO_INIT_LOD = 4;

// Failure bits of an allele, in the order of their names (VERAD_FAILURE_NAMES).
constexpr uint32_t FAIL_FSTAR_TUMOR_LOD = 0x1;
constexpr uint32_t FAIL_NEARBY_GAP_EVENTS = 0x2;
constexpr uint32_t FAIL_POSSIBLE_CONTAMINATION = 0x4;
constexpr uint32_t FAIL_GERMLINE_RISK = 0x8;
constexpr uint32_t FAIL_NORMAL_LOD = 0x10;
constexpr uint32_t FAIL_ALT_ALLELE_IN_NORMAL = 0x20;
constexpr uint32_t FAIL_CLUSTERED_READ_POSITION = 0x40;
constexpr uint32_t FAIL_STRAND_ARTIFACT = 0x80;
constexpr uint32_t FAIL_POOR_MAPPING_MAPQ0 = 0x100;
constexpr uint32_t FAIL_POOR_MAPPING_ALT_MAPQ = 0x200;
constexpr uint32_t FAIL_SEEN_IN_PON = 0x400;
constexpr uint32_t FAIL_TRIALLELIC_SITE = 0x800;
constexpr int VERAD_FAILURE_COUNT = 12;
// Name and FILTER Description of failure bit 1 << i.
extern const char* const VERAD_FAILURE_NAMES[VERAD_FAILURE_COUNT];
extern const char* const VERAD_FAILURE_DESCRIPTIONS[VERAD_FAILURE_COUNT];

// One window position. The walk fills position, debugLevel, the base
// counts, dbsnp_id, ponEvent and the site bits; the window pass the
// reference base, tumorDepth, fractions and allele status; the decision the
// rest.
struct VEradLocus {
    int32_t position;
    int32_t debugLevel;
    char ref_allele;
    uint64_t tumorBaseCounts[4];  // A, C, G, T
    const char* dbsnp_id;
    const VCFCache::Event* ponEvent;
    int32_t t_del_count, t_ins_count;
    uint64_t normalDepth;
    uint64_t tumorDepth;
    uint64_t tumorFinalDepth, normalFinalDepth;
    uint64_t t_q20_count, n_q20_count;
    uint64_t t_pileup_size, n_pileup_size, t_nooverlap_count, n_nooverlap_count, t_qfiltered_count,
        n_qfiltered_count, t_mapq0_count, n_mapq0_count, t_noisy_count, n_noisy_count;
    double tumorAlleleFraction[4];
    double initTumorLod[4];
    int32_t alleleStatus[4];
    uint8_t siteFlags;
};

// flags bits of a pileup entry.
constexpr uint32_t ENTRY_TUMOR = 0x1;
constexpr uint32_t ENTRY_FORWARD = 0x2;
constexpr uint32_t ENTRY_REVERSE = 0x4;
constexpr uint32_t ENTRY_KEPT = 0x8;
constexpr uint32_t ENTRY_MIN_BASE_QUAL = 0x10;
constexpr uint32_t ENTRY_MAPPED_QUAL = 0x20;
constexpr uint32_t ENTRY_GOOD_READ = 0x40;
constexpr uint32_t ENTRY_HAS_BASE = 0x80;
constexpr uint32_t ENTRY_NEAR_DELETION = 0x100;
constexpr uint32_t ENTRY_NEAR_INSERTION = 0x200;

// One base of one read at one surviving position.
struct VEradPileupEntry {
    uint32_t flags;
    double errorProb;
    const Read* read;
    uint8_t base;
    uint8_t quality;
};

// The decision's view of one alternative base.
struct VEradAlleleCall {
    int32_t alleleStatus;
    uint32_t failure_reasons;
    double tumor_f;
    double init_t_lod;
    double t_lod_fstar;
    double t_lod_fstar_margin;
    double contaminant_lod;
    uint64_t t2_depth;
    uint64_t t_alt_count, t_ref_count, t_alt_sum, t_ref_sum;
    double tumor_alt_fpir_median, tumor_alt_fpir_mad;
    double tumor_alt_rpir_median, tumor_alt_rpir_mad;
    uint8_t t_ref_max_mapq, t_alt_max_mapq;
    char alt_allele;
    double t_f_forward, t_lod_fstar_forward;
    double t_f_reverse, t_lod_fstar_reverse;
    double power_to_detect_positive_strand_artifact, power_to_detect_negative_strand_artifact;
    uint64_t strand_bias_counts[4];  // forward ref, reverse ref, forward alt, reverse alt
    uint64_t n_alt_count, n_ref_count, n_alt_sum, n_ref_sum;
    double normal_f;
    double init_n_lod;
    double init_n_lod_margin;
    int32_t normal_best_gt;  // 0..9, letters in VERAD_GENOTYPE_LETTERS
};

// Per-base counts and quality sums of a pileup.
struct VEradTally {
    int32_t total;
    int32_t counts[4];
    int32_t qualitySums[4];
};

// One position as the decision evaluates it.
struct VEradCandidate {
    VEradLocus locus;
    VEradAlleleCall alleles[4];  // alternative bases A, C, G, T
    uint64_t total_reads;
    uint64_t map_Q0_reads;
    double normal_power, normal_power_nsp, normal_power_wsp, tumor_power, power;
    VEradTally tumorEvidenceTally;
    VEradTally normalTally;
};

// The two letters of diploid genotype g are [2g] and [2g + 1]: AA, AC, CC,
// AG, CG, GG, AT, CT, GT, TT.
extern const char VERAD_GENOTYPE_LETTERS[21];
