// The caller core's site genotyping: per site of the call region the read
// preparation, the tumor-normal evidence of the main and the low-mapping-
// quality read selections, the candidate test (recomputed in best-allele
// mode at triallelic sites) and one record per kept ALT with its values,
// annotations and soft filters; at the end of the region the phasing, the
// weak-call removal and p-values of the syn modes, the event counts, the
// table filters of syn mode 4 and the writing in site order. Also the
// core's read exclusion (maskReads).
#include "algo/onco/kelvano/VIrivudavivaRovuSites.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/kelvano/AlleleEvidence.h"
#include "algo/onco/kelvano/Kelvano.h"
#include "algo/onco/kelvano/TNPhaser.h"
#include "algo/onco/kelvano/VIrivudavivaRovu.h"
#include "algo/onco/tnannot/SomaticSiteContext.h"
#include "algo/vcall/annotator/FisherExactTest.h"
#include "base/StringUtils.h"
#include "base/math/Log10.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

namespace {

// Syn mode 1 to 4: the low-mapping-quality evidence; 2 to 4: weak calls
// removed; 3 and 4: p-values remove calls; 4: the table filters.
bool lowmqMode(int32_t mode) {
    // Mode 0 and values outside the range take the other path: reads are masked by
    // maskTumorNormalReads, overlaps go through call_region_removeOverlap, and callAllele writes
    // no LOWMQ fields.
    return mode >= 1 && mode <= 4;
}

// The syn threshold table's columns, in the order of the syn option names.
enum SynColumn {
    // synTableFilter indexes a row of synThresholds with these values directly, so inserting or
    // moving an enumerator shifts the thresholds of those after it.
    SYN_MIN_TLOD_LOWMQ,
    SYN_MIN_TAF_LOWMQ,
    SYN_MIN_NLODF_LOWMQ,
    SYN_MIN_NLOD_LOWMQ_DB,
    SYN_MAX_PV,
    SYN_MAX_PV2,
    SYN_ALT_IN_NORMAL_QSS,
    SYN_ALT_IN_NORMAL_NAFHC_LOWMQ,
    SYN_ALT_IN_NORMAL_NHC_LOWMQ,
    SYN_CLUSTER_ECNT,
    SYN_CLUSTER_MIN_ED,
    SYN_HOMOLOGUOUS_ECNT,
    SYN_MULTIEVENTS_ALT_IN_NORMAL_ECNT,
    SYN_MULTIEVENTS_ALT_IN_NORMAL_NHC_LOWMQ,
};

// The weak-call bounds of syn modes 2 to 4.
constexpr double WEAK_TLOD = 4.0;
// The bounds are compared strictly in coreWeakCall, so a value equal to its bound is not weak: a
// tumor AF of exactly 0.04 stays.
constexpr double WEAK_TUMOR_AF = 0.04;
constexpr double WEAK_NLODF = 0.5;
constexpr int32_t WEAK_NORMAL_HC_ALT = 2;
constexpr double WEAK_NORMAL_AF = 0.05;
// The p-values of modes 3 and 4: cell cap, and the largest kept.
constexpr int32_t FISHER_CELL_CAP = 2000;
// Both p-values must be at or below this bound for a call to stay; given-allele mode ignores it.
constexpr double MAX_KEPT_PV = 0.2;
// Segments shorter than this never reach the pair HMM.
constexpr int32_t MIN_SEGMENT_LENGTH = 30;

// The cells are the two depths followed by the two ALT counts, tumor before normal in each pair.
// Callers must keep that order because the test is one-sided.
double fisherOneSided(int32_t tumorDepth, int32_t normalDepth, int32_t tumorAlt, int32_t normalAlt) {
    int32_t table[4] = {tumorDepth, normalDepth, tumorAlt, normalAlt};
    return fisherExactTest(FISHER_CELL_CAP, table, true).p;
}

// Halves round away from zero: depth 10 with fraction 0.25 gives 2.5 and so 3 reads.
int32_t roundedCount(int32_t depth, double fraction) {
    return int32_t(std::round(double(depth) * fraction));
}

}  // namespace

// Phred-scaled score built from the margins by which the LODs clear their thresholds. A tumor
// margin of 3 gives x = 0.001, r of about 0.000999 and a QUAL of about 30. With a normal margin of
// 3 as well, x + y = 0.002 and the QUAL falls to about 27, so the weaker margin dominates.
double coreCallQual(double tlod, double minTumorLod, double nlodMargin, bool withNormal) {
    const double a = tlod - minTumorLod;
    const double x = tenToThe(-a);
    double r = 0;
    if (withNormal) {
        const double y = tenToThe(-nlodMargin);
        r = (x + y) / (1 + x + y);
    } else {
        r = x / (1 + x);
    }
    // For very large margins the powers of ten underflow to 0 and the logarithm would give an
    // infinite QUAL. Ten times the tumor margin is the value the tumor-only formula approaches, so
    // a margin of 400 gives 4000.
    if (r == 0) return 10 * a;
    return -10 * std::log10(r);
}

