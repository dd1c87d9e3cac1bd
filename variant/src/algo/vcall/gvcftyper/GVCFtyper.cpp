/*
 * Sets up a joint genotyping run over many gVCF inputs before the engines exist. The constructor
 * parses options and collects paths; the inputs are opened later, in init, and only in a traversal
 * mode. loadInputHeaders fills readers and sampleMaps for a range of inputs and merges their
 * headers into a target that no other range touches; mergeVCFHeaders then folds the range headers
 * into the output header in input order, translating the sample indices on the way.
 * settleSamplesAndHeader has to come last, because it needs the final indices and empties the
 * header's sample list. A merge run stores a step in the constructor instead.
 */
#include "algo/vcall/gvcftyper/GVCFtyper.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>

#include "algo/AlgoOption.h"
#include "algo/vcall/gvcftyper/GVCFtyperEngine.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/ThreadCoop.h"
#include "readdata/io/TextTableReader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

// Each row gives the long name, the argument kind, the short letter (0 for none) and the help
// text; the row with a null name ends the list. A new option needs a row here and a binding before
// parseOptions runs.
const AlgoOption GVCFTYPER_OPTIONS[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"vcf", required_argument, 'v', "Input gVCF file"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident or all (default: variant)"},
    {"genotype_model", required_argument, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"max_alt_alleles", required_argument, 0, "Maximum number of alternate alleles (default: 100)"},
    {"indel_heterozygosity", required_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"snp_heterozygosity", required_argument, 0, nullptr},
    {"split_by_sample", required_argument, 0, nullptr},
    {"uniquify_samples", no_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Open files kept besides the inputs: reference, output, index, dbSNP, temporary files.
constexpr rlim_t SPARE_OPEN_FILES = 64;

// Alleles in a GT value: 1 plus its '/' and '|' separators ("./." counts 2).
int32_t gtAlleleCount(const char* gt, size_t length) {
    // "0/1" gives 2, "0|1|1" gives 3 and a haploid "0" gives 1. An empty value also counts 1, so
    // the result is never 0.
    int32_t n = 1;
    for (size_t i = 0; i < length; ++i) n += gt[i] == '/' || gt[i] == '|';
    return n;
}

}  // namespace

// The bindings must all be in place before parseOptions. mergeRun and splitPaths are locals that
// matter only here, so they are used up before the constructor returns.
GVCFtyper::GVCFtyper(const DriverContext* context, int argc, char** argv)
    : VariantCallAlgo(context, argc > 0 ? argv[0] : "GVCFtyper") {
    setCommandLine(argc, argv);
    AlgoOptionTable table;
    table.addTable(GVCFTYPER_OPTIONS);
    bool mergeRun = false;
    std::vector<std::string> splitPaths;
    bindCallerOptions(table, false, annotations);
    table.bind("vcf", inputs, '\0').input();
    table.bind("max_alt_alleles", max_alt_alleles, Range{0, INT32_MAX}).faultText(invalidOptionText);
    table.bind("merge", mergeRun);
    table.bind("split_by_sample", splitPaths, '\0').input();
    table.bind("uniquify_samples", uniquify_samples);
    const std::string usage = "Usage for " + name() + ":\n  driver -r reference.fasta [driver_options] \\\n" +
                              "         --algo " + name() + " -v input.g.vcf[.gz] [algo_options] output.vcf[.gz]\n" +
                              "Or,\n  driver -r reference.fasta [driver_options] \\\n         --algo " + name() +
                              " [algo_options] output.vcf[.gz] input.g.vcf[.gz] ...\n\n";
    if (showHelp(table, usage)) return;

    parseOptions(table, argc, argv);
    for (const std::string& path : splitPaths) loadSplitGroups(path);

    // The argument at optind is the output; everything after it is an input or, with --merge, a
    // partial file.
    outputPath = singleOutput(argc, argv, optind, true);
    const std::vector<std::string> rest(argv + optind + 1, argv + argc);
    if (mergeRun) {
        if (context->mode != MODE_NON_TRAVERSAL)
            throw InvalidArgument(name() + ": --merge must not have input reference or bam files");
        if (rest.empty()) throw InvalidArgument(name() + ": no partial files for merge");
        for (const std::string& part : rest) readsFile(part);
        // The lambda captures the list by value because it runs after this constructor and its
        // local `rest` are gone.
        mergeStep = [this, rest]() { setupMerge(rest); };
        return;
    }
    const size_t bound = inputs.size();
    inputs.insert(inputs.end(), rest.begin(), rest.end());
    // Only a dash in the last place stands for standard input. It is taken out first, so the
    // listed paths take its place at the end and the order of the inputs is kept.
    if (!inputs.empty() && inputs.back() == "-") {
        inputs.pop_back();
        readInputList();
    }
    for (size_t i = bound; i < inputs.size(); ++i) readsFile(inputs[i]);
    if (inputs.empty()) throw InvalidArgument(name() + ": missing input vcf files");
    // Paths are compared as text, so two spellings of one file count as different. A repeated path
    // only earns a warning here, while an output that equals an input stops the run.
    std::map<std::string, int> seen;
    for (const std::string& path : inputs) ++seen[path];
    for (const auto& [path, count] : seen)
        if (count > 1)
            fprintf(stderr, "Warning: %s: input file %s specified more than once\n", name().c_str(), path.c_str());
    if (seen.count(outputPath)) throw InvalidArgument(name() + ": output file " + outputPath + " is also an input");
    if (!context->reference) throw InvalidArgument(errorMessage("%s: Missing reference", name().c_str()));
}

GVCFtyper::~GVCFtyper() {
    // The readers go before the caller base, which the engines' copies never outlive.
    readers.clear();
}

void GVCFtyper::readInputList() {
    // One path a line; empty lines are reported and passed over.
    TextTableFormat format;
    format.comment = "";
    // Empty lines have to reach the loop so that the warning can give their number.
    format.keepEmpty = true;
    TextTableReader list("/dev/stdin", format);
    while (list.next()) {
        // The text is copied so that carriage returns of a CRLF list can be cut off; a line
        // holding nothing else then counts as empty.
        std::string line(list.line());
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            fprintf(stderr, "Warning: %s: empty line %zu of the input list on standard input skipped\n",
                    name().c_str(), list.lineNumber());
            continue;
        }
        inputs.push_back(line);
    }
}

