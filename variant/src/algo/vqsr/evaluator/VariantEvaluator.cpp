// VariantEvaluator: options and tracks, set-up, the merge of the shards'
// cells and the report.
#include "algo/vqsr/evaluator/VariantEvaluator.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "algo/AlgoOption.h"
#include "algo/TextOutputFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// The last entry is all null and ends the table. The constructor's callback tells these options
// apart by their long name, and its final else takes whatever is left as known, so a new option
// here needs its own branch there.
const AlgoOption EVAL_OPTIONS[] = {
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"known", required_argument, 'k', "Known variants file"},
    {"comp", required_argument, 0, "Comparison file"},
    {"eval", required_argument, 0, "Evaluation file (required)"},
    {"name", required_argument, 0, "Track name for the next comp or eval file"},
    {nullptr, 0, 0, nullptr},
};

// Both %s take the algorithm name. The constructor formats this with snprintf into USAGE_SIZE
// bytes, so a longer text would be cut, not overflow.
const char* const USAGE =
    "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] --eval eval.vcf "
    "report.txt\n\n";

constexpr size_t USAGE_SIZE = 512;

}  // namespace

// Cells are owned through unique_ptr<Evaluation>, so this destructor has to be virtual for the
// counters of each table to be destroyed through the base pointer.
VariantEvaluator::Evaluation::~Evaluation() = default;
VariantEvaluator::Evaluator::~Evaluator() = default;
VariantEvaluator::Stratifier::~Stratifier() = default;

VariantEvaluator::VariantEvaluator(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "VariantEvaluator"), accumulated_(std::make_unique<Result>()) {
    AlgoOptionTable table;
    table.addTable(EVAL_OPTIONS);
    char usage[USAGE_SIZE];
    snprintf(usage, sizeof usage, USAGE, name().c_str(), name().c_str());
    // Help leaves the object half built: no tracks, no readers and an empty outputPath_, which
    // outputFiles tests before it lists a report.
    if (showHelp(table, usage)) return;
    // Keyed by track name, so a second file under the same name replaces the first, and tracks are
    // numbered in name order, not in command-line order: "--dbsnp d.vcf --name b --comp b.vcf"
    // gives b index 0 and dbsnp index 1.
    std::map<std::string, std::string> comps, evals;
    std::set<std::string> known;
    bool named = false;
    std::string pending;
    // Order-dependent actions, not values: name labels the next comp or
    // eval, and each VCF is registered and checked as it is read.
    parseOptions(table, argc, argv, [&](const std::string& option, const char* value) {
        if (option == "name") {
            pending = value;
            named = true;
            return;
        }
        readsFile(value);
        if (option == "comp") {
            comps[named ? pending : "comp"] = value;
            checkVcfOption(value, true);
            refuseGvcf(value, option);
        } else if (option == "eval") {
            evals[named ? pending : "eval"] = value;
            checkVcfOption(value, true);
            refuseGvcf(value, option);
        } else if (option == "dbsnp") {
            // dbSNP is an ordinary comp track under a fixed name, so "--known dbsnp" can mark it
            // by name.
            comps["dbsnp"] = value;
            checkVcfOption(value, false);
        } else {
            // A known value opens no track of its own. It only marks comp tracks further down, and
            // one that matches no track name or path has no effect.
            known.insert(value);
            checkVcfOption(value, false);
        }
    });
    // Reads optind, so it has to come after parseOptions has walked the options.
    outputPath_ = singleOutput(argc, argv, optind);
    if (!context->reference) throw InvalidArgument(errorMessage("%s: Missing reference", name().c_str()));
    if (evals.empty()) throw InvalidArgument(name() + ": no evaluation track");
    // Every table counts eval records against a comp track: without one the
    // report is written with empty tables, which the user is told.
    if (comps.empty())
        fprintf(stderr, "Warning: %s: no comparison track (--comp or --dbsnp): every table of the report is empty\n",
                name().c_str());
    // A comp track is known when a --known value is its name or its path.
    for (const auto& [track, path] : comps) {
        // The size before the push_back is the index this track is about to get; Novelty later
        // compares that index with the track of the comp site.
        if (known.count(track) || known.count(path)) knownCompTracks_.insert(static_cast<int32_t>(compNames_.size()));
        compNames_.push_back(track);
        compPaths_.push_back(path);
    }
    for (const auto& [track, path] : evals) {
        evalNames_.push_back(track);
        evalPaths_.push_back(path);
    }
    // Readers are opened in the order of the names and paths, so one track index addresses all
    // three lists. The engines copy these readers and keep the same order.
    for (const std::string& path : evalPaths_)
        evalReaders_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
    for (const std::string& path : compPaths_)
        compReaders_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
}

