// VarCal: options and set-up, the readers of init, the engines that collect
// the shards' data and the in-order merge.
#include "algo/vqsr/varcal/VarCal.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/CommandLineHeader.h"
#include "algo/vqsr/varcal/RecalAlleles.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/JavaUtilRandom.h"
#include "base/StringUtils.h"
#include "base/math/Log10.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFHeader.h"

// The seed in use, for the whole process: makeGenerator overwrites it, so it also shows a seed
// that was drawn at random.
int64_t varcalSeed = 47382911;

namespace {

constexpr int64_t DEFAULT_SEED = 47382911;
// Generator steps taken after seeding, whose outputs are dropped.
constexpr int WARM_UP_STEPS = 801;
// Upper bounds of the count options: far above what a real call set needs,
// low enough that no value makes a run endless.
constexpr int32_t MAX_GAUSSIANS = 100;
constexpr int32_t MAX_ITERATIONS = 10000;
constexpr int32_t MAX_MARGINAL_DRAWS = 1000;
constexpr int32_t MAX_PLOT_STEPS = 1000;

// A name here must match its bind call in the constructor. Only resource and resource_param have
// no binding; they reach the callback in parseArguments, where their order can be checked.
const AlgoOption VARCAL_OPTIONS[] = {
    {"vcf", required_argument, 'v', "VCF file"},
    {"var_type", required_argument, 0, "Variant type: SNP, INDEL, or BOTH (default: SNP)"},
    {"resource", required_argument, 0, "Resource VCF file name"},
    {"resource_param", required_argument, 0, "Resource params, must be paired with --resource"},
    {"aggregate_data", required_argument, 0, "Aggregate VCF file"},
    {"annotation", required_argument, 0, "Annotation"},
    {"tranche", required_argument, 0, "truth sensitivity level (default: [90,99,99.9,100])"},
    {"all_poly", required_argument, 0, nullptr},
    {"ignore_input_filters", required_argument, 0, nullptr},
    {"max_gaussians", required_argument, 0, "Maximum of gaussians for the positive model\n(default: 8/SNP, 4/INDEL)"},
    {"max_neg_gaussians", required_argument, 0, "Maximum of gaussians for the negative model (default: 2)"},
    {"srand", required_argument, 0, "random seed"},
    {"consistent", no_argument, 0, nullptr},
    {"partsize", required_argument, 0, nullptr},
    {"shrinkage", required_argument, 0, nullptr},
    {"dirichlet", required_argument, 0, nullptr},
    {"prior_counts", required_argument, 0, nullptr},
    {"max_mq", required_argument, 0, "Maximum MQ"},
    {"kmeans_iter", required_argument, 0, nullptr},
    {"max_iter", required_argument, 0, "Maximum of VBEM iterations (default: 150)"},
    {"min_iter", required_argument, 0, nullptr},
    {"min_training_variants", required_argument, 0, nullptr},
    {"std_thresh", required_argument, 0, nullptr},
    {"prob_tol", required_argument, 0, nullptr},
    {"min_accept_lod", required_argument, 0, nullptr},
    {"bad_lod_thresh", required_argument, 0, nullptr},
    {"tranches_file", required_argument, 0, "Tranches output file"},
    {"plot_sample_size", required_argument, 0, nullptr},
    {"plot_simu_steps", required_argument, 0, nullptr},
    {"plot_file", required_argument, 0, "Plot data output file"},
    {"target_titv", required_argument, 0, nullptr},
    {"iter_for_marginal", required_argument, 0, nullptr},
    {"iter_for_marginal_mode", required_argument, 0, nullptr},
    {"debug", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const char* const USAGE =
    "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s --vcf input.vcf --var_type SNP "
    "\\\n         --resource resource.vcf --resource_param resource_params \\\n         --annotation AN1 --annotation "
    "AN2 --plot_file plot_data_output \\\n         --tranches_file tranches_file [algo_options] recal.vcf\n\n";

const char* const PAIRING_FAULT = ": --resource_param need follow --resource";

// The refusal of a number: "Invalid" when it does not parse, the range text
// when it lies outside a bounded option's range, "out of range" when it
// overflows an unbounded one.
std::string numberFault(const std::string& owner, const std::string& option, const std::string& value,
                        bool outOfRange, const std::string& range) {
    if (!outOfRange)
        return "Error: " + formatText("%s: Invalid %s value %s\n", owner.c_str(), option.c_str(), value.c_str());
    if (range.empty())
        return "Error: " + formatText("%s: %s val %s is out of range\n", owner.c_str(), option.c_str(), value.c_str());
    return "Error: " +
           formatText("%s: %s val %s is %s\n", owner.c_str(), option.c_str(), value.c_str(), range.c_str());
}

// The range text of a bound option; empty for an option bounded only by
// its type.
std::string boundText(const OptionSpec& spec) {
    // A range equal to the full int32 or int64 range counts as no bound. A half-open one, such as
    // INT32_MIN to MAX_ITERATIONS, still gets its text. The casts need bounds that fit int32, as
    // those bound in this class do.
    if (spec.kind == OptionKind::WHOLE) {
        const Range r = spec.range;
        const Range int32Full = OptionBindings::fullRange<int32_t>();
        const Range int64Full = OptionBindings::fullRange<int64_t>();
        if ((r.low == int32Full.low && r.high == int32Full.high) || (r.low == int64Full.low && r.high == int64Full.high))
            return "";
        return describeIntRange(int32_t(r.low), int32_t(r.high));
    }
    if (spec.kind == OptionKind::REAL) {
        if (spec.realRange.low == -DBL_MAX && spec.realRange.high == DBL_MAX) return "";
        return describeDoubleRange(spec.realRange.low, spec.realRange.high);
    }
    return "";
}

std::string optionFaultText(const OptionFault& fault) {
    // Without a spec there is no range to quote, so the fault is worded as an invalid value even
    // when it is marked out of range.
    return numberFault(fault.owner, fault.option, fault.value, fault.outOfRange && fault.spec,
                       fault.spec ? boundText(*fault.spec) : "");
}

// No ALT piece names an allele: every one is empty, "." or "*".
bool noCalledAllele(const char* alt) {
    // classifyAlleles looks at lengths alone and calls "." against a one-base REF a SNP, so
    // collect needs this second test. "*,." has no called allele, while "*,G" has one.
    std::vector<std::string> pieces;
    splitToStrings(alt, ",", pieces);
    for (const std::string& piece : pieces)
        if (!piece.empty() && piece != "." && piece != "*") return false;
    return true;
}

bool passingFilterText(const char* filter) {
    // The column is tested as a whole and the ignored filters play no part, unlike in
    // fillVariantDatum, so a resource record with any other filter text does not pass.
    return *filter == 0 || strcmp(filter, ".") == 0 || strcasecmp(filter, "PASS") == 0;
}

std::unique_ptr<VCFCache> copyReader(const std::unique_ptr<VCFCache>& source) {
    // Each engine needs a reader of its own, because setContig and advance change the reader's
    // position. A null source stays null.
    return source ? std::make_unique<VCFCache>(*source) : nullptr;
}

}  // namespace

int32_t urandomSeed() {
    // Starting from zeros makes the result defined when the device cannot be opened or ends early:
    // the bytes not read stay 0.
    unsigned char bytes[4] = {0, 0, 0, 0};
    const int fd = open("/dev/urandom", O_RDONLY);
    if (fd < 0) {
        perror("/dev/urandom");
    } else {
        size_t got = 0;
        // A read may deliver fewer bytes than asked for, so the loop continues behind those
        // already stored; an interrupted read is simply repeated.
        while (got < sizeof bytes) {
            const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) perror("/dev/urandom");
            if (n <= 0) break;  // an error or the end of the data
            got += size_t(n);
        }
        close(fd);
    }
    int32_t value = 0;
    memcpy(&value, bytes, sizeof value);
    return value;
}

double phredPriorToLog10Odds(double phred) {
    // The phred value is the chance of being wrong: 10 means 0.1, so a is 0.9 and the result is
    // log10(0.9 / 0.1), about 0.954. A phred of 0 gives a = 0 and thus minus infinity.
    const double a = 1.0 - tenToThe(-phred / 10.0);
    return std::log10(a) - std::log10(1.0 - a);
}

VarCal::VarCal(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "VarCal") {
    AlgoOptionTable table;
    table.addTable(VARCAL_OPTIONS);
    table.setUnknownOptionText("unknown option");
    table.setFaultText(optionFaultText);
    GaussianMixtureParams& m = params.mixture;
    constexpr Range POSITIVE{1, INT32_MAX};
    constexpr Range GAUSSIANS{1, MAX_GAUSSIANS};
    // Only the upper end is limited, so zero and negative counts are accepted for these options;
    // max_iter has its own range, which starts at 1.
    constexpr Range ITERATIONS{INT32_MIN, MAX_ITERATIONS};
    constexpr RealRange NOT_NEGATIVE{0, DBL_MAX};
    table.bind("all_poly", all_poly);
    table.bind("max_gaussians", params.maxGaussians, GAUSSIANS);
    table.bind("max_neg_gaussians", params.maxNegGaussians, GAUSSIANS);
    table.bind("srand", seed);
    table.bind("consistent", m.consistent);
    table.bind("partsize", m.partsize, POSITIVE);
    table.bind("shrinkage", m.shrinkage);
    table.bind("dirichlet", m.dirichlet);
    table.bind("prior_counts", m.priorCounts);
    table.bind("max_mq", params.maxMq, NOT_NEGATIVE);
    table.bind("kmeans_iter", m.kmeansIter, ITERATIONS);
    table.bind("max_iter", m.maxIter, Range{1, MAX_ITERATIONS});
    table.bind("min_iter", m.minIter, ITERATIONS);
    table.bind("min_training_variants", params.minTrainingVariants);
    table.bind("std_thresh", params.stdThresh, NOT_NEGATIVE);
    table.bind("prob_tol", m.probTol, NOT_NEGATIVE);
    table.bind("min_accept_lod", m.minAcceptLod);
    table.bind("bad_lod_thresh", params.badLodThresh);
    table.bind("tranches_file", tranches_file);
    table.bind("target_titv", target_titv, NOT_NEGATIVE);
    table.bind("plot_sample_size", plot_sample_size);
    table.bind("plot_simu_steps", plot_simu_steps, Range{INT32_MIN, MAX_PLOT_STEPS});
    table.bind("iter_for_marginal", m.iterForMarginal, Range{INT32_MIN, MAX_MARGINAL_DRAWS});
    table.bind("iter_for_marginal_mode", m.iterForMarginalMode);
    table.bind("debug", params.debug);
    table.bind("vcf", vcf).input();
    table.bind("var_type", varTypeText);
    table.bind("aggregate_data", aggregate_data, '\0').input();
    table.bind("annotation", annotations, '\0');
    table.bind("tranche", tranches, RealRange{0, 100});
    table.bind("ignore_input_filters", ignoreFilterTexts, '\0');
    table.bind("plot_file", plot_file);
    char usage[1024];
    snprintf(usage, sizeof usage, USAGE, name().c_str(), name().c_str());
    // In help mode the constructor ends here with no output name, readers or generator.
    // outputFiles and init each have an early return for that state.
    if (showHelp(table, usage)) return;

    // Recorded before parsing, since getopt may reorder argv while it works.
    commandLine = algoCommandLine(*context, argc, argv);
    parseArguments(table, argc, argv);
    // The option's range starts at 1, so a negative value means it was not given. parseArguments
    // must have set var_type by now; SNP and BOTH get 8, INDEL alone gets 4.
    if (params.maxGaussians < 0) params.maxGaussians = var_type == ALLELE_INDEL ? 4 : 8;
    fprintf(stderr, "maxGaussians = %d\n", params.maxGaussians);
    // Parsing leaves optind at the first argument that is not an option, which is where the output
    // name is looked for.
    outputFile = singleOutput(argc, argv, optind);
    if (!context->reference) throw InvalidArgument(errorMessage("%s: Missing reference", name().c_str()));
    if (vcf.empty()) throw InvalidArgument(name() + ": missing input vcf file");
    if (resourceArgs.empty()) throw InvalidArgument(name() + ": missing options --resource and --resource_param");
    if (tranches_file.empty()) throw InvalidArgument(name() + ": missing option --tranches_file");
    if (annotations.empty()) throw InvalidArgument(name() + ": missing option --annotation");
    // The comparison is strict, so five annotations need more than 5. Written as a negation it
    // also refuses NaN. The message truncates: 4.5 is shown as 4.
    if (!(double(annotations.size()) < m.priorCounts))
        throw InvalidArgument(errorMessage(
            "%s: prior_counts %d must be bigger than number of annotations %d. Please increase prior_counts.\n",
            name().c_str(), int(m.priorCounts), int(annotations.size())));
    // contigIndex must be filled before any engine runs, as fillVariantDatum uses it to turn
    // contig names into numbers.
    context->reference->getContigs(contigs, contigIndex);
    m.debug = params.debug != 0;
    makeGenerator();
}

void VarCal::parseArguments(AlgoOptionTable& table, int argc, char** argv) {
    // The resource pairing is order-dependent: each resource_param closes the
    // resource given just before it.
    std::string pending;
    // A separate flag, so that a resource given with an empty value still counts as pending.
    bool havePending = false;
    // The callback sees just the options without a binding and takes every name but "resource" for
    // resource_param. Another unbound table entry would therefore end up in the else branch and
    // needs a case of its own.
    parseOptions(table, argc, argv, [&](const std::string& option, const char* value) {
        const std::string text = value ? value : "";
        if (option == "resource") {
            // Two resources in a row are refused here, and a parameter text without a resource
            // before it is refused below. The check after parsing catches a last resource that
            // never got its parameters.
            if (havePending) throw InvalidArgument(name() + PAIRING_FAULT);
            readsFile(text);
            refuseVcfOfOtherReference(text);
            checkVcfOption(text, false);
            pending = text;
            havePending = true;
        } else {  // resource_param
            if (!havePending) throw InvalidArgument(name() + PAIRING_FAULT);
            // resourceArgs and resources grow together, one entry per pair, and init relies on
            // equal indices to give each resource its own file.
            resourceArgs.emplace_back(pending, text);
            havePending = false;
            // A command-line value: its faults are found before the run.
            auto resource = std::make_unique<Resource>();
            parseResource(*resource, text);
            resources.push_back(std::move(resource));
        }
    });
    if (havePending) throw InvalidArgument(name() + PAIRING_FAULT);
    if (!vcf.empty()) {
        checkVcfOption(vcf, true);
        refuseGvcf(vcf, "vcf");
    }
    const int index = caseInsensitiveIndex(varTypeText.c_str(), {"SNP", "INDEL", "BOTH"});
    if (index < 0) throw InvalidArgument(numberFault(name(), "var_type", varTypeText, false, ""));
    // The list order maps to the allele bits: SNP becomes 1, INDEL 2 and BOTH 3, which is both
    // bits. collect masks with this value, so reordering the list would select the wrong records.
    var_type = index + 1;
    // Each name is looked up among those before it, with letter case significant. A repeated
    // annotation would add an identical dimension, and the scatter of two equal columns is
    // singular.
    for (auto at = annotations.begin(); at != annotations.end(); ++at)
        if (std::find(annotations.begin(), at, *at) != at)
            throw InvalidArgument(name() + ": --annotation " + *at + " duplicated");
    std::set<std::string> filters;
    for (const std::string& text : ignoreFilterTexts) addIgnoredFilters(text, filters);
    // The grid of the plot data is plot_simu_steps intervals wide.
    if (!plot_file.empty() && plot_simu_steps < 1)
        throw InvalidArgument(numberFault(name(), "plot_simu_steps", std::to_string(plot_simu_steps), true,
                                          describeIntRange(1, MAX_PLOT_STEPS)));
    ignoredFilters = std::move(filters);
}

void VarCal::makeGenerator() {
    // Seed 0 asks for a random one. The drawn value replaces it, so varcalSeed and the generator
    // agree on the number.
    if (seed == 0) seed = int64_t(urandomSeed());
    varcalSeed = seed;
    random = std::make_unique<JavaUtil::Random>(seed);
    // The outputs are dropped but advance the state, so a change to the number of steps changes
    // every later draw for a given seed.
    for (int i = 0; i < WARM_UP_STEPS; ++i) (void)random->next(32);
}

VarCal::~VarCal() = default;

std::vector<AlgoOutputFile> VarCal::outputFiles() const {
    if (outputFile.empty()) return {};
    // "out.vcf.gz" is indexed as "out.vcf.gz.tbi" and "out.vcf" as "out.vcf.idx". The length test
    // comes first because size() - 3 would wrap around for a shorter name. Letter case counts.
    const bool gz = outputFile.size() >= 3 && outputFile.compare(outputFile.size() - 3, 3, ".gz") == 0;
    const std::string index = outputFile + (gz ? ".tbi" : ".idx");
    std::vector<AlgoOutputFile> files{{outputFile, ""}, {index, outputFile}, {tranches_file, ""}};
    if (!plot_file.empty()) files.push_back({plot_file, ""});
    return files;
}

void VarCal::init() {
    if (context()->mode == MODE_HELP) return;
    Algo::init();
    for (const std::string& path : aggregate_data)
        aggregateReaders.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
    // Readers are opened here and not in the constructor, and each engine copies them, so engines
    // must be created after init.
    for (size_t i = 0; i < resources.size(); ++i)
        resources[i]->reader = std::make_unique<VCFCache>(resourceArgs[i].first, GenomeIndex::Param{});
    if (!vcf.empty()) inputReader = std::make_unique<VCFCache>(vcf, GenomeIndex::Param{});
}

void VarCal::parseResource(Resource& resource, const std::string& param) {
    // The text before the first comma is the name and the rest are key=value items:
    // "panel,training=true,prior=12" gives the name "panel", one flag and a prior of 12. A text
    // without a comma is refused.
    const size_t comma = param.find(',');
    if (comma == std::string::npos)
        throw RuntimeError("Error: " + formatText("%s: Failed to parse training data source %s\n", "ValCal",
                                                  param.c_str()));
    resource.name = param.substr(0, comma);
    std::map<std::string, std::string> items;
    splitKeyValues(param.c_str() + comma + 1, ",", "=", items);
    // The map yields the items in key order, so with several bad values the alphabetically first
    // key is reported. A key that matches no branch leaves rc at 0 and is passed over; keys not
    // given keep the defaults of Resource.
    for (const auto& [key, value] : items) {
        int rc = 0;
        if (key == "known")
            rc = parseBool(value.c_str(), resource.known);
        else if (key == "training")
            rc = parseBool(value.c_str(), resource.training);
        else if (key == "bad")
            rc = parseBool(value.c_str(), resource.bad);
        else if (key == "truth")
            rc = parseBool(value.c_str(), resource.truth);
        else if (key == "consensus")
            rc = parseBool(value.c_str(), resource.consensus);
        else if (key == "prior")
            rc = parseDouble(value.c_str(), resource.prior);
        if (rc != 0)
            throw RuntimeError("Error: " + formatText("%s: Invalid %s value %s\n", "resource_param", key.c_str(),
                                                      value.c_str()));
    }
}

std::unique_ptr<Algo::Engine> VarCal::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

void VarCal::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    // A null result or one of another type gives a null pointer here and adds nothing.
    auto* shard = dynamic_cast<Result*>(result.get());
    if (!shard) return;
    // The elements are moved, not copied, which leaves the shard's vector with emptied values. The
    // order of data is the order of the merge calls and, within a shard, the order in which
    // collect appended.
    data.insert(data.end(), std::make_move_iterator(shard->data.begin()), std::make_move_iterator(shard->data.end()));
}

