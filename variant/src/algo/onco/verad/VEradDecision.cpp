// VErad's per-locus decision: at every survivor of the walk, the mate
// overlaps of both pileups are resolved, each alternative base is scored
// (tumor LOD, contamination LOD, normal LOD, clean-read tumor LOD with its
// strand parts, strand powers, read-offset statistics) and filtered, and the
// best allele is written.
#include "algo/onco/verad/VEradDecision.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "algo/onco/verad/VErad.h"
#include "algo/vcall/core/DebugOutput.h"
#include "base/StringUtils.h"
#include "base/math/OrderStatistics.h"
#include "readdata/read/Read.h"
#include "readdata/reference/BaseCode.h"

namespace {

// View masks over pileup entry flags.
constexpr uint32_t VIEW_NO_OVERLAP = 0x08;
// The masks nest: 0x98 adds bits 0x80 and 0x10 to 0x08, 0xb8 adds 0x20 and 0xf8 adds 0x40, so an
// entry of the T2 view is also in the three wider ones.
constexpr uint32_t VIEW_QUALITY_FILTERED = 0x98;
constexpr uint32_t VIEW_FINAL = 0xb8;
constexpr uint32_t VIEW_T2 = 0xf8;
// The strand masks share the bits of 0xf0 and differ in 0x02 against 0x04. Bit 0x08 is not among
// them, so the strand views are tested on their own and not as halves of the T2 view.
constexpr uint32_t VIEW_FORWARD = 0xf2;
constexpr uint32_t VIEW_REVERSE = 0xf4;
constexpr const char* ALLELE_LETTERS = "ACGT";

// All bits of the mask must be set; a plain non-zero test would let an entry in on a single
// matching bit.
bool inView(const VEradPileupEntry& entry, uint32_t mask) {
    return (entry.flags & mask) == mask;
}

// The hash just picks the first slot to probe. Names are still compared in full, so a collision
// costs extra probes and cannot join two reads.
uint64_t nameHash(const char* s) {
    uint64_t h = 1469598103934665603ull;
    for (; *s; ++s) h = (h ^ uint8_t(*s)) * 1099511628211ull;
    return h;
}

// Counts and quality sums per base of one pileup view.
struct BaseCounts {
    uint64_t count[4] = {};
    uint64_t sum[4] = {};
    uint64_t total = 0;
    // The base indexes four-element arrays, so it must be 0 to 3; callers add an entry after it
    // has passed a view.
    void add(const VEradPileupEntry& e) {
        ++count[e.base];
        sum[e.base] += e.quality;
        ++total;
    }
};

// Reads of other bases stay out of the denominator: 3 alternative and 9 reference reads give 0.25.
// Testing alt first also covers the empty case, where 0/0 would give NaN.
double fraction(uint64_t alt, uint64_t ref) {
    return alt > 0 ? double(alt) / double(alt + ref) : 0.0;
}

void dumpPileup(std::string& out, const std::vector<VEradPileupEntry>& pileup, uint32_t mask) {
    std::vector<std::string> lines;
    char line[512];
    for (const VEradPileupEntry& e : pileup) {
        if (!inView(e, mask)) continue;
        snprintf(line, sizeof line, "%s %c %d %c\n", e.read->name, ALLELE_LETTERS[e.base], e.quality,
                 (e.flags & ENTRY_FORWARD) ? 'P' : 'N');
        lines.emplace_back(line);
    }
    // Sorting the text makes the dump independent of the pileup's order, which sortByQuality
    // changes for the tumor between one dump and the next.
    std::sort(lines.begin(), lines.end());
    for (const std::string& l : lines) out += l;
    appendFormat(out, "Total cnt = %lu\n", (unsigned long)lines.size());
}

// The base is passed apart from the entry because contaminantLod may score a read as another base
// than the one it carries.
void traceLikelihoods(std::string& out, const VEradPileupEntry& e, uint8_t base, size_t count, const double lik[10]) {
    appendFormat(out, "likelihood after update with base %c qual %d mapqual %d cnt %d\n", ALLELE_LETTERS[base],
                 e.quality, e.read->mapq, int32_t(count));
    for (int g = 0; g < 10; ++g) appendFormat(out, "%.6f ", lik[g]);
    out += '\n';
}

}  // namespace

double combineLikelihoods(double a, double b) {
    const double hi = std::max(a, b), lo = std::min(a, b);
    return hi + std::log(1 + std::pow(10.0, lo - hi));
}

// Ties within 1e-8 go to the higher index, so ten equal sums, as from an empty view, give 9. The
// running best keeps the true maximum: after -1.0, a value of -1.000000005 takes the index but
// leaves -1.0 as the bar, so a chain of near ties cannot drift downwards.
int bestGenotype(const double likelihoods[10]) {
    int best = 0;
    double bestLikelihood = likelihoods[0];
    for (int g = 1; g < 10; ++g)
        if (likelihoods[g] >= bestLikelihood - 1e-8) {
            best = g;
            bestLikelihood = std::max(bestLikelihood, likelihoods[g]);
        }
    return best;
}

RefHetHom refHetHom(const double likelihoods[10], uint8_t r, uint8_t x) {
    // Unordered base pairs are numbered in a triangle, the larger code choosing the row. For r = 2
    // and x = 0 the reference pair is 2*3/2+2 = 5, the mixed pair 2*3/2+0 = 3 and the alternative
    // pair 0. The swap makes (r, x) and (x, r) the same genotype.
    auto index = [](int a, int b) {
        if (a > b) std::swap(a, b);
        return b * (b + 1) / 2 + a;
    };
    return {likelihoods[index(r, r)], likelihoods[index(r, x)], likelihoods[index(x, x)]};
}

