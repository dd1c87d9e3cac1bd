#include "algo/vcall/annotator/SequenceAnnotators.h"

#include <string>
#include <vector>

#include "algo/vcall/annotator/AnnotationContext.h"
#include "readdata/vcf/VCFRecord.h"

const AnnotationDef TandemRepeatAnnotator::DEFS[] = {
    {ANNOTATION_INFO, "RPA", "R", "Integer",
     "\"Number of times tandem repeat unit is repeated, for each allele (including reference)\""},
    {ANNOTATION_INFO, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {ANNOTATION_INFO, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDef GCContentAnnotator::DEFS[] = {
    {ANNOTATION_INFO, "GC", "1", "Float", "\"GC content around the variant\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// The shortest unit whose repeats make up `text` exactly.
std::string repeatUnit(const std::string& text) {
    const size_t length = text.size();
    for (size_t d = 1; d <= length / 2; ++d) {
        if (length % d != 0) continue;
        bool periodic = true;
        for (size_t k = 0; k + d < length && periodic; ++k) periodic = text[k] == text[k + d];
        if (periodic) return text.substr(0, d);
    }
    return text;
}

// The allele's bases after its anchor that match `unit` repeated, up to the
// first mismatch; `full` when all of them match (an allele of one base has
// none: -1 for an empty one).
int64_t localCount(const Allele& allele, const std::string& unit, bool& full) {
    if (allele.len < 2) {
        full = true;
        return allele.len - 1;
    }
    int64_t count = 0;
    while (count < allele.len - 1 && allele.seq[1 + count] == unit[size_t(count) % unit.size()]) ++count;
    full = count == allele.len - 1;
    return count;
}

// The local count, extended over the reference bases from the one after the
// site's first base while they continue the unit (to the window end), when
// the whole allele matched.
int64_t extendedCount(const Allele& allele, const std::string& unit, const AnnotationContext& context) {
    bool full;
    const int64_t count = localCount(allele, unit, full);
    if (!full || !context.refBases) return count;
    const int64_t first = int64_t(context.pos) + 1;
    if (first < int64_t(context.refStart)) return count;
    int64_t extension = 0;
    for (int64_t p = first; p < int64_t(context.refEnd); ++p, ++extension)
        if (context.refBases[p - context.refStart] != unit[size_t(count + extension) % unit.size()]) break;
    return count + extension;
}

}  // namespace

void TandemRepeatAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    const Allele& ref = *context.ref;
    std::string unit;
    int64_t refCopies = 0;
    std::vector<int64_t> altCopies;
    for (const Allele& alt : *context.alleles) {
        if (alt.len == 0) continue;
        if (alt.len == ref.len) return;
        const Allele& longer = alt.len > ref.len ? alt : ref;
        unit = repeatUnit(std::string(longer.seq + 1, size_t(longer.len - 1)));
        const int64_t d = int64_t(unit.size());
        // The extension walks over the reference allele's own bases again.
        bool full;
        const int64_t own = localCount(ref, unit, full) / d;
        refCopies = extendedCount(ref, unit, context) / d - own;
        const int64_t copies = extendedCount(alt, unit, context) / d - own;
        if (refCopies == 0 || copies == 0) return;
        altCopies.push_back(copies);
    }
    if (altCopies.empty()) return;
    setInfo(record, "RU", "%s", unit.c_str());
    setInfoFlag(record, "STR", true);
    setInfo(record, "RPA", "%lld", static_cast<long long>(refCopies));
    for (int64_t copies : altCopies) setInfo(record, "RPA", "%lld", static_cast<long long>(copies));
}

void GCContentAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    int64_t gc = 0, at = 0;
    for (uint32_t p = context.refStart; context.refBases && p < context.refEnd; ++p) {
        const char base = context.refBases[p - context.refStart];
        gc += base == 'C' || base == 'G';
        at += base == 'A' || base == 'T';
    }
    setInfo(record, "GC", "%.2f", gc == 0 ? 0.0 : 100.0 * double(gc) / double(gc + at));
}