int64_t VarCal::Result::memoryUsage() const {
    // Capacity is counted instead of size, because the memory stays allocated whether used or not.
    // The missing flags count as one bit each, rounded up to bytes: 10 flags make 2.
    int64_t bytes = int64_t(sizeof *this + data.capacity() * sizeof(VariantDatum));
    for (const VariantDatum& d : data)
        bytes += int64_t(d.values.capacity() * sizeof(double) + (d.missing.capacity() + 7) / 8);
    return bytes;
}

VarCal::Engine::Engine(const DriverContext* context, VarCal* algo) : Algo::Engine(context, algo) {
    for (const auto& reader : algo->aggregateReaders) aggregateReaders.push_back(copyReader(reader));
    for (const auto& source : algo->resources) {
        // The fields are copied one by one because the reader is held by a unique_ptr, which
        // cannot be copied. A field added to Resource must be added here too, or the engines would
        // work with its default.
        auto copy = std::make_unique<Resource>();
        copy->known = source->known;
        copy->training = source->training;
        copy->bad = source->bad;
        copy->truth = source->truth;
        copy->consensus = source->consensus;
        copy->prior = source->prior;
        copy->name = source->name;
        copy->reader = copyReader(source->reader);
        resources.push_back(std::move(copy));
    }
    inputReader = copyReader(algo->inputReader);
}

