// DNAModelTrain: options, packaging, the checks of the training inputs, the
// matrix files and the training step (the algo), and the engine that labels
// the training records and writes their rows.
#include "algo/vmodel/train/DNAModelTrain.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <unordered_set>

#include "algo/TempFile.h"
#include "algo/TextOutputFile.h"
#include "algo/model/ModelBundleKeys.h"
#include "algo/vmodel/features/FeatureExtraction.h"
#include "algo/vmodel/features/ModelFeatures.h"
#include "algo/vmodel/features/NeighbourFeatures.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/RunFile.h"
#include "base/StringUtils.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VcfLineParser.h"

using json = nlohmann::json;

// The positions in these two tables are the type and split numbers that matrixIndex takes, so
// reordering them would send rows to files with the wrong names.
const char* const MATRIX_TYPE_SUFFIXES[2] = {".SNP", ".INDEL"};
const char* const MATRIX_SPLIT_SUFFIXES[3] = {".train", ".valid", ".test"};

namespace {

// weight and out_mat have no bind call in the constructor; their values go through takeOption
// instead.
const AlgoOption TRAIN_OPTIONS[] = {
    {"truth", required_argument, 't', "Truth File"},
    {"vcf", required_argument, 'v', "Input VCF file for model prediction"},
    {"param", required_argument, 'p', nullptr},
    {"model", required_argument, 'm', "Model Stencil"},
    {"weight", required_argument, 'w', "Sample weights"},
    {"hyper_param", required_argument, 'h', "Model hyperparameters"},
    {"out_mat", required_argument, 0, nullptr},
    {"holdout", required_argument, 0, "The holdout chromosome for testing"},
    {nullptr, 0, 0, nullptr},
};

const char* const USAGE =
    "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] "
    "output_model\n\n";

// The truth path counts ALT copies against this ploidy; haploid input is labelled from INFO/LABEL
// instead.
constexpr int32_t TRUTH_PLOIDY = 2;
// Positions whose remainder by 100 reaches this go to the validation split.
constexpr int32_t VALID_FROM = 80;
// Classes 0 to 3: no copy, one, two, one of each of two ALTs.
constexpr int32_t MAX_LABEL = 3;

// Index of a matrix file.
int matrixIndex(int type, int split, int kind) {
    // kind is 0 for the rows and 1 for their weights, so a weight file always follows its row
    // file. Type 1, split 1, kind 1 gives 6 + 2 + 1 = 9. The SNP files take 0 to 5 and the INDEL
    // files 6 to 11, which finish() relies on.
    return type * 6 + split * 2 + kind;
}

// The end is exclusive, so a record on the border of two adjoining windows belongs to just one of
// them. The sign is tested first because a negative position would turn into a huge unsigned
// number.
bool inWindow(int32_t pos, uint32_t start, uint32_t end) {
    return pos >= 0 && uint32_t(pos) >= start && uint32_t(pos) < end;
}

// The first sample's (or second's) FORMAT values of `key`, comma-joined;
// "." when the key or the sample is missing.
std::string sampleValue(const VCFRecord& record, const VCFHeader& header, size_t sample, const char* key) {
    if (header.samples().size() <= sample) return ".";
    const auto values = record.format.find(header.samples()[sample]);
    if (values == record.format.end()) return ".";
    const auto value = values->second.find(key);
    if (value == values->second.end() || value->second.empty()) return ".";
    return joinStrings(value->second, ',');
}

bool readWholeFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

std::array<std::string, MATRIX_FILES> matrixFileNames(const std::string& base) {
    std::array<std::string, MATRIX_FILES> names;
    for (int type = 0; type < 2; ++type)
        for (int split = 0; split < 3; ++split) {
            const std::string rows = base + MATRIX_TYPE_SUFFIXES[type] + MATRIX_SPLIT_SUFFIXES[split];
            names[matrixIndex(type, split, 0)] = rows;
            names[matrixIndex(type, split, 1)] = rows + ".weight";
        }
    return names;
}

// Adds to the counts in ac, whose size sets the highest allele allowed. With two entries, "0/1"
// adds one to each, "./1" adds only to ac[1], and "0/2" returns false. Counts added before a
// failure remain, so a caller must discard ac when this returns false.
bool countGenotypeAlleles(const std::string& genotype, std::vector<int32_t>& ac) {
    size_t i = 0;
    while (i < genotype.size()) {
        if (genotype[i] == '.') {
            i += 2;  // the '.' and its separator
            continue;
        }
        size_t digits = i;
        int64_t allele = 0;
        // The bound on allele stops the loop long before the number could overflow; what has been
        // read by then is still compared with the size of ac.
        while (digits < genotype.size() && genotype[digits] >= '0' && genotype[digits] <= '9' && allele < (1 << 20))
            allele = allele * 10 + (genotype[digits++] - '0');
        if (digits == i || allele >= int64_t(ac.size())) return false;
        ++ac[size_t(allele)];
        i = digits + 1;
    }
    return true;
}

// Both pairs must start at the same position, since the REF texts are not compared with each
// other. The alleles are equal if they match once the shorter pair is extended by the longer
// pair's reference tail: A to AT equals AC to ATC, because the extra C of the call's ALT is also
// the tail of its REF.
bool allelesEquivalent(const std::string& truthRef, const std::string& truthAlt, const std::string& callRef,
                       const std::string& callAlt) {
    if (truthAlt.size() + callRef.size() != truthRef.size() + callAlt.size()) return false;
    const size_t common = std::min(truthAlt.size(), callAlt.size());
    if (truthAlt.compare(0, common, callAlt, 0, common) != 0) return false;
    // The length test above means that the pair with the longer ALT has the longer REF by the same
    // amount, so the start offsets passed to compare stay within both strings.
    if (truthAlt.size() > callAlt.size())
        return truthAlt.compare(callAlt.size(), std::string::npos, truthRef, callRef.size(), std::string::npos) == 0;
    if (callAlt.size() > truthAlt.size())
        return callAlt.compare(truthAlt.size(), std::string::npos, callRef, truthRef.size(), std::string::npos) == 0;
    return true;
}

// ---- the algo -----------------------------------------------------------------

DNAModelTrain::DNAModelTrain(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "DNAModelTrain") {
    AlgoOptionTable table;
    table.addTable(TRAIN_OPTIONS);
    table.setUnknownOptionText("Unkown option");
    table.bind("truth", truthPaths, 0);
    table.bind("vcf", vcfPaths, 0);
    table.bind("param", paramPath);
    table.bind("model", modelPath);
    table.bind("hyper_param", hyperParamPath);
    table.bind("holdout", holdout);
    // Help leaves outputPath empty, and outputFiles() then reports no outputs.
    if (showHelp(table, formatText(USAGE, name().c_str(), name().c_str()))) return;

    parseOptions(table, argc, argv, [&](const std::string& option, const char* value) { takeOption(option, value); });
    // Relies on parseOptions having moved optind to the first argument that is not an option.
    if (optind >= argc) throw InvalidArgument(name() + ": Missing output file");
    if (argc - optind > 1) throw InvalidArgument(name() + ": Extra argument after output");
    outputPath = argv[optind];
    if (!paramPath.empty()) readsFile(paramPath);

    if (context->mode == MODE_NON_TRAVERSAL) {
        // Packaging writes here, before the driver compares outputs with
        // inputs, so the parameter file is guarded now.
        if (!paramPath.empty() && sameRunFile(paramPath, outputPath))
            throw InvalidArgument("Error: output " + outputPath + " of " + name() + " is the same file as input " +
                                  paramPath + " of " + name());
        packageModel(name(), paramPath, outputPath);
        return;
    }
    for (const std::string& path : truthPaths) readsFile(path);
    for (const std::string& path : vcfPaths) readsFile(path);
    if (!modelPath.empty()) readsFile(modelPath);
    if (!hyperParamPath.empty()) readsFile(hyperParamPath);
    readTrainingInputs();
}

DNAModelTrain::~DNAModelTrain() = default;

// weight appends one number per occurrence and out_mat takes a word or a
// number, each refused with texts of the algo's own.
void DNAModelTrain::takeOption(const std::string& option, const char* value) {
    // The n-th weight belongs to the n-th training VCF, so the values are appended in the order
    // given.
    const std::string text = value ? value : "";
    if (option == "weight") {
        double weight = 0;
        if (parseWholeDouble(text, weight) != 0)
            throw InvalidArgument(name() + ": Invalid weights input, only numbers are allowed");
        // Written as a negation so that NaN is refused along with zero and negative numbers.
        if (!(weight > 0)) throw InvalidArgument(name() + ": Invalid weights input, weight must be positive");
        weights.push_back(float(weight));
    } else {  // out_mat
        // 0 trains the model and drops the matrices, 1 writes the matrices without training, and 2
        // does both. "true" and "false" in any letter case stand for 1 and 0.
        int64_t number = 0;
        if (strcasecmp(text.c_str(), "true") == 0) {
            outMat = 1;
        } else if (strcasecmp(text.c_str(), "false") == 0) {
            outMat = 0;
        } else if (parseWholeLong(text, number) == 0 && number >= 0 && number <= 2) {
            outMat = int32_t(number);
        } else {
            throw InvalidArgument(name() + ": Invalid " + option + " value");
        }
    }
}

// Loads and checks everything the engines later read from the algo. Problems with the VCF files
// are collected in reports, so that one run prints them all before it stops; the other checks
// throw at once. The feature lists come first because the model stencil is loaded with them.
void DNAModelTrain::readTrainingInputs() {
    if (!context()->reference) throw InvalidArgument(errorMessage("%s: Missing reference", name().c_str()));
    if (!holdout.empty()) {
        // A holdout the reference lacks would leave the test split empty.
        std::vector<Contig> contigs;
        std::map<std::string, int32_t> byName;
        context()->reference->getContigs(contigs, byName);
        if (!byName.count(holdout))
            throw InvalidArgument(name() + ": holdout contig " + holdout + " is not in the reference");
    }
    readFeatureLists();
    loadHyperParams(name(), hyperParamPath, snpHyperParams, indelHyperParams);
    checkHyperParams(name(), snpHyperParams);
    checkHyperParams(name(), indelHyperParams);
    bundle = loadModelStencil(name(), modelPath, snpFeatures, indelFeatures);
    // Decides whether labelRecord adds a mirrored row for indels with two ALTs.
    rpa0 = std::find(indelFeatures.begin(), indelFeatures.end(), "RPA_0") != indelFeatures.end();
    // Without any weight option every VCF gets weight 1; otherwise the counts must agree, since
    // weights are looked up by VCF index.
    if (weights.empty()) weights.assign(vcfPaths.size(), 1.0f);
    if (weights.size() != vcfPaths.size())
        throw InvalidArgument(name() + ": Number of weights does not match number of training VCF files.");
    if (!truthPaths.empty() && truthPaths.size() != vcfPaths.size())
        throw InvalidArgument(name() + ": Number of truth VCF files does not match number of training VCF files.");

    std::vector<std::string> reports;
    auto report = [&](const std::string& text) { reportInput(text, reports); };
    // 0 means not yet known. The first VCF that passes the ploidy checks sets it, and later ones
    // must agree.
    int32_t runPloidy = 0;
    trainingReaders.resize(vcfPaths.size());
    trainingHeaders.resize(vcfPaths.size());
    for (size_t i = 0; i < vcfPaths.size(); ++i) checkTrainingVcf(i, runPloidy, reports);
    // Clearing the paths keeps checkTruthVcfs from adding messages about files that cannot be
    // used; the report already made still stops the run.
    if (runPloidy == 1 && !truthPaths.empty()) {
        report(": truth files not supported for ploidy " + std::to_string(runPloidy));
        truthPaths.clear();
    }
    checkTruthVcfs(reports);
    checkModelIds(reports);
    if (!reports.empty()) throw InvalidArgument(name() + ": Invalid input files");

    // Remembers per VCF whether its header defines INFO/DB, which finishList passes on with the
    // records of that VCF.
    dbFlags.assign(vcfPaths.size(), 0);
    for (size_t i = 0; i < vcfPaths.size(); ++i) {
        const char *number, *type, *description;
        dbFlags[i] = trainingHeaders[i].getInfoDef("DB", &number, &type, &description) ? 1 : 0;
    }
    // The flags are in the order of the feature lists, so entry i describes feature i of the same
    // type.
    const std::unordered_set<std::string> categorical(categoricalFeatureNames.begin(), categoricalFeatureNames.end());
    for (const std::string& feature : snpFeatures) snpCategorical.push_back(categorical.count(feature) ? 1 : 0);
    for (const std::string& feature : indelFeatures) indelCategorical.push_back(categorical.count(feature) ? 1 : 0);
    skipped_.assign(vcfPaths.size(), 0);
}

// No parameter file, or one that cannot be read, selects the built-in feature names. A file that
// is read must parse as a JSON object with both lists; anything else throws rather than falling
// back.
void DNAModelTrain::readFeatureLists() {
    std::string text;
    if (paramPath.empty() || !readWholeFile(paramPath, text)) {
        snpFeatures = defaultFeatureNames(0);
        indelFeatures = defaultFeatureNames(1);
        return;
    }
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        throw RuntimeError(name() + ": The parameter file " + paramPath + " is corrupted: " + e.what());
    }
    if (!doc.is_object() || !doc.contains(ModelBundleKey::SNP_FEATURES) ||
        !doc.contains(ModelBundleKey::INDEL_FEATURES))
        throw RuntimeError(name() + ": The parameter file does not contain features information.");
    try {
        snpFeatures = doc[ModelBundleKey::SNP_FEATURES].get<std::vector<std::string>>();
        indelFeatures = doc[ModelBundleKey::INDEL_FEATURES].get<std::vector<std::string>>();
    } catch (const json::exception& e) {
        throw RuntimeError(name() + ": The parameter file " + paramPath + ": " + e.what());
    }
}

