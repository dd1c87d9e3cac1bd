// The somatic annotators of the tumor-normal callers on local assembly:
// read-position statistics of the tumor ALT reads, read-orientation counts
// for oxidation artefacts, per-sample rank sums, per-allele base-quality
// sums and depths, and the tandem-repeat values. Each reads an
// AnnotationContextVOvide (SomaticSiteContext.h) and writes some of its
// values back into it for the caller's filters.
//
// Every class is a template over the caller family, so each family has its
// own classes (their builders, AlgoSpecificAnnotatorBuilder<X, Caller>, are
// registered by the family's caller); the families differ only in
// DepthPerAlleleAnnotator. The generic annotators of the same names
// (algo/vcall/annotator) are other classes. Stateless; concurrent on all engines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/annotator/Annotator.h"

enum class TumorNormalFamily {
    DEZARIZUZAZO,
    VOVIDE,  // the VIrivudavivaRovuBase caller core: AD follows the allele call at triallelic sites
};

// Every annotate first returns when the context has no read segments
// (TandemRepeatAnnotator excepted), then throws RuntimeError naming the
// class when the context is not an AnnotationContextVOvide.
#define TUMOR_NORMAL_ANNOTATOR(Name)                                                       \
    template <TumorNormalFamily F>                                                         \
    class Name : public Annotator {                                                        \
    public:                                                                                \
        using Annotator::Annotator;                                                        \
        static const AnnotationDef DEFS[];                                                 \
        /* Every key merges as a median. */                                                \
        static std::unique_ptr<Annotator::RawData> createRawData(const std::string& key);  \
        void annotate(VCFRecord& record, const AnnotationContext& context) const override; \
    };                                                                                     \
    extern template class Name<TumorNormalFamily::DEZARIZUZAZO>;                           \
    extern template class Name<TumorNormalFamily::VOVIDE>

// INFO MEDIAN_/MAD_LEFT_OFFSET and _RIGHT_OFFSET of the tumor ALT reads.
TUMOR_NORMAL_ANNOTATOR(PositionInReadAnnotator);
// FORMAT ALT_F1R2, ALT_F2R1, FOXOG, REF_F1R2, REF_F2R1 per sample.
TUMOR_NORMAL_ANNOTATOR(OxoGReadCountsAnnotator);
// FORMAT BaseQRankSumPS, ClippingRankSumPS, MQRankSumPS, ReadPosRankSumPS,
// ReadPosEndDistPS, NBQPS per sample.
TUMOR_NORMAL_ANNOTATOR(RankSumPerSampleAnnotator);
// FORMAT QSS per sample.
TUMOR_NORMAL_ANNOTATOR(BaseQualSumPerAlleleAnnotator);
// FORMAT AD per sample.
TUMOR_NORMAL_ANNOTATOR(DepthPerAlleleAnnotator);
// INFO RPA, RU, STR (only the enabled ones).
TUMOR_NORMAL_ANNOTATOR(TandemRepeatAnnotator);

#undef TUMOR_NORMAL_ANNOTATOR

// The informative allele of a likelihood row of n columns: the best column
// (ties within 1e-6 keep the earlier one, NaN never wins) when it leads the
// second by more than 0.2, else -1.
int32_t informativeAllele(const double* row, size_t n);
