// DEzarizuzazo's site genotyping: per site of the call region the read
// preparation, the tumor and normal evidence, the candidate test and the
// record with its values, annotations and soft filters; at the end of the
// region the phasing, the event counts and distances, the multi-event
// filters and the writing of the records in site order.
#include "algo/onco/dezarizuzazo/DEzarizuzazo.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/onco/tnannot/SomaticAnnotators.h"
#include "algo/onco/tnannot/SomaticSiteContext.h"
#include "algo/onco/tncall/TumorNormalTables.h"
#include "algo/vcall/annotator/Phaser.h"
#include "base/StringUtils.h"
#include "base/math/Log10.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

AnnotatorDebugSwitches& dezarizuzazoAnnotatorDebug() {
    static AnnotatorDebugSwitches switches;
    return switches;
}

// What the end of the region needs of one written record.
struct DEzarizuzazo::Engine::SiteCallInfo {
    double tumorAlleleFraction = 0;
    int32_t normalAltDepth = 0;
    double normalAlleleFraction = 0;
    int32_t normalAltBaseQualSum = 0;
    int32_t repeatUnitLength = 0;
    std::string repeatUnit;
    int32_t refRepeatCount = 0, altRepeatCount = 0;
    double medianLeftOffset = -1, medianRightOffset = -1, madLeftOffset = -1, madRightOffset = -1;
    std::set<std::string> filters;

    // The annotators' side values the soft filters read.
    void takeSideValues(const SiteSideValues& side) {
        normalAltDepth = side.normalAltDepth;
        normalAltBaseQualSum = side.normalAltBaseQualSum;
        repeatUnitLength = side.repeatUnitLength;
        repeatUnit = side.repeatUnit;
        refRepeatCount = side.refRepeatCount;
        altRepeatCount = side.altRepeatCount;
        medianLeftOffset = side.medianLeftOffset;
        medianRightOffset = side.medianRightOffset;
        madLeftOffset = side.madLeftOffset;
        madRightOffset = side.madRightOffset;
    }
};

// The working lists of one region.
struct DEzarizuzazo::Engine::RegionCalls {
    std::vector<VCFRecord> records;
    std::vector<SiteCallInfo> infos;
    std::unique_ptr<BuggyPhaser> phaser;
};

