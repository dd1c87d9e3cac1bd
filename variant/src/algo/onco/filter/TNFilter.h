// The somatic filter plug-ins of TNfilter: the interface every filter
// implements, the context its builder hands it, and the range checks of the
// filters' options. A filter turns one VCF record into one artifact
// probability per ALT allele; the engine combines the filters' lists into
// the FILTER column and the per-allele status. Builders and the registry
// are in TNFilterRegistry.h.
//
// Threads: during a learning pass every worker works on its own clones,
// on its own thread: a clone's predict and collect run one call at a time;
// mergeFrom and learn run with no pass running. In the output traversal the algo's
// one instance of each filter is called from all workers at once, so every
// const operation must leave the filter as it was.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class AlgoOptionTable;
class OptionBinding;
class SomaticClustering;
class VCFHeader;
class VCFRecord;

class TNFilter;

// One probability list per filter that judged a record, in filter order.
using TNFilterProbabilities = std::vector<std::pair<const TNFilter*, std::vector<double>>>;
// Per error class 0, 1 and 2, the largest probability of each ALT allele
// among the filters of that class.
using TNFilterClassMaxima = std::array<std::vector<double>, 3>;
// Option name -> argument text, for the options given on the command line.
using TNFilterOptionValues = std::map<std::string, std::string>;

// What every builder is handed: the sample names and the run's allele-
// fraction model, which the algo owns and the filters only use.
struct TNFilterContext {
    std::string tumorSample;
    std::string normalSample;  // empty in tumor-only runs
    SomaticClustering* clustering = nullptr;
    // The reference's contig name -> index, for filters that put what they
    // gather in genomic order; null in tests without a reference.
    const std::map<std::string, int32_t>* contigIndex = nullptr;
    // Where a filter notes each side file it reads (a table named by one of
    // its options), so that the algo registers it as an input of the run and
    // no output may overwrite it; null: not noted.
    std::vector<std::string>* sideFiles = nullptr;

    void readsFile(const std::string& path) const {
        if (sideFiles) sideFiles->push_back(path);
    }
};

class TNFilter {
public:
    // Error classes: the engine combines the per-class maxima of an allele.
    static constexpr int ARTIFACT = 0;
    static constexpr int NON_SOMATIC = 1;  // contamination, germline
    static constexpr int WEAK_EVIDENCE = 2;

    explicit TNFilter(std::string id) : id_(std::move(id)) {}
    virtual ~TNFilter();

    // A new filter of the same class with the same options and learned state.
    virtual std::unique_ptr<TNFilter> clone() const = 0;
    // Takes in the learning data of `other`, a clone of this filter (same
    // class). Default: nothing.
    virtual void mergeFrom(const TNFilter& other);
    // Called once per record of a learning pass after every filter predicted
    // it: the combined probability per allele, the class maxima and every
    // filter's list. Default: nothing.
    virtual void collect(const VCFRecord& record, const std::vector<double>& combined,
                         const TNFilterClassMaxima& classMaxima, const TNFilterProbabilities& all);
    // Fits the learned parameters from the data gathered since the last call.
    // Default: nothing.
    virtual void learn();
    // The artifact probability of each ALT allele in ALT order; empty when the
    // filter has no opinion. `reference` holds the bases of the record's
    // window, the first of them at the 0-based position `referenceStart`.
    virtual std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                        int32_t referenceStart) const = 0;
    // True when predict reads only the record, the reference bases and the
    // filter's options: its list is then the same in every pass, and the
    // engine keeps it from the first. Default: false.
    virtual bool fixedPrediction() const { return false; }
    // True when predict reads the reference bases. Default: false.
    virtual bool readsReference() const { return false; }
    // Adds the filter's FILTER line (and INFO line, where it writes one).
    virtual void headerLines(VCFHeader& header) const = 0;
    // Writes the filter's own INFO value from its list; `threshold` is the
    // run's, clamped to [1e-10, 0.9999999999]. Default: nothing.
    virtual void annotate(VCFRecord& record, const std::vector<double>& probabilities, double threshold) const;
    // One text per element of the list (empty for site-level filters).
    virtual std::vector<std::string> alleleFilterStatus(const std::vector<double>& probabilities,
                                                        double threshold) const = 0;
    // FILTER id -> probability when the filter fails the site, else empty.
    virtual std::map<std::string, double> siteFilterStatus(const std::vector<double>& probabilities,
                                                           double threshold) const = 0;
    virtual int errorClass() const = 0;
    // The FILTER id: the registry key the filter was built under.
    virtual std::string name() const;

