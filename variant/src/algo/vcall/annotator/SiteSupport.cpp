/*
 * Small lookups over an AnnotationContext and a VCFRecord. The sample checks build on each other:
 * isHomRef asks isCalled first, and isCalled does the bounds and emptiness checks that make the
 * later indexing valid. The INFO and FORMAT lookups return pointers into the record itself, so a
 * result dies when its key is erased.
 */
#include "algo/vcall/annotator/SiteSupport.h"

#include <cstdlib>

#include "algo/vcall/annotator/AnnotationContext.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"

bool isCalled(const AnnotationContext& context, size_t c) {
    // Both vectors are checked because either can be shorter than the output columns or hold an
    // empty entry for one.
    return c < context.sampleLikelihoods->size() && !(*context.sampleLikelihoods)[c].gl.empty() &&
           c < context.calledGenotypes.size() && !context.calledGenotypes[c].empty();
}

bool isHomRef(const AnnotationContext& context, size_t c) {
    // Entry 0 of a called genotype counts the REF copies, so a diploid sample is hom-ref at 2 and
    // not at 1.
    return isCalled(context, c) && context.calledGenotypes[c][0] == (*context.sampleLikelihoods)[c].ploidy;
}

int altEntries(const AnnotationContext& context) {
    return context.alleles ? static_cast<int>(context.alleles->size()) : 0;
}

void checkPerAltValues(const VCFRecord& record, const AnnotationContext& context, const char* key, size_t values) {
    const size_t alts = size_t(altEntries(context));
    if (values != alts)
        throw RuntimeError(errorMessage("%s at %s:%d: %zu values for %zu ALT alleles\n", key, record.chrom.c_str(),
                                        record.pos + 1, values, alts));
}

const VCFRecord::Values* infoValues(const VCFRecord& record, const char* key) {
    const auto found = record.info.find(key);
    return found == record.info.end() ? nullptr : &found->second;
}

const VCFRecord::Values* formatValues(const VCFRecord& record, const std::string& sample, const char* key) {
    const auto fields = record.format.find(sample);
    if (fields == record.format.end()) return nullptr;
    const auto found = fields->second.find(key);
    return found == fields->second.end() ? nullptr : &found->second;
}

VCFRecord::Values* formatValues(VCFRecord& record, const std::string& sample, const char* key) {
    // The cast is sound because the record came in as non-const.
    return const_cast<VCFRecord::Values*>(formatValues(static_cast<const VCFRecord&>(record), sample, key));
}

std::string joinValues(const VCFRecord::Values& values) {
    std::string text;
    for (size_t k = 0; k < values.size(); ++k) {
        if (k) text += ',';
        text += values[k];
    }
    return text;
}

int64_t leadingInteger(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}
