// DNAModelApply: options, the model file and its checks, the output header
// and the in-order merge of the engines' part files.
#include "algo/vmodel/apply/DNAModelApply.h"

#include <unistd.h>

#include <algorithm>

#include "algo/CommandLineHeader.h"
#include "algo/TempFile.h"
#include "algo/vmodel/apply/ModelBundle.h"
#include "algo/vmodel/features/FeatureExtraction.h"
#include "algo/vmodel/gbdt/GbdtModel.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VcfLineParser.h"

const std::string ML_REJECTED_FILTER = "MLrejected";

namespace {

const AlgoOption APPLY_OPTIONS[] = {
    {"model", required_argument, 'm', "Model File"},
    {"vcf", required_argument, 'v', "Input VCF file for model prediction"},
    {nullptr, 0, 0, nullptr},
};

const char* const USAGE =
    "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s -m model -v input.vcf "
    "[algo_options] output.vcf\n\n";

// Classes of the variant models: reject, one ALT copy, two copies, one copy
// of each of two ALTs.

// A bundle's model text parsed and checked against its feature list.
std::unique_ptr<GbdtModel> parseModel(const std::string& algo, const std::string& path, const char* which,
                                      const std::string& text, const std::vector<std::string>& features) {
    // Every fault leaves its text here and falls through to the single throw at the end, so the
    // user sees one message form whether parsing, the class count or the feature count failed.
    std::string reason;
    try {
        auto model = std::make_unique<GbdtModel>(GbdtModel::parse(text));
        if (!model->multiclass() || model->spec().numClass != MODEL_CLASSES) {
            reason = "the model has " + std::to_string(model->spec().numClass) + " classes, " +
                     std::to_string(MODEL_CLASSES) + " are needed";
        } else if (size_t(model->numFeatures()) != features.size()) {
            // Rows get one value per listed name, so a model expecting another number of columns
            // could not be fed from this list.
            reason = "the model reads " + std::to_string(model->numFeatures()) + " features, the model file lists " +
                     std::to_string(features.size());
        } else {
            return model;
        }
    } catch (const RuntimeError& e) {
        reason = e.what();
    }
    throw RuntimeError(algo + ": cannot load the " + which + " model of " + path + ": " + reason);
}

}  // namespace

// Defined here because the unique_ptr members need the complete GbdtModel, which the header only
// declares.
DNAModelApply::ModelData::ModelData() = default;
DNAModelApply::ModelData::~ModelData() = default;

DNAModelApply::DNAModelApply(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "DNAModelApply") {
    AlgoOptionTable table;
    table.addTable(APPLY_OPTIONS);
    table.setUnknownOptionText("unkown option");
    table.bind("model", modelPath);
    table.bind("vcf", vcfPath);
    // Help mode stops before any path is set; outputFiles then returns an empty list, and init and
    // finish have nothing to open or close.
    if (showHelp(table, formatText(USAGE, name().c_str(), name().c_str()))) return;

    commandLine = algoCommandLine(*context, argc, argv);
    parseOptions(table, argc, argv);
    // Only a path that was given is tested here; an empty one gets its own message further down,
    // after the output and reference checks.
    if (!modelPath.empty() && access(modelPath.c_str(), F_OK) != 0)
        throw InvalidArgument(name() + ": Cannot access the model file");
    if (!vcfPath.empty()) checkVcfOption(vcfPath, false);
    // Needs optind as parseOptions left it, so it cannot move above that call.
    outputPath = singleOutput(argc, argv, optind);
    if (!context->reference) throw InvalidArgument(errorMessage("%s: Missing reference", name().c_str()));
    if (vcfPath.empty()) throw InvalidArgument(name() + ": no vcf file for analysis");
    if (modelPath.empty()) throw InvalidArgument(name() + ": no model file is provided");
    readsFile(vcfPath);
    readsFile(modelPath);
    std::map<std::string, int32_t> names;
    // The contigs are kept for the output's index, set up in init; the name map is only needed for
    // the call.
    context->reference->getContigs(contigs, names);
    // Comes last because it opens both files and relies on the checks above.
    readInputAndModel();
}

DNAModelApply::~DNAModelApply() = default;

std::vector<AlgoOutputFile> DNAModelApply::outputFiles() const {
    if (outputPath.empty()) return {};
    // The second field ties the index to the file it belongs to; it is empty for the VCF itself.
    return {{outputPath, ""}, {indexPathOf(outputPath), outputPath}};
}

