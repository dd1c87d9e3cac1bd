// RAvozazoziri2::Engine's site genotyping: per site of the call region the
// site alleles, the downsampling, the log odds from the somatic likelihood
// model, the gates, the record with its allele fractions, panel flag,
// population frequencies and annotations; at the end of the region the
// phasing, the event count and the writing in site order.
#include "algo/onco/ravozazoziri2/RAvozazoziri2Engine.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/ravozazoziri2/RAvozazoziri2Calls.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2Engine.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2Calls.h"
#include "algo/vcall/annotator/Phaser.h"
#include "algo/onco/tnregion/TumorNormalReadPrep.h"
#include "algo/vcall/annotator/Phaser.h"
#include "base/StringUtils.h"
#include "base/math/Log10.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// The normal's column name when the run names none.
const char* const DEFAULT_NORMAL_NAME = "NORMAL";

// Writes the log odds as natural logs: they arrive in log10 and are scaled by LN_10. Entry i
// belongs to alts[i], but alleles of length 0 are left out, so a printed column need not match the
// allele's index.
void appendLodLine(std::string& out, const char* title, const std::vector<double>& lods,
                   const std::vector<Allele>& alts) {
    out += title;
    for (size_t i = 0; i < alts.size() && i < lods.size(); ++i)
        if (alts[i].len != 0) appendFormat(out, "\t%.2f", lods[i] * LN_10);
    out += '\n';
}

}  // namespace

// The working lists of one region.
struct RAvozazoziri2::Engine::RegionCalls {
    std::vector<VCFRecord> records;
    // Built with a pointer to records, so this struct has to stay in place while the phaser is in
    // use. Each record gets one add, in the same order.
    std::unique_ptr<BuggyPhaser> phaser;
    RegionFragments fragments;
};

// Visits the event sites in ascending position and gathers their records in calls; writing waits
// for finishSomaticRegion, because phasing and the event count need the complete set.
// frame.siteAlleles and somaticSite are reused from site to site, so one site must be finished
// before the next is built.
void RAvozazoziri2::Engine::genotypeSite(TumorNormalRegion& region) {
    const SiteReads reads = frame.siteReadsOf(region);
    const std::vector<ReadSegment>& segments = region.segments;

    // Set-up: the text buffer, the phaser, the read counts, the fragments.
    frame.siteAlleles.startRegion(paddedAlleleBufferSize(region.callStart, region.callEnd, region.siteEvents));
    RegionCalls calls;
    if (phasing) {
        calls.phaser = TumorNormalFrame::regionPhaser(region, &calls.records);
        calls.phaser->setWritePS(true);
    }
    if (reads.debug()) {
        int32_t tumor = 0, normal = 0;
        for (size_t i = 0; i < segments.size(); ++i) {
            // Both bits are required; a segment that passed just one of the two filters is not
            // counted.
            const uint32_t both = CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER;
            if ((region.clipstatus[i] & both) != both) continue;
            ++(reads.isTumor(*segments[i].read) ? tumor : normal);
        }
        std::string out;
        appendFormat(out, "Total tumor reads: %d, normal reads: %d\n", tumor, normal);
        reads.writeDebug(out);
    }
    SomaticSiteInputs inputs;
    inputs.independentMates = independent_mates;
    if (!independent_mates) {
        buildRegionFragments(segments, reads.hapLikelihoods, reads.haplotypes, calls.fragments);
        // The inputs merely point into calls.fragments, which is filled once and must stay
        // unchanged while the site loop runs.
        inputs.fragmentRows = &calls.fragments.rows;
        inputs.fragmentSpans = &calls.fragments.spans;
    }
    std::vector<uint8_t> tumorRow(segments.size());
    for (size_t i = 0; i < segments.size(); ++i) tumorRow[i] = reads.isTumor(*segments[i].read) ? 1 : 0;

    // The range is half-open: for a call region of [100, 200), an event at 100 is called and one
    // at 200 is not.
    for (auto it = region.siteEvents.lower_bound(region.callStart);
         it != region.siteEvents.end() && it->first < region.callEnd; ++it) {
        // Cleared per site; otherwise a position without given alleles would keep the previous
        // site's entry.
        inputs.given = nullptr;
        if (regionGiven_) {
            const auto given = regionGiven_->find(it->first);
            if (given != regionGiven_->end()) inputs.given = &given->second;
        }
        (void)buildSomaticSiteAlleles(it->first, it->second, reads, inputs, frame.siteAlleles, somaticSite);
        const std::vector<Allele>& alts = frame.siteAlleles.siteAlts;
        // Length 0 marks an allele with nothing to call, so a site holding just that one gets no
        // record.
        if (alts.empty() || (alts.size() == 1 && alts[0].len == 0)) continue;
        downsampleSiteReads(reads, frame.siteAlleles, frame.regionCalc.downsample);
        callSomaticSite(it->first, region, reads, tumorRow, calls);
    }
    finishSomaticRegion(region, calls);
}

