#include "algo/vcall/helicaro/Helicaro.h"

#include <getopt.h>

#include "algo/vcall/helicaro/ReadClipping.h"

namespace {

// Helicaro's rows: the listed ones in usage order, then its unlisted ones.
const std::vector<AlgoOption>& optionRows() {
    static const std::vector<AlgoOption> rows = Redividuza::optionRows({
        Redividuza::sharedRow("annotation"),
        Redividuza::sharedRow("dbsnp"),
        {"var_type", required_argument, 0,
         "Variant types to call: comma separated list of\nsnp, indel or bnd (default: snp,indel)"},
        Redividuza::sharedRow("call_conf"),
        Redividuza::sharedRow("emit_conf"),
        Redividuza::sharedRow("emit_mode"),
        {"filter_chimeric_reads", required_argument, 0, "Filter out chimeric reads during genotyping"},
        Redividuza::sharedRow("genotype_model"),
        Redividuza::sharedRow("given"),
        Redividuza::sharedRow("gq_bands"),
        Redividuza::sharedRow("min_base_qual"),
        Redividuza::sharedRow("pcr_indel_model"),
        {"phasing", required_argument, 0,
         "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid samples)"},
        Redividuza::sharedRow("ploidy"),
        Redividuza::sharedRow("prune_factor"),
        {"trim_adaptor", no_argument, 0, "Trim off adaptor bases"},
        {"trim_large_insert", required_argument, 0, "Trim off long insertions"},
        Redividuza::sharedRow("trim_soft_clip"),
        {"prune_min_depth", required_argument, 0, nullptr},
        {"trim_str_errors", required_argument, 0, nullptr},
        {"min_base_qual_asm", required_argument, 0, nullptr},
    });
    return rows;
}

Redividuza::Flavour makeFlavour() {
    Redividuza::Flavour flavour;
    flavour.options = optionRows().data();
    flavour.defaults.genotypeExcludeMask = 0;
    flavour.defaults.trimFlags = 0;
    flavour.defaults.assemble_mode = 8;
    flavour.defaults.minBaseQualAsm = 6;
    flavour.defaults.trimWidensByDeletions = true;
    flavour.defaults.trimOverDroppedAlts = true;
    flavour.phasingInEveryMode = true;
    flavour.pcrIndelModelFileAllowed = true;
    flavour.minBaseQualAsmFollows = false;
    flavour.chimericSwitch = true;
    return flavour;
}

}  // namespace

const Redividuza::Flavour& Helicaro::flavour() {
    static const Flavour helicaro = makeFlavour();
    return helicaro;
}

Helicaro::Helicaro(const DriverContext* context, int argc, char** argv) : Redividuza(context, argc, argv, flavour()) {}

std::unique_ptr<Algo::Engine> Helicaro::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

Helicaro::Engine::Engine(const DriverContext* context, Helicaro* algo) : Redividuza::Engine(context, algo) {
    // A position with an event extent spreads its activity over the extent.
    profile.extentAtCentre = false;
}

void Helicaro::Engine::clippedSegments(uint32_t from, uint32_t to, const std::vector<Read*>& reads, int32_t strErrors,
                                       int32_t strQual, const std::vector<char>& reference, uint32_t refStart,
                                       const std::vector<uint32_t>* protect,
                                       std::vector<ReadSegment>& segments) const {
    buildReadSegments(from, to, param.minBaseQual, reads, segments, int(param.trimFlags));
    if (strErrors > 0) (void)clipStrErrors(segments, strErrors, strQual, reference, refStart, protect);
    buildMateReadSegments(segments, 20, 0, 255);
    if (param.trimLargeInsert > 0) trimLargeInserts(segments, largeInsertHalf(param.trimLargeInsert));
}

void Helicaro::Engine::prepareTaskSegments(AssemblyTask& task) {
    clippedSegments(task.paddedStart, task.paddedEnd, task.reads, param.trimStrErrors > 0 ? 3 : 0,
                    param.minBaseQualAsm, task.reference, task.paddedStart, nullptr, task.segments);
}

void Helicaro::Engine::buildGenotypingSegments(const AssemblyTask& task, const std::vector<uint32_t>& sites,
                                               std::vector<ReadSegment>& segments) {
    clippedSegments(task.extendedStart, task.extendedEnd, task.reads, param.trimStrErrors >= 2 ? 5 : 0,
                    param.minBaseQual, refBases, refStart, &sites, segments);
}
