/*
 * Turns the log10 read likelihoods of a region into the numbers and choices that a somatic site
 * needs. buildRegionFragments works on the region's haplotype rows, while the other functions work
 * on one site: somaticSiteLods scores the ALT columns, passingSomaticAlleles picks indexes from
 * those scores, and somaticAlleleFractions takes such indexes back to a matrix of the same layout.
 * A NaN in column 0 marks a row that is left out. No state is shared; the functions are tied by
 * index, so ALT i owns matrix column i + 1 and entry i of the per-ALT lists.
 */
#include "algo/onco/ravozazoziri2/RAvozazoziri2Calls.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "algo/onco/ravozazoziri2/SomaticLikelihoodModel.h"
#include "base/math/Log10.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VcfLineParser.h"

namespace {

// A read that is secondary, a duplicate or supplementary is not primary.
constexpr uint16_t NOT_PRIMARY_FLAGS = BAM_FSECONDARY | BAM_FDUP | BAM_FSUPPLEMENTARY;
// A fragment's span reaches this far past its reads.
constexpr int32_t FRAGMENT_SPAN_PAD = 2;
constexpr double LOG10_HALF = -0.3010299956639812;

bool isPrimary(const Read& read) {
    return (read.flag & NOT_PRIMARY_FLAGS) == 0;
}

// [p - 2, q + 2) of the whole read of `seg`.
FragmentSpan readSpan(const ReadSegment& seg) {
    // refStart and refEnd bound only the aligned part, so the read bases before readStart and
    // after readEnd are added back as if they lay on the reference. With refStart 100, refEnd 190,
    // readStart 5, readEnd 95 and length 100, p is 95 and q is 195, which gives [93, 197). The
    // signed casts let p drop below zero near the contig start.
    const int32_t p = int32_t(seg.refStart) - seg.readStart;
    const int32_t q = int32_t(seg.refEnd) + (seg.read->length - seg.readEnd);
    return {p - FRAGMENT_SPAN_PAD, q + FRAGMENT_SPAN_PAD};
}

FragmentSpan joined(const FragmentSpan& a, const FragmentSpan& b) {
    return {std::min(a.start, b.start), std::max(a.end, b.end)};
}

// The rows of `matrix` with a number in their REF cell and `side` set.
std::vector<double> sideRows(const std::vector<double>& matrix, size_t nAllele, const std::vector<uint8_t>& tumorRow,
                             bool tumor, uint32_t& count) {
    std::vector<double> rows;
    count = 0;
    const size_t n = matrix.size() / nAllele;
    for (size_t r = 0; r < n && r < tumorRow.size(); ++r) {
        const double* row = &matrix[r * nAllele];
        // Only the REF cell is tested, so a NaN in an ALT cell would be copied along. Rows beyond
        // the end of tumorRow belong to neither side.
        if (std::isnan(row[0]) || (tumorRow[r] != 0) != tumor) continue;
        rows.insert(rows.end(), row, row + nAllele);
        ++count;
    }
    return rows;
}

Allele textAllele(const char* text, size_t len) {
    const VCFRecord::Allele a = alleleFromText(text, len);
    return {a.text, int32_t(a.len), 0};
}

}  // namespace

void buildRegionFragments(const std::vector<ReadSegment>& segments, const double* likelihoods, size_t haplotypes,
                          RegionFragments& fragments) {
    const size_t n = segments.size();
    fragments.rows.assign(n, nullptr);
    fragments.spans.assign(n, FragmentSpan{});
    fragments.sums.clear();
    // The outputs are reset before this return, so a region without haplotypes or scores ends with
    // null rows instead of those of the previous region.
    if (haplotypes == 0 || !likelihoods) return;
    // The scored segments of each name, in list order; names in order of
    // their first segment.
    std::unordered_map<std::string_view, size_t> groupOf;
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < n; ++i) {
        if (std::isnan(likelihoods[i * haplotypes])) continue;
        const char* name = segments[i].read->name;
        // The keys are views of the reads' own name text, not copies. Reads without a name share
        // the empty key and so fall into one group.
        const auto [it, added] = groupOf.emplace(std::string_view(name ? name : ""), groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(i);
    }
    // Sized once for all groups before an address is taken: fragments.rows points into this
    // buffer, so growing it later, or copying the struct, would leave those pointers on the old
    // memory.
    fragments.sums.assign(groups.size() * haplotypes, 0.0);
    for (size_t g = 0; g < groups.size(); ++g) {
        const std::vector<size_t>& members = groups[g];
        double* sum = &fragments.sums[g * haplotypes];
        std::vector<size_t> primaries;
        size_t last = members.size() - 1;
        // `last` is the last member whose row is summed. For a group of primary, supplementary,
        // primary, duplicate the loop stops at index 2: the supplementary row still counts, the
        // duplicate's does not. A pair never stops early, so both of its rows count whatever their
        // flags.
        for (size_t m = 0; m < members.size(); ++m) {
            if (isPrimary(*segments[members[m]].read)) primaries.push_back(members[m]);
            if (members.size() > 2 && primaries.size() == 2) {
                last = m;
                break;
            }
        }
        for (size_t m = 0; m <= last; ++m) {
            const double* row = likelihoods + members[m] * haplotypes;
            for (size_t h = 0; h < haplotypes; ++h) sum[h] += row[h];
        }
        FragmentSpan span = readSpan(segments[members[0]]);
        if (members.size() == 2)
            span = joined(span, readSpan(segments[members[1]]));
        else if (members.size() > 2 && primaries.size() >= 2)
            span = joined(readSpan(segments[primaries[0]]), readSpan(segments[primaries[1]]));
        else if (members.size() > 2 && primaries.size() == 1)
            span = readSpan(segments[primaries[0]]);
        fragments.rows[members[0]] = sum;
        fragments.spans[members[0]] = span;
    }
}

