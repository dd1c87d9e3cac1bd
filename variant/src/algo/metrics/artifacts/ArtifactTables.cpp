/*
 * Turns one library's artifact counts into the text rows of six tab-separated tables.
 * appendArtifactRows walks the twelve substitution groups, sends each cell through
 * computeArtifactRates and passes finished rows straight to the caller's sink, so rows of
 * different tables arrive interleaved. Counts summed per left flank, per right flank and per group
 * go through the same rate function for the summary rows. The error summary and oxoG rows each
 * need two groups, so their data is gathered during the walk and emitted after it.
 */
#include "algo/metrics/artifacts/ArtifactTables.h"

#include <cmath>
#include <cstdio>

namespace {

// Floor for the artifact rates. It keeps zero and negative values away from log10 and caps a
// quality at -10 * log10(1e-10) = 100.
constexpr double MIN_ERROR_RATE = 1e-10;
const char BASES[] = "ACGT";

// Shared by both summary tables; its twelve columns must match the four of `lead` plus the eight
// joined after it in appendArtifactRows.
const char* const SUMMARY_HEADER =
    "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tTOTAL_QSCORE\tWORST_CXT\tWORST_CXT_QSCORE\tWORST_PRE_CXT\t"
    "WORST_PRE_CXT_QSCORE\tWORST_POST_CXT\tWORST_POST_CXT_QSCORE\tARTIFACT_NAME";

double phred(double rate) {
    return std::round(-10.0 * std::log10(rate));
}

std::string integer(int64_t v) {
    return std::to_string(v);
}

// A detail or oxoG quality: a whole number.
std::string quality(double q) {
    return std::to_string(int64_t(std::round(q)));
}

// A summary quality: "%g" of the rounded value.
std::string summaryQuality(double q) {
    char text[32];
    snprintf(text, sizeof text, "%g", std::round(q));
    return text;
}

std::string join(std::initializer_list<std::string> columns) {
    std::string row;
    for (const std::string& c : columns) {
        if (!row.empty()) row += '\t';
        row += c;
    }
    return row;
}

// The F = 4^k flanks of k bases in lexicographic order (flank code x is
// flank x).
std::vector<std::string> enumerateFlanks(int k) {
    // Starts from one empty flank, so k = 0 gives F = 1 and a context of the reference base alone.
    std::vector<std::string> flanks = {""};
    for (int i = 0; i < k; ++i) {
        std::vector<std::string> longer;
        longer.reserve(flanks.size() * 4);
        for (const std::string& f : flanks)
            for (int b = 0; b < 4; ++b) longer.push_back(f + BASES[b]);
        flanks.swap(longer);
    }
    return flanks;
}

// The flank code of the reverse complement of flank `code` (k digits).
uint32_t reverseComplementFlank(uint32_t code, int k) {
    uint32_t out = 0;
    for (int i = 0; i < k; ++i) {
        // Takes digits from the last base backwards and complements each as 3 - digit. With k = 2,
        // AC is code 1: the digits 2 then 3 give 2 * 4 + 3 = 11, which is GT.
        out = out * 4 + (3 - (code & 3));
        code >>= 2;
    }
    return out;
}

// The name depends on the table as well as the substitution: G>T is OxoG in the pre-adapter
// summary but Gref in the bait-bias one.
const char* artifactName(int ref, int alt, bool preAdapter) {
    if (preAdapter && ref == 2 && alt == 3) return "OxoG";
    if (preAdapter && ref == 1 && alt == 3) return "Deamination";
    if (!preAdapter && ref == 2 && alt == 3) return "Gref";
    if (!preAdapter && ref == 1 && alt == 0) return "Cref";
    return "NA";
}

// The position of the lowest quality among `rates` (first one on ties).
size_t findWorst(const std::vector<ArtifactRates>& rates, bool preAdapter) {
    size_t worst = 0;
    for (size_t i = 1; i < rates.size(); ++i) {
        const double q = preAdapter ? rates[i].preAdapterQ : rates[i].baitBiasQ;
        if (q < (preAdapter ? rates[worst].preAdapterQ : rates[worst].baitBiasQ)) worst = i;
    }
    return worst;
}

// One oxoG row, filled from two groups: C>A supplies the four cRef/gRef counts and the cRef rate
// and quality, G>T the rest. They write different fields, so neither overwrites the other.
struct OxoGRow {
    int64_t totalBases = 0, refNonOxo = 0, refOxo = 0, refTotal = 0, altNonOxo = 0, altOxo = 0;
    int64_t cRefRef = 0, gRefRef = 0, cRefAlt = 0, gRefAlt = 0;
    double oxidationRate = 0, oxidationQ = 0, cRefRate = 0, cRefQ = 0, gRefRate = 0, gRefQ = 0;
};

}  // namespace