namespace {

// The debug lines of site read i: `tag` and the read line, then its
// likelihood row.
void appendReadRow(std::string& out, const char* tag, const SiteReads& reads, const SiteAlleles& state, size_t i) {
    const size_t nAllele = state.siteAlts.size() + 1;
    out += tag;
    out += siteReadLine(reads, i, true);
    for (size_t a = 0; a < nAllele; ++a) appendFormat(out, "\t%f", state.readLikelihoods[i * nAllele + a]);
    out += '\n';
}

// The tumor and normal evidence of a site: per alternative the tumor allele
// fraction, per allele (reference first) the two samples' genotype
// likelihoods.
struct SiteEvidence {
    std::vector<double> tumorAF;
    std::vector<double> tumorGLs, normalGLs;
};

// Steps 2-3: the tumor allele fractions from the informative tumor reads of
// mapping quality above 0.
std::vector<double> tumorAlleleFractions(const SiteReads& reads, const TumorNormalRegion& region,
                                         const SiteAlleles& st) {
    const std::vector<ReadSegment>& segments = region.segments;
    const size_t nAllele = st.siteAlts.size() + 1;
    std::vector<int32_t> counts(nAllele, 0);
    for (size_t i = 0; i < segments.size(); ++i) {
        const Read& read = *segments[i].read;
        if (!(region.clipstatus[i] & CLIP_ALLELE_PASS_OVERLAP) || !reads.isTumor(read) || read.mapq == 0) continue;
        const int32_t best = informativeAllele(&st.readLikelihoods[i * nAllele], nAllele);
        if (best >= 0) ++counts[size_t(best)];
    }
    std::vector<double> tumorAF(nAllele - 1, 0.0);
    for (size_t k = 1; k < nAllele; ++k)
        if (counts[0] + counts[k] > 0) tumorAF[k - 1] = double(counts[k]) / double(counts[0] + counts[k]);
    return tumorAF;
}

// Step 4: the genotype likelihoods of both samples (a normal read with the
// mapping quality of its passing later mate); the debug lines of the
// evidence go to `out`.
SiteEvidence siteEvidence(const SiteReads& reads, const TumorNormalRegion& region, const SiteAlleles& st,
                          std::string& out) {
    const std::vector<ReadSegment>& segments = region.segments;
    const std::vector<uint32_t>& status = region.clipstatus;
    const size_t nAllele = st.siteAlts.size() + 1;
    SiteEvidence ev;
    ev.tumorAF = tumorAlleleFractions(reads, region, st);
    ev.tumorGLs.assign(nAllele, 0.0);
    ev.normalGLs.assign(nAllele, 0.0);
    for (size_t i = 0; i < segments.size(); ++i) {
        if (!(status[i] & CLIP_ALLELE_PASS_OVERLAP)) continue;
        const double* L = &st.readLikelihoods[i * nAllele];
        const Read& read = *segments[i].read;
        if (reads.isTumor(read)) {
            ev.tumorGLs[0] += L[0];
            for (size_t k = 1; k < nAllele; ++k) {
                const double f = ev.tumorAF[k - 1];
                ev.tumorGLs[k] += tableLog10Add(std::log10(f) + L[k], std::log10(1 - f) + L[0]);
            }
            continue;
        }
        uint8_t mapq = read.mapq;
        const int32_t m = i < region.mates.size() ? region.mates[i] : -1;
        if (m != -1 && size_t(m) > i && size_t(m) < segments.size() && (status[size_t(m)] & CLIP_PASS_BASE_FILTER))
            mapq = segments[size_t(m)].read->mapq;
        if (mapq == 0) continue;
        ev.normalGLs[0] += L[0];
        for (size_t k = 1; k < nAllele; ++k) ev.normalGLs[k] += tableLog10Add(L[k], L[0]) + TN_LOG10_HALF;
    }
    if (reads.debug()) {
        out += "Calculated allelic fraction :";
        for (double f : ev.tumorAF) appendFormat(out, "\t%.6f", f);
        out += "\nCalculated tumorGLs :";
        for (double g : ev.tumorGLs) appendFormat(out, "\t%.6f", g);
        out += "\nCalculated normalGLs :";
        for (double g : ev.normalGLs) appendFormat(out, "\t%.6f", g);
        out += "\n";
    }
    return ev;
}

// The alternatives that pass the candidate test and the one of the highest
// tumor LOD among them (-1 when none passes).
struct SiteCandidate {
    int32_t numPass = 0;
    int32_t callAltIdx = -1;
};

// Steps 7-8: the candidate test (tumor LOD, and normal LOD with a normal)
// of every alternative.
SiteCandidate chooseAlternative(const SiteEvidence& ev, bool withNormal, double minTumorLod, double minNormalLod) {
    SiteCandidate candidate;
    double bestLod = 0;
    for (size_t k = 1; k < ev.tumorGLs.size(); ++k) {
        const double tLod = ev.tumorGLs[k] - ev.tumorGLs[0];
        if (!(tLod >= minTumorLod)) continue;
        if (withNormal && !(ev.normalGLs[0] - ev.normalGLs[k] >= minNormalLod)) continue;
        ++candidate.numPass;
        if (candidate.callAltIdx < 0 || tLod > bestLod) {
            candidate.callAltIdx = int32_t(k - 1);
            bestLod = tLod;
        }
    }
    return candidate;
}

// Step 14's dump: the likelihood rows of the annotation reads, tumor first.
void appendAnnotationRows(const SiteReads& reads, const TumorNormalRegion& region, const SiteAlleles& st,
                          std::string& out) {
    const std::vector<ReadSegment>& segments = region.segments;
    const std::vector<uint32_t>& status = region.clipstatus;
    out += "annotation read likelihoods per allele\n";
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < segments.size(); ++i)
            if ((status[i] & CLIP_ANNOTATE) && reads.isTumor(*segments[i].read) == (pass == 0))
                appendReadRow(out, "ANN ", reads, st, i);
}