VarCal::Engine::~Engine() = default;

void VarCal::Engine::begin() {
    Algo::Engine::begin();
    // The readers are put on the shard's contig before the first window; exec passes positions
    // only.
    for (const auto& reader : aggregateReaders) reader->setContig(context->shard.contig);
    for (const auto& resource : resources) resource->reader->setContig(context->shard.contig);
    if (inputReader) inputReader->setContig(context->shard.contig);
    // The map holds indices into data, so entries from an earlier shard would point at the wrong
    // records.
    byStart.clear();
}

void VarCal::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    // The progress mark moves even when there is no input reader, before the early return.
    start = windowEnd;
    if (!inputReader) return;
    // Remembers where this window's records begin, so that only the new ones are indexed. Indices
    // are kept rather than pointers because data may reallocate as it grows.
    const size_t before = data.size();
    collect(*inputReader, windowStart, windowEnd, false);
    for (const auto& reader : aggregateReaders) collect(*reader, windowStart, windowEnd, true);
    for (size_t i = before; i < data.size(); ++i) byStart[data[i].start].push_back(i);
    // Labelling comes last, since it finds its records through byStart and so needs the input and
    // aggregate records already indexed.
    label(windowStart, windowEnd);
}

void VarCal::Engine::collect(VCFCache& reader, uint32_t windowStart, uint32_t windowEnd, bool aggregate) {
    const VarCal& owner = static_cast<const VarCal&>(*algo);
    reader.advance(windowStart, windowEnd);
    events.clear();
    reader.query(windowStart, windowEnd, events);
    for (const VCFCache::Event* event : events) {
        const uint32_t pos = uint32_t(event->pos);
        // A query can also return records that merely reach into the window. Keeping only those
        // that start in [windowStart, windowEnd) takes a record once across adjoining windows:
        // with a window of 100 to 200, one at 200 belongs to the next.
        if (pos < windowStart || pos >= windowEnd) continue;
        VariantDatum datum(aggregate);
        const char* alt = event->column(VCFCache::Event::ALT);
        datum.typeBits = classifyAlleles(event->column(VCFCache::Event::REF), alt, &datum.altCount);
        // Monomorphic records of an all-sites call set are no variant data.
        if (datum.typeBits == 0 || noCalledAllele(alt)) continue;
        // One indel allele makes the whole record an INDEL: bits 3 (SNP and INDEL) count as INDEL,
        // and bits 4 (MNP) count as SNP. With var_type 3 the mask below lets both kinds through.
        const int32_t kind = (datum.typeBits & ALLELE_INDEL) ? ALLELE_INDEL : ALLELE_SNP;
        if ((kind & owner.var_type) == 0) continue;
        // A false return means a filter excluded the record; the datum is then only partly filled
        // and is dropped.
        if (!fillVariantDatum(*event, datum, owner.annotations, owner.contigIndex, owner.ignoredFilters,
                              owner.params.debug))
            continue;
        data.push_back(std::move(datum));
    }
}

