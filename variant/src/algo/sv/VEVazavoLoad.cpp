// Breakend loading: the single-breakend alleles of the input VCF with their
// haplotypes (INFO BNDHAP) and read support (FORMAT AD), filtered for
// repeats, length and support.
#include "algo/sv/VEVazavo.h"

#include <cstdlib>
#include <cstring>

#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

// Calls fn(index, text, length) for every ','-separated item of [text, text + length).
template <class Fn>
void forEachItem(const char* text, size_t length, Fn fn) {
    const char* end = text + length;
    int32_t index = 0;
    // Empty items are passed on and counted too, so indexes stay aligned with the alleles; empty
    // text gives one call of length 0.
    for (const char* item = text;; ++index) {
        const char* comma = static_cast<const char*>(memchr(item, ',', size_t(end - item)));
        const char* stop = comma ? comma : end;
        fn(index, item, size_t(stop - item));
        if (!comma) break;
        item = comma + 1;
    }
}

bool sameKey(const VcfFieldIterator& it, const char* key) {
    // Comparing lengths first keeps "AD" from matching a longer key such as "ADF".
    return size_t(it.keyLength) == strlen(key) && memcmp(it.key, key, size_t(it.keyLength)) == 0;
}

}  // namespace

bool VEVazavo::Breakend::operator<(const Breakend& other) const {
    // Names compare as bytes, so "chr10" sorts before "chr2" whatever the contig order of the
    // file.
    const int c = chrom.compare(other.chrom);
    if (c) return c < 0;
    if (pos != other.pos) return pos < other.pos;
    if (end != other.end) return end < other.end;
    return index < other.index;
}

bool VEVazavo::isRepeat(const std::string& s) const {
    const int64_t n = int64_t(s.size());
    const int64_t copiesNeeded = params.minRepeatCopies;
    // A zero copy count must stop here, since the loop divides by it.
    if (n < copiesNeeded || params.maxRepeatPeriod == 0 || copiesNeeded <= 0) return false;
    for (int64_t p = 1; p <= params.maxRepeatPeriod && p <= n / copiesNeeded; ++p) {
        const int64_t limit = std::max(p * copiesNeeded, params.minRepeatLen);
        int64_t copies = 1;
        for (int64_t k = 1;; ++k) {
            // The last block may be cut short by the end of the text, yet counts as a full copy.
            // With the default 3 copies and 20 bases, a 20-base text of period 6 has three full
            // blocks and a matching 2-base rest: copies is 4, and 4 * 6 = 24 passes.
            const int64_t m = std::min(p, n - k * p);
            if (s.compare(size_t(k * p), size_t(m), s, 0, size_t(m)) != 0) break;
            copies = k + 1;
            if ((k + 1) * p >= n || (k + 1) * p >= limit) break;
        }
        if (copies >= copiesNeeded && copies * p >= params.minRepeatLen) return true;
    }
    return false;
}

void VEVazavo::loadBreakends() {
    VCFCache cache(vcfPath, GenomeIndex::Param{});
    VCFHeader header;
    cache.getHeader(header);
    const int32_t samples = int32_t(header.samples().size());
    std::vector<Breakend> list;
    auto load = [&](VcfEvent& event) {
        const char* alt = event.column(VcfEvent::ALT);
        if (strcmp(alt, ".") == 0) return;
        list.clear();
        forEachItem(alt, strlen(alt), [&](int32_t k, const char* text, size_t length) {
            if (length < 2 || (text[0] != '.' && text[length - 1] != '.')) return;
            Breakend b;
            b.chrom = event.text;
            b.pos = uint32_t(event.pos);
            b.end = uint32_t(event.end);
            b.alt.assign(text, length);
            // The index counts all ALT alleles, not just breakends: in "T,.A" the breakend has
            // index 1. BNDHAP items, AD values and writeOutput's lookup depend on this.
            b.index = k;
            b.orient = text[0] == '.' ? 0 : 1;
            list.push_back(std::move(b));
        });
        if (list.empty()) return;
        auto byIndex = [&](int32_t index) -> Breakend* {
            for (Breakend& b : list)
                if (b.index == index) return &b;
            return nullptr;
        };
        for (VcfFieldIterator it(event, -1); it.valid(); it.next()) {
            if (!sameKey(it, "BNDHAP") || !it.value) continue;
            forEachItem(it.value, size_t(it.valueLength), [&](int32_t i, const char* text, size_t length) {
                Breakend* b = byIndex(i);
                if (!b) return;
                const char* bar = static_cast<const char*>(memchr(text, '|', length));
                const std::string h(text, bar ? size_t(bar - text) : length);
                b->cigar = bar ? std::string(bar + 1, size_t(text + length - bar - 1)) : std::string();
                const std::string inserted = b->alt.substr(1, b->alt.size() - 2);
                // Both forms start with the inserted bases. For "ACG." with h "TTA", the text
                // "TTACG" becomes "CGTAA": two inserted bases, then the complement of the anchor
                // A.
                b->hap = b->orient == 0 ? inserted + h : VEVAZAVO::revcomp(h + inserted);
            });
        }
        for (int32_t sample = 0; sample < samples; ++sample) {
            for (VcfFieldIterator it(event, sample); it.valid(); it.next()) {
                if (!sameKey(it, "AD") || !it.value) continue;
                forEachItem(it.value, size_t(it.valueLength), [&](int32_t j, const char* text, size_t length) {
                    // AD's first value is for REF, so value j belongs to allele j - 1. Support
                    // adds up over all samples from its start of -1: a total of 3 reads gives 2,
                    // which just meets the default minimum.
                    Breakend* b = j > 0 ? byIndex(j - 1) : nullptr;
                    if (b) b->support += atoi(std::string(text, length).c_str());
                });
            }
        }
        for (Breakend& b : list) {
            if (isRepeat(b.hap)) continue;
            // The unsigned cast relies on min_match not being negative, which the option's range
            // ensures. An allele without BNDHAP has an empty haplotype and fails any min_match
            // above 0.
            if (uint64_t(b.hap.size()) < uint64_t(params.minMatch) || b.support < int32_t(params.minSupport)) continue;
            // An existing key is left as it is, so the first of two equal ones stays; the null
            // value means unpaired.
            breakends.emplace(std::move(b), nullptr);
        }
    };
    walkRecords(cache, {}, load);
}