// Step 9: contig, position, end and missing QUAL of the record of `event`
// at p, and its alleles (an event with padding, its flags, drops it from
// the ALT); returns the record's REF.
Allele startSiteRecord(const char* contig, uint32_t p, const SiteEvent& event, int32_t maxRefLength,
                       const char* windowBase, VCFRecord& rec) {
    rec.chrom = contig;
    rec.pos = int32_t(p);
    rec.end = int32_t(p) + event.refLength;
    rec.qual = std::numeric_limits<double>::quiet_NaN();
    return setRecordAlleles(event, int32_t(event.flags), maxRefLength, windowBase, rec);
}

// Step 15, the normal side: GT 0/0 and, from the informative normal reads,
// AF into the record; returns the normal allele fraction of ALT column k
// (0 without reads). Its reads of that allele and the counts go to `out`.
double setNormalAlleleFraction(const SiteReads& reads, const TumorNormalRegion& region, const SiteAlleles& st, size_t k,
                               const char* normalName, VCFRecord& rec, std::string& out) {
    const std::vector<ReadSegment>& segments = region.segments;
    const size_t nAllele = st.siteAlts.size() + 1;
    std::vector<int32_t> normalCounts(nAllele, 0);
    for (size_t i = 0; i < segments.size(); ++i) {
        if (!(region.clipstatus[i] & CLIP_ALLELE_PASS_OVERLAP) || reads.isTumor(*segments[i].read)) continue;
        const int32_t best = informativeAllele(&st.readLikelihoods[i * nAllele], nAllele);
        if (best < 0) continue;
        ++normalCounts[size_t(best)];
        if (reads.debug() && size_t(best) == k) appendReadRow(out, "normalAlt ", reads, st, i);
    }
    rec.setFormat(normalName, "GT", "0/0");
    double fraction = 0;
    if (normalCounts[0] + normalCounts[k] > 0) {
        fraction = double(normalCounts[k]) / double(normalCounts[0] + normalCounts[k]);
        rec.setFormat(normalName, "AF", "%0.3f", fraction);
    }
    if (reads.debug())
        appendFormat(out, "normalRefCnt=%d normalAltCnt=%d normalF=%f\n", normalCounts[0], normalCounts[k], fraction);
    return fraction;
}

// Steps 18-19, the phaser: the called alternative's bases (the others
// emptied in the site state) and the allele haplotypes.
void addToPhaser(BuggyPhaser& phaser, SiteAlleles& st, int32_t callAltIdx) {
    const size_t nAlt = st.siteAlts.size();
    std::vector<std::string> alts(nAlt);
    for (size_t a = 0; a < nAlt; ++a) {
        if (a != size_t(callAltIdx)) st.siteAlts[a].len = 0;
        if (st.siteAlts[a].len > 0) alts[a].assign(st.siteAlts[a].seq, size_t(st.siteAlts[a].len));
    }
    phaser.add(alts, st.alleleHaplotypes);
}

}  // namespace

void DEzarizuzazo::Engine::genotypeSite(TumorNormalRegion& region) {
    const SiteReads reads = frame.siteReadsOf(region);

    // Region set-up: the text buffer, the phaser, the haplotype marks (kept
    // by the site state).
    frame.siteAlleles.startRegion(paddedAlleleBufferSize(region.callStart, region.callEnd, region.siteEvents));
    RegionCalls calls;
    if (phasing) calls.phaser = TumorNormalFrame::regionPhaser(region, &calls.records);
    for (auto it = region.siteEvents.lower_bound(region.callStart);
         it != region.siteEvents.end() && it->first < region.callEnd; ++it) {
        (void)buildSiteAlleles(it->first, it->second, reads, frame.siteAlleles);
        downsampleSiteReads(reads, frame.siteAlleles, frame.regionCalc.downsample);
        call_region_removeOverlap(it->first, reads, frame.siteAlleles);
        callSite(it->first, region, reads, calls);
    }
    finishRegion(region, calls);
}

