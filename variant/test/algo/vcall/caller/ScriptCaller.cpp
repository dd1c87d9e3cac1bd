/*
 * Runs the calling, reference-confidence and output steps of VariantCallAlgo on sites and
 * likelihoods read from a text script instead of reads. The constructor parses the options and
 * loads the script into lists sorted by position, one per contig. Each engine then takes the
 * entries that fall in its window, calls the sites through callSite and, in gvcf mode, passes the
 * stretches between them on as reference confidence. With --merge no script is read; the
 * constructor only prepares a step that joins partial files.
 */
#include "ScriptCaller.h"

#include <getopt.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "algo/AlgoOption.h"
#include "algo/vcall/core/AlleleCount.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/reference/FAHandle.h"

namespace {

// The parse loop in the constructor finds an option by its row here and compares the name, so a
// new row also needs a branch there. The row of nulls ends the table.
const AlgoOption SCRIPT_CALLER_OPTIONS[] = {
    {"sample", required_argument, 0, "Output sample names, comma-separated"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident, all or gvcf (default: variant)"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"gq_bands", required_argument, 0, "GQ bands of gvcf blocks (default: 1-60,60-99/10,99)"},
    {"dbsnp", required_argument, 0, "dbSNP file"},
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"split_by_sample", required_argument, 0, "Split-group file"},
    {"merge", no_argument, 0, "Merge the partial files after the output"},
    {"model", required_argument, 0, "Model file"},
    {nullptr, 0, 0, nullptr},
};

// The options a model file may set.
const AlgoOption SCRIPT_CALLER_TUNABLE[] = {
    {"call_conf", required_argument, 0, nullptr},
    {"emit_conf", required_argument, 0, nullptr},
    {"gq_bands", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// "k=v;k2=v2" (or ".") as pairs; an item without '=' has an empty value.
std::vector<std::pair<std::string, std::string>> keyValues(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (text.empty() || text == ".") return pairs;
    for (const std::string& item : splitByChar(text, ';')) {
        // Only the first '=' splits, so a value may contain more of them. "DB;AF=0.5" gives ("DB",
        // "") and ("AF", "0.5"), and callSite turns the empty value into a flag.
        const size_t eq = item.find('=');
        pairs.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
    }
    return pairs;
}

std::vector<double> numbers(const std::string& text) {
    std::vector<double> values;
    // A dot stands for a sample without likelihoods and gives an empty list.
    if (text == ".") return values;
    for (const std::string& item : splitByChar(text, ',')) values.push_back(strtod(item.c_str(), nullptr));
    return values;
}

// The allele of a script text; <NON_REF> and <*:DEL> become their codes.
Allele alleleOf(const std::string& text) {
    const char* code = symbolicAlleleCode(text.data(), text.size());
    // An empty code means the text is not symbolic and is used as plain bases. A symbolic allele
    // has length 1 whatever the length of its text.
    if (code[0]) return {code, 1, 0};
    return {text.data(), static_cast<int32_t>(text.size()), 0};
}

class ScriptEngine : public VariantCallAlgo::Engine {
public:
    // Holds a const reference to the caller's script, so the caller must outlive its engines, and
    // exec only reads the entries.
    ScriptEngine(const DriverContext* context, ScriptCaller* algo) : Engine(context, algo), script(*algo) {}

    // Walks ranges and sites together in start order. For a range [100, 200) with sites at 90 and
    // 150 it calls 90, adds 100 to 150, calls 150, then adds 150 to 200. This relies on the
    // sorting done by loadScript.
    void exec(uint32_t from, uint32_t to) override {
        auto found = script.script.find(context->shard.contig);
        // Comes before the check for entries, so the reference window and the dbSNP events belong
        // to the current window even on a contig the script does not mention.
        loadWindow(from, to);
        if (found == script.script.end()) return;
        const std::vector<ScriptCaller::Entry>& entries = found->second;
        // Sites of the window cut the ranges; the engine skips what a record covers.
        std::vector<const ScriptCaller::Entry*> sites;
        // The window is half-open: a site belongs to the window its first base lies in, even if
        // REF runs past the end.
        for (const ScriptCaller::Entry& e : entries)
            if (e.isSite && e.start >= from && e.start < to) sites.push_back(&e);
        size_t nextSite = 0;
        auto addRange = [&](const ScriptCaller::Entry& e, uint32_t a, uint32_t b) {
            // An empty stretch arises when a site starts exactly where the range does.
            if (a >= b || emit_mode != EMIT_GVCF) return;
            const std::vector<double>& gl = e.likelihoods.front();
            std::vector<double> likelihoods;
            // The script gives one list for the whole range, while addReferenceConfidence is
            // handed values for each position, so the list is repeated b - a times.
            for (uint32_t p = a; p < b; ++p) likelihoods.insert(likelihoods.end(), gl.begin(), gl.end());
            std::vector<int32_t> depths(b - a, e.depth);
            // With REF and one other allele there are ploidy + 1 genotypes, so three likelihoods
            // mean ploidy 2. loadScript refuses lists shorter than two, which keeps this at 1 or
            // more.
            addReferenceConfidence(a, b, refBases.data() + (a - refStart), depths.data(), likelihoods.data(),
                                   static_cast<int32_t>(gl.size()) - 1);
        };
        for (const ScriptCaller::Entry& e : entries) {
            if (e.isSite) continue;
            const uint32_t a = std::max(e.start, from), b = std::min(e.end, to);
            if (a >= b) continue;
            uint32_t at = a;
            for (; nextSite < sites.size() && sites[nextSite]->start < b; ++nextSite) {
                // The site lies before the uncovered part of this range, so it is called without
                // cutting anything.
                if (sites[nextSite]->start < at) {
                    callSite(*sites[nextSite]);
                    continue;
                }
                addRange(e, at, sites[nextSite]->start);
                callSite(*sites[nextSite]);
                // The next stretch starts at the site itself, not behind it, so that the range is
                // still there if callSite emits no record.
                at = sites[nextSite]->start;
            }
            addRange(e, at, b);
        }
        // Sites behind the last range, or all of them if the window has no range.
        for (; nextSite < sites.size(); ++nextSite) callSite(*sites[nextSite]);
    }

private:
    void loadWindow(uint32_t from, uint32_t to) {
        refStart = from;
        // Reads 256 bases beyond the window, so that alleles and annotations near its end still
        // have reference bases.
        refEnd = to + 256;
        // Without a reference the window consists of N throughout.
        refBases.assign(refEnd - refStart, 'N');
        if (context->reference) {
            int64_t n = context->reference->fetch(context->shard.contig, refStart, refEnd, refBases.data());
            // Near the contig end fewer bases come back, and a negative result counts as none.
            // refEnd and the buffer shrink together so that they always describe the same bases.
            refEnd = refStart + static_cast<uint32_t>(std::max<int64_t>(n, 0));
            refBases.resize(refEnd - refStart);
        }
        dbsnpEvents.clear();
        if (dbsnpCache) {
            dbsnpCache->advance(from, to);
            dbsnpCache->query(from, to, dbsnpEvents);
        }
    }

    void callSite(const ScriptCaller::Entry& e) {
        const Allele ref = alleleOf(e.ref);
        std::vector<Allele> alts;
        for (const std::string& alt : e.alts) alts.push_back(alleleOf(alt));
        std::vector<SampleLikelihoods> genotypes(e.likelihoods.size());
        for (size_t s = 0; s < genotypes.size(); ++s) {
            genotypes[s].gl = e.likelihoods[s];
            // The script does not state the ploidy, so it is derived from the number of
            // likelihoods: with one ALT, 3 values mean diploid; with two ALTs, 6 values do and 3
            // mean haploid. If no ploidy up to 8 fits, as for an empty list, the default stays.
            for (int ploidy = 1; ploidy <= 8; ++ploidy) {
                if (genotypeCount(static_cast<int>(alts.size()), ploidy) ==
                    static_cast<int64_t>(e.likelihoods[s].size())) {
                    genotypes[s].ploidy = ploidy;
                    break;
                }
            }
        }
        double qual = 0;
        const int32_t n = calcVariantQual(ref, alts, genotypes, qual, emit_mode, call_conf, emit_conf, genotype_model,
                                          alleleTypeMask(ref, alts) == VARIANT_SNP);
        // No record is to be emitted for this site, so the script's fields must not be set on it
        // either.
        if (n == 0) return;
        for (const auto& [key, value] : e.info) {
            if (value.empty())
                record.setInfoFlag(key.c_str(), true);
            else
                record.setInfo(key.c_str(), "%s", value.c_str());
        }
        // The script has one FORMAT value per key, which every output sample receives.
        for (const auto& [key, value] : e.format)
            for (const std::string& sample : *samples)
                record.setFormat(sample.c_str(), key.c_str(), "%s", value.c_str());
        emitRecord({.pos = e.start, .ref = &ref, .alts = &alts, .genotypes = &genotypes, .qual = qual});
    }

    const ScriptCaller& script;
};

}  // namespace

ScriptCaller::ScriptCaller(const DriverContext* context, int argc, char** argv)
    : VariantCallAlgo(context, argc > 0 ? argv[0] : "_ScriptCaller") {
    setCommandLine(argc, argv);
    if (context->mode != MODE_HELP) loadModel(argc, argv, SCRIPT_CALLER_TUNABLE);
    AlgoOptionTable table;
    table.addTable(SCRIPT_CALLER_OPTIONS);
    // After printing help the object has no output path and no script.
    if (showHelp(table, "Usage for " + name() + ":\n  driver -r reference.fasta --algo " + name() +
                            " [algo_options] script.txt output.vcf[.gz]\n\n"))
        return;
    bool mergeRun = false;
    std::vector<std::string> annotations;
    for (;;) {
        int longIndex = -1;
        const int c = table.parse(argc, argv, &longIndex);
        if (c == -1) break;
        // Only long options are accepted; the parser returns 0 for those.
        if (c != 0 || longIndex < 0) throw InvalidArgument(name() + ": unknown option");
        const std::string option = table.row(static_cast<size_t>(longIndex)).name;
        if (option == "sample") {
            samples = splitByChar(optarg, ',');
            // Replaces the sample mappings with the identity, so likelihood list i of a site
            // belongs to the i-th name given here.
            sampleSource.clear();
            sampleColumn.clear();
            for (size_t i = 0; i < samples.size(); ++i) {
                sampleSource.push_back(static_cast<int32_t>(i));
                sampleColumn.push_back(static_cast<int32_t>(i));
            }
        } else if (option == "emit_mode") {
            // The index in this list becomes emit_mode, so the order must match the EMIT_
            // constants.
            static const char* const MODES[] = {"variant", "confident", "all", "gvcf"};
            int32_t mode = -1;
            for (int32_t m = 0; m < 4; ++m)
                if (strcasecmp(optarg, MODES[m]) == 0) mode = m;
            if (mode < 0) throw InvalidArgument(name() + ": invalid emit mode " + optarg);
            emit_mode = mode;
        } else if (option == "call_conf") {
            call_conf = strtod(optarg, nullptr);
        } else if (option == "emit_conf") {
            emit_conf = strtod(optarg, nullptr);
        } else if (option == "gq_bands") {
            if (!parseGQBands(gq_bands, optarg)) throw InvalidArgument(name() + ": invalid GQ bands " + optarg);
        } else if (option == "dbsnp") {
            dbsnp = optarg;
        } else if (option == "annotation") {
            // Repeated options add up instead of replacing each other; the whole list is applied
            // after the loop.
            for (const std::string& item : splitByChar(optarg, ',')) annotations.push_back(item);
        } else if (option == "split_by_sample") {
            loadSplitGroups(optarg);
        } else if (option == "merge") {
            mergeRun = true;
        }
    }
    std::vector<std::string> positional(argv + optind, argv + argc);
    if (mergeRun) {
        if (context->mode != MODE_NON_TRAVERSAL)
            throw InvalidArgument(name() + ": --merge must not have input reference or bam files");
        if (positional.size() < 2) throw InvalidArgument(name() + ": no partial files for merge");
        // The output comes first here and the partial files follow, whereas a normal run takes the
        // script first and the output second.
        outputPath = positional.front();
        std::vector<std::string> parts(positional.begin() + 1, positional.end());
        // Only stored here, to be run later. The lambda keeps its own copy of the paths, since the
        // local vector ends with the constructor.
        mergeStep = [this, parts]() { setupMerge(parts); };
        return;
    }
    if (positional.size() != 2) throw InvalidArgument(name() + ": expected script and output file");
    outputPath = positional[1];
    if (!annotations.empty()) setAnnotations(annotations);
    // Runs after all options are parsed, because each site's number of likelihood lists is checked
    // against samples.
    loadScript(positional[0]);
}

std::unique_ptr<Algo::Engine> ScriptCaller::createEngine(const DriverContext* context) {
    return std::make_unique<ScriptEngine>(context, this);
}

// Reads tab-separated entries of two kinds, skipping empty lines and those starting with '#'.
// "site chr1 101 A G -3,0,-3" is a site at 100 to 101; "ref chr1 101 200 30 0,-3,-30" is the range
// [100, 200) with depth 30.
void ScriptCaller::loadScript(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw InvalidArgument(name() + ": cannot open script " + path);
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        // Counts skipped lines too, so that the number in a message matches the file.
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = splitByChar(line, '\t');
        // Builds the exception and leaves the throw to the caller.
        const auto bad = [&](const char* why) {
            return InvalidArgument(name() + ": script line " + std::to_string(number) + ": " + why);
        };
        Entry e;
        if (f[0] == "site") {
            if (f.size() < 6) throw bad("site needs contig, position, REF, ALTs and likelihoods");
            e.isSite = true;
            // Script positions are 1-based and entries 0-based with an exclusive end, so 1 is
            // taken off the start. The inclusive end of a ref line needs no change.
            e.start = static_cast<uint32_t>(strtoul(f[2].c_str(), nullptr, 10) - 1);
            e.ref = f[3];
            e.end = e.start + static_cast<uint32_t>(e.ref.size());
            if (f[4] != ".") e.alts = splitByChar(f[4], ',');
            // Samples are separated by ';' and the values of one sample by ','.
            for (const std::string& sample : splitByChar(f[5], ';')) e.likelihoods.push_back(numbers(sample));
            if (e.likelihoods.size() != samples.size()) throw bad("one likelihood list per sample expected");
            if (f.size() > 6) e.info = keyValues(f[6]);
            if (f.size() > 7) e.format = keyValues(f[7]);
        } else if (f[0] == "ref") {
            if (f.size() != 6) throw bad("ref needs contig, start, end, depth and likelihoods");
            e.start = static_cast<uint32_t>(strtoul(f[2].c_str(), nullptr, 10) - 1);
            e.end = static_cast<uint32_t>(strtoul(f[3].c_str(), nullptr, 10));
            e.depth = static_cast<int32_t>(strtol(f[4].c_str(), nullptr, 10));
            e.likelihoods.push_back(numbers(f[5]));
            if (e.end <= e.start || e.likelihoods.front().size() < 2) throw bad("empty range or too few likelihoods");
        } else {
            throw bad("unknown entry");
        }
        script[f[1]].push_back(std::move(e));
    }
    for (auto& [contig, entries] : script) {
        // At equal starts a site comes before a range, and further ties keep the order of the
        // script, so the output is reproducible.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.start != b.start ? a.start < b.start : a.isSite > b.isSite;
        });
    }
}
