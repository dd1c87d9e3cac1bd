// The Genotyper engine: the window walk and the given-allele loader.
#include "algo/vcall/genotyper/GenotyperEngine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "algo/vcall/annotator/ReadRules.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/BaseCode.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFRecord.h"

// One entry per output sample is allocated once. The ploidy stays fixed while the likelihoods are
// rewritten from site to site.
GenotyperEngine::GenotyperEngine(const DriverContext* context, Genotyper* algo)
    : VariantCallAlgo::Engine(context, algo), options(algo->options), genotyper(*algo), table(algo->table) {
    sampleLikelihoods_.resize(samples->size());
    for (SampleLikelihoods& s : sampleLikelihoods_) s.ploidy = options.ploidy;
}

GenotyperEngine::~GenotyperEngine() = default;

// The record holds pointers to the arguments, so temporaries passed by exec live just long enough
// for the emitRecord call.
void GenotyperEngine::emitWithoutData(uint32_t pos, const Allele& ref, const std::vector<Allele>& alts,
                                      const std::vector<Read*>& reads) {
    for (SampleLikelihoods& s : sampleLikelihoods_) s.gl.clear();
    emitRecord({.pos = pos,
                .ref = &ref,
                .alts = &alts,
                .genotypes = &sampleLikelihoods_,
                .qual = std::numeric_limits<double>::quiet_NaN(),
                .pileup = &reads});
}

void GenotyperEngine::exec(uint32_t from, uint32_t to) {
    // Set ahead of every return and before the range is narrowed, so it keeps the end of the
    // window as requested.
    start = to;
    const bool givenMode = givenCache != nullptr;
    if (givenMode && !loadGivenSites(from, to)) return;
    if (to <= from) return;
    // Sized after narrowing to the given sites; the reference fetch below can only shorten the
    // range, so offsets from `from` stay within this length.
    prepareWindow(to - from);

    const uint32_t flank = (options.varType & GENOTYPER_INDEL) ? 200 : 0;
    // The comparison prevents unsigned wrap near the contig start. With flank 200, window [1000,
    // 1100) loads [800, 1300), and a window starting at 150 loads from 0.
    refStart = from > flank ? from - flank : 0;
    refEnd = to + flank;
    refBases.resize(refEnd - refStart);
    const int64_t got = context->reference->fetch(context->shard.contig, refStart, refEnd, refBases.data());
    if (got < 1) return;
    // With fewer bases than requested, refEnd marks the end of the valid part of refBases, which
    // is not shrunk. If [800, 1300) yields 250 bases, refEnd becomes 1050 and a window end of 1100
    // is cut to 1050.
    if (uint64_t(got) < refEnd - refStart) {
        refEnd = refStart + uint32_t(got);
        to = std::min(to, refEnd);
        if (to <= from) return;
    }

    dbsnpEvents.clear();
    if (dbsnpCache) {
        dbsnpCache->advance(from, to);
        dbsnpCache->query(from, to, dbsnpEvents);
    }

    std::vector<Read*> reads;
    context->readCache->fetch(from, to, options.readFlagMask, reads);
    // Removes reads whose sample has no output column. Both range tests must precede the lookup in
    // sampleColumn.
    std::erase_if(reads, [&](const Read* r) {
        const int32_t s = readSample(*r);
        return s < 0 || size_t(s) >= sampleColumn->size() || (*sampleColumn)[size_t(s)] < 0;
    });
    if (reads.empty() && emit_mode != EMIT_ALL) return;

    // In given mode indelSites was already filled from the VCF, so discovery is skipped.
    if ((options.varType & GENOTYPER_INDEL) && !givenMode) findIndelCandidates(reads, from, to);
    if ((options.varType & GENOTYPER_SNP) && (!givenMode || !givenSnpSites.empty())) {
        if (options.ploidy == 2) {
            // Works on a copy because the full read list is still needed for the records and the
            // indel step below.
            std::vector<Read*> singles = reads, pairs;
            removeMateOverlaps(singles, pairs);
            accumulateReads(singles, from, to);
            accumulatePairs(pairs, from, to);
        } else {
            accumulateReads(reads, from, to);
        }
    }

    for (uint32_t pos = from; pos < to; ++pos) {
        auto snp = givenSnpSites.find(pos);
        auto indel = indelSites.find(pos);
        // A given position is a reference site only when no usable allele of
        // another record stands there.
        if (givenMode && snp == givenSnpSites.end() && indel == indelSites.end() && givenRefSites.count(pos)) {
            if (emit_mode == EMIT_ALL) emitWithoutData(pos, {&refBases[pos - refStart], 1, 0}, {}, reads);
            continue;
        }
        // Codes 0 to 3 are A, C, G and T; at other reference bases no SNP is attempted, though an
        // indel still can be.
        if ((options.varType & GENOTYPER_SNP) && baseCode(refBase(pos)) <= 3) {
            if (givenMode && snp == givenSnpSites.end()) {
                // no SNP here
            } else if ((!givenMode && emit_mode == EMIT_ALL) || snpGate(pos - from)) {
                genotypeSnp(pos, from, reads, givenMode ? &snp->second : nullptr);
            } else if (givenMode && emit_mode == EMIT_ALL) {
                emitWithoutData(pos, {&refBases[pos - refStart], 1, 0}, snp->second, reads);
            }
        }
        // Independent of the SNP branch, so one position can yield both records, the SNP first.
        if ((options.varType & GENOTYPER_INDEL) && indel != indelSites.end()) genotypeIndel(pos, from, reads);
    }
}