// Needs the low-mapping-quality fields of the call filled in; finishRegion asks for it in modes 2
// to 4, where callAllele has set them. Calls of given alleles are never weak.
bool coreWeakCall(const CoreCallInfo& c, bool withNormal, bool givenMode) {
    if (givenMode) return false;
    // The tumor is judged leniently: a value is weak when both read selections fall short. A TLOD
    // of 3.5 in the main selection is rescued by 4.2 in the other one. TLOD and allele fraction
    // are tested separately, so they may be rescued by different selections.
    bool weak = (c.tlod < WEAK_TLOD && c.tlodLowmq < WEAK_TLOD) ||
                (c.tumorAf < WEAK_TUMOR_AF && c.tumorAfLowmq < WEAK_TUMOR_AF);
    // The normal is judged strictly: one failing value is enough, and NLODF has to reach its bound
    // in both selections. The haplotype-caller ALT count and the allele fraction are taken from
    // the main selection; a third ALT read makes the call weak.
    if (withNormal)
        weak = weak || c.nlodf < WEAK_NLODF || c.nlodfLowmq < WEAK_NLODF || c.normalHcAlt > WEAK_NORMAL_HC_ALT ||
               c.normalAf > WEAK_NORMAL_AF;
    return weak;
}

void coreFisherValues(CoreCallInfo& c) {
    // The first p-value rebuilds integer ALT counts from depth times allele fraction, while the
    // second uses the haplotype-caller ALT counts directly. The depths are the same in both.
    c.pv = fisherOneSided(c.tumorDepth, c.normalDepth, roundedCount(c.tumorDepth, c.tumorAf),
                          roundedCount(c.normalDepth, c.normalAf));
    c.pv2 = fisherOneSided(c.tumorDepth, c.normalDepth, c.tumorHcAlt, c.normalHcAlt);
    // In mode 0 the low-mapping-quality inputs were never set by callAllele, and finishRegion
    // accordingly writes just PV and PV2 in modes 0 and 1.
    c.pvLowmq = fisherOneSided(c.tumorDepthLowmq, c.normalDepthLowmq, roundedCount(c.tumorDepthLowmq, c.tumorAfLowmq),
                               roundedCount(c.normalDepthLowmq, c.normalAfLowmq));
    c.pv2Lowmq = fisherOneSided(c.tumorDepthLowmq, c.normalDepthLowmq, c.tumorHcAltLowmq, c.normalHcAltLowmq);
}

int32_t synThresholdRow(const std::string& contig, size_t refLength, size_t altLength) {
    // These four spellings select the chrX rows; a name such as CHRX takes the rows of the other
    // contigs.
    const bool chrX = contig == "X" || contig == "x" || contig == "chrX" || contig == "chrx";
    // Equal lengths count as snv even when longer than one base. A deletion with REF length 3 and
    // ALT length 1 on contig 1 gives 2 + 1 = row 3.
    const bool snv = refLength == altLength;
    // Rows: snv on chrX, snv, indel on chrX, indel.
    return (snv ? 0 : 2) + (chrX ? 0 : 1);
}

// Returns the first filter that applies, or null when none does, so the order of the tests decides
// which name a call gets. The p-values, ecnt and minEd must be set before, which finishRegion does
// in its earlier steps.
const char* synTableFilter(const CoreCallInfo& c, int32_t row, bool withNormal) {
    const double* t = synThresholds[row];
    if (t[SYN_MIN_TLOD_LOWMQ] > c.tlodLowmq || c.tumorAfLowmq < t[SYN_MIN_TAF_LOWMQ]) return "t_lod_fstar";
    if (withNormal) {
        // A site with germline risk is held to its own NLODF bound, taken from a separate column
        // of the same row.
        const double nlodfBound = c.germlineRisk ? t[SYN_MIN_NLOD_LOWMQ_DB] : t[SYN_MIN_NLODF_LOWMQ];
        if (nlodfBound > c.nlodfLowmq) return "germline_risk";
        // finishRegion has already removed calls with a p-value above MAX_KEPT_PV, so a table
        // bound higher than that matters just for given alleles.
        if (c.pv > t[SYN_MAX_PV] || c.pv2 > t[SYN_MAX_PV2]) return "germline_risk";
        const double hc = double(c.normalHcAltLowmq);
        // The base quality sum must exceed its bound together with either the relative or the
        // absolute ALT count. Taking the depth as at least 1 keeps the relative bound from
        // collapsing to 0 when the normal has no reads.
        if (double(c.normalAltBaseQualSum) > t[SYN_ALT_IN_NORMAL_QSS] &&
            (hc > double(std::max(c.normalDepthLowmq, 1)) * t[SYN_ALT_IN_NORMAL_NAFHC_LOWMQ] ||
             hc > t[SYN_ALT_IN_NORMAL_NHC_LOWMQ]))
            return "alt_allele_in_normal";
    }
    const double ecnt = double(c.ecnt);
    // A distance of 0, as two records at the same position give, does not count as a cluster.
    if (ecnt > t[SYN_CLUSTER_ECNT] && c.minEd != 0 && double(c.minEd) < t[SYN_CLUSTER_MIN_ED])
        return "clustered_events";
    // This bound is inclusive, unlike the other event-count bounds: a count equal to the table
    // value already filters.
    if (ecnt >= t[SYN_HOMOLOGUOUS_ECNT]) return "homologous_mapping_event";
    if (withNormal && ecnt > t[SYN_MULTIEVENTS_ALT_IN_NORMAL_ECNT] &&
        double(c.normalHcAltLowmq) > t[SYN_MULTIEVENTS_ALT_IN_NORMAL_NHC_LOWMQ])
        return "multi_event_alt_allele_in_normal";
    return nullptr;
}

// The function-local static is built on the first call and shared by all callers, so a switch set
// through the returned reference is seen everywhere.
AnnotatorDebugSwitches& vovideAnnotatorDebug() {
    static AnnotatorDebugSwitches switches;
    return switches;
}