// Leaves at most one kept entry per read name. Entries are never removed or moved, just flagged,
// because the table holds indexes into the pileup. The result depends on the pileup's order, so
// this has to run before the tumor pileup is sorted.
void resolveMateOverlaps(std::vector<VEradPileupEntry>& pileup, uint8_t ref, bool preferNonRef,
                         std::vector<int32_t>& scratch) {
    // Open addressing over the entries' read names: -1 empty, -2 a name that
    // left the table.
    constexpr int32_t EMPTY = -1, GONE = -2;
    // A power of two lets the mask replace a modulo. With at least twice as many slots as entries,
    // half or more stay empty, so each probe loop ends: 20 entries need 40 slots and get 64.
    size_t capacity = 16;
    while (capacity < 2 * pileup.size()) capacity *= 2;
    scratch.assign(capacity, EMPTY);
    const size_t mask = capacity - 1;
    // An entry without a base gets key 4, which differs from the four base codes, so a gap against
    // a base counts as a disagreement while two gaps agree.
    auto keyOf = [](const VEradPileupEntry& e) { return (e.flags & ENTRY_HAS_BASE) ? int(e.base) : 4; };
    for (size_t i = 0; i < pileup.size(); ++i) {
        VEradPileupEntry& entry = pileup[i];
        // Each entry starts as kept; a later entry of the same name may still clear the flag on
        // this one.
        entry.flags |= ENTRY_KEPT;
        const char* name = entry.read->name;
        // A value of capacity in free means that no vacated slot has been passed yet.
        size_t slot = nameHash(name) & mask, free = capacity;
        for (; scratch[slot] != EMPTY; slot = (slot + 1) & mask) {
            // A vacated slot must not end the search, since the name may have been stored beyond
            // it while the slot was in use. The first one passed is remembered and reused if the
            // name turns out to be absent.
            if (scratch[slot] == GONE) {
                if (free == capacity) free = slot;
                continue;
            }
            if (std::strcmp(pileup[size_t(scratch[slot])].read->name, name) == 0) break;
        }
        if (scratch[slot] == EMPTY) {
            scratch[free == capacity ? slot : free] = int32_t(i);
            continue;
        }
        VEradPileupEntry& held = pileup[size_t(scratch[slot])];
        // Where the mates agree the higher quality stays. On equal quality the earlier entry
        // stays, so with 30 and then 30 the second one is dropped.
        if (keyOf(held) == keyOf(entry)) {
            if (entry.quality > held.quality) {
                held.flags &= ~ENTRY_KEPT;
                scratch[slot] = int32_t(i);
            } else {
                entry.flags &= ~ENTRY_KEPT;
            }
        } else if (preferNonRef) {
            // A disagreement goes to the non-reference side. If neither is the reference the later
            // entry wins whatever its quality: with reference A, a held C of quality 35 yields to
            // a G of quality 10.
            if (keyOf(entry) == ref) {
                entry.flags &= ~ENTRY_KEPT;
            } else {
                held.flags &= ~ENTRY_KEPT;
                scratch[slot] = int32_t(i);
            }
        } else {
            held.flags &= ~ENTRY_KEPT;
            entry.flags &= ~ENTRY_KEPT;
            // Both mates are dropped and the name leaves the table, so a third entry of that name
            // would be treated as new and kept. Writing EMPTY here instead would cut the probe
            // chains that run through this slot.
            scratch[slot] = GONE;
        }
    }
}

double tumorLodTerm(const VEradTables& tables, uint8_t r, uint8_t x, uint8_t b, uint8_t q, double f) {
    const double e = tables.qualErrorProb[q];
    // The allele is taken to be present at fraction f, and a miscall falls on each of the three
    // other bases with e/3. For e = 0.001 and f = 0.25 an x read has 0.25*0.999 + 0.75*0.001/3 =
    // 0.25, log10 about -0.602, and an r read about 0.7493, log10 about -0.125. Another base does
    // not depend on f.
    double l;
    if (b == r)
        l = std::log10((1 - e) * (1 - f) + f * e / 3);
    else if (b == x)
        l = std::log10(f * (1 - e) + (1 - f) * e / 3);
    else
        l = tables.qualLog10TwoThirdsError[q];
    // The table value for the same alleles, base and quality is the baseline, so a positive term
    // means that the read favours fraction f over that baseline.
    return l - tables.readCategoryLikelihood[r][x][b][q];
}

double tumorLodOverView(const std::vector<VEradPileupEntry>& pileup, uint32_t mask, uint8_t r, uint8_t x, double f,
                        const VEradTables& tables) {
    // Reads count as independent, so their log ratios add up; an empty view gives 0.
    double lod = 0;
    for (const VEradPileupEntry& e : pileup)
        if (inView(e, mask)) lod += tumorLodTerm(tables, r, x, e.base, e.quality, f);
    return lod;
}

void VErad::Engine::decideLocus() {
    const size_t length = windowEnd - windowStart;
    for (size_t i = 0; i < length; ++i) {
        if (positionStatus[i] != 0) continue;
        // Statuses are indexed by offset in the window, but the pileups by the number of sites
        // before the position, so i and s are not interchangeable.
        const uint32_t s = window.sitesBefore(windowStart + uint32_t(i));
        decidePosition(windowStart + uint32_t(i), tumorPileups[s], normalPileups[s]);
    }
}