bool GenotyperEngine::loadGivenSites(uint32_t& from, uint32_t& to) {
    // The tables are members and would otherwise carry sites over from the previous window.
    indelSites.clear();
    givenSnpSites.clear();
    givenRefSites.clear();
    std::vector<VCFCache::Event*> events;
    givenCache->advance(from, to);
    givenCache->query(from, to, events);
    // Starts as an inverted range so that the first accepted record sets both ends through min and
    // max.
    uint32_t newStart = to, newEnd = from;
    std::vector<Allele> alts;
    for (const VCFCache::Event* event : events) {
        // A record belongs to the window holding its own start, so one that merely reaches into
        // the range is skipped. The sign is tested before the cast, which would turn a negative
        // position into a large one.
        if (event->pos < 0 || uint32_t(event->pos) < from || uint32_t(event->pos) >= to) continue;
        const char* filter = event->column(VcfEvent::FILTER);
        if (strcmp(filter, ".") != 0 && strcmp(filter, "PASS") != 0) continue;
        uint32_t pos = uint32_t(event->pos);
        Allele ref = givenAllele(event->column(VcfEvent::REF), int32_t(event->columnLength(VcfEvent::REF)));
        givenAlts(event->column(VcfEvent::ALT), int32_t(event->columnLength(VcfEvent::ALT)), alts);
        int32_t kind = 0;
        if (ref.len > 0 && !alts.empty()) {
            // Trimming shared leading bases moves the site right: two of them turn position 100
            // into 102. The site may thus land at or beyond the original `to`, and newEnd follows
            // it.
            pos += uint32_t(trimCommonAlleleEnds(ref, alts));
            kind = alleleTypeMask(ref, alts);
        }
        // Only a pure SNP mask matches here; a mixed set of alleles with the indel bit goes to the
        // indel branch whole.
        if (kind == VARIANT_SNP && (options.varType & GENOTYPER_SNP)) {
            // Likelihood rows exist for A, C, G, T only: upper-case the
            // alleles and drop N.
            std::vector<Allele> snps;
            for (const Allele& a : alts) {
                const int code = baseCode(char(toupper(static_cast<unsigned char>(a.seq[0]))));
                // The stored allele points at the constant letter table instead of the record's
                // text, which may be lower case.
                if (code <= 3) snps.push_back({BASE_CODE_LETTERS + code, 1, 0});
            }
            if (snps.empty())
                kind = 0;
            else if (givenSnpSites[pos].empty())
                givenSnpSites[pos] = std::move(snps);
        } else if ((kind & VARIANT_INDEL) && (options.varType & GENOTYPER_INDEL)) {
            // The first record at a position supplies its alleles and later ones are ignored, as
            // for SNPs above. The entries keep pointers to the allele texts, which must stay valid
            // until the window is done.
            std::vector<IndelAllele>& site = indelSites[pos];
            if (site.empty())
                for (const Allele& a : alts) site.push_back({ref.seq, ref.len, a.seq, a.len, false});
        }
        // kind is 0 when no alternate allele is usable, including a SNP whose alternates were all
        // dropped. A record of a kind not requested by var_type keeps its nonzero mask and gets no
        // entry, yet still widens the range below.
        if (kind == 0 && !givenSnpSites.count(pos) && !indelSites.count(pos)) givenRefSites[pos] = true;
        newStart = std::min(newStart, pos);
        newEnd = std::max(newEnd, pos + 1);
    }
    from = newStart;
    to = newEnd;
    return !indelSites.empty() || !givenSnpSites.empty() || !givenRefSites.empty();
}