// The working lists of one region: records and call summaries in parallel.
struct VIrivudavivaRovu::Engine::RegionCalls {
    // Entry r here and entry r of calls describe the same ALT. Code that adds, moves or drops a
    // record must do the same to its summary.
    std::vector<VCFRecord> records;
    std::vector<CoreCallInfo> calls;
    std::vector<int> hapFlags;
    // Built from records and hapFlags, and declared after them so that it is destroyed first. Null
    // when phasing is off.
    std::unique_ptr<BuggyTNPhaser> phaser;
};

// The evidence of one site in both read selections.
struct VIrivudavivaRovu::Engine::SiteEvidence {
    // Both selections are sized to the ALT count. Their likelihood arrays have the reference in
    // column 0 and ALT k in column k + 1.
    explicit SiteEvidence(int nAlt) : main(nAlt), lowmq(nAlt) {}
    TNInfo main, lowmq;
    // ALTs that passed the latest round of the candidate test; above 1 it turns on best-allele
    // counting and the triallelic filter in callAllele.
    int32_t nPass = 0;
    bool atRisk = false;
    // Without a normal sample this value stays, and the resulting huge margin is harmless because
    // coreCallQual then ignores it.
    double normalLodThreshold = std::numeric_limits<double>::lowest();
};

// In the low-mapping-quality modes minMapQual and normalSampleId are not used here: reads of low
// mapping quality must survive to the sites, where genotypeSite sorts them into the two
// selections.
void maskCoreReads(int32_t mode, const std::vector<ReadSegment>& segments, size_t haplotypes, int32_t normalSampleId,
                   int32_t minMapQual, std::vector<uint32_t>& clipstatus, double* likelihoods) {
    if (!lowmqMode(mode)) {
        maskTumorNormalReads(segments, haplotypes, normalSampleId, minMapQual, clipstatus, likelihoods);
        return;
    }
    for (size_t i = 0; i < segments.size(); ++i) {
        // The likelihoods are stored one row per segment with a column per haplotype. NaN in the
        // first column marks the row of a short segment; a segment of exactly 30 bases is kept and
        // gets the pass bit.
        if (segments[i].readEnd - segments[i].readStart < MIN_SEGMENT_LENGTH)
            likelihoods[i * haplotypes] = std::numeric_limits<double>::quiet_NaN();
        else
            clipstatus[i] |= CLIP_PASS_BASE_FILTER;
    }
}

void VIrivudavivaRovu::Engine::maskReads(const std::vector<Allele>& haplotypeSeqs,
                                         const std::vector<ReadSegment>& segments, std::vector<uint32_t>& clipstatus,
                                         double* likelihoods) {
    // The haplotypes contribute just their number, the row width of the likelihoods. The mapping
    // quality limit used here belongs to the region settings, while genotypeSite compares against
    // the one in novoParam.
    maskCoreReads(novoParam.syndbgmode, segments, haplotypeSeqs.size(), frame.normalSampleId,
                  frame.regionCalc.region_min_map_qual, clipstatus, likelihoods);
}

AlleleEvidenceParam VIrivudavivaRovu::Engine::evidenceParam() const {
    // Three fields are overridden; the rest of the weights keep their defaults.
    AlleleEvidenceParam p;
    p.alt_signal_factor = novoParam.alt_signal_factor;
    p.tumor_af_floor = novoParam.tumor_af_floor;
    p.normal_af_floor = novoParam.normal_af_floor;
    return p;
}

// Tests ALT k, counted from 0, on log-likelihood differences against the reference column. Given
// alleles pass whatever their evidence. The callers pass the main selection, so
// low-mapping-quality evidence cannot make a candidate.
bool VIrivudavivaRovu::Engine::passesCandidateTest(const TNInfo& info, size_t k) const {
    if (givenCache) return true;
    const double tlod = info.tumorGL[k + 1] - info.tumorGL[0];
    // Written as a negated comparison so that a NaN LOD fails the test instead of slipping
    // through.
    if (!(tlod >= double(novoParam.min_init_tumor_lod))) return false;
    if (frame.normalSampleId == -1) return true;
    // The sign is the reverse of the tumor's: a high value means that the normal reads favour the
    // reference.
    return info.normalGL[0] - info.normalGL[k + 1] >= novoParam.min_init_normal_lod;
}