// Likelihood rows are nAllele wide: the reference plus one column per alternative allele. Alleles
// that fail the gates keep their index in alts, so lods, kept and the likelihood columns stay
// aligned; the record's own list is the compact one.
void RAvozazoziri2::Engine::callSomaticSite(uint32_t x, TumorNormalRegion& region, const SiteReads& reads,
                                            const std::vector<uint8_t>& tumorRow, RegionCalls& calls) {
    SiteAlleles& st = frame.siteAlleles;
    std::vector<Allele>& alts = st.siteAlts;
    const size_t nAllele = alts.size() + 1;
    const bool withNormal = frame.normalSampleId != -1;

    // 5-9. The log odds over the fragments (mates merged) or the reads.
    const std::vector<double>& M =
        somaticSite.fragmentLikelihoods.empty() ? st.readLikelihoods : somaticSite.fragmentLikelihoods;
    const SiteLods lods = somaticSiteLods(M, nAllele, tumorRow, withNormal);
    if (reads.debug()) {
        std::string out;
        appendLodLine(out, "Calculated tumor LOD :", lods.tumor, alts);
        appendLodLine(out, "Calculated normal LOD :", lods.normal, alts);
        appendLodLine(out, "Calculated normal artifact LOD :", lods.artifact, alts);
        reads.writeDebug(out);
    }

    // 10-11. The gates.
    SiteGateSettings gates;
    gates.withNormal = withNormal;
    gates.minNormalLod = double(min_normal_lod);
    gates.minTumorLod = min_tumor_lod;
    const std::vector<size_t> kept = passingSomaticAlleles(alts, somaticSite.siteAltGiven, lods, gates);
    // Leaving here adds neither a record nor a phaser entry, which keeps those two in step.
    if (kept.empty()) return;

    // 12. The reference bases every kept allele carries at its end.
    int32_t L = st.maxRefLength;
    const char nonRef = symbolicAlleleCode("<NON_REF>", 9)[0];
    // The symbolic allele is a one-character code without real bases, so it neither limits the cut
    // below nor is shortened by it.
    const auto isNonRef = [&](const Allele& a) { return a.len == 1 && a.seq[0] == nonRef; };
    // Starting at L - 1 leaves at least one reference base. Example: a 3-base deletion makes
    // maxRefLength 4, and a substitution at the same site is held with 4 bases and tag 3. If only
    // the substitution is kept, k = min(3, 3) = 3 and both REF and ALT shrink to 1 base; if a
    // deletion with tag 0 is kept too, k = 0 and nothing is cut.
    int32_t k = L - 1;
    for (size_t i : kept)
        if (!isNonRef(alts[i])) k = std::min(k, alts[i].tag);
    L -= k;
    for (size_t i : kept) {
        if (isNonRef(alts[i])) continue;
        alts[i].len -= k;
        alts[i].tag = 0;
    }

    // 13-14. The record, its log odds.
    const char* refAt = x >= refStart && x + uint32_t(L) <= refEnd ? refBases.data() + (x - refStart) : st.siteRef.seq;
    const Allele recordRef{refAt, L, 0};
    calls.records.emplace_back();
    VCFRecord& rec = calls.records.back();
    rec.chrom = region.contig;
    rec.pos = int32_t(x);
    // The end is exclusive: x = 500 with L = 3 gives 503.
    rec.end = int32_t(x) + L;
    rec.qual = std::numeric_limits<double>::quiet_NaN();
    rec.ref = {refAt, uint32_t(L)};
    for (size_t i : kept) rec.alts.push_back({alts[i].seq, uint32_t(alts[i].len)});
    for (size_t i : kept) rec.setInfo("TLOD", "%.3g", lods.tumor[i]);
    if (withNormal) {
        for (size_t i : kept) rec.setInfo("NLOD", "%.3g", lods.normal[i]);
        for (size_t i : kept) rec.setInfo("NALOD", "%.3g", lods.artifact[i]);
    }

    // 15-17. Genotypes and allele fractions.
    const char* tumorName = ravo->tumor_sample.c_str();
    const char* normalName = normalColumnName();
    rec.setFormat(tumorName, "GT", "%s", somaticGenotype(kept.size()).c_str());
    // Set even when the run has no normal sample, unlike the normal's AF below.
    rec.setFormat(normalName, "GT", "0/0");
    for (double f : somaticAlleleFractions(M, nAllele, tumorRow, kept)) rec.setFormat(tumorName, "AF", "%.3g", f);
    if (withNormal) {
        std::vector<uint8_t> normalRow(tumorRow.size());
        for (size_t r = 0; r < tumorRow.size(); ++r) normalRow[r] = tumorRow[r] ? 0 : 1;
        for (double f : somaticAlleleFractions(M, nAllele, normalRow, kept)) rec.setFormat(normalName, "AF", "%.3g", f);
    }

    // 18. The panel of normals.
    std::vector<VCFCache::Event*> found;
    // The query can return events that merely overlap x, such as a deletion starting earlier; only
    // one that starts at x sets the flag. One panel is enough, so the search stops there.
    for (const auto& cache : frame.ponCaches) {
        found.clear();
        cache->query(x, x + 1, found);
        bool atSite = false;
        for (const VCFCache::Event* e : found) atSite = atSite || e->pos == int32_t(x);
        if (atSite) {
            rec.setInfoFlag("PON", true);
            break;
        }
    }

    // 19. Population frequencies.
    std::vector<double> frequency(alts.size(), withNormal ? default_af_tumor_normal : default_af_tumor_only);
    if (germlineCache) {
        found.clear();
        germlineCache->query(x, x + 1, found);
        for (const VCFCache::Event* e : found)
            if (e->pos <= int32_t(x) && e->end > int32_t(x)) applyGermlineFrequencies(*e, recordRef, alts, frequency);
    }
    for (size_t i : kept) rec.setInfo("POPAF", "%.3g", -std::log10(frequency[i]));

    // 20-21. The annotation reads and the annotators.
    std::vector<uint32_t>& status = region.clipstatus;
    for (size_t i = 0; i < region.segments.size(); ++i) {
        if ((status[i] & (CLIP_ALLELE | CLIP_ALLELE_PASS)) == (CLIP_ALLELE | CLIP_ALLELE_PASS))
            status[i] |= CLIP_ANNOTATE;
        else
            st.readLikelihoods[i * nAllele] = std::numeric_limits<double>::quiet_NaN();
    }
    // Failed alleles are blanked by length instead of being erased, since erasing would shift the
    // indexes that the likelihood columns rely on.
    std::vector<uint8_t> isKept(alts.size(), 0);
    for (size_t i : kept) isKept[i] = 1;
    for (size_t i = 0; i < alts.size(); ++i)
        if (!isKept[i]) alts[i].len = 0;
    annotateSomaticSite(x, recordRef, *region.reads, region.segments, alts, rec);

    // 22. The phaser.
    if (calls.phaser) {
        // One text per allele index, empty for the failed ones, so that texts still lines up with
        // st.alleleHaplotypes.
        std::vector<std::string> texts(alts.size());
        for (size_t i = 0; i < alts.size(); ++i)
            if (alts[i].len > 0) texts[i].assign(alts[i].seq, size_t(alts[i].len));
        calls.phaser->add(texts, st.alleleHaplotypes);
    }
}

// The returned pointer may refer to the algorithm's own string, so it holds only while that string
// is unchanged.
const char* RAvozazoziri2::Engine::normalColumnName() const {
    return ravo->normal_sample.empty() ? DEFAULT_NORMAL_NAME : ravo->normal_sample.c_str();
}

void RAvozazoziri2::Engine::finishSomaticRegion(TumorNormalRegion& region, RegionCalls& calls) {
    const size_t n = calls.records.size();
    if (n == 0) return;
    // Phasing comes before the loop because a record that has been written can no longer receive
    // phase values.
    if (calls.phaser) frame.phaseRegion(*calls.phaser, region, ravo->tumor_sample.c_str(), normalColumnName());
    for (VCFRecord& rec : calls.records) {
        // Each record carries the region's total: three records all get ECNT 3.
        rec.setInfoInt("ECNT", int32_t(n));
        writeCall(rec);
    }
}
