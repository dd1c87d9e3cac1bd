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
    flavour.defaults.assembleMode = 8;
    flavour.defaults.minBaseQualAsm = 6;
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

void Helicaro::Engine::prepareTaskSegments(AssemblyTask& task) {
    buildReadSegments(task.paddedStart, task.paddedEnd, param.minBaseQual, task.reads, task.segments,
                      int(param.trimFlags));
    if (param.trimStrErrors > 0)
        (void)clipStrErrors(task.segments, 3, param.minBaseQualAsm, task.reference, task.paddedStart);
    buildMateReadSegments(task.segments, 20, 0, 255);
    if (param.trimLargeInsert > 0) trimLargeInserts(task.segments, largeInsertHalf(param.trimLargeInsert));
}