// Sets up the region, prepares and calls its sites in position order, then hands the collected
// calls to finishRegion. Nothing is written before that, since phasing, event counts and distances
// need the calls of the whole region.
void VIrivudavivaRovu::Engine::genotypeSite(TumorNormalRegion& region) {
    const SiteReads reads = frame.siteReadsOf(region);
    const int32_t mode = novoParam.syndbgmode;

    // Region set-up: the text buffer, the haplotype selection, the phaser.
    frame.siteAlleles.startRegion(paddedAlleleBufferSize(region.callStart, region.callEnd, region.siteEvents));
    RegionCalls calls;
    const size_t nHaps = region.haplotypeSeqs.size();
    calls.hapFlags.assign(nHaps, 0);
    // Fills one flag per haplotype and has to run before the phaser is built from those flags.
    selectHaplotypes(int(region.segments.size()), int(nHaps), region.likelihoods.data(), calls.hapFlags,
                     novoParam.prune_factor);
    if (novoParam.phasing)
        calls.phaser = std::make_unique<BuggyTNPhaser>(region.haplotypeSeqs, calls.records, calls.hapFlags);

    // The window is half-open: an event at callStart is called, one at callEnd is not. Events
    // outside it can still be in the map.
    for (auto it = region.siteEvents.lower_bound(region.callStart);
         it != region.siteEvents.end() && it->first < region.callEnd; ++it) {
        const bool spanned = buildSiteAlleles(it->first, it->second, reads, frame.siteAlleles);
        // A site that the reads do not span is skipped unless alleles are given; a site without
        // ALTs is skipped in either case.
        if ((!spanned && !givenCache) || frame.siteAlleles.siteAlts.empty()) continue;
        downsampleSiteReads(reads, frame.siteAlleles, frame.regionCalc.downsample);
        std::vector<uint32_t>& status = region.clipstatus;
        // The low-mapping-quality selection takes each read that passed for the site, and the main
        // selection is its subset with enough mapping quality. With a limit of 20, a read of
        // quality 10 gets the LOWMQ bit alone and a read of quality 20 gets both.
        if (lowmqMode(mode)) {
            for (size_t i = 0; i < region.segments.size(); ++i) {
                if (!(status[i] & CLIP_ALLELE_PASS)) continue;
                status[i] |= CLIP_ALLELE_PASS_OVERLAP_LOWMQ;
                if (region.segments[i].read->mapq >= novoParam.region_min_map_qual)
                    status[i] |= CLIP_ALLELE_PASS_OVERLAP;
            }
        } else {
            call_region_removeOverlap(it->first, reads, frame.siteAlleles);
        }
        callSite(it->first, region, reads, calls);
    }
    // Runs even when no site gave a call, so the region still gets its phase span from the phaser.
    finishRegion(region, calls);
}

// Fills ev for the site and returns false when no ALT passes the first round. It also changes the
// shared site alleles: a dropped ALT gets length 0 but keeps its slot, so index k stays valid for
// the likelihood columns and the event list.
bool VIrivudavivaRovu::Engine::siteEvidence(uint32_t p, TumorNormalRegion& region, const SiteReads& reads,
                                            SiteEvidence& ev) {
    SiteAlleles& st = frame.siteAlleles;
    const size_t nAlt = st.siteAlts.size();
    const bool debug = reads.debug();
    const unsigned debugFlags = unsigned(region.debug.level());
    const AlleleEvidenceParam weights = evidenceParam();
    // Computes the evidence for the main and then the low-mapping-quality selection, so both are
    // always produced in the same allele mode.
    const auto fill = [&](const char* suffix, bool bestAllele) {
        for (int pass = 0; pass < 2; ++pass) {
            const int selection = pass == 0 ? int(CLIP_ALLELE_PASS_OVERLAP) : int(CLIP_ALLELE_PASS_OVERLAP_LOWMQ);
            if (debug)
                reads.writeDebug(std::string("Calculat TNInfo for ") +
                                 (pass == 0 ? "CLIP_ALLELE_PASS_OVERLAP" : "CLIP_ALLELE_PASS_OVERLAP_LOWMQ") + suffix +
                                 ":\n");
            calcTNInfo(st, weights, reads, selection, pass == 0 ? ev.main : ev.lowmq, bestAllele, debugFlags);
        }
    };
    fill("", false);

    std::string out;
    if (frame.normalSampleId != -1) {
        ev.atRisk = germlineAtRisk(frame.knownSiteReaders(), p, region.debug);
        // This threshold plays no part in the candidate test, which uses min_init_normal_lod. It
        // decides the germline_risk filter and the normal margin of QUAL later on.
        ev.normalLodThreshold = ev.atRisk ? double(novoParam.min_dbsnp_normal_lod) : novoParam.min_normal_lod;
        if (debug) appendFormat(out, "NORMAL_LOD_THRESHOLD %.6f\n", ev.normalLodThreshold);
    }
    int32_t numPass = 0, callAltIdx = 0;
    for (size_t k = 0; k < nAlt; ++k) {
        if (!passesCandidateTest(ev.main, k)) {
            st.siteAlts[k].len = 0;
            continue;
        }
        ++numPass;
        // Keeps the last passing ALT, for the debug text.
        callAltIdx = int32_t(k);
    }
    if (debug) {
        appendFormat(out, "numPass %d call_alt_idx %d\n", numPass, callAltIdx);
        reads.writeDebug(out);
        out.clear();
    }
    if (numPass == 0) return false;
    ev.nPass = numPass;
    // With several candidates the evidence is reset and computed again in best-allele mode, and
    // the test is repeated. If two candidates shrink to one, nPass becomes 1, so callAllele counts
    // without best-allele mode and sets no triallelic_site filter.
    if (numPass >= 2) {
        ev.main.reset(int(nAlt));
        ev.lowmq.reset(int(nAlt));
        fill(" at triallelic sites", true);
        ev.nPass = 0;
        for (size_t k = 0; k < nAlt; ++k) {
            if (passesCandidateTest(ev.main, k) && st.siteAlts[k].len != 0) {
                ++ev.nPass;
                callAltIdx = int32_t(k);
            } else {
                st.siteAlts[k].len = 0;
            }
        }
        if (debug) {
            appendFormat(out, "Recalc at triallelic sites, numPass %d call_alt_idx %d\n", ev.nPass, callAltIdx);
            reads.writeDebug(out);
            out.clear();
        }
    }
    if (debug) {
        out += "recover filtered reads\n";
        const std::vector<uint32_t>& status = region.clipstatus;
        for (size_t i = 0; i < region.segments.size(); ++i) {
            // Lists segments that have an allele assigned but failed the base filter. This block
            // only prints; no status bit changes.
            if (!(status[i] & CLIP_ALLELE) || (status[i] & CLIP_PASS_BASE_FILTER)) continue;
            const ReadSegment& seg = region.segments[i];
            appendFormat(out, "%s\t%u\t%d\t%s\t%c\n", seg.read->name ? seg.read->name : "*", seg.refStart + 1,
                         seg.readEnd - seg.readStart, readCigarToString(*seg.read).c_str(),
                         reads.sampleLetter(*seg.read));
        }
        out += "annotation read likelihoods per allele\n";
        reads.writeDebug(out);
    }
    return true;
}

