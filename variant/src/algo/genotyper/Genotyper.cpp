/*
 * Sets up the genotyping algo from its command line and creates its engines. The constructor reads
 * all options first, then takes one of two ways: a merge run only stores a step for later and
 * returns, while a calling run requires reference and reads, opens the given sites, applies
 * samples and annotations, and builds the pair HMM and the table. Each engine gets a pointer to
 * this object, so the set-up has to be complete before createEngine. finish adds a report of the
 * given sites that were skipped.
 */
#include "algo/genotyper/Genotyper.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "algo/AlgoOption.h"
#include "algo/genotyper/GenotyperEngine.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "algo/vcall/pairhmm/PairHMMModels.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/read/ReadCache.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Each row holds the long name, whether an argument follows, the short code or 0, and the help
// text, which is null for some rows; the row of nulls ends the table. A new row also needs a
// branch in the constructor, because the chain there passes over a name it does not know without
// an error.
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

// The leading integer of `text` (0 when none), for range checks.
long leadingInteger(const char* text) {
    return std::strtol(text, nullptr, 10);
}

}  // namespace

Genotyper::Genotyper(const DriverContext* context, int argc, char** argv)
    : VariantCallAlgo(context, argc > 0 ? argv[0] : "Genotyper") {
    setCommandLine(argc, argv);
    AlgoOptionTable optionTable;
    optionTable.addTable(GENOTYPER_OPTIONS);
    // After showing help the constructor ends early, so hmm and table are not set up.
    if (showHelp(optionTable, "Usage for " + name() + ":\n  driver -i input.bam -r reference.fasta [driver_options] \\\n" +
                            "         --algo " + name() + " [algo_options] output.vcf[.gz]\n\n"))
        return;

    bool mergeRun = false;
    std::string given;
    std::vector<std::string> annotations, sampleList;
    for (;;) {
        // Reset for each option, so that a row index left from the one before cannot be taken for
        // the current one.
        int longIndex = -1;
        const int c = optionTable.parse(argc, argv, &longIndex);
        if (c == -1) break;
        // dbsnp is the one row with a short code, so it comes back as 'd' in either spelling; the
        // other options return 0 and are told apart by their row.
        if (c == 'd') {
            dbsnp = optarg;
            continue;
        }
        if (c != 0 || longIndex < 0) throw InvalidArgument(name() + ": unknown option");
        const std::string option = optionTable.row(size_t(longIndex)).name;
        if (option == "annotation") {
            // Repeated options add to the list, which is applied once after the loop; items keep
            // their '!' prefix for setAnnotations.
            for (const std::string& item : splitByChar(optarg, ',')) annotations.push_back(item);
        } else if (option == "var_type") {
            const int32_t kind = caseInsensitiveIndex(optarg, {"SNP", "INDEL", "BOTH", "ALL"});
            if (kind < 0) throw InvalidArgument(name() + ": unknown variant type " + optarg);
            // BOTH and ALL, indexes 2 and 3, select the same two bits.
            options.varType = kind == 0 ? GENOTYPER_SNP : kind == 1 ? GENOTYPER_INDEL : GENOTYPER_SNP | GENOTYPER_INDEL;
        } else if (option == "call_conf") {
            call_conf = std::strtod(optarg, nullptr);
        } else if (option == "emit_conf") {
            emit_conf = std::strtod(optarg, nullptr);
        } else if (option == "emit_mode") {
            setEmitMode(optarg, false);
        } else if (option == "genotype_model") {
            setGenotypeModel(optarg);
        } else if (option == "min_base_qual") {
            const long q = leadingInteger(optarg);
            // Checked as long before narrowing: strtol clamps a huge number to LONG_MAX, which
            // fails here instead of wrapping in the cast.
            if (q < 0 || q > 255) throw InvalidArgument(name() + ": invalid min_base_qual " + optarg);
            options.minBaseQual = int32_t(q);
        } else if (option == "cap_base_qual") {
            const long v = leadingInteger(optarg);
            if (v != 0 && v != 1) throw InvalidArgument(name() + ": invalid cap_base_qual " + optarg);
            options.capBaseQual = int32_t(v);
        } else if (option == "phmm_param") {
            // Repeated phmm_param values are joined with commas and applied together once the HMM
            // exists.
            if (!options.phmmParam.empty()) options.phmmParam += ',';
            options.phmmParam += optarg;
        } else if (option == "ploidy") {
            const long p = leadingInteger(optarg);
            // Larger ploidies would make likelihood rows of tens of thousands of entries.
            if (p < 1 || p > MAX_PLOIDY) throw InvalidArgument(name() + ": invalid ploidy " + optarg);
            options.ploidy = int32_t(p);
        } else if (option == "given") {
            given = optarg;
        } else if (option == "merge") {
            mergeRun = true;
        } else if (option == "read_flag_mask") {
            // Starts from the mask so far, so repeated options build on one another.
            options.readFlagMask = parseReadFlagMask(options.readFlagMask, optarg, options.fixedFlagBits);
        } else if (option == "sample") {
            for (const std::string& item : splitByChar(optarg, ',')) sampleList.push_back(item);
        }
    }

    const std::vector<std::string> positional(argv + optind, argv + argc);
    outputPath = singleOutput(argc, argv, optind, mergeRun);
    if (mergeRun) {
        if (context->mode != MODE_NON_TRAVERSAL)
            throw InvalidArgument(name() + ": --merge must not have input reference or bam files");
        // The first positional argument is the output, so a merge needs at least one more.
        if (positional.size() < 2) throw InvalidArgument(name() + ": no partial files for merge");
        std::vector<std::string> parts(positional.begin() + 1, positional.end());
        // The step runs after the constructor has returned, so it holds its own copy of the parts;
        // it also holds `this`, which must still be alive then.
        mergeStep = [this, parts]() { setupMerge(parts); };
        return;
    }
    // Placed after the merge branch, as a merge run must not have these inputs.
    requireReferenceAndReads();

    if (!given.empty()) {
        givenCache = openCallerVcf(given);
    }

    if (!sampleList.empty()) selectSamples(sampleList);
    if (!annotations.empty()) setAnnotations(annotations);

    hmm = std::make_unique<PairHMM>(uint8_t(45), uint8_t(10));
    // Applied to the HMM just built, so the constructor's values stand wherever phmm_param changes
    // nothing.
    if (!options.phmmParam.empty()) applyPhmmParam(*hmm, name(), options.phmmParam);
    // Built from the final ploidy and base quality settings; changing one of these later would
    // leave the table out of step with options.
    table.build(options.ploidy, options.minBaseQual, options.capBaseQual);
}

// Defined here, where PairHMM is a complete type, as destroying hmm needs.
Genotyper::~Genotyper() = default;

std::unique_ptr<Algo::Engine> Genotyper::createEngine(const DriverContext* context) {
    return std::make_unique<GenotyperEngine>(context, this);
}

void Genotyper::finish() {
    VariantCallAlgo::finish();
    const int64_t skipped = skippedGivenSites.load();
    // Says nothing when no site was skipped; the message goes to stderr, apart from the called
    // variants.
    if (skipped > 0)
        fprintf(stderr, "%s: %lld given sites skipped: an allele reaches past the reference window\n", name().c_str(),
                static_cast<long long>(skipped));
}