// The ploidy of a VCF is judged by its first record alone. On incompatible contigs the reader
// stays null, which checkModelIds tests for; the report then stops the run before an engine could
// meet the null reader.
void DNAModelTrain::checkTrainingVcf(size_t index, int32_t& runPloidy, std::vector<std::string>& reports) {
    auto report = [&](const std::string& text) { reportInput(text, reports); };
    const std::string& path = vcfPaths[index];
    if (!checkVcfContigs(context()->reference, path, true)) {
        report(": Contigs in vcf " + path + " are not compatible with reference");
        return;
    }
    trainingReaders[index] = std::make_unique<VCFCache>(path, GenomeIndex::Param{});
    std::vector<char> buffer;
    VCFHeader& header = trainingHeaders[index];
    const VCFCache::Event* first = trainingReaders[index]->peekFirstRecord(header, buffer);
    // A VCF without records is accepted and says nothing about the ploidy of the run.
    if (!first) return;
    VCFRecord record;
    RecordFeatures features;
    extractFeatures(parseVCFRecord(*first, header, record), header, features);
    const int32_t ploidy = features.ploidy;
    if (ploidy == 0) {
        report(": missing GT annotation in vcf " + path);
    } else if (ploidy >= 3) {
        report(": unsupported ploidy " + std::to_string(ploidy) + " in vcf " + path);
    } else if (runPloidy != 0 && runPloidy != ploidy) {
        report(": inconsistent ploidy " + std::to_string(ploidy) + " in vcf " + path);
    } else {
        // Haploid calls cannot be combined with truth files, so their labels have to come from
        // INFO/LABEL, and the header must define it.
        runPloidy = ploidy;
        const char *number, *type, *description;
        if (ploidy == 1 && !header.getInfoDef("LABEL", &number, &type, &description))
            report(": annotation INFO/LABEL is required for vcf " + path + " with ploidy " + std::to_string(ploidy));
    }
}

