/*
 * Turns the shared Redividuza caller into Helicaro by supplying a flavour: option rows, parameter
 * defaults, rule switches and two clipping steps. The flavour is built once, on first use, and the
 * constructor only passes it to the base class, which does the rest. Both clipping steps go
 * through clippedSegments and differ in window, error count, quality threshold and protected
 * sites.
 */
#include "algo/vcall/helicaro/Helicaro.h"

#include <getopt.h>

#include "algo/vcall/haplo/AssemblyTask.h"
#include "algo/vcall/helicaro/ReadClipping.h"
#include "readdata/read/ReadSegment.h"

namespace {

// Helicaro's rows: the listed ones in usage order, then its unlisted ones.
const std::vector<AlgoOption>& optionRows() {
    // The flavour keeps a bare pointer to these rows, so they live in a static that is never
    // changed after it is built.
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

// The region clips of [from, to): with `strErrors` > 0 cut at that many
// errors of quality above `strQual` past homopolymers of `reference` (from
// `refStart`), sparing `protect`; mates linked; long inserts cut.
void clippedSegments(const Helicaro::Param& param, uint32_t from, uint32_t to, const std::vector<Read*>& reads,
                     int32_t strErrors, int32_t strQual, const std::vector<char>& reference, uint32_t refStart,
                     const std::vector<uint32_t>* protect, std::vector<ReadSegment>& segments) {
    // The order matters: the homopolymer cut comes first so that mates are linked over segments
    // already cut, and the insert trimming comes last because it adds and reorders segments and
    // carries the links along itself.
    buildReadSegments(from, to, param.minBaseQual, reads, segments, int(param.trimFlags));
    if (strErrors > 0) (void)clipStrErrors(segments, strErrors, strQual, reference, refStart, protect);
    buildMateReadSegments(segments, 20, 0, 255);
    // A trim_large_insert of 50 gives a half of 25: insertions longer than 50 bases and soft clips
    // longer than 25 are cut.
    if (param.trimLargeInsert > 0) trimLargeInserts(segments, largeInsertHalf(param.trimLargeInsert));
}

void clipTaskSegments(const Helicaro::Param& param, AssemblyTask& task) {
    // There are no sites to protect at this step, hence the null. The task's reference begins at
    // paddedStart, which must be passed with it for the run positions to be right.
    clippedSegments(param, task.paddedStart, task.paddedEnd, task.reads, param.trimStrErrors > 0 ? 3 : 0,
                    param.minBaseQualAsm, task.reference, task.paddedStart, nullptr, task.segments);
}

void clipGenotypingSegments(const Helicaro::Param& param, const AssemblyTask& task, const std::vector<uint32_t>& sites,
                            const std::vector<char>& reference, uint32_t refStart, std::vector<ReadSegment>& segments) {
    // The segments are built afresh from the task's reads over the extended window, so cuts made
    // for the assembly do not carry over. An empty `sites` protects nothing.
    clippedSegments(param, task.extendedStart, task.extendedEnd, task.reads, param.trimStrErrors >= 2 ? 5 : 0,
                    param.minBaseQual, reference, refStart, &sites, segments);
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
    flavour.activityAtCentre = false;
    flavour.clipTaskSegments = clipTaskSegments;
    flavour.clipGenotypingSegments = clipGenotypingSegments;
    return flavour;
}

}  // namespace

const Redividuza::Flavour& Helicaro::flavour() {
    // The base constructor needs the flavour before any Helicaro object is complete, so it comes
    // from a static function; the reference stays valid afterwards.
    static const Flavour helicaro = makeFlavour();
    return helicaro;
}

Helicaro::Helicaro(const DriverContext* context, int argc, char** argv) : Redividuza(context, argc, argv, flavour()) {}
