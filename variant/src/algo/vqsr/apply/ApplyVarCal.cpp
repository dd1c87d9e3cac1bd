// ApplyVarCal: options, model sources and the FILTER rule of a model.
#include "algo/vqsr/apply/ApplyVarCal.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "algo/CommandLineHeader.h"
#include "algo/vqsr/varcal/RecalAlleles.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/reference/FAHandle.h"

namespace {

// The constructor binds vcf, vqsr_model and ignore_input_filters to variables. The other five must
// also stand in SINGLE_MODEL_KEYS, because the option callback ignores names not found there.
const AlgoOption APPLY_OPTIONS[] = {
    {"vcf", required_argument, 'v', "VCF file"},
    {"var_type", required_argument, 0, "Variant type: SNP, INDEL, or BOTH (default: SNP)"},
    {"recal", required_argument, 0, "Recalibration file, output from algo VarCal "},
    {"vqsr_model", required_argument, 0, nullptr},
    {"ignore_input_filters", required_argument, 0, nullptr},
    {"tranches_file", required_argument, 0, "Tranches file, output from algo VarCal"},
    {"sensitivity", required_argument, 0, "Truth sensitivity level"},
    {"vqslod_cutoff", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const char* const USAGE =
    "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s --vcf input.vcf --var_type SNP "
    "\\\n         --recal recal.vcf --sensitivity 99 \\\n         --tranches_file tranches_file [algo_options] "
    "output.recal.vcf\n\n";

// The single-model options, in the order of the exclusivity message.
const char* const SINGLE_MODEL_KEYS[] = {"var_type", "recal", "tranches_file", "sensitivity", "vqslod_cutoff"};

bool isSingleModelKey(const std::string& option) {
    for (const char* key : SINGLE_MODEL_KEYS)
        if (option == key) return true;
    return false;
}

}  // namespace

// Reads one model's key and value texts, whether they come from a --vqsr_model text or from the
// separate options. Each fault is printed and remembered instead of ending the loop, so the user
// sees them together; a false result means at least one was printed. Fields whose values failed
// may be left unset, so callers discard the model.
bool VqsrModel::parse(const std::map<std::string, std::string>& values) {
    params = values;
    bool fault = false;
    const char* who = label.c_str();
    for (const auto& [key, value] : params) {
        if (key == "var_type") {
            const int index = caseInsensitiveIndex(value.c_str(), {"SNP", "INDEL", "BOTH"});
            if (index < 0) {
                fprintf(stderr, errorFormat("%s: Invalid %s value %s\n"), who, key.c_str(), value.c_str());
                fault = true;
            } else {
                // The index becomes a bit mask: SNP is 1, INDEL is 2 and BOTH is 3, the two bits
                // together. addModel relies on this to find overlapping models.
                var_type = index + 1;
                varTypeText = value;
            }
        } else if (key == "recal") {
            recalPath = value;
        } else if (key == "tranches_file") {
            tranchesPath = value;
        } else if (key == "sensitivity") {
            double number = 0;
            int rc = parseWholeDouble(value, number);
            // Written as a negated range so that NaN is refused too; testing for below 0 or above
            // 100 would let it through.
            if (rc == 0 && !(number >= 0.0 && number <= 100.0)) rc = ERANGE;
            if (rc == 0) sensitivity = number;
            if (rc == ERANGE) {
                fprintf(stderr, errorFormat("%s: %s val %s is out of range [%s, %s]\n"), who, key.c_str(),
                        value.c_str(), formatText("%f", 0.0).c_str(), formatText("%f", 100.0).c_str());
                fault = true;
            } else if (rc != 0) {
                fprintf(stderr, errorFormat("%s: Invalid %s value %s\n"), who, key.c_str(), value.c_str());
                fault = true;
            }
        } else if (key == "vqslod_cutoff") {
            if (parseWholeDouble(value, vqslod_cutoff) != 0) {
                fprintf(stderr, errorFormat("%s: Invalid %s value %s\n"), who, key.c_str(), value.c_str());
                fault = true;
            }
        } else {
            fprintf(stderr, errorFormat("%s: Unknown param %s\n"), who, key.c_str());
            fault = true;
        }
    }
    // Only presence is tested, so an empty value counts as given. The constructor fills in
    // var_type for the single-model options, but a --vqsr_model text has to name it.
    for (const char* key : {"recal", "var_type", "tranches_file"}) {
        if (params.count(key)) continue;
        fprintf(stderr, errorFormat("%s: Missing param %s\n"), who, key);
        fault = true;
    }
    return !fault;
}

void VqsrModel::load() {
    // A cutoff of -DBL_MAX stands for "not given". With neither a sensitivity nor a cutoff, the
    // model filters at 0.
    if (!sensitivityGiven() && !(vqslod_cutoff > -DBL_MAX)) vqslod_cutoff = 0.0;
    TrancheList all = readTranchesFile(tranchesPath);
    tranches.clear();
    // A sensitivity of 99 keeps tranches with targets such as 99, 99.9 and 100 and drops 90. The
    // last one kept marks the PASS boundary in filterFor.
    for (auto& tranche : all)
        if (tranche->targetTruthSensitivity >= sensitivity) tranches.push_back(std::move(tranche));
    // Only a warning: loading carries on with an empty list.
    if (tranches.empty()) fprintf(stderr, "Warning: no tranche in the tranches file %s\n", tranchesPath.c_str());
    if (!recalPath.empty()) recalReader = std::make_unique<VCFCache>(recalPath, GenomeIndex::Param{});
}

std::string VqsrModel::filterFor(double vqslod) const {
    std::string value;
    if (trancheMode()) {
        const size_t n = tranches.size();
        // Walks down from the last tranche to the first one whose minimum the score reaches, which
        // relies on minimums rising along the list. With minimums -5, 0 and 3, a score of 4 stops
        // at once and passes, 1 takes the name of the middle tranche, and -7 falls off the front
        // and takes the first name with "+". NaN reaches no minimum and ends there as well.
        size_t i = n;
        while (i > 0 && !(tranches[i - 1]->minVQSLod <= vqslod)) --i;
        if (i == 0)
            value = tranches.front()->name + "+";
        else
            value = i == n ? "PASS" : tranches[i - 1]->name;
    } else {
        // A score equal to the cutoff passes, in line with the "VQSLOD < cutoff" header text.
        value = vqslod < vqslod_cutoff ? "LOW_VQSLOD" : "PASS";
    }
    // A tranche without a name would leave the FILTER value empty, so it is written as PASS.
    return value.empty() ? "PASS" : value;
}

// Tranches and the reader are held by unique pointers, so they are duplicated and the clone shares
// neither object with its source. A field added to the model must be copied here too, or clones
// silently fall back to its default.
std::unique_ptr<VqsrModel> VqsrModel::clone() const {
    auto copy = std::make_unique<VqsrModel>();
    copy->label = label;
    copy->params = params;
    copy->var_type = var_type;
    copy->varTypeText = varTypeText;
    copy->recalPath = recalPath;
    copy->tranchesPath = tranchesPath;
    for (const auto& tranche : tranches) copy->tranches.push_back(std::make_unique<Tranche>(*tranche));
    if (recalReader) copy->recalReader = std::make_unique<VCFCache>(*recalReader);
    copy->sensitivity = sensitivity;
    copy->vqslod_cutoff = vqslod_cutoff;
    return copy;
}

std::vector<std::string> VqsrModel::filterLines() const {
    std::vector<std::string> lines;
    if (sensitivityGiven()) {
        // The last tranche gets no line of its own, since filterFor reports it as PASS. Three
        // tranches give two range lines and one "+" line. Writing i + 1 < size rather than i <
        // size - 1 keeps an empty list from wrapping around.
        for (size_t i = 0; i + 1 < tranches.size(); ++i)
            lines.push_back(formatText(
                "##FILTER=<ID=%s,Description=\"Truth sensitivity tranche level for %s model at VQS Lod: %f <= x < "
                "%f\">\n",
                tranches[i]->name.c_str(), modelName(tranches[i]->model).c_str(), tranches[i]->minVQSLod,
                tranches[i + 1]->minVQSLod));
        if (!tranches.empty())
            lines.push_back(formatText(
                "##FILTER=<ID=%s+,Description=\"Truth sensitivity tranche level for %s model at VQS Lod < %f\">\n",
                tranches[0]->name.c_str(), modelName(tranches[0]->model).c_str(), tranches[0]->minVQSLod));
    } else {
        lines.push_back(formatText("##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < %f\">\n", vqslod_cutoff));
    }
    lines.push_back("##FILTER=<ID=PASS,Description=\"Passed all filters\">\n");
    return lines;
}

ApplyVarCal::ApplyVarCal(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "ApplyVarCal") {
    AlgoOptionTable table;
    table.addTable(APPLY_OPTIONS);
    table.setUnknownOptionText("unknown option");
    std::vector<std::string> modelTexts;
    std::vector<std::string> filterTexts;
    table.bind("vcf", inputPath).input();
    table.bind("vqsr_model", modelTexts, '\0');
    table.bind("ignore_input_filters", filterTexts, '\0');
    // After help is shown the object stays half built: no models, contigs or writer are set up.
    if (showHelp(table, formatText(USAGE, name().c_str(), name().c_str()))) return;

    commandLine = algoCommandLine(*context, argc, argv);
    // The single-model options are kept as given, to be read as one model
    // by the parse a --vqsr_model text goes through, and refused together
    // with --vqsr_model below.
    std::map<std::string, std::string> single;
    parseOptions(table, argc, argv, [&](const std::string& option, const char* value) {
        if (isSingleModelKey(option)) single[option] = value ? value : "";
    });
    if (!inputPath.empty()) checkVcfOption(inputPath, true);
    for (const std::string& text : modelTexts) addModel(text);
    for (const std::string& text : filterTexts) addIgnoredFilters(text, ignoredFilters);
    // optind is where option parsing stopped, so this has to follow parseOptions.
    outputPath = singleOutput(argc, argv, optind);
    if (!context->reference) throw InvalidArgument(errorMessage("%s: Missing reference", name().c_str()));
    if (inputPath.empty()) throw InvalidArgument(name() + ": missing input vcf file");
    if (models.empty()) {
        auto model = std::make_unique<VqsrModel>();
        // Set before parse, which starts its messages with the label.
        model->label = name();
        if (!single.count("var_type")) single["var_type"] = "SNP";
        if (!model->parse(single))
            throw InvalidArgument(errorMessage("%s: Failed to parse recal model\n", name().c_str()));
        models.push_back(std::move(model));
    } else if (!single.empty()) {
        throw InvalidArgument(
            errorMessage("%s: --vqsr_model and other options in [var_type, recal, tranches_file, "
                         "sensitivity, vqslod_cutoff] are exclusive\n",
                         name().c_str()));
    }
    for (const auto& model : models) {
        // These checks run on the finished list, so they cover a model from the single options and
        // those from --vqsr_model alike.
        if (model->sensitivityGiven() && model->vqslod_cutoff > -DBL_MAX)
            throw InvalidArgument(
                errorMessage("%s: Cannot set both --sensitivity and --vqslod_cutoff\n", model->label.c_str()));
        if (!model->recalPath.empty()) readsFile(model->recalPath);
        if (!model->tranchesPath.empty()) readsFile(model->tranchesPath);
        checkModelSources(*model);
    }
    std::map<std::string, int32_t> names;
    // Only the contig list is kept; the name map is needed just for the call.
    context->reference->getContigs(contigs, names);
    writer = std::make_unique<VCFWriter>(name());
    writer->param.type = "vcf";
    writer->param.sharded = context->mode == MODE_SHARDED_TRAVERSAL;
}

void ApplyVarCal::addModel(const std::string& text) {
    auto model = std::make_unique<VqsrModel>();
    std::map<std::string, std::string> values;
    splitKeyValues(text.c_str(), ",", "=", values);
    if (!model->parse(values))
        throw InvalidArgument(errorMessage("%s: Failed to parse recal model \"%s\"\n", name().c_str(), text.c_str()));
    // The label can only be built now, because parse fills varTypeText, which keeps the spelling
    // the user typed.
    model->label = "vqsl_model_" + model->varTypeText;
    for (const auto& other : models) {
        // Equality is tested before overlap so that a repeated type gets its own message. SNP with
        // INDEL gives 1 & 2 = 0 and is allowed, while BOTH with SNP gives 3 & 1 = 1 and is
        // refused.
        if (other->var_type == model->var_type)
            throw InvalidArgument(errorMessage("%s: Duplicated vqsr model for var_type %s\n", name().c_str(),
                                               model->varTypeText.c_str()));
        if (other->var_type & model->var_type)
            throw InvalidArgument(
                errorMessage("%s: vqsr model for var_type %s is conflicting with some other vqsr model var_type %s\n",
                             name().c_str(), model->varTypeText.c_str(), other->varTypeText.c_str()));
    }
    models.push_back(std::move(model));
}

ApplyVarCal::~ApplyVarCal() = default;

std::vector<AlgoOutputFile> ApplyVarCal::outputFiles() const {
    if (outputPath.empty()) return {};
    // The length test comes first because size() - 3 would wrap on a shorter path and make compare
    // throw.
    const bool gz = outputPath.size() >= 3 && outputPath.compare(outputPath.size() - 3, 3, ".gz") == 0;
    // The index is listed with the main output as its second field: out.vcf.gz pairs with
    // out.vcf.gz.tbi, and out.vcf with out.vcf.idx.
    return {{outputPath, ""}, {outputPath + (gz ? ".tbi" : ".idx"), outputPath}};
}