// Readers, headers and paths share one index, so a file that is refused still gets an empty reader
// to keep the later ones in place.
void DNAModelTrain::checkTruthVcfs(std::vector<std::string>& reports) {
    truthReaders.clear();
    truthHeaders.assign(truthPaths.size(), VCFHeader());
    for (size_t i = 0; i < truthPaths.size(); ++i) {
        const std::string& path = truthPaths[i];
        auto report = [&](const std::string& text) { reportInput(text, reports); };
        if (!checkVcfContigs(context()->reference, path, true)) {
            report(": Contigs in vcf " + path + " are not compatible with reference");
            truthReaders.emplace_back();
            continue;
        }
        truthReaders.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
        truthReaders.back()->getHeader(truthHeaders[i]);
        // labelRecord takes the true genotype from the first sample and the BD decision from the
        // second.
        if (truthHeaders[i].samples().size() != 2) report(": Truth vcf " + path + " has other than 2 samples");
    }
}

// Prints at once and also stores the text: the list is what makes readTrainingInputs throw after
// the last check.
void DNAModelTrain::reportInput(const std::string& text, std::vector<std::string>& reports) const {
    fprintf(stderr, "%s%s\n", name().c_str(), text.c_str());
    reports.push_back(text);
}

// A stencil without an ID turns this check off. Otherwise each training VCF must carry the same ID
// in its header, so that features are not learned from calls made with another model.
void DNAModelTrain::checkModelIds(std::vector<std::string>& reports) const {
    if (bundle.modelId.empty()) return;
    for (size_t i = 0; i < vcfPaths.size(); ++i) {
        if (!trainingReaders[i]) continue;
        size_t cursor = 0;
        const char* id = trainingHeaders[i].getMeta("BrevantoModelID", cursor);
        std::string text;
        if (!id)
            text = ": The Helicaro output VCF " + vcfPaths[i] +
                   " does not contain a model ID. Please include the model file when running Helicaro.";
        else if (bundle.modelId != id)
            text = ": The Model ID does not match. Please check your VCF input. " + vcfPaths[i];
        if (!text.empty()) reportInput(text, reports);
    }
}