void VIrivudavivaRovu::Engine::callSite(uint32_t p, TumorNormalRegion& region, const SiteReads& reads,
                                        RegionCalls& calls) {
    SiteAlleles& st = frame.siteAlleles;
    const size_t nAlt = st.siteAlts.size();
    SiteEvidence ev(static_cast<int>(nAlt));
    if (!siteEvidence(p, region, reads, ev)) return;

    // Each ALT's record starts from the site as the evidence left it: the
    // annotation of one record masks reads and drops the other ALTs, which
    // must not carry over to the next ALT's counts and phasing.
    std::vector<int32_t> altLengths(nAlt);
    for (size_t k = 0; k < nAlt; ++k) altLengths[k] = st.siteAlts[k].len;
    const size_t nAllele = nAlt + 1;
    const size_t nReads = region.segments.size();
    // Column 0 of the per-read likelihoods is enough to undo the masking by the annotation. The
    // matrix has one row of nAllele values per read, and the size check guards against one with
    // fewer rows than segments.
    std::vector<double> refColumn(nReads);
    for (size_t i = 0; i < nReads && i * nAllele < st.readLikelihoods.size(); ++i)
        refColumn[i] = st.readLikelihoods[i * nAllele];

    for (size_t k = 0; k < nAlt; ++k) {
        if (!passesCandidateTest(ev.main, k)) continue;
        // Restores the lengths as siteEvidence left them, so ALTs dropped there stay at length 0.
        for (size_t a = 0; a < nAlt; ++a) st.siteAlts[a].len = altLengths[a];
        for (size_t i = 0; i < nReads && i * nAllele < st.readLikelihoods.size(); ++i)
            st.readLikelihoods[i * nAllele] = refColumn[i];
        callAllele(p, k, region, reads, ev, calls);
    }
}

