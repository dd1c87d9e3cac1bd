// The input VCF's records in the phaser's event form, the sample's genotype
// judged for phasing, and the debug print of a phase block. Pure functions of
// their arguments, on the caller's thread.
#pragma once

#include <string>

#include "algo/phaser/engine/PhaseRecords.h"

namespace PHASER {

// Fills `evt` from `record` (kept by pointer): contig, position, REF and the
// ALT letters. False for a null record, a REF of another length than one, or
// an ALT piece of another length than one (an ALT of "." gives no alts).
bool loadVcfEvt(VcfEvt& evt, const VcfEvent* record);
// The first sample's GT value; empty when its FORMAT has no GT.
std::string getGtText(const VcfEvt& evt);
// True for a genotype of two different allele numbers read at the start and
// after each '/' ("0/1", "1/2"), at most two ALT alleles; "0|1" reads as one
// number and is not.
bool isHetGt(const VcfEvt& evt);
// Prints `pb` on standard error: the head line, at level >= 2 the variants
// with their alleles, at level >= 3 the reads with their scores. Stops the
// process when the variants are out of order or a tag is missing.
void debugoutPhaseBlock(const PhaseBlock& pb, int level);

}  // namespace PHASER