// Packaging writes the model file alone. In training, out_mat decides: 0 gives the model, 1 the
// twelve matrix files, and 2 both.
std::vector<AlgoOutputFile> DNAModelTrain::outputFiles() const {
    if (outputPath.empty()) return {};
    std::vector<AlgoOutputFile> files;
    if (context()->mode == MODE_NON_TRAVERSAL || outMat != 1) files.push_back({outputPath, ""});
    if (context()->mode != MODE_NON_TRAVERSAL && outMat != 0)
        for (const std::string& matrix : matrixFileNames(outputPath)) files.push_back({matrix, ""});
    return files;
}

void DNAModelTrain::init() {
    // The mode is added before Algo::init() runs, so that the base class already knows it there.
    addSupportedMode(MODE_NON_TRAVERSAL);
    Algo::init();
    if (context()->mode == MODE_NON_TRAVERSAL || context()->mode == MODE_HELP) return;
    if (outMat == 0) {
        // A unique base in the run directory; the file itself stays empty.
        matrixBase_ = tempfile(context()->runDir, outputPath, 0).path();
        baseIsScratch_ = matrixBase_ != outputPath;
    } else {
        matrixBase_ = outputPath;
    }
    matrixNames_ = matrixFileNames(matrixBase_);
    // The matrices are opened before any shard runs, so a path that cannot be written ends the run
    // early instead of after the labelling.
    for (int i = 0; i < MATRIX_FILES; ++i) {
        matrixFiles_[size_t(i)] = std::make_unique<TextOutputFile>(matrixNames_[size_t(i)]);
        if (!matrixFiles_[size_t(i)]->isOpen())
            throw InvalidArgument(name() + ": failed to create output file " + matrixNames_[size_t(i)] + ": " +
                                  strerror(errno));
    }
}

