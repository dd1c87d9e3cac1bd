/*
 * Turns one site's alleles and genotype likelihoods into the fixed columns and sample fields of a
 * VCF record. variantBits must be set before either writer runs, as both branch on it. Genotyping
 * makes two passes over the samples: the first calls genotypes and empties the likelihood vector
 * of a no-call, the second counts depths and skips samples with an empty vector. ALT entries of
 * length 0 keep their place in the likelihoods but get no allele number.
 */
#include "algo/vcall/annotator/AnnotationContext.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "algo/DriverContext.h"
#include "algo/vcall/annotator/ReadRules.h"
#include "algo/vcall/core/AlleleCount.h"
#include "base/Check.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// PL of a log10 likelihood: the nearest integer to -10 gl (halves away from
// zero), clamped to 32 bits; a NaN counts as the worst value.
int32_t phredOf(double gl) {
    const double v = std::round(-10.0 * gl);
    // The negated test also catches NaN and infinity, which int32_t cannot hold. A gl of -0.25
    // gives 2.5, rounded to 3; minus infinity gives INT_MAX.
    if (!(v < 2147483647.0)) return INT_MAX;
    if (v < -2147483648.0) return INT_MIN;
    return static_cast<int32_t>(v);
}

// P dots joined by '/'; "." for a ploidy below 1.
std::string noCallText(int ploidy) {
    std::string text = ".";
    for (int k = 1; k < ploidy; ++k) text += "/.";
    return text;
}

bool isACGT(char c) {
    return c == 'A' || c == 'C' || c == 'G' || c == 'T';
}

// The read's base aligned at `pos` inside its fragment region; 0 when none.
char fragmentBaseAt(const Read& read, int32_t pos) {
    if (!fragmentCovers(read, pos)) return 0;
    const int32_t offset = alignedReadOffset(read, static_cast<uint32_t>(pos));
    return offset < 0 ? 0 : read.getSeq()[offset];
}

}  // namespace

AnnotationContext::~AnnotationContext() = default;

int32_t AnnotationContext::variantBitsOf(const Allele& ref, const std::vector<Allele>& alts) {
    int32_t bits = 0;
    for (const Allele& alt : alts) {
        if (alt.len <= 0) continue;
        if (alt.len == ref.len && std::equal(alt.seq, alt.seq + alt.len, ref.seq)) continue;
        // Tested before the lengths, so a breakend as long as REF does not count as an SNP or MNP.
        // The length check above keeps alt.len - 1 in range. REF A with ALTs G and AT gives 1 | 2
        // = 3.
        if (alt.seq[0] == '.' || alt.seq[alt.len - 1] == '.')
            bits |= VARIANT_BREAKEND;
        else if (alt.len == ref.len)
            bits |= ref.len == 1 ? VARIANT_SNP : VARIANT_MNP;
        else
            bits |= VARIANT_INDEL;
    }
    return bits;
}

void AnnotationContext::fillRecord(VCFRecord& record) const {
    record.chrom = driverContext && driverContext->shard.contig ? driverContext->shard.contig : "";
    record.pos = pos;
    // Exclusive end: pos 100 with a REF of 3 bases gives 103.
    record.end = pos + ref->len;
    record.ref = {ref->seq, static_cast<uint32_t>(ref->len)};
    record.alts.clear();
    // Must skip the same entries as the numbering in genotypeSamples, or GT numbers would point at
    // the wrong ALT.
    for (const Allele& alt : *alleles)
        if (alt.len > 0) record.alts.push_back({alt.seq, static_cast<uint32_t>(alt.len)});
    record.qual = qual;
    if (variantBits & VARIANT_BREAKEND) record.setInfo("SVTYPE", "%s", "BND");
}

