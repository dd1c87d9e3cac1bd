// The candidate-locus evidence of RAvozazoziri2: every read of either sample
// turned into per-locus allele observations (a code and a quality), the
// per-locus summary with the beta-binomial log-odds terms, the active-locus
// test (tumor log-odds, germline frequency in tumor-only runs, the normal,
// the panel of normals), the debug pileup of one read, and the distant-mate
// filter of the region step. Pure functions over their arguments and one
// stretch's tables; any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "readdata/read/PileupWindow.h"

class Read;
class VCFCache;

// Observation codes: 0-3 a read base A, C, G, T that differs from the
// reference, 4 any other differing base, 5 an indel or a soft-clip edge.
constexpr int32_t OBS_INDEL = 5;
constexpr int32_t OBS_CODES = 6;
// Indel observations: quality min(10 L + 20, 127); soft-clip edges 30.
constexpr int32_t OBS_INDEL_QUAL_CAP = 127;
constexpr int32_t OBS_CLIP_QUAL = 30;
// Base qualities of at least this give an observation; soft-clip edges need
// both bases above the one below it.
constexpr int32_t OBS_MIN_BASE_QUAL = 7;
// Inside the mate's span a base's quality is capped here before the bonus.
constexpr int32_t OBS_OVERLAP_QUAL_CAP = 20;
constexpr int32_t OBS_QUAL_BONUS = 5;

// Status bits of a locus; it can be active only when the low 8 bits are 0.
constexpr uint32_t RAVO_LOW_LOD = 0x4;
constexpr uint32_t RAVO_NO_TUMOR_READ = 0x8;
constexpr uint32_t RAVO_NORMAL_ALT = 0x10;
constexpr uint32_t RAVO_GERMLINE = 0x20;
constexpr uint32_t RAVO_PON = 0x40;
constexpr uint32_t RAVO_DEBUG_MARK = 0x200;

// The normal rejects a locus when its best code is the tumor's in more than
// this share of its reads with a quality sum above NORMAL_QUAL_SUM.
constexpr double RAVO_NORMAL_ALT_SHARE = 0.3;
constexpr int32_t RAVO_NORMAL_QUAL_SUM = 100;

// A tumor observation: code << 16 | quality.
constexpr uint32_t observationWord(int32_t code, int32_t qual) {
    return uint32_t(code) << 16 | uint32_t(qual);
}

struct LocusAlleleEvidence {
    int32_t depth = 0;
    int32_t altCount = 0;
    int32_t altQualSum = 0;
    int32_t altCode = 0;
    double entropySum = 0;
    double betaLogTerm = 0;
    double readLogTerm = 0;
};

// The tables of one stretch [from, from + n); storage kept between stretches.
struct RaviLociTables {
    // Sizes every table to n positions and zeroes it.
    void reset(uint32_t from, uint32_t n);
    uint32_t size() const { return uint32_t(tumor.size()); }

    uint32_t from = 0;
    std::vector<LocusAlleleEvidence> tumor, normal;
    std::vector<uint32_t> status;
    // Tumor observations as (locus index, word), in read order.
    std::vector<std::pair<uint32_t, uint32_t>> tumorObservations;
    // Normal count and quality sum per locus and code (index * 6 + code).
    std::vector<int32_t> normalCount, normalQualSum;
    PileupWindow window;  // over the n positions
};

// The observations and depths of one read over the stretch `ref` (its n
// bases, upper case) of `tables`: to the tumor lists or the normal sums.
void collectReadObservations(const Read& read, bool tumor, const char* ref, RaviLociTables& tables);
// The per-locus summary: best codes, counts, quality sums, the beta and read
// log terms and the entropy sum of the tumor; the normal's best code.
// `tablePsi`: psi(n + 1) from the table (else digamma each time).
void summarizeLoci(RaviLociTables& tables, bool tablePsi = true);
// log10 odds of the tumor record (the natural-log terms in log10).
double tumorLociLod(const LocusAlleleEvidence& tumor);

struct ActiveLociSettings {
    double minInitTumorLod = double(2.0f);
    double maxGermlineAf = 0.01;
    bool callPonSites = false;
    bool tumorNormal = false;  // a normal sample is set
    bool report = false;       // the report lines on standard error
    const char* contig = "";
};
// The active-locus test over every position: status bits set in `tables`.
// `germline` (tumor-only runs) and `pons` hold the stretch (advanced).
void checkActiveLoci(RaviLociTables& tables, const ActiveLociSettings& settings, VCFCache* germline,
                     const std::vector<std::unique_ptr<VCFCache>>& pons);
// The number at the start of the INFO value AF of an INFO text ("."-free);
// 0 without one.
double germlineAlleleFrequency(const char* info);

// Debug lines of one read at locus `locus` ("%s %d %c %d %c\n": name, mapping
// quality, base, quality, R or N); `ref` holds the stretch from `from`.
void dumpPileupForRead(FILE* out, const char* ref, uint32_t from, uint32_t to, const Read& read, uint32_t locus);

// Removes from `reads` (in place, order kept) the distant-mate reads (mate on
// another contig or |insert size| >= 1,000,000) of each key (sample, signed
// soft start) but one of a mate-contig group holding more than half of the
// key's reads. `sampleOf` gives a read's sample (-1 for none).
void filterDistantMates(std::vector<Read*>& reads, int32_t (*sampleOf)(const Read&));
constexpr int32_t DISTANT_MATE_INSERT = 1000000;