// Appends one shard's twelve part files to the matrices of the same index. Row and weight files
// grow in the same call, so line n of a weight file keeps belonging to line n of its row file.
// Each part is deleted once its content has been appended.
void DNAModelTrain::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    auto* shard = dynamic_cast<Result*>(result.get());
    if (!shard) return;
    for (int i = 0; i < MATRIX_FILES; ++i) {
        const std::string& part = shard->partNames[size_t(i)];
        const int fd = open(part.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw RuntimeError(name() + ": Failed to open tmp file " + part + ": " + strerror(errno));
        const TextOutputFile::AppendStatus status = matrixFiles_[size_t(i)]->append(fd);
        // errno is saved before close(), which may overwrite it.
        const int error = errno;
        if (status != TextOutputFile::AppendStatus::OK) {
            close(fd);
            throw RuntimeError(name() + ": Failed to write to file " + part + ": " + strerror(error));
        }
        if (close(fd) != 0) throw RuntimeError(name() + ": Failed to close file " + part + ": " + strerror(errno));
        unlink(part.c_str());
    }
    unlink(shard->partBase.c_str());
    for (size_t i = 0; i < skipped_.size() && i < shard->skipped.size(); ++i) skipped_[i] += shard->skipped[i];
}

// The order matters: the matrices are finished first so that training reads complete files, and
// they are kept or removed only after training. If training throws, keep() is not reached.
void DNAModelTrain::finish() {
    if (context()->mode == MODE_NON_TRAVERSAL || context()->mode == MODE_HELP) return;
    for (int i = 0; i < MATRIX_FILES; ++i)
        if (!matrixFiles_[size_t(i)]->finish())
            throw RuntimeError(name() + ": Failed to close file " + matrixNames_[size_t(i)] + ": " + strerror(errno));
    for (size_t i = 0; i < skipped_.size(); ++i)
        if (skipped_[i] > 0)
            fprintf(stderr,
                    "%s: %lld records of %s gave no row: a genotype allele beyond the record's alleles, a LABEL "
                    "that is no class from 0 to 3, allele copies beyond the ploidy or more than two ALT alleles\n",
                    name().c_str(), static_cast<long long>(skipped_[i]), vcfPaths[i].c_str());
    if (outMat != 1) {
        // The matrices are read where they were written: their moves into
        // place may wait for the end of the run.
        ModelTrainingInputs inputs;
        inputs.algo = name();
        inputs.snpCategorical = snpCategorical;
        inputs.indelCategorical = indelCategorical;
        inputs.snpHyperParams = snpHyperParams;
        inputs.indelHyperParams = indelHyperParams;
        // SNP files are the indices 0 to 5 and INDEL files 6 to 11, each as train, valid and test
        // rows followed by their weights.
        for (int i = 0; i < 6; ++i) {
            inputs.snpFiles[size_t(i)] = matrixFiles_[size_t(i)]->writePath();
            inputs.indelFiles[size_t(i)] = matrixFiles_[size_t(6 + i)]->writePath();
        }
        inputs.outputPath = outputPath;
        inputs.pool = context()->pool;
        trainModels(inputs, bundle);
    }
    if (outMat == 0) {
        removeMatrices();
        return;
    }
    for (auto& file : matrixFiles_) file->keep();
}