void AnnotationContext::genotypeSamples(VCFRecord& record) {
    std::vector<SampleLikelihoods>& columns = *sampleLikelihoods;
    const std::vector<Allele>& alts = *alleles;
    const int altCount = static_cast<int>(alts.size());
    // Written allele number of each entry (REF 0), -1 for a dropped one.
    std::vector<int32_t> number(static_cast<size_t>(altCount) + 1, 0);
    std::vector<int32_t> droppedEntries;
    for (int k = 0, next = 1; k < altCount; ++k) {
        // ALT lengths 1, 0, 2 give number = 0, 1, -1, 2 and droppedEntries = 2. The likelihoods
        // run over all entries, so genotypes are walked in the full numbering and translated when
        // written.
        number[k + 1] = alts[k].len > 0 ? next++ : -1;
        if (alts[k].len <= 0) droppedEntries.push_back(k + 1);
    }
    const auto considered = [&](const AlleleCount& g) {
        return std::none_of(droppedEntries.begin(), droppedEntries.end(), [&](int32_t e) { return g.counts[e] > 0; });
    };

    calledGenotypes.assign(columns.size(), {});
    int64_t gqSum = 0;
    uint64_t gqSquares = 0;  // unsigned: no overflow fault even for absurd differences
    int64_t gqCount = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
        SampleLikelihoods& sample = columns[c];
        std::vector<double>& gl = sample.gl;
        const char* name = (*samples)[c].c_str();
        const int ploidy = sample.ploidy;
        if (gl.empty() || ploidy <= 0) {
            gl.clear();
            record.setFormat(name, "GT", "%s", noCallText(ploidy).c_str());
            continue;
        }
        int32_t best = INT_MAX, second = INT_MAX;
        int64_t sum = 0, n = 0;
        AlleleCount g(altCount, ploidy);
        for (; g.index >= 0; g.advance()) {
            if (!considered(g)) continue;
            VARIANT_CHECK(static_cast<size_t>(g.index) < gl.size(), "genotype likelihoods of the wrong length");
            const int32_t pl = phredOf(gl[g.index]);
            // The n == 0 test accepts the first considered genotype even at INT_MAX. Homozygous
            // REF holds no ALT, so at least one genotype is considered and the counts get filled.
            // Values 30, 0, 45 end with best 0 and second 30; on a tie the earlier genotype stays
            // called.
            if (pl < best || n == 0) {
                second = best;
                best = pl;
                calledGenotypes[c] = g.counts;
            } else if (pl < second) {
                second = pl;
            }
            sum += pl;
            ++n;
        }
        // Leaving genotypes out can remove the best one, so the rest are measured from the best
        // that remains: 20, 20, 20 gives 60 - 3 * 20 = 0, and the sample becomes a no-call.
        const int64_t spread = n < static_cast<int64_t>(gl.size()) ? sum - n * best : sum;
        if (spread == 0 && variantBits != 0) {
            gl.clear();
            calledGenotypes[c].clear();
            record.setFormat(name, "GT", "%s", noCallText(ploidy).c_str());
            continue;
        }
        if (variantBits != 0 && (n <= 100 || (ploidy == 2 && (pileup || reads)))) {
            // A second walk is needed because each PL is relative to the best value, known only
            // now. The subtraction is 64-bit, since INT_MAX minus a negative best would overflow
            // 32 bits.
            for (g.reset(ploidy); g.index >= 0; g.advance())
                if (considered(g)) record.setFormatLong(name, "PL", int64_t(phredOf(gl[g.index])) - best);
        }
        std::string gt;
        for (int e = 0; e <= altCount; ++e)
            for (int32_t copy = 0; number[e] >= 0 && copy < calledGenotypes[c][e]; ++copy)
                gt += '/' + std::to_string(number[e]);
        // Drops the leading slash: counts 1, 1 build /0/1 and leave 0/1.
        gt.erase(0, 1);
        record.setFormat(name, "GT", "%s", gt.c_str());
        if (variantBits != 0) {
            const int64_t difference = int64_t(second) - best;
            // Only the written GQ is capped; the mean and deviation use the full difference, so
            // 130 is written as 99 and summed as 130.
            record.setFormatInt(name, "GQ", difference < 100 ? static_cast<int32_t>(difference) : 99);
            if (n > 1) {  // a single considered genotype has no second best to measure against
                gqSum += difference;
                gqSquares += static_cast<uint64_t>(difference) * static_cast<uint64_t>(difference);
                ++gqCount;
            }
        }
    }
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    gqMean = gqCount > 0 ? double(gqSum) / double(gqCount) : NaN;
    // Sample deviation from the running sums: differences 10 and 20 give (500 - 15 * 30) / 1 = 50,
    // so about 7.07.
    gqStdDev = gqCount > 1 ? std::sqrt((double(gqSquares) - gqMean * double(gqSum)) / double(gqCount - 1)) : NaN;

    // Allele depths and depth from the site's reads.
    std::vector<int32_t> ad(static_cast<size_t>(altCount) + 1);
    int16_t baseEntry[256];  // pileup base -> allele entry, -1 for none
    std::fill(std::begin(baseEntry), std::end(baseEntry), int16_t(-1));
    if (!reads && pileup) {
        // REF's first base, and one-base ALT entries showing another base (an
        // indel sharing the anchor base cannot be told from REF by one base).
        const auto slot = [](const char* base) { return static_cast<unsigned char>(*base); };
        if (ref->len > 0) baseEntry[slot(ref->seq)] = 0;
        for (int k = 0; k < altCount; ++k)
            if (alts[k].len == 1 && (ref->len == 0 || alts[k].seq[0] != ref->seq[0]))
                baseEntry[slot(alts[k].seq)] = static_cast<int16_t>(k + 1);
    }
    for (size_t c = 0; c < columns.size(); ++c) {
        const SampleLikelihoods& sample = columns[c];
        if (sample.gl.empty()) continue;
        const char* name = (*samples)[c].c_str();
        const int32_t source = (*sampleSource)[c];
        std::fill(ad.begin(), ad.end(), 0);
        int32_t dp = 0;
        if (reads) {
            // Decides what DP counts. With a pileup, a diploid sample counts each of its reads,
            // and another ploidy those showing A, C, G or T at pos. Without one, DP counts the
            // informative reads and so equals the sum of AD.
            const bool byBase = sample.ploidy != 2 && pileup;
            for (size_t i = 0; i < reads->size(); ++i) {
                const Read* read = (*reads)[i].read;
                if (!read || readSample(*read) != source) continue;
                if (byBase) {
                    if (isACGT(fragmentBaseAt(*read, pos))) ++dp;
                } else if (pileup) {
                    ++dp;
                }
                if (!likelihoods) continue;
                const double* row = likelihoodRow(i);
                if (std::isnan(row[0])) continue;
                const BestAllele allele = bestAllele(row, alts);
                if (!allele.informative) continue;
                ++ad[allele.column];
                if (!pileup) ++dp;
            }
        } else if (pileup) {
            walkPileup(*pileup, pos, [&](const Read& read) {
                if (readSample(read) != source) return;
                const char base = fragmentBaseAt(read, pos);
                if (!base) return;
                // Without likelihoods the single base at pos decides. An A, C, G or T matching no
                // entry still adds to DP, so DP can exceed the sum of AD.
                const int16_t entry = baseEntry[static_cast<unsigned char>(base)];
                if (entry >= 0) ++ad[entry];
                if (isACGT(base)) ++dp;
            });
        } else {
            // Joint genotyping: a phased hom-ALT call keeps a phased hom-ALT PGT.
            const std::vector<int32_t>& called = calledGenotypes[c];
            const bool homAlt = sample.ploidy == 2 && called[0] == 0 &&
                                std::any_of(called.begin() + 1, called.end(), [](int32_t k) { return k == 2; });
            const auto format = record.format.find(name);
            if (!homAlt || format == record.format.end()) continue;
            const auto pgt = format->second.find("PGT");
            if (pgt != format->second.end() && !pgt->second.empty() && !pgt->second[0].empty()) pgt->second = {"1|1"};
            // No reads were counted in this branch, so the zero ad and dp must not reach the
            // record.
            continue;
        }
        // Skipping negative numbers leaves one value per written allele, REF first.
        if (variantBits != 0)
            for (int e = 0; e <= altCount; ++e)
                if (number[e] >= 0) record.setFormatInt(name, "AD", ad[e]);
        record.setFormatInt(name, "DP", dp);
    }
}