namespace {

// What the steps of one position's decision share: the engine, the
// position, its reference code and debug output, the two pileups, the
// candidate being filled, the likelihoods and counts that depend on the
// position alone (made on first use), and the debug text of the position,
// written in one piece at its end (the likelihood traces made once, when
// first asked for, from the sums the decision uses).
struct PositionDecision {
    // decidePosition fills the first eleven members by position in a braced list, so a new member
    // belongs after reverseOffsets and needs its own initialiser.
    VErad::Engine& engine;
    const VErad& verad;
    const VErad::Param& opt;
    uint32_t position;
    int32_t at;
    uint8_t r;
    DebugOutput debug;
    // Both pileups belong to the engine and are changed in place: flags in both, and the order in
    // T.
    std::vector<VEradPileupEntry>& T;
    std::vector<VEradPileupEntry>& N;
    // The offset buffers are borrowed from the engine and hold one allele at a time. applyFilters
    // reads them, so it must follow readOffsets for the same allele.
    std::vector<uint64_t>& forwardOffsets;
    std::vector<uint64_t>& reverseOffsets;
    VEradCandidate c{};
    // Set by sortByQuality and read by contaminantLod; until the sort has run it is 0.
    uint64_t finalDepth = 0;
    double normalLik[10] = {}, t2Lik[10] = {};
    BaseCounts t2{}, forward{}, reverse{};
    // Separate flags are needed because all-zero sums are a valid result for an empty view and
    // cannot stand for "not made yet".
    bool normalDone = false, t2Done = false;
    std::string dump{}, normalTrace{}, t2Trace{};
    bool normalTraced = false;
};

// The candidate starts as the walk's locus with its alleles' statuses,
// fractions and initial LODs.
void startCandidate(PositionDecision& d) {
    const VEradLocus& source = d.engine.loci[d.position - d.engine.windowStart];
    // The candidate works on its own copy, so the counts and site flags changed later do not reach
    // the engine's locus.
    d.c.locus = source;
    for (int x = 0; x < 4; ++x) {
        d.c.alleles[x].alleleStatus = source.alleleStatus[x];
        d.c.alleles[x].tumor_f = source.tumorAlleleFraction[x];
        d.c.alleles[x].init_t_lod = source.initTumorLod[x];
    }
}

// A kept entry without a base counts too: its read has a gap at the position itself, not merely
// close by.
bool nearDeletion(const VEradPileupEntry& e) {
    return (e.flags & ENTRY_KEPT) && ((e.flags & ENTRY_NEAR_DELETION) || !(e.flags & ENTRY_HAS_BASE));
}

// The locus counts over both pileups: the tumor's reads near gaps, then per
// pileup its size and view counts and the evidence tallies.
void tallyPileups(PositionDecision& d) {
    VEradCandidate& c = d.c;
    VEradLocus& L = c.locus;
    // The copied locus brings values from the walk, so these counts restart at zero before the
    // resolved pileups are counted.
    L.normalDepth = L.tumorDepth = L.tumorFinalDepth = L.normalFinalDepth = 0;
    L.t_q20_count = L.n_q20_count = 0;
    for (const VEradPileupEntry& e : d.T) {
        if ((e.flags & (ENTRY_KEPT | ENTRY_NEAR_INSERTION)) == (ENTRY_KEPT | ENTRY_NEAR_INSERTION)) ++L.t_ins_count;
        if (nearDeletion(e)) ++L.t_del_count;
    }
    // One body serves both pileups: the references choose the tumor or normal fields once.
    // total_reads and map_Q0_reads are not split and add up over both, which is what the mapping
    // quality filter in applyFilters expects.
    auto tally = [&](const std::vector<VEradPileupEntry>& pileup, bool tumor) {
        uint64_t& pileupSize = tumor ? L.t_pileup_size : L.n_pileup_size;
        uint64_t& noOverlap = tumor ? L.t_nooverlap_count : L.n_nooverlap_count;
        uint64_t& qFiltered = tumor ? L.t_qfiltered_count : L.n_qfiltered_count;
        uint64_t& mapq0 = tumor ? L.t_mapq0_count : L.n_mapq0_count;
        uint64_t& finalDepth = tumor ? L.tumorFinalDepth : L.normalFinalDepth;
        uint64_t& q20 = tumor ? L.t_q20_count : L.n_q20_count;
        uint64_t& noisy = tumor ? L.t_noisy_count : L.n_noisy_count;
        VEradTally& into = tumor ? c.tumorEvidenceTally : c.normalTally;
        pileupSize = pileup.size();
        for (const VEradPileupEntry& e : pileup) {
            if (inView(e, ENTRY_KEPT | ENTRY_HAS_BASE)) ++noOverlap;
            if (inView(e, VIEW_QUALITY_FILTERED)) {
                ++c.total_reads;
                ++qFiltered;
                const bool mapped = e.flags & ENTRY_MAPPED_QUAL;
                if (!mapped) {
                    ++mapq0;
                    ++c.map_Q0_reads;
                }
                // A tumor read needs a usable mapping quality and a base quality above the
                // threshold. The normal has no base quality bar here, and its mapping quality test
                // is switched off by NORMAL_KEEPS_MAPQ0.
                const bool counted =
                    tumor ? mapped && e.quality > VErad::ALT_EVIDENCE_MIN_QUAL : VErad::NORMAL_KEEPS_MAPQ0 || mapped;
                if (counted) {
                    // The tumor tally later decides in passesTumorEvidence whether an allele has
                    // any good read at all; the normal tally supplies the counts and quality sums
                    // of normalEvidence.
                    ++into.counts[e.base];
                    into.qualitySums[e.base] += e.quality;
                    ++into.total;
                }
            }
            if (inView(e, VIEW_FINAL)) {
                ++finalDepth;
                if (e.quality >= 20) ++q20;
                if (!(e.flags & ENTRY_GOOD_READ)) ++noisy;
            }
        }
    };
    tally(d.N, false);
    tally(d.T, true);
    L.normalDepth = L.normalFinalDepth;
    L.tumorDepth = L.tumorFinalDepth;
}

// The debug dump of the tumor's gap reads and of every view of both pileups.
void dumpPositionPileups(PositionDecision& d) {
    const char* contig = d.engine.contig.c_str();
    const int32_t at = d.at;
    std::string& out = d.dump;
    appendFormat(out, "c tumor ins reads at %d\n", at);
    for (const VEradPileupEntry& e : d.T)
        if (inView(e, ENTRY_KEPT | ENTRY_NEAR_INSERTION)) printDebugRead(out, *e.read, contig);
    appendFormat(out, "c tumor del reads at %d\n", at);
    for (const VEradPileupEntry& e : d.T)
        if (nearDeletion(e)) printDebugRead(out, *e.read, contig);
    appendFormat(out, "c org tumor pileup at %d\n", at);
    // Each title is itself the format string, so it must hold exactly one %d for the position.
    const std::pair<const char*, uint32_t> views[] = {
        {"c noOverlapPileup tumor pileup at %d\n", VIEW_NO_OVERLAP},
        {"c qualityScoreFilteredPileup tumor pileup at %d\n", VIEW_QUALITY_FILTERED},
        {"c final tumor pileup at %d\n", VIEW_FINAL},
        {"c finalPileupPositiveStrand tumor pileup at %d\n", VIEW_FORWARD},
        {"c finalPileupNegativeStrand tumor pileup at %d\n", VIEW_REVERSE}};
    for (const auto& [title, mask] : views) {
        appendFormat(out, title, at);
        dumpPileup(out, d.T, mask);
    }
    const std::pair<const char*, uint32_t> normalViews[] = {
        {"c qualityScoreFilteredPileup normal pileup at %d\n", VIEW_QUALITY_FILTERED},
        {"c final normal pileup at %d\n", VIEW_FINAL},
        {"c finalPileupPositiveStrand normal pileup at %d\n", VIEW_FORWARD},
        {"c finalPileupNegativeStrand normal pileup at %d\n", VIEW_REVERSE}};
    for (const auto& [title, mask] : normalViews) {
        appendFormat(out, title, at);
        dumpPileup(out, d.N, mask);
    }
}

// Higher quality comes first, then the lower base code, then the higher mapping quality. Entries
// equal in all three keep their pileup order through the stable sort, so the result is repeatable.
bool byQuality(const VEradPileupEntry& a, const VEradPileupEntry& b) {
    if (a.quality != b.quality) return a.quality > b.quality;
    if (a.base != b.base) return a.base < b.base;
    return a.read->mapq > b.read->mapq;
}

// The tumor pileup in falling quality, then the tumor's final depth.
void sortByQuality(PositionDecision& d) {
    // contaminantLod keeps the first alternative reads it meets, so this order makes them the ones
    // of highest quality. The sort must therefore come before any allele is scored.
    std::stable_sort(d.T.begin(), d.T.end(), byQuality);
    for (const VEradPileupEntry& e : d.T) d.finalDepth += inView(e, VIEW_FINAL);
}

// The normal's likelihood trace: its quality-filtered view in the tumor's
// order (falling quality), summed on a copy so that the decision's sums keep
// the pileup's order.
std::string traceNormalLikelihoods(const PositionDecision& d) {
    std::vector<VEradPileupEntry> sorted = d.N;
    std::stable_sort(sorted.begin(), sorted.end(), byQuality);
    std::string trace;
    double lik[10] = {};
    size_t n = 0;
    for (const VEradPileupEntry& e : sorted) {
        if (!inView(e, VIEW_QUALITY_FILTERED)) continue;
        d.verad.diploidHalf->addBaseLikelihoods(d.r, e.base, e.quality, lik);
        traceLikelihoods(trace, e, e.base, ++n, lik);
    }
    return trace;
}

// The normal's diploid likelihoods over its quality-filtered view, made
// once; traced for every allele that asks.
void normalLikelihoods(PositionDecision& d, char altLetter) {
    if (d.debug.has(DebugOutput::VERAD_LIKELIHOODS)) {
        appendFormat(d.dump, "c calc normal likelihood at locus %d alt %c\n", d.at, altLetter);
        if (!d.normalTraced) d.normalTrace = traceNormalLikelihoods(d);
        d.normalTraced = true;
        d.dump += d.normalTrace;
    }
    // The sums depend on the reference base and the pileup, not on the allele, so all alleles of
    // the position share them. The return stands after the trace block so that later alleles still
    // get their trace text.
    if (d.normalDone) return;
    std::fill(d.normalLik, d.normalLik + 10, 0.0);
    for (const VEradPileupEntry& e : d.N)
        if (inView(e, VIEW_QUALITY_FILTERED))
            d.verad.diploidHalf->addBaseLikelihoods(d.r, e.base, e.quality, d.normalLik);
    d.normalDone = true;
}

// The clean-read tumor likelihoods and counts, with the strand counts, made
// once (with their trace when tracing); traced for every allele that asks.
void cleanTumorLikelihoods(PositionDecision& d, char altLetter) {
    const bool tracing = d.debug.has(DebugOutput::VERAD_LIKELIHOODS);
    if (tracing) appendFormat(d.dump, "c calc t2 likelihood at locus %d alt %c\n", d.at, altLetter);
    if (!d.t2Done) {
        std::fill(d.t2Lik, d.t2Lik + 10, 0.0);
        // The counts are made in the same pass as the sums, so cleanTumorEvidence may read them
        // for any allele once this has run.
        d.t2 = d.forward = d.reverse = BaseCounts{};
        for (const VEradPileupEntry& e : d.T) {
            if (inView(e, VIEW_T2)) {
                d.verad.diploidHalf->addBaseLikelihoods(d.r, e.base, e.quality, d.t2Lik);
                d.t2.add(e);
                if (tracing) traceLikelihoods(d.t2Trace, e, e.base, d.t2.total, d.t2Lik);
            }
            // An entry is tested for the strand views whether or not it was in the T2 view, so the
            // two strand totals need not add up to the T2 total.
            if (inView(e, VIEW_FORWARD)) d.forward.add(e);
            if (inView(e, VIEW_REVERSE)) d.reverse.add(e);
        }
        d.t2Done = true;
    }
    if (tracing) d.dump += d.t2Trace;
}

// The fraction and initial LOD of allele x over the final tumor view and
// its evidence count; false with the status set where the allele stops.
bool passesTumorEvidence(PositionDecision& d, uint8_t x, const VEradTables& tables) {
    VEradAlleleCall& A = d.c.alleles[x];
    const bool all = d.opt.out_all_locus;
    uint64_t alt = 0, ref = 0;
    for (const VEradPileupEntry& e : d.T) {
        if (!inView(e, VIEW_FINAL)) continue;
        alt += e.base == x;
        ref += e.base == d.r;
    }
    // Reads may be present and still all carry a third base, which leaves no fraction to compute.
    if (alt + ref == 0 && !all) {
        A.alleleStatus = ALLELE_TOO_RARE;
        return false;
    }
    A.tumor_f = double(alt) / double(alt + ref);
    // The fraction ignores third bases: 2 alternative, 38 reference and 5 other reads give 2/40 =
    // 0.05.
    if (A.tumor_f < double(d.opt.min_tumor_allele_frac) && !all) {
        A.alleleStatus |= ALLELE_TOO_RARE;
        return false;
    }
    A.init_t_lod = tumorLodOverView(d.T, VIEW_FINAL, d.r, x, A.tumor_f, tables);
    if (d.debug.has(DebugOutput::VERAD_DECISION)) {
        appendFormat(d.dump, "c ref %c alt %c tumorFrac %.6f\n", ALLELE_LETTERS[d.r], A.alt_allele, A.tumor_f);
        appendFormat(d.dump, "ref %c alt %c tumorFrac %.6f tumorLOD %.6f\n", ALLELE_LETTERS[d.r], A.alt_allele,
                     A.tumor_f, A.init_t_lod);
    }
    if (A.init_t_lod < double(d.opt.min_init_tumor_lod) && !all) {
        A.alleleStatus |= ALLELE_LOW_INIT_LOD;
        return false;
    }
    // The final view may hold alternative reads while the tally has none, for instance when their
    // quality does not exceed the evidence threshold.
    if (d.c.tumorEvidenceTally.counts[x] == 0 && !all) {
        A.alleleStatus |= 0x10;
        return false;
    }
    return true;
}

// Contamination: could a fraction up to the cap explain the reads?
void contaminantLod(PositionDecision& d, uint8_t x) {
    VEradAlleleCall& A = d.c.alleles[x];
    const double F = d.verad.contaminationCap;
    // The cast truncates: a cap of 0.02 at depth 120 gives 2.4 and keeps 2 reads, while at depth
    // 40 it gives 0.8 and keeps none, so all alternative reads are then scored as reference.
    const int32_t readsToKeep = int32_t(F * double(d.finalDepth));
    // Owns the model built for this allele until the function returns; the raw pointer below may
    // refer to it, so it must outlive the loop.
    std::unique_ptr<VarAlleleDiploidModel> transient;
    const DiploidLikelihoodModel* model = d.verad.diploidCap.get();
    // If the allele is rarer than the cap, the model uses the observed fraction, since the cap
    // would expect more alternative reads than were seen.
    if (F > A.tumor_f) {
        transient = std::make_unique<VarAlleleDiploidModel>(A.tumor_f, 0);
        model = transient.get();
    }
    const bool tracing = d.debug.has(DebugOutput::VERAD_LIKELIHOODS);
    if (tracing)
        appendFormat(d.dump, "c calc contaminant likelihood at locus %d alt %c readsToKeep %d\n", d.at, A.alt_allele,
                     readsToKeep);
    double lik[10] = {};
    int32_t seen = 0;
    size_t n = 0;
    for (const VEradPileupEntry& e : d.T) {
        if (!inView(e, VIEW_FINAL)) continue;
        uint8_t b = e.base;
        // Alternative reads beyond the quota count as reference at their own quality. With a quota
        // of 2 and qualities 40, 38, 35, 30 and 20, the first two stay alternative. The counter
        // moves for alternative reads alone.
        if (b == x) b = seen++ < readsToKeep ? x : d.r;
        model->addBaseLikelihoods(d.r, b, e.quality, lik);
        if (tracing) traceLikelihoods(d.dump, e, b, ++n, lik);
    }
    const RefHetHom h = refHetHom(lik, d.r, x);
    // Positive where the mixed genotype explains the reads better than pure reference;
    // applyFilters raises the demanded tumor LOD by that amount.
    A.contaminant_lod = h.het - h.homRef;
}

// The normal's counts, fraction, best genotype and LOD for allele x.
void normalEvidence(PositionDecision& d, uint8_t x) {
    VEradAlleleCall& A = d.c.alleles[x];
    const VEradTally& normal = d.c.normalTally;
    A.n_alt_count = uint64_t(normal.counts[x]);
    A.n_ref_count = uint64_t(normal.counts[d.r]);
    A.n_alt_sum = uint64_t(normal.qualitySums[x]);
    A.n_ref_sum = uint64_t(normal.qualitySums[d.r]);
    // The option is a lower bound, so a normal without alternative reads gets
    // min_normal_allele_frac and not 0, and applyFilters compares that raised value with its
    // limit.
    A.normal_f = std::max(fraction(A.n_alt_count, A.n_ref_count), double(d.opt.min_normal_allele_frac));
    normalLikelihoods(d, A.alt_allele);
    A.normal_best_gt = bestGenotype(d.normalLik);
    const RefHetHom h = refHetHom(d.normalLik, d.r, x);
    // The sign is opposite to the tumor's LOD: a high value here speaks for a normal that matches
    // the reference.
    A.init_n_lod = h.homRef - combineLikelihoods(h.het, h.homAlt);
    if (d.debug.has(DebugOutput::VERAD_LIKELIHOODS)) {
        appendFormat(d.dump, "c normal likelihood at locus %d alt %c\n", d.at, A.alt_allele);
        appendFormat(d.dump, "refHetHom[]=%.6f,%.6f,%.6f refVsAlt=%.6f\n", h.homRef, h.het, h.homAlt, A.init_n_lod);
    }
}

// The clean-read tumor LOD, counts, strand fractions and LODs and strand
// powers of allele x; false with the status set without clean reads.
bool cleanTumorEvidence(PositionDecision& d, uint8_t x, const VEradTables& tables) {
    VEradAlleleCall& A = d.c.alleles[x];
    const uint8_t r = d.r;
    cleanTumorLikelihoods(d, A.alt_allele);
    const RefHetHom h = refHetHom(d.t2Lik, r, x);
    // Replaces the LOD of the final view. This clean-read value is the one emitPosition ranks the
    // alleles by.
    A.init_t_lod = combineLikelihoods(h.het, h.homAlt) - h.homRef;
    if (d.debug.has(DebugOutput::VERAD_LIKELIHOODS)) {
        appendFormat(d.dump, "refHetHom[]=%.6f,%.6f,%.6f refVsAlt=%.6f\n", h.homRef, h.het, h.homAlt, A.init_t_lod);
        appendFormat(d.dump, "c tumorLOD at locus %d alt %c is %.6f\n", d.at, A.alt_allele, A.init_t_lod);
    }
    if (d.t2.total == 0 && !d.opt.out_all_locus) {
        // The LOD has been overwritten by now, but a non-zero status keeps the allele out of the
        // ranking and the output.
        A.alleleStatus |= 8;
        return false;
    }
    A.t2_depth = d.t2.total;
    A.t_alt_count = d.t2.count[x];
    A.t_ref_count = d.t2.count[r];
    A.t_alt_sum = d.t2.sum[x];
    A.t_ref_sum = d.t2.sum[r];
    A.tumor_f = fraction(A.t_alt_count, A.t_ref_count);
    // Each strand gets its own fraction, so its LOD is judged at the mix seen on that strand and
    // not at the pooled one.
    A.t_f_forward = fraction(d.forward.count[x], d.forward.count[r]);
    A.t_f_reverse = fraction(d.reverse.count[x], d.reverse.count[r]);
    A.t_lod_fstar = tumorLodOverView(d.T, VIEW_T2, r, x, A.tumor_f, tables);
    A.t_lod_fstar_forward = tumorLodOverView(d.T, VIEW_FORWARD, r, x, A.t_f_forward, tables);
    A.t_lod_fstar_reverse = tumorLodOverView(d.T, VIEW_REVERSE, r, x, A.t_f_reverse, tables);
    // The order is reference forward, reference reverse, alternative forward, alternative reverse.
    A.strand_bias_counts[0] = d.forward.count[r];
    A.strand_bias_counts[1] = d.reverse.count[r];
    A.strand_bias_counts[2] = d.forward.count[x];
    A.strand_bias_counts[3] = d.reverse.count[x];
    // The positive-strand power is taken from the reverse depth and the negative-strand power from
    // the forward depth. applyFilters pairs them with the LOD of the strand whose depth was used,
    // so a change on one side needs the same change on the other. The depths include reads of all
    // bases.
    A.power_to_detect_positive_strand_artifact = d.verad.strandBiasPower.power(int32_t(d.reverse.total), A.tumor_f);
    A.power_to_detect_negative_strand_artifact = d.verad.strandBiasPower.power(int32_t(d.forward.total), A.tumor_f);
    return true;
}

// The largest mapping qualities of the clean reads of r and of x, and the
// median and MAD of the alternative reads' offsets from either read end.
void readOffsets(PositionDecision& d, uint8_t x) {
    VEradAlleleCall& A = d.c.alleles[x];
    d.forwardOffsets.clear();
    d.reverseOffsets.clear();
    if (d.debug.has(DebugOutput::VERAD_DECISION)) {
        appendFormat(d.dump, "c t2 pileup at %d for alt %c\n", d.at, A.alt_allele);
        dumpPileup(d.dump, d.T, VIEW_T2);
    }
    for (const VEradPileupEntry& e : d.T) {
        if (!inView(e, VIEW_T2)) continue;
        if (e.base == d.r) A.t_ref_max_mapq = std::max(A.t_ref_max_mapq, e.read->mapq);
        if (e.base != x) continue;
        A.t_alt_max_mapq = std::max(A.t_alt_max_mapq, e.read->mapq);
        // Offsets are measured on the reference and need the position to lie within the read, as
        // the subtraction is unsigned. With start 1000, end 1100 and position 1050 the forward
        // offset is 50 and the reverse one 1100-1-1050 = 49; the end is one past the last base.
        d.forwardOffsets.push_back(uint64_t(d.position) - e.read->start);
        d.reverseOffsets.push_back(uint64_t(e.read->end) - 1 - d.position);
    }
    medianAndMad(d.forwardOffsets, A.tumor_alt_fpir_median, A.tumor_alt_fpir_mad);
    medianAndMad(d.reverseOffsets, A.tumor_alt_rpir_median, A.tumor_alt_rpir_mad);
    if (d.debug.has(DebugOutput::VERAD_DECISION)) {
        for (const auto& [title, offsets] : {std::pair<const char*, std::vector<uint64_t>*>{
                                                 "c forwardOffset at locus %d alt %c \n", &d.forwardOffsets},
                                             {"c reverseOffset at locus %d alt %c \n", &d.reverseOffsets}}) {
            appendFormat(d.dump, title, d.at, A.alt_allele);
            for (uint64_t o : *offsets) appendFormat(d.dump, "%lu ", (unsigned long)o);
            d.dump += '\n';
        }
    }
}

// The failure reasons of allele x (all but the tumor LOD's only outside
// panel-of-normals detection).
void applyFilters(PositionDecision& d, uint8_t x) {
    VEradAlleleCall& A = d.c.alleles[x];
    const VErad::Param& opt = d.opt;
    const VEradLocus& L = d.c.locus;
    A.t_lod_fstar_margin = A.t_lod_fstar - double(opt.min_tumor_lod);
    // Reasons are collected as bits and no test ends the function early except the
    // panel-of-normals return, so an allele can carry several at once.
    uint32_t& fail = A.failure_reasons;
    if (A.t_lod_fstar < double(opt.min_tumor_lod)) fail |= FAIL_FSTAR_TUMOR_LOD;
    if (opt.detect_pon) return;
    // These gap counts belong to the locus, so this reason falls on all alleles scored here alike.
    if (L.t_del_count >= opt.max_indel || L.t_ins_count >= opt.max_indel) fail |= FAIL_NEARBY_GAP_EVENTS;
    // A cap of 0 turns the test off. Otherwise the tumor LOD must exceed the threshold plus any
    // positive contaminant LOD: with a threshold of 6 and a contaminant LOD of 1.5, an LOD of 7.2
    // fails because it is not above 7.5. A negative contaminant LOD does not lower the bar.
    if (d.verad.contaminationCap > 0 && A.t_lod_fstar <= std::max(A.contaminant_lod, 0.0) + double(opt.min_tumor_lod))
        fail |= FAIL_POSSIBLE_CONTAMINATION;
    if (!opt.normalSample.empty()) {
        // At a dbSNP site the margin is taken from the dbSNP threshold, and a COSMIC entry lifts
        // the germline reason but not the margin. The plain normal LOD test further down applies
        // to both kinds of site.
        if (L.siteFlags & SITE_DBSNP) {
            A.init_n_lod_margin = A.init_n_lod - double(opt.min_dbsnp_normal_lod);
            if (!(L.siteFlags & SITE_COSMIC) && A.init_n_lod < double(opt.min_dbsnp_normal_lod))
                fail |= FAIL_GERMLINE_RISK;
        } else {
            A.init_n_lod_margin = A.init_n_lod - opt.min_normal_lod;
        }
        if (A.init_n_lod < opt.min_normal_lod) fail |= FAIL_NORMAL_LOD;
    }
    // Many alternative reads or a high fraction is not enough; their quality sum must be over its
    // limit as well, so a few poor reads in the normal do not fail the allele.
    if ((int64_t(A.n_alt_count) >= opt.max_normal_alt_cnt || A.normal_f >= opt.max_normal_alt_frac) &&
        int64_t(A.n_alt_sum) > opt.max_normal_alt_qsum)
        fail |= FAIL_ALT_ALLELE_IN_NORMAL;
    // A small median with a small spread means that the alternative reads place the base near the
    // same read end: offsets 2, 3, 3, 3, 4 have median 3 and MAD 0. The emptiness test keeps an
    // allele without clean reads from counting as clustered.
    const bool forwardClustered = !d.forwardOffsets.empty() && A.tumor_alt_fpir_median <= opt.min_pir_median &&
                                  A.tumor_alt_fpir_mad <= opt.min_pir_mad;
    const bool reverseClustered = !d.reverseOffsets.empty() && A.tumor_alt_rpir_median <= opt.min_pir_median &&
                                  A.tumor_alt_rpir_mad <= opt.min_pir_mad;
    // Clustering at either read end is enough.
    if (forwardClustered || reverseClustered) fail |= FAIL_CLUSTERED_READ_POSITION;
    if (A.t_alt_max_mapq < opt.max_alt_mapq) fail |= FAIL_POOR_MAPPING_ALT_MAPQ;
    const double minPower = double(opt.min_strand_bias_power), minLod = double(opt.min_strand_bias_lod);
    // A weak LOD on one strand counts against the allele only where that strand's power reaches
    // the minimum; at low depth a missing signal proves nothing.
    if ((A.power_to_detect_negative_strand_artifact >= minPower && A.t_lod_fstar_forward < minLod) ||
        (A.power_to_detect_positive_strand_artifact >= minPower && A.t_lod_fstar_reverse < minLod))
        fail |= FAIL_STRAND_ARTIFACT;
    const VEradCandidate& c = d.c;
    // The share is over tumor and normal reads together, and the first test avoids dividing by
    // zero.
    if (c.total_reads > 0 && float(c.map_Q0_reads) / float(c.total_reads) >= opt.max_mapq0_frac)
        fail |= FAIL_POOR_MAPPING_MAPQ0;
    if ((L.siteFlags & SITE_PON) && !(L.siteFlags & SITE_COSMIC)) fail |= FAIL_SEEN_IN_PON;
}

// Scores alternative base x from the tumor's evidence to its filters.
void scoreAllele(PositionDecision& d, uint8_t x, const VEradTables& tables) {
    VEradAlleleCall& A = d.c.alleles[x];
    A.alt_allele = ALLELE_LETTERS[x];
    // The two marks set before mate overlaps were resolved are cleared and judged anew on the
    // resolved pileup. Any other status bit still stops the allele. Nothing here compares x with
    // the reference, so the reference base is skipped only through its status.
    A.alleleStatus &= ~(ALLELE_TOO_RARE | ALLELE_LOW_INIT_LOD);
    if (A.alleleStatus != 0 || !passesTumorEvidence(d, x, tables)) return;
    // This has to precede cleanTumorEvidence, because it needs the final-view tumor_f that the
    // later step overwrites.
    contaminantLod(d, x);
    normalEvidence(d, x);
    if (!cleanTumorEvidence(d, x, tables)) return;
    readOffsets(d, x);
    applyFilters(d, x);
    if (d.debug.has(DebugOutput::VERAD_DECISION)) {
        appendFormat(d.dump, "candidate score = %.6f\n", A.init_t_lod);
        d.dump += d.engine.callStatsLine(d.at, d.c, A);
    }
}

// The powers of the position's final depths.
void computePowers(PositionDecision& d) {
    VEradCandidate& c = d.c;
    const VEradLocus& L = c.locus;
    c.tumor_power = d.verad.tumorPower.lookup(int32_t(L.tumorFinalDepth));
    c.normal_power_nsp = d.verad.normalPower.lookup(int32_t(L.normalFinalDepth));
    c.normal_power_wsp = d.verad.dbsnpNormalPower.lookup(int32_t(L.normalFinalDepth));
    c.normal_power = VErad::Engine::germlineLike(L.siteFlags) ? c.normal_power_wsp : c.normal_power_nsp;
    // Both samples must have enough depth, so the powers multiply: 0.9 and 0.8 give 0.72. Without
    // a normal sample the tumor's power stands alone.
    c.power = !d.opt.normalSample.empty() ? c.tumor_power * c.normal_power : c.tumor_power;
}

// Every scored allele's call-stats line (out_all_allele), or the best
// allele's call with the triallelic mark and the coverage flag.
void emitPosition(PositionDecision& d) {
    VEradCandidate& c = d.c;
    VEradLocus& L = c.locus;
    if (d.opt.out_all_allele) {
        for (int x = 0; x < 4; ++x) {
            if (c.alleles[x].alleleStatus != 0 || !d.engine.tempFiles[VERAD_CALL_STATS].isOpen()) continue;
            // Zero in both powers marks them as not computed, so they are made for the first line
            // written. If they really are zero, repeating the lookup gives the same values.
            if (c.tumor_power == 0 && c.normal_power == 0) computePowers(d);
            d.engine.writeCallStatsLine(d.at, c, c.alleles[x]);
        }
        return;
    }
    int best = -1, passing = 0;
    for (int x = 0; x < 4; ++x) {
        const VEradAlleleCall& A = c.alleles[x];
        if (A.alleleStatus != 0) continue;
        // Of equal LODs the later base wins. The ranking uses init_t_lod while the triallelic
        // count below uses t_lod_fstar, so the best allele need not be one of the passing ones.
        if (best < 0 || A.init_t_lod >= c.alleles[best].init_t_lod) best = x;
        if (A.t_lod_fstar >= double(d.opt.min_tumor_lod)) ++passing;
    }
    // The mark must be set before the out_only_pass test below, since it alone can turn a clean
    // best allele into a failing one.
    if (passing > 1)
        for (VEradAlleleCall& A : c.alleles) A.failure_reasons |= FAIL_TRIALLELIC_SITE;
    if (best < 0) return;
    const VEradAlleleCall& chosen = c.alleles[best];
    if (d.opt.out_only_pass && chosen.failure_reasons) return;
    computePowers(d);
    const bool germline = VErad::Engine::germlineLike(L.siteFlags);
    // Coverage asks for 14 tumor reads and, with a normal sample, 8 normal reads or 19 at a
    // germline-like site. Tumor 20 with normal 10 is covered at an ordinary site but not at a
    // germline-like one.
    const bool covered =
        L.tumorFinalDepth > 13 && (d.opt.normalSample.empty() || L.normalFinalDepth >= (germline ? 19u : 8u));
    if (covered)
        L.siteFlags |= SITE_COVERED;
    else
        L.siteFlags &= uint8_t(~SITE_COVERED);
    // The call is written after the powers and the coverage flag are set, because both travel in
    // the candidate passed here.
    d.engine.writeCall(d.at, c, chosen);
    if (d.debug.has(DebugOutput::VERAD_DECISION)) d.dump += d.engine.callStatsLine(d.at, c, chosen);
}

}  // namespace

