// RAvozazoziri2's own annotators: depth, allele depths, read orientation,
// median metrics, strand-bias tables and the strand-artifact posterior of
// its records. They read the SomaticAnnotationContext of the engine's
// annotateSomaticSite (RAvozazoziri2Sites.h): per segment its allele at the site
// (-1 for none) and the site's offset in its read; a row whose REF cell is
// NaN belongs to a read that is not usable. ALT entries of length 0 were
// dropped by the site genotyping: the kept alleles are REF and the ALTs of
// non-zero length, and every list below follows them.
//
// The classes share the names of the framework's generic annotators
// (algo/vcall/annotator), so they live in namespace ravo; their builders
// (AlgoSpecificAnnotatorBuilder<X, RAvozazoziri2>, RAvozazoziri2Registrations.cpp)
// outrank the generic ones for this caller only. Stateless: all engines call
// annotate at once. Every class returns without writing when the context
// has no read segments, and throws RuntimeError naming the class when the
// context is not a SomaticAnnotationContext.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/annotator/Annotator.h"
#include "algo/vcall/annotator/RawData.h"

namespace ravo {

#define RAVO_ANNOTATOR_MEMBERS                                                         \
public:                                                                                \
    using Annotator::Annotator;                                                        \
    static const AnnotationDef DEFS[];                                                 \
    /* Every raw key merges as a median. */                                            \
    static std::unique_ptr<Annotator::RawData> createRawData(const std::string& key) { \
        return newMedianRawData(key);                                                  \
    }                                                                                  \
    void annotate(VCFRecord& record, const AnnotationContext& context) const override

// INFO DP: the usable reads of all samples; FORMAT DP per sample: its reads
// with an allele at the site. Written whatever is enabled.
class CoverageAnnotator : public Annotator {
    RAVO_ANNOTATOR_MEMBERS;
};

// FORMAT AD per sample: its reads of REF and of each kept ALT. Written
// whatever is enabled.
class AlleleDepthAnnotator : public Annotator {
    RAVO_ANNOTATOR_MEMBERS;
};

// FORMAT SA_POST_PROB and SA_MAP_AF of the tumor: posteriors of an artifact
// on the forward strand, on the reverse strand and of none, and the MAP
// allele fractions under each artifact and the observed one ("." when the
// tumor has no informative read). Written whatever is enabled (the default
// set disables both keys).
class StrandArtifactAnnotator : public Annotator {
    RAVO_ANNOTATOR_MEMBERS;
};

// FORMAT F1R2 and F2R1 per sample: reads of each kept allele with base
// quality at least 20 at the site, F1R2 when the first-in-pair and the
// reverse bits differ. Written whatever is enabled.
class OxoGReadCountsAnnotator : public Annotator {
    RAVO_ANNOTATOR_MEMBERS;
};

// INFO MBQ, MFRL, MMQ per kept allele and MPOS per kept ALT: medians
// (medianOf, algo/vcall/annotator/MedianMetricsAnnotator.h) over the reads of all
// samples. Only the enabled keys.
class MedianMetricsAnnotator : public Annotator {
    RAVO_ANNOTATOR_MEMBERS;
    int32_t defaultMappingQuality = 60;  // MMQ of an allele without reads
    int32_t defaultPosition = 50;        // MPOS of an ALT without reads
};

// FORMAT SB per sample (REF forward, REF reverse, kept ALTs forward,
// reverse) and INFO AS_SB_TABLE (per kept allele "fwd,rev", joined by "|")
// summed over the samples whose SB total is above 2. Only the enabled keys.
class StrandBiasAnnotator : public Annotator {
    RAVO_ANNOTATOR_MEMBERS;
};

#undef RAVO_ANNOTATOR_MEMBERS

// One n-point Gauss-Legendre rule on [-1, 1].
struct GaussLegendreRule {
    std::vector<double> abscissas, weights;
};

// Entries in each thread's rule table; the strand-artifact rules are capped
// at this size.
constexpr size_t ABSCISSA_TABLE_SIZE = 100;

// Fills table[n - 1] with the n-point rule: Newton's method on the Legendre
// polynomial P_n from cos(pi (i + 0.75) / (n + 0.5)) for the first half,
// mirrored. n from 1 to table.size() (checked).
void compute_abscissa_weight(std::vector<GaussLegendreRule>& table, size_t n);
// The n-point rule's abscissas and weights (1 <= n <= ABSCISSA_TABLE_SIZE,
// checked) from the calling thread's table, computed there on first use.
// The reference is valid while the thread lives.
const std::vector<double>& get_abscissa(size_t n);
const std::vector<double>& get_weight(size_t n);

}  // namespace ravo
