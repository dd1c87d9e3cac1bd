#include "algo/vcall/helicaro/Helicaro.h"

#include <getopt.h>

#include "algo/vcall/helicaro/ReadClipping.h"

namespace {

const AlgoOption HELICARO_OPTIONS[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"var_type", required_argument, 0,
     "Variant types to call: comma separated list of\nsnp, indel or bnd (default: snp,indel)"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident, all or gvcf\n(default: variant)"},
    {"filter_chimeric_reads", required_argument, 0, "Filter out chimeric reads during genotyping"},
    {"genotype_model", required_argument, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"given", required_argument, 0, "Call only the variants given in a vcf file"},
    {"gq_bands", required_argument, 0, "GQ band thresholds (default: 1-60,60-99/10,99)"},
    {"indel_heterozygosity", required_argument, 0, nullptr},
    {"kmer_sizes", required_argument, 0, nullptr},
    {"kmer_missing_rate", required_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"max_alt_alleles", required_argument, 0, nullptr},
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 10)"},
    {"min_map_qual", required_argument, 0, nullptr},
    {"pcr_indel_model", required_argument, 0,
     "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
    {"phasing", required_argument, 0,
     "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid samples)"},
    {"phmm_chunk_size", required_argument, 0, nullptr},
    {"phmm_param", required_argument, 0, nullptr},
    {"ploidy", required_argument, 0, "Sample ploidy (default: 2)"},
    {"prune_factor", required_argument, 0, "Pruning factor in the kmer graph (default: 2)"},
    {"prune_min_depth", required_argument, 0, nullptr},
    {"refconf_margin", required_argument, 0, nullptr},
    {"snp_heterozygosity", required_argument, 0, nullptr},
    {"sample", required_argument, 0, nullptr},
    {"trim_adaptor", no_argument, 0, "Trim off adaptor bases"},
    {"trim_large_insert", required_argument, 0, "Trim off long insertions"},
    {"trim_soft_clip", no_argument, 0, "Trim off soft-clipped bases"},
    {"trim_str_errors", required_argument, 0, nullptr},
    {"assemble_mode", required_argument, 0, nullptr},
    {"assemble_qlen", required_argument, 0, nullptr},
    {"resample_depth", required_argument, 0, nullptr},
    {"resample_read_len", required_argument, 0, nullptr},
    {"fg_min_base_qual", required_argument, 0, nullptr},
    {"fg_min_depth", required_argument, 0, nullptr},
    {"fg_min_indel_support", required_argument, 0, nullptr},
    {"fg_min_indel_ratio", required_argument, 0, nullptr},
    {"fg_min_snp_support", required_argument, 0, nullptr},
    {"fg_min_snp_ratio", required_argument, 0, nullptr},
    {"fg_min_scaffold_support", required_argument, 0, nullptr},
    {"fg_max_haplotype", required_argument, 0, nullptr},
    {"fg_extend_softclip", required_argument, 0, nullptr},
    {"fg_extend_softclip_thresh", required_argument, 0, nullptr},
    {"bam_output", required_argument, 0, nullptr},
    {"max_region_size", required_argument, 0, nullptr},
    {"region_extension", required_argument, 0, nullptr},
    {"expect_dcov_MK", required_argument, 0, nullptr},
    {"output_assemble_metric", no_argument, 0, nullptr},
    {"clean_nocall_base", required_argument, 0, nullptr},
    {"min_base_qual_asm", required_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"coalign_hap", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

Redividuza::Flavour makeFlavour() {
    Redividuza::Flavour flavour;
    flavour.options = HELICARO_OPTIONS;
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