void DNAModelTrain::removeMatrices() {
    // A file not kept is removed with its writer.
    for (auto& file : matrixFiles_) file.reset();
    // The base is deleted only if it is a temporary file; otherwise it is the path the user gave
    // for the model.
    if (baseIsScratch_) unlink(matrixBase_.c_str());
}

std::unique_ptr<Algo::Engine> DNAModelTrain::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

// ---- the engine ---------------------------------------------------------------

DNAModelTrain::Engine::Engine(const DriverContext* context, DNAModelTrain* algo)
    : Algo::Engine(context, algo), owner(*algo), snpNames(algo->snpFeatures), indelNames(algo->indelFeatures) {
    // Each engine builds its own readers from the algo's, since begin() and the window queries
    // move a reader's position. The pointers can be dereferenced because a null reader always
    // comes with a report that made the constructor throw.
    for (const auto& reader : algo->truthReaders) truthReaders.push_back(std::make_unique<VCFCache>(*reader));
    for (const auto& reader : algo->trainingReaders) trainingReaders.push_back(std::make_unique<VCFCache>(*reader));
}

DNAModelTrain::Engine::~Engine() {
    truthReaders.clear();
    trainingReaders.clear();
}

// Prepares one shard: readers are set to its contig, and a private set of part files is created
// under a temporary base. O_EXCL makes the open fail if a file of that name already exists.
void DNAModelTrain::Engine::begin() {
    Algo::Engine::begin();
    for (auto& reader : trainingReaders) reader->setContig(context->shard.contig);
    for (auto& reader : truthReaders) reader->setContig(context->shard.contig);
    partBase = tempfileForEngine(*this, owner.outputPath, 0).path();
    partNames = matrixFileNames(partBase);
    for (int i = 0; i < MATRIX_FILES; ++i) {
        const std::string& name = partNames[size_t(i)];
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // errno is taken right after open(), before the writer's own calls can change it.
        const int error = errno;
        if (!parts[size_t(i)].open(TempFile(name, fd)))
            throw RuntimeError(owner.name() + ": failed to create output file " + name + ": " + strerror(error));
    }
    skipped.assign(trainingReaders.size(), 0);
}

void DNAModelTrain::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    start = windowEnd;  // no reads needed
    // Records up to CONTEXT outside the window are loaded too, so that those near its border see
    // their neighbours; they get no row here. The comparison keeps the unsigned subtraction from
    // wrapping at the start of a contig.
    const uint32_t lo = windowStart > CONTEXT ? windowStart - CONTEXT : 0;
    const uint32_t hi = windowEnd + CONTEXT;
    if (trainingReaders.empty()) return;
    for (size_t i = 0; i < trainingReaders.size(); ++i) {
        if (truthReaders.empty())
            labelFromCalls(i, lo, hi, windowStart, windowEnd);
        else
            labelFromTruth(i, lo, hi, windowStart, windowEnd);
    }
    // Runs after all VCFs of the window, so that rows from different VCFs can be sorted together
    // by position.
    flushWindowRows();
}

void DNAModelTrain::Engine::labelFromCalls(size_t vcf, uint32_t lo, uint32_t hi, uint32_t windowStart,
                                           uint32_t windowEnd) {
    // Used without truth files: the class is read from INFO/LABEL.
    const VCFHeader& header = owner.trainingHeaders[vcf];
    trainingReaders[vcf]->advance(lo, hi);
    events.clear();
    trainingReaders[vcf]->query(lo, hi, events);
    records.clear();
    for (VCFCache::Event* event : events) {
        if (event->pos < int32_t(lo)) continue;
        parseVCFRecord(*event, header, call);
        records.emplace_back();
        RecordFeatures& f = records.back();
        extractFeatures(call, header, f);
        // Label -1 means no row, but the record stays in the list as a neighbour for the others.
        f.label = -1;
        const auto label = call.info.find("LABEL");
        if (label == call.info.end() || label->second.empty()) continue;
        int64_t value = 0;
        if (parseWholeLong(label->second.front(), value) == 0 && value >= 0 && value <= MAX_LABEL &&
            call.alts.size() <= 2) {
            f.label = int32_t(value);
        } else if (inWindow(event->pos, windowStart, windowEnd)) {
            // Counted in the window only, because the same record can also turn up in the margin
            // of an adjoining window and would be counted twice.
            ++skipped[vcf];
        }
    }
    finishList(vcf, windowStart, windowEnd);
}

