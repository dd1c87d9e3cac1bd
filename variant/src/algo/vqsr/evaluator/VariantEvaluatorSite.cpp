// The record helpers of VariantEvaluator: sites, genotypes, allele lists,
// the allele match and the FILTER test, all read in place from the
// reader's event text.
#include "algo/vqsr/evaluator/VariantEvaluator.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// The length test comes first, so an empty text is never indexed, and it requires at least one
// character between the brackets: "<>" is not symbolic.
bool isSymbolic(const char* text, uint32_t len) {
    return len >= 3 && text[0] == '<' && text[len - 1] == '>';
}

// A symbolic allele becomes its one-byte code (the empty code for those
// without one of their own, so any two of them compare equal).
VariantEvaluator::Allele codedAllele(const char* text, uint32_t len) {
    if (isSymbolic(text, len)) return {symbolicAlleleCode(text, len), 1};
    return {text, len};
}

// Reads an int as "%d" would from [p, end): blanks, an optional sign, digits.
// False when no digit follows or the value does not fit an int.
bool readInt(const char*& p, const char* end, int32_t& value) {
    while (p < end && isspace(static_cast<unsigned char>(*p))) ++p;
    // from_chars rejects a leading plus, so it is skipped here. It stays in place before a minus,
    // which makes "+-5" fail instead of reading as -5.
    if (p < end && *p == '+' && p + 1 < end && *(p + 1) != '-') ++p;
    // Bounded by end, so a number at the end of a column cannot run on into the next one.
    const std::from_chars_result r = std::from_chars(p, end, value);
    if (r.ec != std::errc()) return false;
    p = r.ptr;
    return true;
}

// Text after the second number is ignored: "0/1:35" is GT_HET, "2|2" GT_HOM_VAR and "0/0"
// GT_HOM_REF. A lone "1" or a half call such as "./1" is GT_UNPARSED.
VariantEvaluator::GenotypeCode parseGenotype(const char* column, const char* end) {
    const size_t len = static_cast<size_t>(end - column);
    const auto slash = [](char c) { return c == '|' || c == '/'; };
    if (len >= 3 && column[0] == '.' && slash(column[1]) && column[2] == '.') return VariantEvaluator::GT_NO_CALL;
    const char* p = column;
    int32_t first = 0, second = 0;
    if (!readInt(p, end, first) || p >= end) return VariantEvaluator::GT_UNPARSED;
    // Taken unchecked and tested only after the second number, so "0:1" parses both numbers and
    // still ends as GT_UNPARSED.
    const char separator = *p++;
    if (!readInt(p, end, second) || !slash(separator)) return VariantEvaluator::GT_UNPARSED;
    if (first != second) return VariantEvaluator::GT_HET;
    return first == 0 ? VariantEvaluator::GT_HOM_REF : VariantEvaluator::GT_HOM_VAR;
}

}  // namespace

// Two empty alleles are equal without reaching memcmp, since a default Allele has a null text.
bool VariantEvaluator::Allele::operator==(const Allele& other) const {
    return len == other.len && (len == 0 || memcmp(text, other.text, len) == 0);
}