SiteLods somaticSiteLods(const std::vector<double>& matrix, size_t nAllele, const std::vector<uint8_t>& tumorRow,
                         bool withNormal) {
    // nAllele includes REF and must be at least 1: at 0 this wraps around and sideRows divides by
    // zero.
    const size_t nAlt = nAllele - 1;
    SiteLods lods;
    uint32_t nTumor = 0, nNormal = 0;
    const std::vector<double> tumor = sideRows(matrix, nAllele, tumorRow, true, nTumor);
    const std::vector<double> normal = sideRows(matrix, nAllele, tumorRow, false, nNormal);
    alleleLog10Odds(nTumor, uint32_t(nAllele), tumor, lods.tumor);
    lods.normal.assign(nAlt, 0.0);
    if (withNormal) {
        double refSum = 0;
        std::vector<double> hetSum(nAlt, 0.0);
        for (uint32_t r = 0; r < nNormal; ++r) {
            const double* row = &normal[r * nAllele];
            refSum += row[0];
            // Each normal read is weighed as homozygous REF against an even mix of REF and ALT. A
            // read with REF -1 and ALT -5 gives a mix of about -1.301 and so raises NLOD by 0.301,
            // close to the most one read can add; with the values swapped it lowers NLOD by about
            // 3.7.
            for (size_t i = 0; i < nAlt; ++i) hetSum[i] += tableLog10Add(row[i + 1], row[0]) + LOG10_HALF;
        }
        for (size_t i = 0; i < nAlt; ++i) lods.normal[i] = refSum - hetSum[i];
    }
    alleleLog10Odds(nNormal, uint32_t(nAllele), normal, lods.artifact);
    // Negated so that a high value speaks for a somatic ALT in all three lists.
    for (double& v : lods.artifact) v = -v;
    return lods;
}

std::vector<size_t> passingSomaticAlleles(const std::vector<Allele>& alts, const std::vector<int32_t>& given,
                                          const SiteLods& lods, const SiteGateSettings& settings) {
    const auto isGiven = [&](size_t i) { return i < given.size() && given[i] != 0; };
    const auto tumorPasses = [&](size_t i) { return lods.tumor[i] >= settings.minTumorLod; };
    std::vector<size_t> kept;
    if (settings.withNormal) {
        // One ALT can open the site for the others, because the second loop no longer looks at
        // NLOD. With a minimum NLOD of 2 and TLOD of 3, an ALT with NLOD 5 and TLOD 10 also lets
        // in a neighbour with NLOD -1 and TLOD 8.
        bool site = false;
        for (size_t i = 0; i < alts.size() && !site; ++i)
            site = alts[i].len != 0 && (isGiven(i) || (lods.normal[i] >= settings.minNormalLod && tumorPasses(i)));
        if (!site) return kept;
    }
    for (size_t i = 0; i < alts.size(); ++i)
        if (alts[i].len != 0 && (isGiven(i) || tumorPasses(i))) kept.push_back(i);
    return kept;
}

