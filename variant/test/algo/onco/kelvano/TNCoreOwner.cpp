/*
 * Turns a command line into a parameter block and a set of input and output names, builds the
 * caller core from the two, and passes the driver's later calls on to that core. All option
 * handling happens in the constructor, so the core exists either from then on or not at all: a
 * help request leaves it null. init, finish and outputFiles allow for a null core, while merge and
 * createEngine need a real one.
 */
#include "TNCoreOwner.h"

#include <getopt.h>

#include <cstdlib>

#include "algo/AlgoOption.h"
#include "algo/CommandLineHeader.h"
#include "base/Exception.h"
#include "base/StringUtils.h"

namespace {

// A new row also needs its own branch in the constructor's option callback, because the last
// branch there takes whatever is left as a param.
const AlgoOption OWNER_OPTIONS[] = {
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"normal_sample", required_argument, 0, "Normal sample name"},
    {"dbsnp", required_argument, 0, "dbSNP file"},
    {"cosmic", required_argument, 0, "Cosmic file (repeatable)"},
    {"pon", required_argument, 0, "Panel-of-normal file (repeatable)"},
    {"given", required_argument, 0, "Given alleles VCF"},
    {"area_info", required_argument, 0, "Area info table"},
    {"bam_output", required_argument, 0, "Haplotype BAM"},
    {"trim_primer", required_argument, 0, "Amplicon table of the primer trimming"},
    {"syn_mode", no_argument, 0, "Syn debug mode 4"},
    {"param", required_argument, 0, "NAME=VALUE of a parameter block field (repeatable)"},
    {nullptr, 0, 0, nullptr},
};

// The owner's k-mer list: comma-separated numbers as atoi reads them, so an
// empty item is a size of 0 and an empty text an empty list.
std::vector<int32_t> kmerList(const std::string& text) {
    std::vector<int32_t> sizes;
    if (text.empty()) return sizes;
    for (const std::string& item : splitByChar(text, ',')) sizes.push_back(int32_t(atoi(item.c_str())));
    return sizes;
}

}  // namespace

// No value is rejected, only an unknown name: atoi and atof read the leading number and give 0
// where there is none. For the on/off fields a non-zero number means on, so "1" sets phasing and
// "true" clears it. A repeated kmer_sizes replaces the earlier list.
bool TNCoreOwner::setParam(VIrivudavivaRovu::ExtendedParam& p, const std::string& name, const std::string& value) {
    const char* v = value.c_str();
    if (name == "syndbgmode")
        p.syndbgmode = atoi(v);
    else if (name == "kmer_sizes")
        p.kmer_sizes = kmerList(value);
    else if (name == "min_tumor_lod")
        p.min_tumor_lod = float(atof(v));
    else if (name == "min_init_tumor_lod")
        p.min_init_tumor_lod = float(atof(v));
    else if (name == "min_normal_lod")
        p.min_normal_lod = atof(v);
    else if (name == "filter_t_alt_frac")
        p.filter_t_alt_frac = atof(v);
    else if (name == "phasing")
        p.phasing = atoi(v) != 0;
    else if (name == "prune_factor")
        p.prune_factor = atoi(v);
    else if (name == "ann_entropy")
        p.ann_entropy = atoi(v) != 0;
    else if (name == "detect_pon")
        p.detect_pon = atoi(v) != 0;
    else
        return false;
    return true;
}

TNCoreOwner::TNCoreOwner(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "_TNCoreOwner") {
    AlgoOptionTable table;
    table.addTable(OWNER_OPTIONS);
    // Returning here leaves the core null.
    if (showHelp(table, "Usage for " + name() +
                            ":\n  driver_onco_testkit -r reference.fasta -i tumor.bam [-i "
                            "normal.bam] --algo " +
                            name() + " [algo_options] output.vcf[.gz]\n\n"))
        return;
    // Defaults and presets go in before the options are parsed, so that a value from the command
    // line overrides them.
    VIrivudavivaRovu::ExtendedParam block;
    block.setTumorNormalDefaults();
    block.setOwnerPresets();
    VIrivudavivaRovuBase::IoParam io;
    parseOptions(table, argc, argv, [&](const std::string& option, const char* value) {
        // syn_mode takes no argument, and a std::string must not be built from a null pointer.
        const std::string text = value ? value : "";
        if (option == "tumor_sample") {
            io.tumor_sample = text;
        } else if (option == "normal_sample") {
            io.normal_sample = text;
        } else if (option == "dbsnp") {
            io.dbsnp = text;
            readsFile(text);
            checkVcfOption(text, false);
        } else if (option == "cosmic" || option == "pon") {
            (option == "cosmic" ? io.cosmic : io.pon).push_back(text);
            readsFile(text);
        } else if (option == "given") {
            io.given = text;
        } else if (option == "area_info") {
            io.area_info = text;
        } else if (option == "bam_output") {
            io.bam_output = text;
        } else if (option == "trim_primer") {
            block.trim_primer = text;
            block.clip_by_minbq = true;
        } else if (option == "syn_mode") {
            // Options apply in the order they are parsed, so a later param syndbgmode=2 replaces
            // this 4.
            block.syndbgmode = 4;
        } else {  // param
            // The split is at the first '=': "kmer_sizes=10,25" gives the name "kmer_sizes" and
            // the value "10,25", and any further '=' stays in the value. Text without '=' is
            // refused like an unknown name.
            const size_t eq = text.find('=');
            if (eq == std::string::npos || !setParam(block, text.substr(0, eq), text.substr(eq + 1)))
                throw InvalidArgument(name() + ": unknown parameter " + text);
        }
    });
    // optind is getopt's index of the next unread argument, so this has to follow the parsing.
    io.output = singleOutput(argc, argv, optind);
    io.commandLine = algoCommandLine(*context, argc, argv);
    core = std::make_unique<VIrivudavivaRovu>(context, name().c_str(), block, io);
}

TNCoreOwner::~TNCoreOwner() = default;

void TNCoreOwner::init() {
    if (core)
        core->init();
    else
        Algo::init();
}

void TNCoreOwner::finish() {
    // Without a core there is nothing to finish, and the base class is not called.
    if (core) core->finish();
}

void TNCoreOwner::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
    // Ownership of the result passes to the core.
    core->merge(shard, std::move(result));
}

std::unique_ptr<Algo::Engine> TNCoreOwner::createEngine(const DriverContext* context) {
    return core->createEngine(context);
}

std::vector<AlgoOutputFile> TNCoreOwner::outputFiles() const {
    return core ? core->outputFiles() : std::vector<AlgoOutputFile>{};
}