void DNAModelTrain::Engine::labelFromTruth(size_t vcf, uint32_t lo, uint32_t hi, uint32_t windowStart,
                                           uint32_t windowEnd) {
    // Merges truth and calls into one list sorted by position, so that a single pass can hold the
    // truth records of the current position in pending and compare each call with them. Tag 0
    // marks truth and tag 1 calls.
    entries.clear();
    events.clear();
    truthReaders[vcf]->advance(lo, hi);
    truthReaders[vcf]->query(lo, hi, events);
    for (VCFCache::Event* event : events) entries.push_back({0, event});
    events.clear();
    trainingReaders[vcf]->advance(lo, hi);
    trainingReaders[vcf]->query(lo, hi, events);
    for (VCFCache::Event* event : events) entries.push_back({1, event});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.event->pos != b.event->pos) return a.event->pos < b.event->pos;
        if (a.event->end != b.event->end) return a.event->end < b.event->end;
        // At equal position and end, truth sorts before the call, so it is already pending when
        // the call is labelled. Comparing ALT last gives records that agree in all else a fixed
        // order.
        if (a.tag != b.tag) return a.tag < b.tag;
        return strcmp(a.event->column(VcfEvent::ALT), b.event->column(VcfEvent::ALT)) < 0;
    });
    records.clear();
    pending.clear();
    for (const Entry& entry : entries) {
        const VCFCache::Event& event = *entry.event;
        if (event.pos < int32_t(lo)) continue;
        // Truth records serve only calls at their own position. A call that finds none pending
        // does not enter the record list, so it is no neighbour either.
        if (!pending.empty() && pending.front()->pos < event.pos) pending.clear();
        if (entry.tag == 0)
            pending.push_back(&event);
        else if (!pending.empty())
            labelRecord(vcf, event, inWindow(event.pos, windowStart, windowEnd));
    }
    finishList(vcf, windowStart, windowEnd);
}

// Derives the class of a call from the truth records at its position. A TP decision trusts the
// call's own genotype; an FP decision takes the copies from the truth genotype, allele by allele;
// other decisions are ignored. ac is indexed by the call's alleles, with 0 for REF.
void DNAModelTrain::Engine::labelRecord(size_t vcf, const VCFCache::Event& event, bool inWindow) {
    const VCFHeader& header = owner.trainingHeaders[vcf];
    const VCFHeader& truthHeader = owner.truthHeaders[vcf];
    parseVCFRecord(event, header, call);
    const std::string callRef = alleleText(call.ref);
    ac.assign(call.alts.size() + 1, 0);
    bool tp = false, valid = true;
    int32_t matched = 0, unmatched = 0;
    for (const VCFCache::Event* truthEvent : pending) {
        parseVCFRecord(*truthEvent, truthHeader, truth);
        const std::string decision = sampleValue(truth, truthHeader, 1, "BD");
        if (decision == "TP") {
            tp = true;
            break;
        }
        if (decision != "FP") continue;
        const std::string truthRef = alleleText(truth.ref);
        tac.assign(truth.alts.size() + 1, 0);
        if (!countGenotypeAlleles(sampleValue(truth, truthHeader, 0, "GT"), tac)) valid = false;
        for (size_t n = 1; n < tac.size(); ++n) {
            const std::string truthAlt = alleleText(truth.alts[n - 1]);
            bool equivalent = false;
            for (size_t j = 1; j < ac.size(); ++j)
                if (allelesEquivalent(truthRef, truthAlt, callRef, alleleText(call.alts[j - 1]))) {
                    // The copies of the truth allele go to the matching call allele: truth
                    // genotype 1/1 for an equivalent ALT makes ac[j] 2.
                    ac[j] += tac[n];
                    equivalent = true;
                }
            // An equivalent allele counts as matched even with no copies, so truth 0/0 for the
            // called ALT gives label 0. An allele missing from the call counts against it only if
            // the truth genotype carries it.
            if (equivalent)
                ++matched;
            else if (tac[n] != 0)
                ++unmatched;
        }
    }
    if (tp) {
        if (!countGenotypeAlleles(sampleValue(call, header, 0, "GT"), ac)) valid = false;
        // Set so that the test for unmatched alleles below lets the record through.
        matched = 1;
        unmatched = 0;
    }
    const int32_t copies = std::accumulate(ac.begin() + 1, ac.end(), 0);
    ac[0] = TRUTH_PLOIDY - copies;

    records.emplace_back();
    RecordFeatures& f = records.back();
    extractFeatures(call, header, f);
    f.label = -1;
    // Truth that fits no allele of the call, or only in part, gives no usable class. The record
    // stays with label -1 and is not counted as skipped.
    if (unmatched > 0 || matched == 0) return;
    // Labels the classes cannot hold give no row.
    if (!valid || copies > TRUTH_PLOIDY || ac.size() > 3) {
        if (inWindow) ++skipped[vcf];
        return;
    }
    if (ac.size() == 2) {
        // With a single ALT the class is its number of copies: 0, 1 or 2.
        f.label = ac[1];
        return;
    }
    const bool oneOfEach = ac[1] == 1 && ac[2] == 1;
    // Only a two-ALT indel with a repeat unit has a mirrored row.
    if (owner.rpa0 && f.kind == 2) {
        // Each of the two rows describes one ALT. Two copies of the first ALT give label 2 here
        // and 0 in the mirrored row, while one copy of each gives 3 in both.
        f.label = oneOfEach ? 3 : ac[1];
        // Copied before push_back, which may move the records and leave f dangling; f must not be
        // used after it.
        RecordFeatures mirrored = f;
        mirrorRecord(mirrored);
        mirrored.label = oneOfEach ? 3 : ac[2];
        records.push_back(std::move(mirrored));
    } else {
        // One row stands for both ALTs: copies 2 and 0 give 2, copies 0 and 1 give 1, and one of
        // each gives 3 instead of 2 to keep it apart from two copies of one ALT.
        f.label = oneOfEach ? 3 : ac[1] + ac[2];
    }
}