std::vector<double> somaticAlleleFractions(const std::vector<double>& matrix, size_t nAllele,
                                           const std::vector<uint8_t>& sideRow, const std::vector<size_t>& kept) {
    const size_t width = kept.size() + 1;
    std::vector<double> linear, picked(width);
    const size_t n = matrix.size() / nAllele;
    uint32_t rows = 0;
    for (size_t r = 0; r < n && r < sideRow.size(); ++r) {
        const double* row = &matrix[r * nAllele];
        if (std::isnan(row[0]) || sideRow[r] == 0) continue;
        // The row is cut to REF and the kept columns before it is rescaled, so the maximum is
        // taken without the dropped ALTs.
        picked[0] = row[0];
        for (size_t k = 0; k < kept.size(); ++k) picked[k + 1] = row[kept[k] + 1];
        // Grow first: resize may move the buffer, so the row's address is only good afterwards.
        linear.resize(linear.size() + width);
        rescaledRow(picked.data(), uint32_t(width), &linear[size_t(rows) * width]);
        ++rows;
    }
    std::vector<double> alpha;
    getAlleleFractionsPosterior(rows, uint32_t(width), linear, std::vector<double>(width, 1.0), alpha);
    double total = 0;
    for (double a : alpha) total += a;
    std::vector<double> fractions;
    // The negated test also catches a NaN total. Pseudocounts of 9 for REF and 1 for the ALT give
    // a fraction of 0.1.
    if (!(total > 0)) return fractions;
    for (size_t k = 1; k < width; ++k) fractions.push_back(alpha[k] / total);
    return fractions;
}

bool germlinePairMatches(const Allele& germlineRef, const Allele& germlineAlt, const Allele& siteRef,
                         const Allele& siteAlt) {
    const bool siteLonger = siteRef.len >= germlineRef.len;
    const Allele& shortRef = siteLonger ? germlineRef : siteRef;
    const Allele& shortAlt = siteLonger ? germlineAlt : siteAlt;
    const Allele& longRef = siteLonger ? siteRef : germlineRef;
    const Allele& longAlt = siteLonger ? siteAlt : germlineAlt;
    // Site AGG to ATGG matches germline A to AT: d is 2 for both REF and ALT, the short texts are
    // prefixes of the long ones, and both tails are GG. The length test also keeps the comparisons
    // below inside the long ALT.
    const int32_t d = longRef.len - shortRef.len;
    if (longAlt.len - shortAlt.len != d) return false;
    if (memcmp(longRef.seq, shortRef.seq, size_t(shortRef.len)) != 0) return false;
    if (memcmp(longAlt.seq, shortAlt.seq, size_t(shortAlt.len)) != 0) return false;
    return memcmp(longRef.seq + shortRef.len, longAlt.seq + shortAlt.len, size_t(d)) == 0;
}

// Positions are not compared here, so the caller must pass a record that starts where the site
// does.
void applyGermlineFrequencies(const VcfEvent& event, const Allele& siteRef, const std::vector<Allele>& alts,
                              std::vector<double>& frequency) {
    const char* altText = event.column(VcfEvent::ALT);
    if (event.columnLength(VcfEvent::ALT) == 0) return;
    const char* afText = nullptr;
    size_t afLength = 0;
    for (VcfFieldIterator it(event, -1); it.valid(); it.next())
        if (it.keyLength == 2 && memcmp(it.key, "AF", 2) == 0 && it.value) {
            afText = it.value;
            afLength = size_t(it.valueLength);
            break;
        }
    if (!afText) return;
    const Allele germlineRef = textAllele(event.column(VcfEvent::REF), event.columnLength(VcfEvent::REF));
    // strtod needs a terminated string, and the value in the record is only known by its length.
    const std::string afs(afText, afLength);
    const char* alt = altText;
    const char* altEnd = altText + event.columnLength(VcfEvent::ALT);
    const char* af = afs.c_str();
    const char* afEnd = af + afs.size();
    while (alt < altEnd && af < afEnd) {
        const char* altStop = std::find(alt, altEnd, ',');
        const char* afStop = std::find(af, afEnd, ',');
        char* parsed = nullptr;
        const double value = strtod(af, &parsed);
        // For ALT "G,T" and AF "0.01,." G takes 0.01, while "." parses to nothing and T keeps the
        // frequency it had.
        if (parsed != af && parsed <= afStop) {
            const Allele germlineAlt = textAllele(alt, size_t(altStop - alt));
            for (size_t i = 0; i < alts.size() && i < frequency.size(); ++i)
                if (alts[i].len != 0 && germlinePairMatches(germlineRef, germlineAlt, siteRef, alts[i]))
                    frequency[i] = value;
        }
        alt = altStop + 1;
        af = afStop + 1;
    }
}

std::string somaticGenotype(size_t kept) {
    std::string gt = "0";
    for (size_t k = 1; k <= kept; ++k) gt += "/" + std::to_string(k);
    return gt;
}