// The file limit is raised before mergeVCFHeaders opens one reader per input. The base init comes
// last because the header, samples and annotations it builds on are settled only then.
void GVCFtyper::init() {
    const int mode = context()->mode;
    if (mode == MODE_TRAVERSAL || mode == MODE_SHARDED_TRAVERSAL) {
        ensureOpenFileLimit();
        mergeVCFHeaders();
    }
    VariantCallAlgo::init();
}

std::unique_ptr<Algo::Engine> GVCFtyper::createEngine(const DriverContext* context) {
    return std::make_unique<GVCFtyperEngine>(context, this);
}

// The lock covers the print as well as the set, so warnings of two workers do not mix. Only the
// pair of input and key decides: a later text under the same pair is dropped, while the same key
// prints once more for another input.
void GVCFtyper::warnOnce(size_t input, const std::string& key, const std::string& text) {
    std::lock_guard<std::mutex> lock(warnMutex);
    if (!warned.emplace(input, key).second) return;
    fprintf(stderr, "Warning: %s: %s\n", name().c_str(), text.c_str());
}

// The algo keeps one reader per input and each engine copies them all, hence threads + 1 files per
// input. For 500 inputs at 16 threads that is 500 * 17 = 8500, and 8564 with the spare files.
// Without a pool one thread is counted. The change applies to the whole process, although the
// method is const.
void GVCFtyper::ensureOpenFileLimit() const {
    const rlim_t threads = context()->pool ? rlim_t(std::max(1, context()->pool->threadCount())) : 1;
    const rlim_t needed = rlim_t(inputs.size()) * (threads + 1);
    const rlim_t wanted = needed + SPARE_OPEN_FILES;
    struct rlimit limit;
    // An unreadable limit is no reason to stop; the run goes on with whatever limit is in force.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
    // The soft limit rises just to the wanted number, not to the hard limit. When setrlimit
    // refuses, control falls through to the exception.
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted) {
        limit.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return;
    }
    char text[256];
    snprintf(text, sizeof text, ": %zu inputs at %llu threads need %llu open files, above the open-file limit %llu",
             inputs.size(), static_cast<unsigned long long>(threads), static_cast<unsigned long long>(needed),
             static_cast<unsigned long long>(limit.rlim_max));
    throw InvalidArgument(name() + text);
}