void VarCal::Engine::label(uint32_t windowStart, uint32_t windowEnd) {
    for (const auto& resource : resources) {
        resource->reader->advance(windowStart, windowEnd);
        events.clear();
        resource->reader->query(windowStart, windowEnd, events);
        for (const VCFCache::Event* event : events) {
            // Records are matched by start position alone; the allele texts are not compared. One
            // resource record can thus label several data, for example an input and an aggregate
            // record at the same place.
            const auto at = byStart.find(event->pos);
            if (at == byStart.end()) continue;
            const char* alt = event->column(VCFCache::Event::ALT);
            const uint16_t bits = classifyAlleles(event->column(VCFCache::Event::REF), alt);
            // Here ALT is compared with "." as a whole, because classifyAlleles would give "." a
            // SNP bit against a one-base REF.
            const bool qualifies = bits != 0 && strcmp(alt, ".") != 0 &&
                                   passingFilterText(event->column(VCFCache::Event::FILTER));
            for (size_t index : at->second) {
                VariantDatum& d = data[index];
                // This comes before the qualifying test, so any record of a bad resource at this
                // position marks the datum, even one that is filtered or of the other type.
                if (resource->bad) d.negativeTrainSite = true;
                // Only the indel bit has to agree: an MNP record can label a SNP, but never an
                // indel.
                if (!qualifies || (bits & ALLELE_INDEL) != (d.typeBits & ALLELE_INDEL)) continue;
                // Flags are joined and the prior takes the maximum, so the order of the resources
                // does not matter and meeting a record twice changes nothing. Priors of 12 and 15
                // leave 15.
                d.knownSite |= resource->known;
                d.truthSite |= resource->truth;
                d.trainingSite |= resource->training;
                if (resource->prior > d.prior) d.prior = resource->prior;
            }
        }
    }
}