namespace {

// The tumor LOD, normal LOD and the normal's germline-frequency LOD of ALT
// column k of one read selection.
void alleleLods(const TNInfo& info, size_t k, double& tlod, double& nlod, double& nlodf) {
    // The signs are chosen so that high values support a somatic call: the tumor is ALT over
    // reference, the two normal LODs are reference over ALT.
    tlod = info.tumorGL[k + 1] - info.tumorGL[0];
    nlod = info.normalGL[0] - info.normalGL[k + 1];
    nlodf = info.normalGLF[0] - info.normalGLF[k + 1];
}

// Steps 20-23: the LODs of ALT column k (the low-mapping-quality ones with
// `lowmq`), the first filters (germline_risk below the normal LOD
// threshold, triallelic_site with `passing` ALTs), GT and HCNT.
void setCoreLods(const TNInfo& main, const TNInfo* lowmq, size_t k, double normalLodThreshold, int32_t passing,
                 bool withNormal, int32_t haplotypes, const char* tumorName, CoreCallInfo& call, VCFRecord& rec) {
    alleleLods(main, k, call.tlod, call.nlod, call.nlodf);
    // Kept for coreCallQual, which turns it into the normal's share of QUAL.
    call.nlodMargin = call.nlod - normalLodThreshold;
    if (withNormal && call.nlod < normalLodThreshold) call.filters.insert("germline_risk");
    if (passing >= 2) {
        // The name goes into both sets because finishRegion clears call.filters in modes 2 to 4.
        // The copy in the record survives that and reaches the FILTER column.
        call.filters.insert("triallelic_site");
        rec.filters.insert("triallelic_site");
    }
    rec.setFormat(tumorName, "GT", "0/1");
    rec.setInfoInt("HCNT", haplotypes);
    rec.setInfoFixed2("NLOD", call.nlod);
    rec.setInfoFixed2("NLODF", call.nlodf);
    rec.setInfoFixed2("TLOD", call.tlod);
    if (lowmq) {
        alleleLods(*lowmq, k, call.tlodLowmq, call.nlodLowmq, call.nlodfLowmq);
        rec.setInfoFixed2("TLODLOWMQ", call.tlodLowmq);
        rec.setInfoFixed2("NLODLOWMQ", call.nlodLowmq);
        rec.setInfoFixed2("NLODFLOWMQ", call.nlodfLowmq);
    }
}

// A sample's allele fraction, its depth and haplotype-caller ALT count and
// depth as FORMAT values: AF, AFDP, ALTHC, DPHC, or their LOWMQ forms.
void setCountFormats(VCFRecord& rec, const char* sample, bool lowmq, double af, int32_t depth, int32_t hcAlt,
                     int32_t hcDepth) {
    static const char* const KEYS[2][4] = {{"AF", "AFDP", "ALTHC", "DPHC"},
                                           {"AFLOWMQ", "AFDPLOWMQ", "ALTHCLOWMQ", "DPHCLOWMQ"}};
    const char* const* key = KEYS[lowmq ? 1 : 0];
    rec.setFormat(sample, key[0], "%0.3f", af);
    rec.setFormat(sample, key[1], "%d", depth);
    rec.setFormat(sample, key[2], "%d", hcAlt);
    rec.setFormat(sample, key[3], "%d", hcDepth);
}

// Steps 24-25: the tumor's allele fraction, depth and haplotype-caller
// counts of ALT column k (and their low-mapping-quality forms with `lowmq`).
void setTumorEvidence(const TNInfo& main, const TNInfo* lowmq, size_t k, const AltRefCounts& counts,
                      const AltRefCounts& countsLowmq, const char* tumorName, CoreCallInfo& call, VCFRecord& rec) {
    const auto tumorDepth = [&](const TNInfo& info) {
        // A count of 0 falls back to the reference and ALT reads of this ALT, so the depth can
        // then differ between ALTs of one site.
        return info.count != 0 ? info.count : info.refCount[k] + info.altCount[k];
    };
    call.tumorAf = main.alleleFraction[k];
    call.tumorDepth = tumorDepth(main);
    call.tumorHcAlt = counts[TUMOR_HC_ALT];
    setCountFormats(rec, tumorName, false, call.tumorAf, call.tumorDepth, call.tumorHcAlt, counts[TUMOR_HC_DEPTH]);
    if (!lowmq) return;
    call.tumorAfLowmq = lowmq->alleleFraction[k];
    call.tumorDepthLowmq = tumorDepth(*lowmq);
    call.tumorHcAltLowmq = countsLowmq[TUMOR_HC_ALT];
    setCountFormats(rec, tumorName, true, call.tumorAfLowmq, call.tumorDepthLowmq, call.tumorHcAltLowmq,
                    countsLowmq[TUMOR_HC_DEPTH]);
}

// Zero depth gives 0 instead of a division by zero. Two ALT reads out of 40 give 0.05, which is
// not above the weak-call bound.
double normalAlleleFraction(const AltRefCounts& c) {
    return c[NORMAL_DEPTH] > 0 ? double(c[NORMAL_ALT]) / double(c[NORMAL_DEPTH]) : 0.0;
}

// Step 27 with a normal: GT 0/0, the normal's allele fraction, depth and
// haplotype-caller counts (and their low-mapping-quality forms with
// `lowmq`), the germline risk of the site.
void setNormalEvidence(const AltRefCounts& counts, const AltRefCounts& countsLowmq, bool lowmq, bool atRisk,
                       const char* normalName, CoreCallInfo& call, VCFRecord& rec) {
    // The caller must have set call.normalAf already, since it is written out below; the
    // low-mapping-quality fraction is computed here.
    call.germlineRisk = atRisk;
    rec.setFormat(normalName, "GT", "0/0");
    call.normalDepth = counts[NORMAL_DEPTH];
    call.normalHcAlt = counts[NORMAL_HC_ALT];
    setCountFormats(rec, normalName, false, call.normalAf, call.normalDepth, call.normalHcAlt, counts[NORMAL_HC_DEPTH]);
    if (!lowmq) return;
    call.normalAfLowmq = normalAlleleFraction(countsLowmq);
    call.normalDepthLowmq = countsLowmq[NORMAL_DEPTH];
    call.normalHcAltLowmq = countsLowmq[NORMAL_HC_ALT];
    setCountFormats(rec, normalName, true, call.normalAfLowmq, call.normalDepthLowmq, call.normalHcAltLowmq,
                    countsLowmq[NORMAL_HC_DEPTH]);
}

}  // namespace