void GVCFtyper::mergeVCFHeaders() {
    const size_t n = inputs.size();
    sampleMaps.assign(n, {});
    readers.clear();
    // Both vectors get their full size before a job starts. Each job then writes only the slots of
    // its own inputs, which needs no lock; growing them inside the jobs would move the elements
    // under other threads.
    readers.resize(n);
    const bool progress = n > 100;
    thread_coop* pool = context()->pool;
    if (!pool) {
        loadInputHeaders(0, n, header, ploidies);
    } else {
        if (progress) fputs("Preparing input files\n", stderr);
        const size_t threads = size_t(std::max(1, pool->threadCount()));
        // The range sizes differ by at most one. With 10 inputs and 4 threads, per = 3 and full =
        // 10 - 4 * 2 = 2, so the sizes are 3, 3, 2, 2. With fewer inputs than threads the last
        // ranges are empty.
        const size_t per = (n + threads - 1) / threads;
        const size_t full = n - threads * (per - 1);  // ranges holding `per` inputs
        std::vector<std::pair<size_t, size_t>> ranges;
        for (size_t r = 0, at = 0; r < threads; ++r) {
            const size_t size = r < full ? per : per - 1;
            ranges.emplace_back(at, at + size);
            at += size;
        }
        std::vector<VCFHeader> headers(ranges.size(), header);
        std::vector<std::vector<int32_t>> rangePloidies(ranges.size());
        std::vector<std::future<void>> done;
        for (size_t r = 0; r < ranges.size(); ++r)
            done.push_back(pool->submit([this, &ranges, &headers, &rangePloidies, r] {
                loadInputHeaders(ranges[r].first, ranges[r].second, headers[r], rangePloidies[r]);
            }));
        // All jobs are waited for before the first get, which rethrows a job's exception. Leaving
        // earlier would destroy ranges, headers and rangePloidies while other jobs still refer to
        // them.
        for (std::future<void>& f : done) f.wait();
        for (std::future<void>& f : done) f.get();

        if (progress) fputs("Merging input headers\n", stderr);
        // Folding in range order on this thread makes the result independent of which job finished
        // first.
        for (size_t r = 0; r < ranges.size(); ++r) {
            const auto [from, to] = ranges[r];
            if (from == to) continue;
            std::vector<int> index;
            if (!header.merge(headers[r], index))
                throw InvalidArgument(name() + ": Incompatible input file " + inputs[from]);
            // Until here the maps hold indices into the range's own header. If merge placed range
            // sample 2 at output sample 7, an entry 2 becomes 7.
            for (size_t i = from; i < to; ++i)
                for (int32_t& s : sampleMaps[i]) s = index[size_t(s)];
            if (index.empty()) continue;
            const int largest = *std::max_element(index.begin(), index.end());
            if (ploidies.size() < size_t(largest) + 1) ploidies.resize(size_t(largest) + 1, 2);
            for (size_t k = 0; k < index.size(); ++k)
                ploidies[size_t(index[k])] = k < rangePloidies[r].size() ? rangePloidies[r][k] : 2;
        }
        if (progress) fputs("Input files ready\n", stderr);
    }
    settleSamplesAndHeader();
}

