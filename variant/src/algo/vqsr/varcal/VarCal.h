// VarCal: trains the variant quality score recalibration. Engines turn the
// input calls of each shard into VariantDatum values labelled by the
// resources; merge appends them in genomic order; finish normalises the
// annotations, trains a positive and a negative Gaussian mixture, scores
// every call with a VQSLOD and writes the recalibration VCF and the
// tranches file. Traversal mode only: the model needs the whole genome.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "algo/vqsr/mixture/GaussianMixtureModel.h"
#include "algo/vqsr/varcal/VariantDatum.h"
#include "readdata/vcf/VCFCache.h"

namespace JavaUtil {
struct Random;
}
class TextOutputFile;

// The options of VarCal that the mixture does not read itself.
struct VarCalParams {
    GaussianMixtureParams mixture;
    double maxMq = 0.0;  // 0: no MQ cap
    int32_t maxGaussians = -1;  // -1 until resolved: 8, or 4 for INDEL
    int32_t maxNegGaussians = 2;
    int32_t minTrainingVariants = 1000;
    double stdThresh = 10.0;
    double badLodThresh = -5.0;
    int32_t debug = 0;
};

class VarCal : public Algo {
public:
    class Engine;
    class Result;

    struct Resource {
        std::unique_ptr<VCFCache> reader;
        bool known = false;
        bool training = false;
        bool bad = false;
        bool truth = false;
        bool consensus = false;
        double prior = 0.0;
        std::string name;
    };

    // Throws InvalidArgument for a bad option, a gVCF as --vcf or a
    // resource of another reference, and RuntimeError for a bad
    // resource_param (help mode: prints the usage).
    VarCal(const DriverContext* context, int argc, char** argv);
    ~VarCal() override;

    // Opens the readers of the input, the aggregate data and the resources;
    // refuses every mode but traversal.
    void init() override;
    // Trains, scores and writes; throws RuntimeError "VarCal failed" when a
    // mixture fails numerically, leaving no output.
    void finish() override;
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    // The recalibration VCF, its index, the tranches file and the plot file.
    std::vector<AlgoOutputFile> outputFiles() const override;

    // Fills the name, flags and prior of `resource` from
    // "name,key=value,..." (its reader is opened by init). Throws
    // RuntimeError for a text without a comma or a flag or prior that does
    // not parse.
    static void parseResource(Resource& resource, const std::string& param);

    // The three preparation stages of the annotations (finish, then the
    // start of training); normalizeData throws RuntimeError for an
    // annotation without or with constant training data.
    void prepareAnnotations();
    void setMissingBits();
    void normalizeData();

    int32_t var_type = 1;
    std::string varTypeText = "SNP";
    bool all_poly = false;
    double target_titv = 2.15;
    int32_t plot_sample_size = 1000;
    int32_t plot_simu_steps = 60;
    std::vector<std::string> annotations;
    std::string outputFile;
    std::string vcf;
    std::vector<double> tranches;
    std::string tranches_file;
    std::string plot_file;
    std::set<std::string> ignoredFilters;
    std::vector<std::string> ignoreFilterTexts;  // the ignore_input_filters values, as given
    std::vector<std::string> aggregate_data;
    std::vector<std::pair<std::string, std::string>> resourceArgs;
    std::vector<VariantDatum> data;
    std::vector<double> annotationMeans;
    std::vector<double> annotationSigmas;
    VarCalParams params;
    std::vector<Contig> contigs;
    std::map<std::string, int32_t> contigIndex;
    std::unique_ptr<JavaUtil::Random> random;
    int64_t seed = 47382911;
    std::vector<std::unique_ptr<VCFCache>> aggregateReaders;
    std::vector<std::unique_ptr<Resource>> resources;
    std::unique_ptr<VCFCache> inputReader;
    std::string commandLine;

private:
    void parseArguments(AlgoOptionTable& table, int argc, char** argv);
    void makeGenerator();
    void recalibrate();
    void writeRecalFile(const std::vector<VariantDatum*>& scored) const;
    void writeTranches(const std::vector<VariantDatum*>& scored);
    // The plot sample: unlabelled, positive and negative data, each list
    // shuffled and cut at plot_sample_size, then joined in data order
    // without repeats and shuffled again.
    std::vector<VariantDatum*> drawPlotSample(const std::vector<VariantDatum*>& positive,
                                              const std::vector<VariantDatum*>& negative);
    // Writes the data and grid blocks of every annotation pair to `out`
    // (finished and moved into place by the caller).
    void writePlotFile(TextOutputFile& out, std::vector<VariantDatum*>& sample, GaussianMixtureModel& good,
                       GaussianMixtureModel& bad);
    std::string referencePath() const;
};

class VarCal::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, VarCal* algo);
    ~Engine() override;

    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> result() override;

    std::vector<std::unique_ptr<VCFCache>> aggregateReaders;
    std::vector<std::unique_ptr<Resource>> resources;
    std::unique_ptr<VCFCache> inputReader;
    std::vector<VCFCache::Event*> events;
    std::vector<VariantDatum> data;
    // The shard's data by start, each start's in collection order.
    std::map<int32_t, std::vector<size_t>> byStart;

private:
    void collect(VCFCache& reader, uint32_t start, uint32_t end, bool aggregate);
    void label(uint32_t start, uint32_t end);
};

class VarCal::Result : public Algo::Result {
public:
    // The bytes of the data, their values and missing bits.
    int64_t memoryUsage() const override;

    std::vector<VariantDatum> data;
};

// Fills `datum` from the input record `event`: position, contig, SNP class
// and the annotation values (NaN for an absent, empty, unparsable or
// infinite value; debug >= 10 reports the last two). False when a FILTER
// value excludes the record.
bool fillVariantDatum(const VCFCache::Event& event, VariantDatum& datum, const std::vector<std::string>& annotations,
                      const std::map<std::string, int32_t>& contigIndex, const std::set<std::string>& ignoredFilters,
                      int32_t debug);

// A Phred prior as log10 odds: a = 1 - 10^(-p/10), log10(a) - log10(1 - a).
double phredPriorToLog10Odds(double phred);

// The assembly of the recalibration file's contig lines, from the
// reference path; "hg19" when no name matches.
std::string guessRecalAssembly(const std::string& referencePath);

// A 32-bit seed from /dev/urandom.
int32_t urandomSeed();

// The seed of the last VarCal built (process-wide, for the debug line).
extern int64_t varcalSeed;
