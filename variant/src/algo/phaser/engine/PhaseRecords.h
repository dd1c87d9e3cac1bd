// The records that the VariantPhaser engine, its result and the algo's merge
// pass between them: single-base events, phase blocks with the reads that
// support them, unphased stretches and bed entries, with the operations
// several steps share (check, appendBedEntry, trimToExtension) and the
// phaser's process-wide tables. Positions are 0-based, ranges half-open.
// The quality weights of the region methods are readdata/filter's
// phredScale (ReadEvtThread.h).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "readdata/reference/BaseCode.h"

struct VcfEvent;

namespace PHASER {

// 'A' 0, 'C' 1, 'G' 2, 'T' 3, every other byte 4 (lower case too: unlike
// readdata's baseCode, a soft-masked letter is no base here). A constant.
inline constexpr const BaseTable& baseIndex = BASE_CODES_UPPER_CASE;
// The inverse of baseIndex for 0 to 3.
constexpr const char* BASE_LETTERS = "ACGT";

// The phaser's debug level: 0 unless the algo's construction finds `dbgloc`
// set. Written once on the main thread before any engine exists.
extern int debugLevel;

// One single-base variant site. Allele 0 is `ref`, allele k >= 1 alts[k - 1].
struct PhaseEvent {
    std::string chr;
    int32_t pos = 0;
    char ref = 'N';
    uint8_t origin = 0;  // where the site comes from (evidence collection)
    std::vector<char> alts;
};

// A PhaseEvent filled from a VCF record, which it borrows (loadVcfEvt).
struct VcfEvt : PhaseEvent {
    const VcfEvent* record = nullptr;
};

// A read that supports a block: its span and one log10 score per haplotype
// (higher fits better).
struct PhaseReadInfo {
    int32_t s = 0;
    int32_t e = 0;
    std::vector<double> hapScores;
};

// variant_tags bits of the region method: a poor site (another letter
// carries much of a haplotype's weight), never written phased; a site whose
// haplotypes' weights are biased.
constexpr uint8_t TAG_POOR = 0x08;
constexpr uint8_t TAG_BIAS = 0x10;

// A run of events phased relative to each other. `chr` points into the
// driver's contig names, which outlive the run; compare it by text.
struct PhaseBlock {
    const char* chr = nullptr;
    int32_t s = 0, e = 0;                        // first phased position, exclusive end
    int32_t rs = 0, re = 0;                      // span of the supporting reads
    int32_t ext_s = 0, ext_e = 0;                // output stretch: records in it go out with the block
    std::vector<PhaseEvent> variants;            // strictly ascending pos
    std::vector<uint8_t> variant_tags;           // one per variant
    std::vector<std::vector<int32_t>> haps;      // per haplotype, the allele at each variant (-1: none)
    std::map<std::string, PhaseReadInfo> reads;  // by read name
};

// Stops the process with the broken invariant's text ("s < e", "rs <= s",
// "re >= e", "ext_s <= s", "ext_e >= e", or a tag or haplotype vector whose
// length differs from the variants').
void check(const PhaseBlock& pb);

// Keeps only the variants inside [ext_s, ext_e): drops the leading ones
// before ext_s and, after the first kept one, those from ext_e on; the tags
// and every haplotype vector follow.
void trimToExtension(PhaseBlock& pb);

// A stretch whose VCF records are not written yet.
struct UnphasedRegion {
    const char* contig = nullptr;
    int32_t s = 0;
    int32_t e = 0;
};

// Bed entry flags.
constexpr uint8_t BED_PHASED = 0x01;
constexpr uint8_t BED_LOWCOV = 0x02;
constexpr uint8_t BED_PHASEBIAS = 0x04;
constexpr uint8_t BED_POOR = 0x08;
constexpr uint8_t BED_EXT_LOWCOV = 0x10;

struct PhaseBedEntry {
    const char* contig = nullptr;
    int32_t s = 0;
    int32_t e = 0;
    uint8_t flags = 0;
};

// Appends `x` to `list` so that entries never overlap: a part of `x` that
// the last entry covers is cut off, and what remains joins the last entry
// when both have the same flags and touch.
void appendBedEntry(std::deque<PhaseBedEntry>& list, PhaseBedEntry x);

}  // namespace PHASER