void DEzarizuzazo::Engine::callSite(uint32_t p, TumorNormalRegion& region, const SiteReads& reads, RegionCalls& calls) {
    SiteAlleles& st = frame.siteAlleles;
    const size_t nAlt = st.siteAlts.size();
    if (nAlt == 0) return;
    const bool withNormal = frame.normalSampleId != -1;
    const bool debug = reads.debug();

    // 2-4. The evidence. The debug lines gather in `out`, written in groups.
    std::string out;
    const auto writeDebug = [&] {
        reads.writeDebug(out);
        out.clear();
    };
    const SiteEvidence ev = siteEvidence(reads, region, st, out);

    // 6. The normal LOD threshold.
    const KnownSiteReaders known = frame.knownSiteReaders();
    double normalLodThreshold = std::numeric_limits<double>::lowest();
    if (withNormal) {
        if (debug) writeDebug();
        normalLodThreshold = germlineAtRisk(known, p, region.debug) ? double(min_dbsnp_normal_lod) : min_normal_lod;
        if (debug) appendFormat(out, "NORMAL_LOD_THRESHOLD %.6f\n", normalLodThreshold);
    }

    // 7-8. The candidate test and the call.
    const SiteCandidate candidate =
        chooseAlternative(ev, withNormal, double(min_init_tumor_lod), double(min_init_normal_lod));
    const int32_t numPass = candidate.numPass, callAltIdx = candidate.callAltIdx;
    if (debug) {
        appendFormat(out, "numPass %d call_alt_idx %d\n", numPass, callAltIdx);
        writeDebug();
    }
    if (numPass == 0) return;
    const size_t k = size_t(callAltIdx) + 1;
    const double tlod = ev.tumorGLs[k] - ev.tumorGLs[0];
    const double nlod = ev.normalGLs[0] - ev.normalGLs[k];
    calls.records.emplace_back();
    calls.infos.emplace_back();
    VCFRecord& rec = calls.records.back();
    SiteCallInfo& info = calls.infos.back();

    // 9. Position and alleles.
    const SiteEvent& event = *st.siteAltEvents[size_t(callAltIdx)];
    const char* windowBase = p >= refStart && p < refEnd ? refBases.data() + (p - refStart) : nullptr;
    const Allele recordRef = startSiteRecord(region.contig, p, event, st.maxRefLength, windowBase, rec);
    const char* tumorName = dez->tumor_sample.c_str();
    const char* normalName = dez->normal_sample.c_str();

    // 10-12. Entropy, the first filters, HCNT, NLOD, TLOD.
    if (ann_entropy) {
        rec.setFormat(tumorName, "HENTROPY", "%0.3f", region.tumorInfo.entropy);
        if (withNormal) rec.setFormat(normalName, "HENTROPY", "%0.3f", region.normalInfo.entropy);
    }
    if (withNormal && normalLodThreshold > nlod) info.filters.insert("germline_risk");
    if (numPass >= 2) info.filters.insert("triallelic_site");
    rec.setInfoInt("HCNT", int32_t(st.alleleHaplotypes[k].size()));
    if (withNormal) rec.setInfoFixed2("NLOD", nlod);
    rec.setInfoFixed2("TLOD", tlod);

    // 13. Strand bias.
    if (numPass == 1 && (flags & FILTER_STRAND_BIAS)) strandBias(reads, region, k, ev.tumorAF[k - 1], rec, info);

    // 14. The annotation reads.
    markAnnotationReads(region.segments, region.clipstatus, p, p + uint32_t(st.maxRefLength));
    if (debug) appendAnnotationRows(reads, region, st, out);

    // 15. GT and AF.
    rec.setFormat(tumorName, "GT", "0/1");
    rec.setFormat(tumorName, "AF", "%0.3f", ev.tumorAF[k - 1]);
    info.tumorAlleleFraction = ev.tumorAF[k - 1];
    if (withNormal) info.normalAlleleFraction = setNormalAlleleFraction(reads, region, st, k, normalName, rec, out);
    if (debug) writeDebug();

    // 16. The annotators.
    const SiteAnnotationEngine annotation = frame.siteAnnotationEngine();
    const SiteSideValues side =
        annotateSite(annotation, p, recordRef, region.reads, region.segments, region.clipstatus, callAltIdx, st, rec);
    info.takeSideValues(side);

    // 17. The soft filters.
    siteFilters(p, info, tlod);

    // 18-19. The dbSNP ID and the phaser.
    setDbsnpId(known, p, rec, st.siteRef, Allele{event.altBases, event.altLength, 0});
    if (calls.phaser) addToPhaser(*calls.phaser, st, callAltIdx);
}