// Indexed by ArtifactTable, so the order must follow that enum.
const char* const ARTIFACT_SUFFIXES[ARTIFACT_TABLES] = {
    ".pre_adapter_detail_metrics", ".pre_adapter_summary_metrics", ".bait_bias_detail_metrics",
    ".bait_bias_summary_metrics",  ".error_summary_metrics",       ".oxog_metrics",
};

// Also indexed by ArtifactTable; each column list must stay in step with the join call that builds
// its row.
const char* const ARTIFACT_HEADERS[ARTIFACT_TABLES] = {
    "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tCONTEXT\tPRO_REF_BASES\tPRO_ALT_BASES\tCON_REF_BASES\tCON_ALT_BASES\t"
    "ERROR_RATE\tQSCORE",
    SUMMARY_HEADER,
    "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tCONTEXT\tFWD_CXT_REF_BASES\tFWD_CXT_ALT_BASES\tREV_CXT_REF_BASES\t"
    "REV_CXT_ALT_BASES\tFWD_ERROR_RATE\tREV_ERROR_RATE\tERROR_RATE\tQSCORE",
    SUMMARY_HEADER,
    "REF_BASE\tALT_BASE\tSUBSTITUTION\tREF_COUNT\tALT_COUNT\tSUBSTITUTION_RATE",
    "SAMPLE_ALIAS\tLIBRARY\tCONTEXT\tTOTAL_SITES\tTOTAL_BASES\tREF_NONOXO_BASES\tREF_OXO_BASES\tREF_TOTAL_BASES\t"
    "ALT_NONOXO_BASES\tALT_OXO_BASES\tOXIDATION_ERROR_RATE\tOXIDATION_Q\tC_REF_REF_BASES\tG_REF_REF_BASES\t"
    "C_REF_ALT_BASES\tG_REF_ALT_BASES\tC_REF_OXO_ERROR_RATE\tC_REF_OXO_Q\tG_REF_OXO_ERROR_RATE\tG_REF_OXO_Q",
};

ArtifactRates computeArtifactRates(const ArtifactCounts& c) {
    ArtifactRates r;
    const int64_t total = c.proRef + c.proAlt + c.conRef + c.conAlt;
    // Only the excess of pro over con alternatives counts. With proRef 90, proAlt 6, conRef 102
    // and conAlt 2 the rate is 4 / 200 = 0.02, quality 17; an excess of con is negative and falls
    // to the floor.
    const double pre = total > 0 ? double(c.proAlt - c.conAlt) / double(total) : 0;
    r.preAdapterRate = pre > MIN_ERROR_RATE ? pre : MIN_ERROR_RATE;
    r.preAdapterQ = phred(r.preAdapterRate);
    const auto rate = [](int64_t ref, int64_t alt) {
        const double v = ref + alt > 0 ? double(alt) / double(ref + alt) : 0;
        return v > MIN_ERROR_RATE ? v : MIN_ERROR_RATE;
    };
    r.fwdRate = rate(c.fwdRef, c.fwdAlt);
    r.revRate = rate(c.revRef, c.revAlt);
    // Signed difference: a reverse rate at or above the forward one ends at the floor, quality
    // 100. The bias then shows in the reverse complement's cell, where forward and reverse counts
    // are swapped.
    const double bias = r.fwdRate - r.revRate;
    r.baitBiasRate = bias > MIN_ERROR_RATE ? bias : MIN_ERROR_RATE;
    r.baitBiasQ = phred(r.baitBiasRate);
    return r;
}