std::unique_ptr<Algo::Result> VarCal::Engine::result() {
    // The priors stay phred-scaled until all windows are labelled, because label compares them
    // with the resources' phred values. The data leave the engine right after, so none is
    // converted twice.
    for (VariantDatum& d : data) d.prior = phredPriorToLog10Odds(d.prior);
    auto shard = std::make_unique<Result>();
    shard->data = std::move(data);
    // A moved-from vector has no specified content; clearing it gives a defined empty start for
    // the next shard, as begin does not clear data.
    data.clear();
    byStart.clear();
    return shard;
}

bool fillVariantDatum(const VCFCache::Event& event, VariantDatum& datum, const std::vector<std::string>& annotations,
                      const std::map<std::string, int32_t>& contigIndex, const std::set<std::string>& ignoredFilters,
                      int32_t debug) {
    const char* ref = event.column(VCFCache::Event::REF);
    const char* alt = event.column(VCFCache::Event::ALT);
    datum.start = event.pos;
    datum.length = int32_t(strlen(ref));
    const auto contig = contigIndex.find(event.text);
    // A contig unknown to the reference gets -1 and the record is still kept.
    datum.contig = contig == contigIndex.end() ? -1 : contig->second;
    // This relies on the caller having set typeBits and altCount through classifyAlleles; the
    // count rules out a record such as "G,T".
    datum.biallelicSnp = datum.typeBits == ALLELE_SNP && datum.altCount == 1;
    if (datum.biallelicSnp) {
        const int difference = std::abs(int(uint8_t(alt[0])) - int(uint8_t(ref[0])));
        // The distances of the letter codes tell the pairs apart: A and G differ by 6, C and T by
        // 17, while the transversions differ by 2, 4, 13 or 19. Both letters must have the same
        // case for this to hold.
        datum.transition = difference == 6 || difference == 17;
    }
    std::vector<std::string> filters;
    splitToStrings(event.column(VCFCache::Event::FILTER), ";", filters);
    // One filter that is not ignored is enough to exclude the record: "q10;q20" is refused when
    // only q10 is ignored.
    for (const std::string& filter : filters)
        if (isFilteredOut(ignoredFilters, filter)) return false;
    std::map<std::string, std::string> info;
    splitKeyValues(event.column(VCFCache::Event::INFO), ";", "=", info);
    // One value is appended per annotation, in option order and even when it is absent, so that
    // index j means the same annotation in every datum.
    for (const std::string& name : annotations) {
        double value = NAN;
        const auto item = info.find(name);
        if (item != info.end() && !item->second.empty()) {
            // A text that parses to infinity or NaN is treated like one that does not parse: the
            // value becomes NAN, the same mark an absent annotation gets, and the record is kept.
            if (parseDouble(item->second.c_str(), value) != 0 || !std::isfinite(value)) {
                value = NAN;
                if (debug >= 10) fprintf(stderr, "Invalid %s=%s\n", name.c_str(), item->second.c_str());
            }
        }
        datum.values.push_back(value);
    }
    return true;
}