// Neighbour features need the whole list, margins and unlabelled records included, so they are
// computed before writeTrainingRows picks the rows. The list is cleared because the next VCF
// starts its own.
void DNAModelTrain::Engine::finishList(size_t vcf, uint32_t windowStart, uint32_t windowEnd) {
    setDbPresent(records, owner.dbFlags[vcf]);
    computeNeighbourFeatures(records);
    writeTrainingRows(windowStart, windowEnd, owner.weights[vcf]);
    records.clear();
}

void DNAModelTrain::Engine::writeTrainingRows(uint32_t windowStart, uint32_t windowEnd, float weight) {
    char weightText[32];
    // All rows of one VCF have the same weight, so the text is made once: 1 gives "1" and 0.5
    // gives "0.5", each with its line end.
    const int weightLength = snprintf(weightText, sizeof weightText, "%g\n", double(weight));
    for (RecordFeatures& f : records) {
        if (!inWindow(f.pos, windowStart, windowEnd) || f.label < 0) continue;
        encodeFeatures(f, owner.snpEncoders, owner.indelEncoders);
        // The holdout contig goes to the test split whatever the position. Elsewhere the last two
        // digits decide: position 1279 goes to training and 1280 to validation, about one position
        // in five. The choice depends on nothing else, so records of several VCFs at one position
        // share a split.
        const int split = f.chrom == owner.holdout ? 2 : (f.pos % 100 >= VALID_FROM ? 1 : 0);
        const int type = f.kind == 0 ? 0 : 1;
        // Rows are queued rather than written, as other VCFs may still add rows at earlier
        // positions of this window.
        windowRows.push_back({f.pos, matrixIndex(type, split, 0),
                              checkModelFeatures(f, type == 0 ? snpNames : indelNames),
                              std::string(weightText, size_t(weightLength))});
    }
}

// A row and its weight are written in the same step to the files r.matrix and r.matrix + 1, which
// keeps the two files in line.
void DNAModelTrain::Engine::flushWindowRows() {
    // Stable: at one position the training VCFs keep their order, and so do
    // a record's rows.
    std::stable_sort(windowRows.begin(), windowRows.end(),
                     [](const QueuedRow& a, const QueuedRow& b) { return a.pos < b.pos; });
    // A failed write is reported when the parts are closed.
    for (const QueuedRow& r : windowRows) {
        (void)parts[size_t(r.matrix)].write(r.row);
        (void)parts[size_t(r.matrix + 1)].write(r.weight);
    }
    windowRows.clear();
}

// Throws for a part that does not close properly, so an incomplete part never reaches merge(). EIO
// stands in when the failure left no errno.
void DNAModelTrain::Engine::closeParts() {
    for (int i = 0; i < MATRIX_FILES; ++i) {
        PartWriter& part = parts[size_t(i)];
        if (!part.isOpen() || part.close()) continue;
        throw RuntimeError(owner.name() + ": Failed to close file " + partNames[size_t(i)] + ": " +
                           strerror(errno ? errno : EIO));
    }
}

// The parts are closed before their names are handed over, because merge() opens the files by name
// and must find all rows in them.
std::unique_ptr<Algo::Result> DNAModelTrain::Engine::result() {
    closeParts();
    auto shard = std::make_unique<Result>();
    shard->partBase = partBase;
    shard->partNames = partNames;
    shard->skipped = skipped;
    return shard;
}