// The order of the steps matters: mates are resolved before anything is counted, the tallies
// precede the scoring that reads them, and the sort precedes the contamination test. Both pileups
// are left changed.
void VErad::Engine::decidePosition(uint32_t position, std::vector<VEradPileupEntry>& T,
                                   std::vector<VEradPileupEntry>& N) {
    const uint8_t r = BASE_CODES[uint8_t(refAt(position))];
    resolveMateOverlaps(T, r, verad.param.detect_pon, nameTable_);
    // The normal side always favours the non-reference mate, so that alternative evidence there is
    // not lost; the tumor does so only in panel-of-normals detection and otherwise drops both
    // mates.
    resolveMateOverlaps(N, r, true, nameTable_);
    PositionDecision d{*this,
                       verad,
                       verad.param,
                       position,
                       int32_t(position),
                       r,
                       DebugOutput(loci[position - windowStart].debugLevel, debug_.mutex()),
                       T,
                       N,
                       forwardOffsets_,
                       reverseOffsets_};
    startCandidate(d);
    tallyPileups(d);
    if (d.debug.has(DebugOutput::VERAD_DECISION)) dumpPositionPileups(d);
    sortByQuality(d);
    const VEradTables& tables = veradTables();
    for (uint8_t x = 0; x < 4; ++x) scoreAllele(d, x, tables);
    emitPosition(d);
    // The text goes out in one write, so a position's lines stay together in the output.
    if (!d.dump.empty()) d.debug.write(d.dump);
}