// Builds the record and summary of one ALT. The steps depend on each other: the counts decide
// whether a record exists, the annotators supply values to siteFilters, and the LOD margins feed
// QUAL.
void VIrivudavivaRovu::Engine::callAllele(uint32_t p, size_t k, TumorNormalRegion& region, const SiteReads& reads,
                                          const SiteEvidence& ev, RegionCalls& calls) {
    SiteAlleles& st = frame.siteAlleles;
    const ExtendedParam& np = novoParam;
    const bool lowmq = lowmqMode(np.syndbgmode);
    const bool withNormal = frame.normalSampleId != -1;
    const bool bestAllele = ev.nPass > 1;
    const bool debug = reads.debug();
    const unsigned debugFlags = unsigned(region.debug.level());
    const AlleleEvidenceParam weights = evidenceParam();

    // 15-16. Counts; an ALT without informative tumor reads gives no record.
    AltRefCounts counts{}, countsLowmq{};
    if (debug) reads.writeDebug("calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP:\n");
    calcAltRefCnt(st, weights, reads, int(CLIP_ALLELE_PASS_OVERLAP), int(k), counts, debugFlags, bestAllele);
    if (lowmq) {
        if (debug) reads.writeDebug("calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP_LOWMQ:\n");
        calcAltRefCnt(st, weights, reads, int(CLIP_ALLELE_PASS_OVERLAP_LOWMQ), int(k), countsLowmq, debugFlags,
                      bestAllele);
    }
    // Leaves before anything is appended, so records, summaries and the phaser's entries stay in
    // step.
    if (ev.main.refCount[k] + ev.main.altCount[k] == 0 && !givenCache) return;

    // 17-19. The record, its position and alleles.
    calls.records.emplace_back();
    calls.calls.emplace_back();
    // These references hold for the rest of the method because nothing more is appended here; the
    // next ALT's emplace_back may move the elements.
    VCFRecord& rec = calls.records.back();
    CoreCallInfo& call = calls.calls.back();
    const SiteEvent& event = *st.siteAltEvents[k];
    rec.chrom = region.contig;
    rec.pos = int32_t(p);
    // The end is exclusive: position 100 with a reference length of 3 ends at 103.
    rec.end = int32_t(p) + event.refLength;
    const char* tumorName = novo->tumor_sample.c_str();
    const char* normalName = novo->normal_sample.c_str();
    if (np.ann_entropy) {
        rec.setFormat(tumorName, "HENTROPY", "%0.3f", region.tumorInfo.entropy);
        if (withNormal) rec.setFormat(normalName, "HENTROPY", "%0.3f", region.normalInfo.entropy);
    }
    // Null when the position lies outside the loaded reference window, which avoids indexing
    // beyond refBases.
    const char* windowBase = p >= refStart && p < refEnd ? refBases.data() + (p - refStart) : nullptr;
    // An event with padding (positive flags) drops it from the ALT.
    const Allele recordRef =
        setRecordAlleles(event, std::max(int32_t(event.flags), 0), st.maxRefLength, windowBase, rec);

    // 20-25. The LODs, the first filters and the tumor evidence.
    const TNInfo* lowmqInfo = lowmq ? &ev.lowmq : nullptr;
    setCoreLods(ev.main, lowmqInfo, k, ev.normalLodThreshold, ev.nPass, withNormal,
                int32_t(st.alleleHaplotypes[k + 1].size()), tumorName, call, rec);
    setTumorEvidence(ev.main, lowmqInfo, k, counts, countsLowmq, tumorName, call, rec);

    // 26. The annotation reads.
    std::vector<uint32_t>& status = region.clipstatus;
    // The status words are shared by the whole region, so marks left by the previous ALT or site
    // must go before this record's reads are marked.
    for (uint32_t& w : status) w &= ~CLIP_ANNOTATE;
    markAnnotationReads(region.segments, status, p, uint32_t(rec.end));

    // 27. Normal evidence.
    call.normalAf = normalAlleleFraction(counts);
    if (withNormal) setNormalEvidence(counts, countsLowmq, lowmq, ev.atRisk, normalName, call, rec);
    call.normalAltCount = counts[NORMAL_ALT];

    // 28. The annotators.
    const SiteAnnotationEngine annotation = frame.siteAnnotationEngine();
    // The repeat values and the normal's ALT base quality sum returned here are inputs of
    // siteFilters, so the annotation has to come first.
    const SiteSideValues side =
        annotateSite(annotation, p, recordRef, region.reads, region.segments, status, int32_t(k), st, rec);
    call.repeatUnitLength = side.repeatUnitLength;
    call.repeatUnit = side.repeatUnit;
    call.refRepeatCount = side.refRepeatCount;
    call.altRepeatCount = side.altRepeatCount;
    call.normalAltBaseQualSum = side.normalAltBaseQualSum;

    // 29-31. The soft filters.
    siteFilters(p, call, withNormal);

    // 32-34. The dbSNP ID, QUAL, the phaser.
    const KnownSiteReaders known = frame.knownSiteReaders();
    setDbsnpId(known, p, rec, st.siteRef, Allele{event.altBases, event.altLength, 0});
    rec.qual = coreCallQual(call.tlod, double(np.min_tumor_lod), call.nlodMargin, withNormal);
    // One entry is added per record. Just the germline_risk set from the LODs is passed on; one
    // added later by the table filters comes after phasing.
    if (calls.phaser) calls.phaser->add(st.siteAlts, st.alleleHaplotypes, call.filters.count("germline_risk") != 0);
}

void VIrivudavivaRovu::Engine::siteFilters(uint32_t p, CoreCallInfo& call, bool withNormal) {
    const ExtendedParam& np = novoParam;
    call.tlodMargin = call.tlod - double(np.min_tumor_lod);
    if (call.tlod < double(np.min_tumor_lod)) call.filters.insert("t_lod_fstar");
    if (np.filter_t_alt_frac > call.tumorAf) call.filters.insert("low_t_alt_frac");
    // With detect_pon set, the two tumor filters above still apply, but the panel, normal and
    // repeat filters are skipped.
    if (np.detect_pon) return;
    std::vector<VCFCache::Event*> found;
    for (const auto& cache : frame.ponCaches) {
        found.clear();
        cache->query(p, p + 1, found);
        // The event must start exactly at p; one that merely overlaps the position does not count.
        // Alleles are not compared, and the first panel with a match ends the search.
        if (std::any_of(found.begin(), found.end(), [&](const VCFCache::Event* e) { return e->pos == int32_t(p); })) {
            call.filters.insert("panel_of_normals");
            break;
        }
    }
    // Either the ALT count or the fraction may reach its limit, but the base quality sum must also
    // exceed its own, so a few low-quality ALT bases do not filter the call.
    if (withNormal && (call.normalAltCount >= np.max_normal_alt_cnt || call.normalAf >= np.max_normal_alt_frac) &&
        call.normalAltBaseQualSum > np.max_normal_alt_qsum)
        call.filters.insert("alt_allele_in_normal");
    // Applies to the loss of exactly one repeat unit of two or more bases, such as CA repeated 8
    // times becoming 7. Single-base repeats are not covered.
    if ((np.flags & DEzarizuzazo::FILTER_STR_CONTRACTION) && call.repeatUnit.size() >= 2 &&
        call.refRepeatCount - call.altRepeatCount == 1)
        call.filters.insert("str_contraction");
}

