// Annotators of the reference sequence around a site:
// - TandemRepeatAnnotator: at indel sites that lengthen or shorten a short
//   tandem repeat, the repeat unit (RU), the STR flag and the unit copies of
//   each allele (RPA).
// - GCContentAnnotator: GC, the GC percentage of the engine's reference
//   window, on every record.
// Stateless; concurrent.
#pragma once

#include "algo/vcall/annotator/Annotator.h"

class TandemRepeatAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static const AnnotationDef DEFS[];
    // None of the keys at a site with a SNP or MNP ALT, without an ALT, or
    // where an allele's copy count is 0.
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

class GCContentAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static const AnnotationDef DEFS[];
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};
