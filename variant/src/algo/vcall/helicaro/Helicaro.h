// Helicaro: the second assembly-based germline caller. It shares the
// constructor, engine and reference confidence of Redividuza, and with it
// the region machinery (algo/vcall/haplo), and differs in its option rows
// (var_type, filter_chimeric_reads, trim_adaptor, trim_str_errors,
// trim_large_insert, min_base_qual_asm, prune_min_depth, a PCR indel model
// file), its defaults (no adaptor trimming, assemble_mode 8, badmate reads
// kept when breakends are called), phasing in every emit mode, activity
// spread over the event extent, the clipping of each new task's and each
// genotyped region's segments (ReadClipping.h, through the flavour's two
// clipping steps), trimming that widens haplotype regions by deletions, and
// breakend alleles (var_type bnd) with their BNDHAP haplotypes.
#pragma once

#include <memory>

#include "algo/vcall/redividuza/Redividuza.h"

class Helicaro : public Redividuza {
public:
    using Param = Redividuza::Param;

    // Parses argv[0..argc) (argv[0] the algo name); throws InvalidArgument
    // "Helicaro: <reason>" on every fault.
    Helicaro(const DriverContext* context, int argc, char** argv);

    // The Helicaro defaults and rules of the shared constructor and engine.
    // Its clipping: a new task's region clips are clipped at errors past
    // homopolymers (trim_str_errors > 0: 3 errors, min_base_qual_asm) and
    // cut at long insertions and soft clips (trim_large_insert); a genotyped
    // region's the same, the homopolymer clipping only from trim_str_errors
    // 2 (5 errors, min_base_qual) and never next to a candidate site.
    static const Flavour& flavour();
};

// The half length trimLargeInserts gets for trim_large_insert `value` (> 0).
inline int32_t largeInsertHalf(int32_t value) {
    return (value + 1) / 2;
}