void DEzarizuzazo::Engine::strandBias(const SiteReads& reads, const TumorNormalRegion& region, size_t k, double af,
                                      VCFRecord& rec, SiteCallInfo& info) {
    const SiteAlleles& st = frame.siteAlleles;
    const std::vector<ReadSegment>& segments = region.segments;
    const std::vector<uint32_t>& status = region.clipstatus;
    const size_t nAllele = st.siteAlts.size() + 1;
    // [0] forward, [1] reverse.
    int32_t depth[2] = {0, 0}, refCount[2] = {0, 0}, altCount[2] = {0, 0};
    for (size_t i = 0; i < segments.size(); ++i) {
        const Read& read = *segments[i].read;
        if (!(status[i] & CLIP_ALLELE_PASS_OVERLAP) || !reads.isTumor(read) || read.mapq == 0) continue;
        const int32_t s = (read.flag & 0x10) ? 1 : 0;
        ++depth[s];
        const int32_t best = informativeAllele(&st.readLikelihoods[i * nAllele], nAllele);
        if (best == int32_t(k)) ++altCount[s];
        if (best == 0) ++refCount[s];
    }
    double strandAF[2];
    for (int s = 0; s < 2; ++s)
        strandAF[s] = refCount[s] + altCount[s] > 0 ? double(altCount[s]) / double(refCount[s] + altCount[s]) : 0.0;
    std::string out;
    if (region.debug.level() != 0)
        for (int s = 0; s < 2; ++s)
            appendFormat(out, "tumorLOD_%s depth=%d\nref_cnt=%d alt_cnt=%d af=%f\n", s == 0 ? "FWD" : "REV", depth[s],
                         refCount[s], altCount[s], strandAF[s]);
    double lod[2] = {0, 0};
    for (size_t i = 0; i < segments.size(); ++i) {
        const Read& read = *segments[i].read;
        if (!(status[i] & CLIP_ALLELE_PASS_OVERLAP) || !reads.isTumor(read)) continue;
        const int32_t s = (read.flag & 0x10) ? 1 : 0;
        const double* L = &st.readLikelihoods[i * nAllele];
        lod[s] += tableLog10Add(L[k] + std::log10(strandAF[s]), L[0] + std::log10(1 - strandAF[s])) - L[0];
    }
    const double powerFwd = dez->strandBiasPowerTable.power(depth[0], af);
    const double powerRev = dez->strandBiasPowerTable.power(depth[1], af);
    if (region.debug.level() != 0) {
        appendFormat(out, "AF=%.6f tumorSBpower_fwd=%.6f tumorSBpower_rev=%.6f\n", af, powerFwd, powerRev);
        reads.writeDebug(out);
    }
    rec.setInfoFixed2("TLOD_FWD", lod[0]);
    rec.setInfoFixed2("TLOD_REV", lod[1]);
    rec.setInfo("TUMOR_SB_POWER_FWD", "%.3f", powerFwd);
    rec.setInfo("TUMOR_SB_POWER_REV", "%.3f", powerRev);
    const double minPower = double(min_strand_bias_power), minLod = double(min_strand_bias_lod);
    if ((powerFwd > minPower && minLod > lod[0]) || (powerRev > minPower && minLod > lod[1]))
        info.filters.insert("strand_artifact");
}