protected:
    TNFilter(const TNFilter&) = default;
    TNFilter& operator=(const TNFilter&) = default;

    // The FILTER id for each probability above the threshold, else "SITE".
    std::vector<std::string> statusPerAllele(const std::vector<double>& probabilities, double threshold) const;
    // {FILTER id: 1.0} when the list is not empty and every probability is
    // above the threshold, else empty.
    std::map<std::string, double> siteStatusIfAllAllelesFail(const std::vector<double>& probabilities,
                                                             double threshold) const;
    // {FILTER id: first probability} when it is above the threshold, else
    // empty (also for an empty list).
    std::map<std::string, double> siteStatusOfFirstAllele(const std::vector<double>& probabilities,
                                                          double threshold) const;
    // Adds the FILTER line of this filter's id with `description` (the value
    // carries its own double quotes).
    void addFilterLine(VCFHeader& header, const char* description) const;

    const std::string& id() const { return id_; }

private:
    std::string id_;
};

// A filter that judges each ALT allele: it fails the site only when every
// allele fails.
class AlleleLevelTNFilter : public TNFilter {
public:
    using TNFilter::TNFilter;
    std::vector<std::string> alleleFilterStatus(const std::vector<double>& probabilities,
                                                double threshold) const override;
    std::map<std::string, double> siteFilterStatus(const std::vector<double>& probabilities,
                                                   double threshold) const override;
};

// A filter that judges the record as a whole, from its first probability.
class SiteLevelTNFilter : public TNFilter {
public:
    using TNFilter::TNFilter;
    std::vector<std::string> alleleFilterStatus(const std::vector<double>& probabilities,
                                                double threshold) const override;
    std::map<std::string, double> siteFilterStatus(const std::vector<double>& probabilities,
                                                   double threshold) const override;
};

// A filter class whose copy is its clone (options and learned state):
//     class MyTNFilter : public CopyableTNFilter<MyTNFilter, SiteLevelTNFilter> { ... };
// A filter with options declares its own Options (the values, at their
// defaults) and bindOptions (binds each to its row of the table); these
// are those of a filter without options.
template <class Derived, class Level>
class CopyableTNFilter : public Level {
public:
    struct Options {};
    static void bindOptions(AlgoOptionTable&, Options&) {}

    explicit CopyableTNFilter(std::string id) : Level(std::move(id)) {}
    std::unique_ptr<TNFilter> clone() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
};

// Range checks of the filters' options: return when min <= value <= max,
// else throw InvalidArgument ("TNfilter: <option> <value> is not a double >=
// <min>.", "... <= <max>." or "... is out of range [<min>, <max>]."; the int
// forms say "an int"). A missing lower bound is -DBL_MAX (ints:
// -2147483647), a missing upper bound DBL_MAX (ints: 2147483647).
inline constexpr int INT_NO_LOWER_BOUND = -2147483647;
inline constexpr int INT_NO_UPPER_BOUND = 2147483647;
void checkDoubleOption(double min, double max, double value, const char* option);
void checkIntOption(int min, int max, int value, const char* option);

// Binds the row `option` of `table` to `field`, a number within [min, max]
// (bounds as above). The whole text must be the number, in decimal (an int
// within the int range, a finite double): anything else is refused with the
// option binding's text ("Error: TNfilter: invalid <option> value "<text>",
// ... expected"); a number out of range with the texts of the checks above.
// The first value given stays (later ones are ignored).
OptionBinding& bindTNFilterOption(AlgoOptionTable& table, const char* option, double& field, double min, double max);
OptionBinding& bindTNFilterOption(AlgoOptionTable& table, const char* option, int& field, int min, int max);
