// Helicaro: the second assembly-based germline caller. It shares the
// constructor, engine and reference confidence of Redividuza, and with it
// the region machinery (algo/vcall/haplo), and differs in its option rows
// (var_type, filter_chimeric_reads, trim_adaptor, trim_str_errors,
// trim_large_insert, min_base_qual_asm, prune_min_depth, a PCR indel model
// file), its defaults (no adaptor trimming, assemble_mode 8, badmate reads
// kept when breakends are called), phasing in every emit mode, activity
// spread over the event extent, the clipping of each new task's and each
// genotyped region's segments (ReadClipping.h, through the machinery's two
// segment hooks), trimming that widens haplotype regions by deletions, and
// breakend alleles (var_type bnd) with their BNDHAP haplotypes.
#pragma once

#include <memory>

#include "algo/vcall/redividuza/Redividuza.h"
#include "algo/vcall/redividuza/RedividuzaEngine.h"

class Helicaro : public Redividuza {
public:
    class Engine;
    using Param = Redividuza::Param;

    // Parses argv[0..argc) (argv[0] the algo name); throws InvalidArgument
    // "Helicaro: <reason>" on every fault.
    Helicaro(const DriverContext* context, int argc, char** argv);

    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;

    // The Helicaro defaults and rules of the shared constructor.
    static const Flavour& flavour();
};

class Helicaro::Engine : public Redividuza::Engine {
public:
    Engine(const DriverContext* context, Helicaro* algo);

    // The machinery's segment hooks. A new task's region clips, clipped at
    // errors past homopolymers (trim_str_errors > 0: 3 errors,
    // min_base_qual_asm) and cut at long insertions and soft clips
    // (trim_large_insert).
    void prepareTaskSegments(AssemblyTask& task) override;
    // The same over the extended active region, the homopolymer clipping
    // only from trim_str_errors 2 (5 errors, min_base_qual) and never next
    // to a candidate site.
    void buildGenotypingSegments(const AssemblyTask& task, const std::vector<uint32_t>& sites,
                                 std::vector<ReadSegment>& segments) override;

private:
    // The region clips of [from, to): with `strErrors` > 0 cut at that many
    // errors of quality above `strQual` past homopolymers of `reference`
    // (from `refStart`), sparing `protect`; mates linked; long inserts cut.
    void clippedSegments(uint32_t from, uint32_t to, const std::vector<Read*>& reads, int32_t strErrors,
                         int32_t strQual, const std::vector<char>& reference, uint32_t refStart,
                         const std::vector<uint32_t>* protect, std::vector<ReadSegment>& segments) const;
};

// The half length trimLargeInserts gets for trim_large_insert `value` (> 0).
inline int32_t largeInsertHalf(int32_t value) {
    return (value + 1) / 2;
}
