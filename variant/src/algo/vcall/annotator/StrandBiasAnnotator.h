// StrandBiasAnnotator: strand bias of the reads supporting REF and ALT as FS
// (phred-scaled two-sided Fisher p-value) and SOR (symmetric odds ratio),
// the per-sample tables FORMAT SB and SAC, the allele-specific AS_FS and
// AS_SOR, and in gvcf mode the mergeable table AS_SB_TABLE. On a record
// without reads (joint genotyping) the scores come from the samples' SB
// values and the merged AS_SB_TABLE. Stateless; concurrent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "algo/vcall/annotator/Annotator.h"
#include "algo/vcall/annotator/RawData.h"

class StrandBiasAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static const AnnotationDef DEFS[];
    // AS_SB_TABLE: ASSumRawData<int> of two values per allele; any other key:
    // MedianRawData.
    static std::unique_ptr<Annotator::RawData> createRawData(const std::string& key);

    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
    // gvcf: FS / SOR become FORMAT SB, AS_FS / AS_SOR become AS_SB_TABLE;
    // otherwise the reverse. Then the base rows.
    void addHeaders(VCFHeader& header) override;

    int32_t fisherCap = 200;
};

// FS of a strand table (REF forward, REF reverse, ALT forward, ALT reverse):
// max(0, -10 log10 p) of the two-sided Fisher test with `cap`.
double fisherStrand(int32_t cap, const int32_t table[4]);
// SOR of a strand table, one added to every cell.
double strandOddsRatio(const int32_t table[4]);