VariantEvaluator::~VariantEvaluator() = default;

std::vector<AlgoOutputFile> VariantEvaluator::outputFiles() const {
    if (outputPath_.empty()) return {};
    return {{outputPath_, ""}};
}

void VariantEvaluator::init() {
    if (context()->mode == MODE_HELP) return;
    Algo::init();
    stratifiers_ = createStratifiers(compNames_, evalNames_, knownCompTracks_);
    // The evaluators keep this address, so accumulated_ must stay the same object until the report
    // is written. That is why init empties its cells in place and merge adds into it.
    evaluators_ = createEvaluators(&accumulated_->processedBases);
    // The cell count is evaluators times the states of every stratifier. With 2 comp tracks, 1
    // eval track, the single Jexl state and 3 novelty states there are 6 combinations, and with 8
    // evaluators 48 cells.
    uint32_t cells = static_cast<uint32_t>(evaluators_.size());
    stateNames_.clear();
    for (const auto& stratifier : stratifiers_) {
        stateNames_.push_back(stratifier->states());
        cells *= static_cast<uint32_t>(stratifier->states().size());
    }
    // Each engine sizes its own cells from this value in begin, so indices mean the same cell in
    // every shard.
    cellCount_ = cells;
    accumulated_->cells.clear();
    accumulated_->cells.resize(cellCount_);
}

std::unique_ptr<Algo::Engine> VariantEvaluator::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

void VariantEvaluator::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    auto* shard = dynamic_cast<Result*>(result.get());
    // A null result or one of another type is ignored.
    if (!shard) return;
    accumulated_->processedBases += shard->processedBases;
    const size_t evaluators = evaluators_.size();
    for (size_t i = 0; i < shard->cells.size() && i < accumulated_->cells.size(); ++i) {
        std::unique_ptr<Evaluation>& source = shard->cells[i];
        if (!source) continue;
        std::unique_ptr<Evaluation>& target = accumulated_->cells[i];
        if (!target) {
            // The first shard to count something in this cell hands its counters over whole, so
            // nothing is added or copied.
            target = std::move(source);
            continue;
        }
        // Cells of one combination lie side by side, one per evaluator, so the remainder names the
        // table: with 8 evaluators, cell 19 is combination 2, evaluator 3.
        evaluators_[i % evaluators]->merge(target, source);
        source.reset();
    }
}

// Runs concurrently for several engines, so it writes only to the caller's cells and to selected,
// a buffer the engine reuses between calls.
void VariantEvaluator::count(const SitePair& pair, std::vector<std::unique_ptr<Evaluation>>& cells,
                             std::vector<std::vector<bool>>& selected) const {
    selected.resize(stratifiers_.size());
    for (size_t k = 0; k < stratifiers_.size(); ++k) stratifiers_[k]->classify(pair, selected[k]);
    const std::vector<GenotypeCode> genotypes = parseGenotypes(pair.eval);
    SitePair parsed = pair;
    // Points at a local vector, so an evaluator may use it during update but must not keep it.
    parsed.evalGenotypes = &genotypes;
    const size_t evaluators = evaluators_.size();
    // Novelty sets "all" plus one of "known" and "novel", so a pair with valid tracks falls into
    // two combinations. For comp 0, eval 0 and known these are indices 0 and 1, with cells
    // starting at 0 and 8 for 8 evaluators.
    for (StateIterator it(selected); it.index() >= 0; it.next()) {
        const size_t base = static_cast<size_t>(it.index()) * evaluators;
        for (size_t i = 0; i < evaluators; ++i) evaluators_[i]->update(cells[base + i], parsed);
    }
}