std::string formatArtifactRate(double rate) {
    // Narrowing to float before rounding can change the last digit compared with a plain "%.6f".
    // The floor of 1e-10 prints as 0.000000.
    const double rounded = double(std::round(float(rate * 1e6))) / 1e6;
    char text[48];
    snprintf(text, sizeof text, "%.6f", rounded);
    return text;
}

void appendArtifactRows(const std::vector<ArtifactCounts>& cells, int k, const std::string& sample,
                        const std::string& library, const ArtifactRowSink& emit) {
    const std::vector<std::string> flanks = enumerateFlanks(k);
    const size_t F = flanks.size(), E = F * F;
    // Fills the side of a summary context that was summed over, as in ACN with k = 1.
    const std::string unknown(size_t(k), 'N');
    std::vector<ArtifactRates> rates(E);  // of the current group
    std::vector<OxoGRow> oxoG(E);
    std::vector<int64_t> refCounts(12), altCounts(12);

    // A table too short for a group ends the walk; totals of groups not reached stay zero.
    for (int group = 0; group < 12 && size_t(group + 1) * E <= cells.size(); ++group) {
        // The alt slot skips the reference base: group 8 has ref 2 and slot 2, so alt is 3, which
        // is G>T.
        const int ref = group / 3, slot = group % 3, alt = slot >= ref ? slot + 1 : slot;
        const std::string refBase(1, BASES[ref]), altBase(1, BASES[alt]);
        const size_t first = size_t(group) * E;
        for (size_t h = 0; h < E; ++h) rates[h] = computeArtifactRates(cells[first + h]);
        ArtifactCounts total;
        std::vector<ArtifactCounts> pre(F), post(F);
        size_t worstPre = 0, worstBait = 0;
        for (size_t h = 0; h < E; ++h) {
            const size_t j = first + h;
            const ArtifactCounts& c = cells[j];
            const ArtifactRates& r = rates[h];
            if (r.preAdapterQ < rates[worstPre].preAdapterQ) worstPre = h;
            if (r.baitBiasQ < rates[worstBait].baitBiasQ) worstBait = h;
            total.add(c);
            // The left flank is the high half of h, the right flank the low half: with k = 1, h =
            // 6 is left C, right G. Rates are later taken from these sums, not averaged over
            // cells.
            pre[h / F].add(c);
            post[h % F].add(c);

            const std::string context = flanks[h / F] + refBase + flanks[h % F];
            const std::string common = sample + '\t' + library + '\t' + refBase + '\t' + altBase + '\t' + context;
            emit(PRE_DETAIL, join({common, integer(c.proRef), integer(c.proAlt), integer(c.conRef),
                                             integer(c.conAlt), formatArtifactRate(r.preAdapterRate),
                                             quality(r.preAdapterQ)}));
            emit(BAIT_DETAIL, join({common, integer(c.fwdRef), integer(c.fwdAlt), integer(c.revRef),
                                              integer(c.revAlt), formatArtifactRate(r.fwdRate),
                                              formatArtifactRate(r.revRate), formatArtifactRate(r.baitBiasRate),
                                              quality(r.baitBiasQ)}));
            if (ref == 2 && alt == 3) {
                // G>T read as its reverse complement: the C-centred context.
                const uint32_t rcLeft = reverseComplementFlank(uint32_t(h % F), k);
                const uint32_t rcRight = reverseComplementFlank(uint32_t(h / F), k);
                // The flanks swap sides as well as being complemented: with k = 1, CGT has h = 7
                // and lands at ACG, index 0 * 4 + 2 = 2.
                OxoGRow& o = oxoG[rcLeft * F + rcRight];
                o.totalBases = c.proRef + c.proAlt + c.conRef + c.conAlt;
                o.refNonOxo = c.conRef;
                o.refOxo = c.proRef;
                o.refTotal = c.proRef + c.conRef;
                o.altNonOxo = c.conAlt;
                o.altOxo = c.proAlt;
                o.oxidationRate = r.preAdapterRate;
                o.oxidationQ = r.preAdapterQ;
                o.gRefRate = r.baitBiasRate;
                o.gRefQ = r.baitBiasQ;
            } else if (ref == 1 && alt == 0) {
                OxoGRow& o = oxoG[h];
                o.cRefRef = c.fwdRef;
                o.gRefRef = c.revRef;
                o.cRefAlt = c.fwdAlt;
                o.gRefAlt = c.revAlt;
                o.cRefRate = r.baitBiasRate;
                o.cRefQ = r.baitBiasQ;
            }
        }

        std::vector<ArtifactRates> preRates(F), postRates(F);
        for (size_t x = 0; x < F; ++x) {
            preRates[x] = computeArtifactRates(pre[x]);
            postRates[x] = computeArtifactRates(post[x]);
        }
        const ArtifactRates totalRates = computeArtifactRates(total);
        const std::string lead = sample + '\t' + library + '\t' + refBase + '\t' + altBase;
        // One pass per summary table; the flag picks the quality that decides the worst contexts.
        for (const bool preAdapter : {true, false}) {
            const size_t worst = preAdapter ? worstPre : worstBait;
            const size_t p = findWorst(preRates, preAdapter), q = findWorst(postRates, preAdapter);
            const auto qOf = [&](const ArtifactRates& r) { return preAdapter ? r.preAdapterQ : r.baitBiasQ; };
            emit(preAdapter ? PRE_SUMMARY : BAIT_SUMMARY, 
                join({lead, summaryQuality(qOf(totalRates)), flanks[worst / F] + refBase + flanks[worst % F],
                      summaryQuality(qOf(rates[worst])), flanks[p] + refBase + unknown,
                      summaryQuality(qOf(preRates[p])), unknown + refBase + flanks[q],
                      summaryQuality(qOf(postRates[q])), artifactName(ref, alt, preAdapter)}));
        }
        refCounts[size_t(group)] = total.proRef + total.conRef;
        altCounts[size_t(group)] = total.proAlt + total.conAlt;
    }

    // Each substitution with its complement: A>C with T>G, ..., C>T with G>A.
    for (size_t i = 0; i < 6; ++i) {
        // Group 11 - i is the complement of group i because bases and slots both mirror: 3 is C>A
        // and 8 is G>T.
        const int64_t refCount = refCounts[i] + refCounts[11 - i], altCount = altCounts[i] + altCounts[11 - i];
        const int ref = int(i) / 3, slot = int(i) % 3, alt = slot >= ref ? slot + 1 : slot;
        // Unlike the artifact rates this one has no floor; the test avoids 0 / 0.
        const double rate = refCount + altCount != 0 ? double(altCount) / double(refCount + altCount) : 0;
        emit(ERROR_SUMMARY, join({std::string(1, BASES[ref]), std::string(1, BASES[alt]),
                                            std::string(1, BASES[ref]) + ">" + BASES[alt], integer(refCount),
                                            integer(altCount), formatArtifactRate(rate)}));
    }

    // The size test makes this all or nothing: without twelve full groups there are no oxoG rows,
    // while the six error summary rows still come out.
    for (size_t h = 0; h < E && cells.size() >= 12 * E; ++h) {
        const OxoGRow& o = oxoG[h];
        emit(OXOG, join({sample, library, flanks[h / F] + "C" + flanks[h % F], "0", integer(o.totalBases),
                                   integer(o.refNonOxo), integer(o.refOxo), integer(o.refTotal), integer(o.altNonOxo),
                                   integer(o.altOxo), formatArtifactRate(o.oxidationRate), quality(o.oxidationQ),
                                   integer(o.cRefRef), integer(o.gRefRef), integer(o.cRefAlt), integer(o.gRefAlt),
                                   formatArtifactRate(o.cRefRate), quality(o.cRefQ), formatArtifactRate(o.gRefRate),
                                   quality(o.gRefQ)}));
    }
}