// Runs on pool threads, several calls at a time, so it may write only the reader and map slots of
// [from, to) and the two targets handed in.
void GVCFtyper::loadInputHeaders(size_t from, size_t to, VCFHeader& target, std::vector<int32_t>& targetPloidies) {
    std::vector<Contig> contigs;
    std::map<std::string, int32_t> byName;
    context()->reference->getContigs(contigs, byName);
    std::vector<char> buffer;
    for (size_t i = from; i < to; ++i) {
        const std::string& path = inputs[i];
        readers[i] = std::make_unique<VCFCache>(path, GenomeIndex::Param{});
        VCFHeader input;
        const VcfEvent* first = readers[i]->peekFirstRecord(input, buffer);
        if (!readers[i]->checkHeaderContigs(input, contigs, byName, true))
            throw InvalidArgument(name() + ": Contigs in vcf " + path + " are not compatible with reference");
        size_t cursor = 0;
        const bool nonRef = input.find("ALT", "NON_REF", cursor) != nullptr;
        cursor = 0;
        const bool end = input.find("INFO", "END", cursor) != nullptr;
        // rfind with position 0 is a prefix test. An input passes as gVCF only with all three
        // marks: the NON_REF ALT line, the END INFO line and at least one GVCFBlock line.
        const bool bands = std::any_of(input.metaLines().begin(), input.metaLines().end(),
                                       [](const std::string& line) { return line.rfind("GVCFBlock", 0) == 0; });
        if (!nonRef || !end || !bands) throw InvalidArgument("Input file " + path + " is not a gvcf file");
        std::vector<int> index;
        if (!target.merge(input, index)) throw InvalidArgument("Incompatible input file " + path);
        sampleMaps[i].assign(index.begin(), index.end());
        // An input without sample columns keeps its reader and header lines but has no ploidy to
        // report. One without records leaves its samples at the default of 2.
        if (index.empty()) continue;
        const int largest = *std::max_element(index.begin(), index.end());
        if (targetPloidies.size() < size_t(largest) + 1) targetPloidies.resize(size_t(largest) + 1, 2);
        if (!first) continue;
        // Only the first record is looked at, and in it the GT of each sample column: "0/0" sets
        // 2, "0" sets 1. A sample without GT there keeps 2.
        for (int32_t k = 0; k < int32_t(index.size()); ++k) {
            for (VcfFieldIterator it(*first, k); it.valid(); it.next()) {
                if (it.keyLength == 2 && memcmp(it.key, "GT", 2) == 0) {
                    targetPloidies[size_t(index[size_t(k)])] = gtAlleleCount(it.value, size_t(it.valueLength));
                    break;
                }
            }
        }
    }
}

void GVCFtyper::settleSamplesAndHeader() {
    std::map<std::string, int> counts;
    for (const std::string& sample : header.samples()) ++counts[sample];
    const bool repeated = std::any_of(counts.begin(), counts.end(), [](const auto& e) { return e.second > 1; });
    if (repeated && !uniquify_samples) {
        // Every repeated name is listed with its file before the throw, so one run shows all the
        // clashes.
        for (size_t i = 0; i < inputs.size(); ++i)
            for (int32_t s : sampleMaps[i]) {
                const std::string& sample = header.samples()[size_t(s)];
                if (counts[sample] > 1)
                    fprintf(stderr, "%s: sample name %s in %s is a duplicate\n", name().c_str(), sample.c_str(),
                            inputs[i].c_str());
            }
        throw InvalidArgument(name() + ": Duplicate sample names");
    }
    // sampleMaps refer to samples by position and are not rewritten here, so renaming must keep
    // the order. The names are copied next, before the header's list is emptied.
    if (repeated) header.uniquifySamples();
    samples = header.samples();
    header.setSamples({});
    // No reads: each output column is its own source.
    sampleSource.resize(samples.size());
    sampleColumn.resize(samples.size());
    for (size_t s = 0; s < samples.size(); ++s) sampleSource[s] = sampleColumn[s] = int32_t(s);
    // Engines index ploidies by output sample without a bounds check, so every sample needs an
    // entry.
    if (ploidies.size() < samples.size()) ploidies.resize(samples.size(), 2);

    // The keys are collected first because removing lines inside the loop would change the list
    // being walked. A key is the text before the first '='.
    std::vector<std::string> bandKeys;
    for (const std::string& line : header.metaLines())
        if (line.rfind("GVCFBlock", 0) == 0) bandKeys.push_back(line.substr(0, line.find('=')));
    for (const std::string& key : bandKeys) header.removeMeta(key.c_str());
    header.remove("ALT", "NON_REF");
    header.remove("FILTER", "LowQual");
    header.removeInfo("END");

    // This follows the removals above, since each INFO line still in the header switches on an
    // annotation and END would otherwise come back. The user's list is applied last, on top of
    // what the inputs bring.
    infoAnnotations.clear();
    formatAnnotations.clear();
    for (const char* key : {"AC", "AF", "AN"}) addInfoAnnotation(key);
    size_t cursor = 0;
    while (const VCFHeader::Line* line = header.find("INFO", nullptr, cursor)) addInfoAnnotation(line->id);
    cursor = 0;
    while (const VCFHeader::Line* line = header.find("FORMAT", nullptr, cursor)) addFormatAnnotation(line->id);
    if (!annotations.empty()) setAnnotations(annotations);
}