// The site points into the record and its text, so it must not outlive them.
VariantEvaluator::Site VariantEvaluator::parseSite(const VcfEvent& record, int32_t track) {
    Site site;
    site.record = &record;
    site.track = track;
    const char* refText = record.column(VcfEvent::REF);
    // The REF length is the distance to the ALT column less the one separator: offsets 20 and 23
    // give 2. Without an ALT column, or with a length of 0, strlen decides.
    uint32_t refLen = record.has(VcfEvent::ALT) ? record.offsets[VcfEvent::ALT] - record.offsets[VcfEvent::REF] - 1 : 0;
    if (refLen == 0) refLen = static_cast<uint32_t>(strlen(refText));
    // Kept as written because site.ref may already be a one-byte code, while the ALT items below
    // are compared in their raw form.
    const Allele written{refText, refLen};
    site.ref = codedAllele(refText, refLen);

    const char* alts = record.column(VcfEvent::ALT);
    const uint32_t altsLen = static_cast<uint32_t>(strlen(alts));
    for (uint32_t at = 0, item = 0; at <= altsLen; ++item) {
        const char* comma = static_cast<const char*>(memchr(alts + at, ',', altsLen - at));
        const uint32_t len = comma ? static_cast<uint32_t>(comma - (alts + at)) : altsLen - at;
        const char* text = alts + at;
        const bool dot = len == 1 && text[0] == '.';
        if (item == 0) site.alt = dot ? Allele{text, altsLen} : codedAllele(text, len);
        if (!dot) {
            ++site.altCount;
            // An ALT equal to REF counts in altCount but sets no type bit. REF "A" with ALT "G,AT"
            // gives TYPE_SNP and TYPE_INDEL, so type 3 and altCount 2; REF "AC" with ALT "GT"
            // gives TYPE_MNP.
            if (!(Allele{text, len} == written)) {
                if (isSymbolic(text, len))
                    site.type |= TYPE_SYMBOLIC;
                else if (len == refLen)
                    site.type |= refLen == 1 ? TYPE_SNP : TYPE_MNP;
                else
                    site.type |= TYPE_INDEL;
            }
        }
        if (!comma) break;
        at += len + 1;
    }
    return site;
}

std::vector<VariantEvaluator::GenotypeCode> VariantEvaluator::parseGenotypes(const Site& site) {
    std::vector<GenotypeCode> codes;
    // A site without a record, as in a comp record that found no eval partner, yields an empty
    // list, not a -1 code.
    if (!site.record) return codes;
    const char* column = site.record->column(VcfEvent::SAMPLES);
    const char* lineEnd = column + strlen(column);
    while (true) {
        const char* tab = static_cast<const char*>(memchr(column, '\t', static_cast<size_t>(lineEnd - column)));
        const char* end = tab ? tab : lineEnd;
        // Columns "0/1" and "./." give GT_HET, GT_NO_CALL, in column order.
        codes.push_back(parseGenotype(column, end));
        if (!tab) break;
        column = tab + 1;
    }
    return codes;
}

std::vector<VariantEvaluator::Allele> VariantEvaluator::alleleList(const Site& site) {
    std::vector<Allele> alleles{site.ref};
    // Without a record the list still holds one entry, the empty REF.
    if (!site.record) return alleles;
    const char* alts = site.record->column(VcfEvent::ALT);
    const uint32_t altsLen = static_cast<uint32_t>(strlen(alts));
    for (uint32_t at = 0; at <= altsLen;) {
        const char* comma = static_cast<const char*>(memchr(alts + at, ',', altsLen - at));
        const uint32_t len = comma ? static_cast<uint32_t>(comma - (alts + at)) : altsLen - at;
        // An empty item stands for the rest of the column.
        alleles.push_back(len == 0 ? Allele{alts + at, altsLen - at} : codedAllele(alts + at, len));
        if (!comma) break;
        at += len + 1;
    }
    return alleles;
}

bool VariantEvaluator::allelesMatch(const Site& eval, const Site& comp) {
    // With one ALT on each side the order of REF and ALT does not matter: eval A>G matches comp
    // G>A.
    if (eval.altCount == 1 && comp.altCount == 1)
        return (eval.ref == comp.ref || eval.ref == comp.alt) && (eval.alt == comp.ref || eval.alt == comp.alt);
    const std::vector<Allele> evalAlleles = alleleList(eval), compAlleles = alleleList(comp);
    // Otherwise every eval allele must occur in the comp list, but not the reverse: eval A>G
    // matches comp A>G,T, while eval A>G,T fails against comp A>G because T is not found. Swapping
    // the arguments can change the answer.
    for (const Allele& allele : evalAlleles) {
        bool found = false;
        for (const Allele& other : compAlleles) found = found || allele == other;
        if (!found) return false;
    }
    return true;
}

bool VariantEvaluator::isFiltered(const VcfEvent& record) {
    const char* filter = record.column(VcfEvent::FILTER);
    // The whole column is compared, so a list that merely contains PASS counts as filtered.
    return !(filter[0] == 0 || strcmp(filter, "PASS") == 0 || strcmp(filter, ".") == 0);
}