// The order matters: phasing needs the records as they were added, the event counts need the weak
// calls gone, and the table filters need the p-values and the counts.
void VIrivudavivaRovu::Engine::finishRegion(TumorNormalRegion& region, RegionCalls& calls) {
    const int32_t mode = novoParam.syndbgmode;
    const bool withNormal = frame.normalSampleId != -1;
    const bool givenMode = givenCache != nullptr;

    // 35. Phasing.
    if (calls.phaser) {
        if (!calls.records.empty()) {
            if (frame.tumorSampleId != -1) calls.phaser->phase(novo->tumor_sample.c_str());
            if (withNormal) calls.phaser->phase(novo->normal_sample.c_str());
        }
        // Read before the phaser is released. The release comes before the compaction below, which
        // changes the record indices.
        region.phaseSpan = calls.phaser->phaseSpan;
        calls.phaser.reset();
    }

    // 36. Weak calls of syn modes 2 to 4; the kept ones lose their soft filters.
    if (mode >= 2 && mode <= 4) {
        // Compacts both lists in place. With records 0, 1 and 2 and a weak record 1, record 2
        // moves to slot 1 and kept ends at 2.
        size_t kept = 0;
        for (size_t r = 0; r < calls.records.size(); ++r) {
            CoreCallInfo& call = calls.calls[r];
            const bool weak = coreWeakCall(call, withNormal, givenMode);
            bool stays = !weak;
            // Mode 2 and runs without a normal skip the p-values, so a call there stays if it is
            // not weak.
            if (withNormal && mode >= 3 && !weak) {
                coreFisherValues(call);
                stays = (call.pv <= MAX_KEPT_PV && call.pv2 <= MAX_KEPT_PV) || givenMode;
                if (stays) {
                    VCFRecord& rec = calls.records[r];
                    rec.setInfoFixed2("PV", call.pv);
                    rec.setInfoFixed2("PV2", call.pv2);
                    rec.setInfoFixed2("PVLOWMQ", call.pvLowmq);
                    rec.setInfoFixed2("PVLOWMQ2", call.pv2Lowmq);
                }
            }
            if (!stays) continue;
            // In mode 4 the table filters supply a new name later; in modes 2 and 3 the FILTER
            // column is left with what the record itself holds.
            call.filters.clear();
            // Avoids moving an element onto itself, which could leave its strings and containers
            // without their contents.
            if (kept != r) {
                calls.records[kept] = std::move(calls.records[r]);
                calls.calls[kept] = std::move(calls.calls[r]);
            }
            ++kept;
        }
        calls.records.resize(kept);
        calls.calls.resize(kept);
    }
    // 37. The p-values of modes 0 and 1.
    if ((mode == 0 || mode == 1) && withNormal) {
        for (size_t r = 0; r < calls.records.size(); ++r) {
            coreFisherValues(calls.calls[r]);
            calls.records[r].setInfo("PV", "%.4f", calls.calls[r].pv);
            calls.records[r].setInfo("PV2", "%.4f", calls.calls[r].pv2);
        }
    }

    // 38. Event counts and distances from the neighbours.
    const size_t n = calls.records.size();
    // The count is taken after the removal of weak calls, so those do not raise ECNT; calls with
    // soft filters do count.
    for (size_t r = 0; r < n; ++r) {
        VCFRecord& rec = calls.records[r];
        CoreCallInfo& call = calls.calls[r];
        call.ecnt = int32_t(n);
        rec.setInfo("ECNT", "%d", call.ecnt);
        if (n == 1) {
            rec.setInfo("MIN_ED", "%s", ".");
            rec.setInfo("MAX_ED", "%s", ".");
            continue;
        }
        // The span from the first to the last record, equal for all of them, relies on the records
        // being in position order. Positions 100, 104 and 130 give a MAX_ED of 30 and MIN_ED
        // values of 4, 4 and 26.
        call.maxEd = calls.records[n - 1].pos - calls.records[0].pos;
        // With at least two records each one has a neighbour, so this start value is always
        // replaced. Two ALTs of one site give 0.
        int32_t minEd = std::numeric_limits<int32_t>::max();
        if (r > 0) minEd = std::min(minEd, rec.pos - calls.records[r - 1].pos);
        if (r + 1 < n) minEd = std::min(minEd, calls.records[r + 1].pos - rec.pos);
        call.minEd = minEd;
        rec.setInfo("MIN_ED", "%d", call.minEd);
        rec.setInfo("MAX_ED", "%d", call.maxEd);
    }

    // 39-40. FILTER (with the table filters of mode 4) and the writing.
    for (size_t r = 0; r < n; ++r) {
        VCFRecord& rec = calls.records[r];
        CoreCallInfo& call = calls.calls[r];
        if (mode == 4) {
            // A record without an ALT counts as ALT length 0.
            const size_t altLength = rec.alts.empty() ? 0 : rec.alts[0].len;
            const int32_t row = synThresholdRow(rec.chrom, rec.ref.len, altLength);
            if (const char* filter = synTableFilter(call, row, withNormal)) call.filters.insert(filter);
        }
        rec.filters.insert(call.filters.begin(), call.filters.end());
        // PASS is set only when neither the summary nor the record carries a filter, so it never
        // stands beside another name.
        if (rec.filters.empty()) rec.filters.insert("PASS");
        writeCall(rec);
    }
}