void VariantEvaluator::finish() {
    if (context()->mode == MODE_HELP) return;
    writeReport();
    evalReaders_.clear();
    compReaders_.clear();
}

// The report: "#:GATKReport.v1.1:<tables>", then per table its format line,
// name line, header row, one row per stratum and row, and an empty line.
// Opening faults print the system error for the path and throw
// InvalidArgument; a write or close fault throws RuntimeError and leaves no
// report.
void VariantEvaluator::writeReport() const {
    TextOutputFile file(outputPath_);
    if (!file.isOpen()) {
        // perror reports errno, so it has to run before other calls can change it.
        perror(outputPath_.c_str());
        throw InvalidArgument("VariantEvaluator: failed to open output file");
    }
    FILE* out = file.stream();
    fprintf(out, "#:GATKReport.v1.1:%zu\n", evaluators_.size());
    // With every state selected, the iterator used for counting walks the whole matrix in index
    // order.
    std::vector<std::vector<bool>> all;
    for (const auto& names : stateNames_) all.emplace_back(names.size(), true);
    const size_t evaluators = evaluators_.size();
    for (size_t i = 0; i < evaluators; ++i) {
        const Evaluator& evaluator = *evaluators_[i];
        // Collected before printing because the format line states the number of rows ahead of
        // them. The states are copied, since the iterator overwrites its own on next.
        std::vector<std::pair<std::vector<uint32_t>, const Evaluation*>> strata;
        for (StateIterator it(all); it.index() >= 0; it.next()) {
            const Evaluation* cell = accumulated_->cells[static_cast<size_t>(it.index()) * evaluators + i].get();
            // A combination in which nothing was counted gets no rows, not rows of zeros.
            if (cell) strata.emplace_back(it.states(), cell);
        }
        const std::vector<Column>& columns = evaluator.columns();
        // The 1 is the leading table-name column: 4 stratifiers and 3 value columns declare 8.
        // Rows are strata times rows per cell, so 5 strata of 3 rows declare 15.
        fprintf(out, "#:GATKTable:%d:%d:", static_cast<int>(1 + stratifiers_.size() + columns.size()),
                static_cast<int>(strata.size()) * evaluator.rowCount());
        // The inclusive bound covers the table name as well as the stratifiers. fputs writes "%s:"
        // literally, as the report carries the formats themselves.
        for (size_t k = 0; k <= stratifiers_.size(); ++k) fputs("%s:", out);
        for (const Column& column : columns) fprintf(out, "%s:", column.format);
        fputs(";\n", out);
        fprintf(out, "#:GATKTable:%s:%s\n", evaluator.name(), evaluator.description());
        fputs(evaluator.name(), out);
        for (const auto& stratifier : stratifiers_) fprintf(out, "\t%s", stratifier->name());
        for (const Column& column : columns) fprintf(out, "\t%s", column.name);
        fputc('\n', out);
        for (const auto& [states, cell] : strata) {
            for (int row = 0; row < evaluator.rowCount(); ++row) {
                fputs(evaluator.name(), out);
                for (size_t k = 0; k < states.size(); ++k) fprintf(out, "\t%s", stateNames_[k][states[k]].c_str());
                evaluator.printRows(out, *cell, row);
                fputc('\n', out);
            }
        }
        fputc('\n', out);
    }
    if (!file.finish())
        throw RuntimeError(
            errorMessage("%s: Failed to close file %s: %s\n", name().c_str(), outputPath_.c_str(), strerror(errno)));
    // Reached only once finish has succeeded; an exception before this point leaves the file
    // unkept.
    file.keep();
}