void DNAModelApply::readInputAndModel() {
    reader = std::make_unique<VCFCache>(vcfPath, GenomeIndex::Param{});
    std::vector<char> buffer;
    // Fills header as well as returning the record, and loadModel reads that header. The pointer
    // is null for an input without records, which is accepted and leaves the ploidy at 0.
    const VCFCache::Event* first = reader->peekFirstRecord(header, buffer);
    // The genotype rewritten is the first sample's.
    if (header.samples().empty()) throw InvalidArgument(name() + ": the input VCF has no sample");
    loadModel();
    // Has to follow loadModel, which resets the ploidy to 0.
    if (first) takePloidy(*first);
}

void DNAModelApply::init() {
    Algo::init();
    if (context()->mode == MODE_HELP) return;
    // The new lines go in after the constructor has checked the input's own header and before
    // writeHeader puts it out.
    extendHeader();
    writer = std::make_unique<VCFWriter>(name());
    writer->param.type = "vcf";
    writer->open(outputPath);
    writer->genomeIndex()->setContigs(contigs);
    writer->writeHeader(header);
}

void DNAModelApply::loadModel() {
    ModelBundle bundle = readModelBundle(name(), modelPath, true, ", ");
    ModelData& data = modelData;
    data.modelId = bundle.modelId;
    // A model file without an ID skips the comparison, so it is accepted with any input. One with
    // an ID needs the same ID in the VCF header.
    if (!data.modelId.empty()) {
        size_t cursor = 0;
        const char* vcfId = header.getMeta("BrevantoModelID", cursor);
        if (!vcfId)
            throw InvalidArgument(name() +
                                  ": The Helicaro output VCF does not contain a model ID. Please include the model "
                                  "file when running Helicaro.");
        if (data.modelId != vcfId)
            throw InvalidArgument(name() + ": The Model ID does not match. Please check your VCF input.");
    }
    // Lists missing from the model file fall back to the built-in names, 0 selecting those for
    // SNPs and 1 those for indels. Both lists must be settled before parseModel compares their
    // sizes with the models.
    data.snpFeatures = bundle.snpFeatures ? *bundle.snpFeatures : defaultFeatureNames(0);
    data.indelFeatures = bundle.indelFeatures ? *bundle.indelFeatures : defaultFeatureNames(1);
    data.mirrorIndels =
        std::find(data.indelFeatures.begin(), data.indelFeatures.end(), "RPA_0") != data.indelFeatures.end();
    data.ploidy = 0;
    const char *number, *type, *description;
    data.dbPresent = header.getInfoDef("DB", &number, &type, &description) ? 1 : 0;
    data.snpModel = parseModel(name(), modelPath, "SNP", *bundle.snpModel, data.snpFeatures);
    data.indelModel = parseModel(name(), modelPath, "INDEL", *bundle.indelModel, data.indelFeatures);
}

// Extracts all features of the record just to get its ploidy. Values 1 and 2 pass, while 0 is
// reported as a missing GT. Only the first record is tested here.
void DNAModelApply::takePloidy(const VCFCache::Event& first) {
    VCFRecord record;
    RecordFeatures features;
    extractFeatures(parseVCFRecord(first, header, record), header, features);
    if (features.ploidy == 0) throw InvalidArgument(name() + ": missing GT annotation");
    if (features.ploidy >= 3) throw InvalidArgument(name() + ": unsupported ploidy " + std::to_string(features.ploidy));
    modelData.ploidy = features.ploidy;
}

void DNAModelApply::extendHeader() {
    // The description carries its own double quotes, as the VCF header format wants them around
    // the text.
    header.addLine("FILTER", ML_REJECTED_FILTER.c_str(), "Description", "\"Rejected by machine learning model\"",
                   static_cast<const char*>(nullptr));
    header.addInfo("ML_PROB", "1", "Float", "\"Machine learning reject probability\"");
    addCommandLineHeader(header, name(), commandLine);
}

void DNAModelApply::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    // A result of another type, or none, is ignored. The cast is also needed because Result has
    // two bases and the writer takes its VCFWriter::Result side. The result lives until this
    // method returns, so its hold on the part file outlasts the merge.
    auto* shard = dynamic_cast<Result*>(result.get());
    if (!shard) return;
    // The part file goes with the last result cut from it.
    writer->mergeTempFile(shard, shard->tempPath);
}

void DNAModelApply::finish() {
    // There is no writer when init returned early in help mode, or after an earlier finish, so a
    // repeated call does nothing.
    if (!writer) return;
    writer->close();
    writer.reset();
}

std::unique_ptr<Algo::Engine> DNAModelApply::createEngine(const DriverContext* context) {
    // The engine keeps references to this object and its model data, so the algo must outlive
    // every engine it creates.
    return std::make_unique<Engine>(context, this);
}