void DEzarizuzazo::Engine::siteFilters(uint32_t p, SiteCallInfo& info, double tlod) {
    if (double(min_tumor_lod) > tlod) info.filters.insert("t_lod_fstar");
    if (filter_t_alt_frac > info.tumorAlleleFraction) info.filters.insert("low_t_alt_frac");
    if (detect_pon) return;
    std::vector<VCFCache::Event*> found;
    for (const auto& cache : frame.ponCaches) {
        found.clear();
        cache->query(p, p + 1, found);
        bool atSite = false;
        for (const VCFCache::Event* e : found) atSite = atSite || e->pos == int32_t(p);
        if (atSite) {
            info.filters.insert("panel_of_normals");
            break;
        }
    }
    if ((info.normalAltDepth > max_normal_alt_cnt || info.normalAlleleFraction > max_normal_alt_frac) &&
        info.normalAltBaseQualSum > max_normal_alt_qsum)
        info.filters.insert("alt_allele_in_normal");
    if ((flags & FILTER_STR_CONTRACTION) && info.repeatUnit.size() >= 2 &&
        info.refRepeatCount - info.altRepeatCount == 1)
        info.filters.insert("str_contraction");
    const auto clustered = [&](double median, double mad) {
        return median >= 0 && median <= min_pir_median && mad >= 0 && mad <= min_pir_mad;
    };
    if ((flags & FILTER_CLUSTERED_READ_POSITION) && (clustered(info.medianLeftOffset, info.madLeftOffset) ||
                                                     clustered(info.medianRightOffset, info.madRightOffset)))
        info.filters.insert("clustered_read_position");
}

void DEzarizuzazo::Engine::finishRegion(TumorNormalRegion& region, RegionCalls& calls) {
    const size_t n = calls.records.size();
    if (n >= 1 && calls.phaser)
        frame.phaseRegion(*calls.phaser, region, dez->tumor_sample.c_str(), dez->normal_sample.c_str());
    // Event distances from the first record.
    int32_t minEd = -1, maxEd = -1;
    for (size_t r = 1; r < n; ++r) {
        const int32_t d = calls.records[r].pos - calls.records[0].pos;
        if (minEd < 0 || d < minEd) minEd = d;
        if (maxEd < 0 || d > maxEd) maxEd = d;
    }
    const bool clustered = n > 1 && maxEd > 2;
    for (size_t r = 0; r < n; ++r) {
        VCFRecord& rec = calls.records[r];
        SiteCallInfo& info = calls.infos[r];
        rec.setInfoInt("ECNT", int32_t(n));
        if (n < 2) {
            rec.setInfo("MIN_ED", ".");
            rec.setInfo("MAX_ED", ".");
        } else {
            rec.setInfoInt("MIN_ED", minEd);
            rec.setInfoInt("MAX_ED", maxEd);
        }
        if (!detect_pon) {
            if (!info.filters.count("alt_allele_in_normal") && n >= 2) {
                if (info.normalAltDepth >= 1)
                    info.filters.insert("multi_event_alt_allele_in_normal");
                else if (n >= 3)
                    info.filters.insert("homologous_mapping_event");
            }
            if (clustered) info.filters.insert("clustered_events");
        }
        rec.filters = info.filters;
        if (rec.filters.empty()) rec.filters.insert("PASS");
        writeCall(rec);
    }
}
