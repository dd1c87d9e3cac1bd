// Feature extraction from one parsed VCF record (first sample of its file)
// and the mirrored feature record of a two-ALT indel.
#pragma once

#include "algo/vmodel/features/RecordFeatures.h"

class VCFHeader;
class VCFRecord;

// Fills the raw, text and derived fields of `features` from `record`, read
// against the header of its file: kind and ploidy, QUAL, the INFO keys and
// the first sample's FORMAT keys (missing or "." values take their
// defaults), the MLEAF category and the per-record ratios, unguarded (a zero
// divisor leaves an infinity or NaN). Leaves dbPresent, label, the
// neighbourhood, encoding and row fields alone. A header without samples
// gives missing FORMAT values and ploidy 0. Throws RuntimeError "<key> value
// <text> is not a number at <CHROM>:<POS>" (POS 1-based) for a value without
// a leading number or an integer beyond 64 bits.
void extractFeatures(const VCFRecord& record, const VCFHeader& header, RecordFeatures& features);

// For a record of kind 2: exchanges its two ALT alleles (alt X,Y becomes
// Y,X; the allele-specific RPA, AD and PL values and ratios swap) and
// recomputes the order-dependent derived values; true. Any other kind:
// false, unchanged. The row is not rebuilt: encode the record again.
bool mirrorRecord(RecordFeatures& features);
