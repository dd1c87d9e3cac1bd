// Helicaro: the second assembly-based germline caller. It shares the
// constructor, engine, region tasks and reference confidence of Redividuza
// and differs in its option rows (var_type, filter_chimeric_reads,
// trim_adaptor, trim_str_errors, trim_large_insert, min_base_qual_asm,
// prune_min_depth, a PCR indel model file), its defaults (no adaptor
// trimming, assemble_mode 8, badmate reads kept when breakends are called),
// phasing in every emit mode, activity spread over the event extent, and
// the clipping of each new task's segments (ReadClipping.h). The assembly
// is not wired in yet: a task finds no haplotype, so a run writes
// reference confidence only (gvcf) or no record.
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

    // The region clips, clipped at errors past homopolymers (trim_str_errors)
    // and cut at long insertions and soft clips (trim_large_insert).
    void prepareTaskSegments(AssemblyTask& task) override;
    // Helicaro's own assembly step is not built yet: its tasks find no haplotype.
    bool assemblesRegions() const override { return false; }
};

// The half length trimLargeInserts gets for trim_large_insert `value` (> 0).
inline int32_t largeInsertHalf(int32_t value) {
    return (value + 1) / 2;
}
