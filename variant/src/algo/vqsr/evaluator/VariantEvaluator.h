// VariantEvaluator: evaluation call sets (eval tracks) against comparison
// call sets (comp tracks, dbSNP among them), written as one report of eight
// tables in GATK report text form.
//
// Flow: the constructor reads the options and opens one VCFCache per track;
// init builds the four stratifiers and the eight evaluators; each engine
// reads the records of its windows through its own reader copies, pairs
// every eval record with the comp records at its position, sorts each pair
// into strata and counts it into the cells of its state combinations; merge
// adds the shards' cells in genomic order; finish writes the report.
// Traversal mode only. Construction faults throw InvalidArgument.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"

struct VcfEvent;
class VCFCache;

class VariantEvaluator : public Algo {
public:
    class Engine;
    class Result;
    class Stratifier;
    class Evaluator;
    class Evaluation;
    class StateIterator;

    // Bits of a site's type set.
    static constexpr uint32_t TYPE_SNP = 1, TYPE_INDEL = 2, TYPE_MNP = 4, TYPE_SYMBOLIC = 8;

    // Codes of parseGenotypes.
    enum GenotypeCode : int32_t { GT_UNPARSED = -1, GT_NO_CALL = 0, GT_HOM_REF = 1, GT_HOM_VAR = 2, GT_HET = 3 };

    // A view of one allele's bytes; equal alleles have the same length and bytes.
    struct Allele {
        const char* text = nullptr;
        uint32_t len = 0;
        bool operator==(const Allele& other) const;
    };

    // One VCF record on one track, read in place; the empty site has no record.
    struct Site {
        const VcfEvent* record = nullptr;
        int32_t track = -1;
        uint32_t type = 0;     // TYPE_ bits over the ALT items; 0 when none differs from REF
        int32_t altCount = 0;  // ALT items other than "."
        Allele ref;            // symbolic REF: its one-byte code
        Allele alt;            // the first ALT item ("." included)
    };

    // What the stratifiers classify and the evaluators count.
    struct SitePair {
        Site eval;
        Site comp;
        // parseGenotypes of the eval site when the counting parsed it once
        // for every table; null: the tables parse it themselves.
        const std::vector<GenotypeCode>* evalGenotypes = nullptr;
    };

    // {column name, the printf format the report declares for it}.
    struct Column {
        const char* name;
        const char* format;
    };

    // The record helpers. They read the record's text in place and never fail.
    // The site of `record` on track `track`.
    static Site parseSite(const VcfEvent& record, int32_t track);
    // One code per sample column of the site's record (one -1 for a record
    // without sample columns).
    static std::vector<GenotypeCode> parseGenotypes(const Site& site);
    // REF, then every ALT item in order ("." included), symbolic ones as codes.
    static std::vector<Allele> alleleList(const Site& site);
    // Whether the eval site's alleles are those of the comp site (see .cpp).
    static bool allelesMatch(const Site& eval, const Site& comp);
    // False for an empty FILTER, "PASS" or "."; true otherwise.
    static bool isFiltered(const VcfEvent& record);

    // The eight tables in report order; the ones that print the processed
    // bases read them through `processedBases` (kept, not owned).
    static std::vector<std::unique_ptr<Evaluator>> createEvaluators(const uint64_t* processedBases);
    // CompRod, EvalRod, JexlExpression and Novelty over the given tracks.
    static std::vector<std::unique_ptr<Stratifier>> createStratifiers(const std::vector<std::string>& compNames,
                                                                      const std::vector<std::string>& evalNames,
                                                                      const std::set<int32_t>& knownCompTracks);

    // Parses the segment and opens the track readers; throws InvalidArgument.
    // Help mode: prints the usage and nothing else.
    VariantEvaluator(const DriverContext* context, int argc, char** argv);
    ~VariantEvaluator() override;

    // The mode check, then the stratifiers, evaluators and the cell matrix.
    void init() override;
    // Writes the report (see .cpp for its faults) and releases the readers.
    void finish() override;
    // Adds one shard's cells into the accumulated ones; merge thread.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    const std::vector<std::string>& evalNames() const { return evalNames_; }
    const std::vector<std::string>& compNames() const { return compNames_; }
    const std::vector<std::string>& evalPaths() const { return evalPaths_; }
    const std::vector<std::string>& compPaths() const { return compPaths_; }
    const std::set<int32_t>& knownCompTracks() const { return knownCompTracks_; }

private:
    void parseTracks(int argc, char** argv);
    // Counts `pair` into `cells` under every state combination it belongs to.
    void count(const SitePair& pair, std::vector<std::unique_ptr<Evaluation>>& cells,
               std::vector<std::vector<bool>>& selected) const;
    void writeReport() const;

