/*
 * Sets up the pileup caller from its command line and creates its engines. The constructor binds
 * option rows to variables, parses, and then either stops for help, binds a merge run, or checks
 * the inputs and builds the pair HMM and the likelihood table. Engines keep references to this
 * object's options and table, so it must outlive them. finish closes the run and reports the
 * shared counter of skipped sites.
 */
#include "algo/vcall/genotyper/Genotyper.h"

#include <getopt.h>

#include <cstdio>
#include <vector>

#include "algo/AlgoOption.h"
#include "algo/vcall/genotyper/GenotyperEngine.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "algo/vcall/pairhmm/PairHMMModels.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/read/ReadCache.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// The read_flag_mask row is bound to no variable; its value reaches options through the callback
// given to parseOptions.
const AlgoOption GENOTYPER_OPTIONS[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"var_type", required_argument, 0, "Variant type to call: snp, indel or both (default: snp)"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident or all (default: variant)"},
    {"genotype_model", required_argument, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 17)"},
    {"cap_base_qual", required_argument, 0, nullptr},
    {"phmm_param", required_argument, 0, nullptr},
    {"ploidy", required_argument, 0, "Sample ploidy (default: 2)"},
    {"given", required_argument, 0, "Call only the variants given in a vcf file"},
    {"merge", no_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"sample", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

Genotyper::Genotyper(const DriverContext* context, int argc, char** argv)
    : VariantCallAlgo(context, argc > 0 ? argv[0] : "Genotyper") {
    setCommandLine(argc, argv);
    AlgoOptionTable optionTable;
    optionTable.addTable(GENOTYPER_OPTIONS);
    // These locals are bound by reference as parse targets and hold their values only after
    // parseOptions; they are copied or acted on before the constructor ends.
    bool mergeRun = false;
    bool sampleGiven = false;
    std::string given;
    std::vector<std::string> annotations, sampleList, phmmParams;
    bindCallerOptions(optionTable, false, annotations);
    // The values are bit sets, so the engine tests each kind with a bitwise and: snp is 1, indel
    // 2, and both 3. "all" is accepted as a synonym of "both".
    const Choices<int32_t> varTypes{{"snp", GENOTYPER_SNP},
                                    {"indel", GENOTYPER_INDEL},
                                    {"both", GENOTYPER_SNP | GENOTYPER_INDEL},
                                    {"all", GENOTYPER_SNP | GENOTYPER_INDEL}};
    optionTable.bind("var_type", options.varType, varTypes).ignoreCase().faultText([](const OptionFault& fault) {
        return fault.owner + ": unknown variant type " + fault.value;
    });
    optionTable.bind("min_base_qual", options.minBaseQual, Range{0, 255}).faultText(invalidOptionText);
    optionTable.bind("cap_base_qual", options.capBaseQual, Range{0, 1}).faultText(invalidOptionText);
    // Larger ploidies would make likelihood rows of tens of thousands of entries.
    optionTable.bind("ploidy", options.ploidy, Range{1, MAX_PLOIDY}).faultText(invalidOptionText);
    optionTable.bind("phmm_param", phmmParams, '\0');
    optionTable.bind("given", given).input();
    optionTable.bind("merge", mergeRun);
    optionTable.bind("sample", sampleList).given(sampleGiven);
    // Comes after the binds and before any parsing. Returning here leaves hmm null and the table
    // empty.
    if (showHelp(optionTable, "Usage for " + name() + ":\n  driver -i input.bam -r reference.fasta [driver_options] \\\n" +
                                  "         --algo " + name() + " [algo_options] output.vcf[.gz]\n\n"))
        return;

    parseOptions(optionTable, argc, argv, [&](const std::string&, const char* value) {
        // read_flag_mask, the one row whose value edits the current mask.
        options.readFlagMask = parseReadFlagMask(options.readFlagMask, value, options.fixedFlagBits);
    });
    // Repeated options become one text: "a" and "b" give "a,b". Without any the text stays empty
    // and the pair HMM keeps its construction values.
    options.phmmParam = joinStrings(phmmParams, ',');
    // An empty --sample names the empty sample, which selection refuses.
    if (sampleGiven && sampleList.empty()) sampleList.emplace_back();

    // optind points at the first positional argument only once the options have been parsed, so
    // this cannot move up.
    const std::vector<std::string> positional(argv + optind, argv + argc);
    outputPath = singleOutput(argc, argv, optind, mergeRun);
    // A merge run leaves before the reference and reads are required, and before the given VCF,
    // the pair HMM and the table are set up.
    if (mergeRun) {
        bindMergeRun(positional);
        return;
    }
    requireReferenceAndReads();

    if (!given.empty()) {
        givenCache = openCallerVcf(given, true);
    }

    if (!sampleList.empty()) selectSamples(sampleList);
    if (!annotations.empty()) setAnnotations(annotations);

    // The model has to exist first, because applyPhmmParam works on the object itself.
    hmm = std::make_unique<PairHMM>(uint8_t(45), uint8_t(10));
    if (!options.phmmParam.empty()) applyPhmmParam(*hmm, name(), options.phmmParam);
    // Built last from the parsed values. Ploidy, minimum quality and cap are baked into the table,
    // so changing these options later would not alter it.
    table.build(options.ploidy, options.minBaseQual, options.capBaseQual);
}

// Defined here because the header only forward-declares PairHMM, and destroying the unique_ptr
// needs the complete type.
Genotyper::~Genotyper() = default;

std::unique_ptr<Algo::Engine> Genotyper::createEngine(const DriverContext* context) {
    return std::make_unique<GenotyperEngine>(context, this);
}

void Genotyper::finish() {
    VariantCallAlgo::finish();
    // The counter is atomic because engines of several workers can share this object. The cast
    // below matches %lld on platforms where int64_t is not long long.
    const int64_t skipped = skippedGivenSites.load();
    if (skipped > 0)
        fprintf(stderr, "%s: %lld given sites skipped: an allele reaches past the reference window\n", name().c_str(),
                static_cast<long long>(skipped));
}