    std::vector<std::string> evalPaths_, evalNames_, compPaths_, compNames_;
    std::set<int32_t> knownCompTracks_;
    std::string outputPath_;
    std::vector<std::unique_ptr<Evaluator>> evaluators_;
    std::vector<std::unique_ptr<Stratifier>> stratifiers_;
    std::vector<std::vector<std::string>> stateNames_;
    uint32_t cellCount_ = 0;
    std::unique_ptr<Result> accumulated_;
    std::vector<std::unique_ptr<VCFCache>> evalReaders_, compReaders_;
};

// The counters of one table for one state combination (a cell).
class VariantEvaluator::Evaluation {
public:
    virtual ~Evaluation();
};

// One evaluation table. Shared by all engines: update writes only the cell
// it is given; merge and printRows run on one thread.
class VariantEvaluator::Evaluator {
public:
    virtual ~Evaluator();
    virtual const char* name() const = 0;
    virtual const char* description() const = 0;
    // Counts `pair` into `cell`, creating the table's zeroed counters first
    // when something is counted and the cell is null.
    virtual void update(std::unique_ptr<Evaluation>& cell, const SitePair& pair) const = 0;
    // Adds `source` into `target` (both non-null); the caller deletes what
    // is left in `source`.
    virtual void merge(std::unique_ptr<Evaluation>& target, std::unique_ptr<Evaluation>& source) const = 0;
    virtual const std::vector<Column>& columns() const = 0;
    // Report rows per cell.
    virtual int rowCount() const { return 1; }
    // Writes the values of row `row` of `cell`, each after a tab.
    virtual void printRows(FILE* out, const Evaluation& cell, int row) const = 0;
};

// Sorts a pair into its states.
class VariantEvaluator::Stratifier {
public:
    virtual ~Stratifier();
    virtual const char* name() const = 0;
    virtual const std::vector<std::string>& states() const = 0;
    // Sizes `bits` to the number of states and sets the pair's states.
    virtual void classify(const SitePair& pair, std::vector<bool>& bits) const = 0;
};

// The state combinations whose every state is selected, in ascending
// combination index (the last stratifier varies fastest).
class VariantEvaluator::StateIterator {
public:
    // `selected`: one bit vector per stratifier (its size is the number of
    // states). Kept by reference: it must outlive the iterator.
    explicit StateIterator(const std::vector<std::vector<bool>>& selected);
    // The current combination's index, -1 at the end.
    int32_t index() const { return index_; }
    // The current state of each stratifier.
    const std::vector<uint32_t>& states() const { return states_; }
    void next();

private:
    // Moves stratifier k to its first selected state at or after `from`;
    // false when it has none.
    bool seek(size_t k, uint32_t from);
    void computeIndex();

    const std::vector<std::vector<bool>>& selected_;
    std::vector<uint32_t> states_;
    int32_t index_ = -1;
};

// One shard's counts (or the accumulated ones): the cell of evaluator i for
// combination x is cells[x * evaluators + i], null while nothing was counted.
class VariantEvaluator::Result : public Algo::Result {
public:
    uint64_t processedBases = 0;
    std::vector<std::unique_ptr<Evaluation>> cells;
};

class VariantEvaluator::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, VariantEvaluator* algo);
    ~Engine() override;

    // The readers on the shard's contig; zero counts.
    void begin() override;
    // Counts the records that start in [start, end).
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> result() override;

private:
    struct Entry;
    // The pairs of the records that start at one position, eval records first.
    void countPosition(Entry* first, Entry* last);

    VariantEvaluator* owner_;
    std::vector<std::unique_ptr<VCFCache>> evalReaders_, compReaders_;
    std::unique_ptr<Result> counts_;
    std::vector<std::vector<bool>> selected_;
    std::vector<VcfEvent*> events_;
    std::vector<Entry> entries_;  // the window's pairs, by position
};
