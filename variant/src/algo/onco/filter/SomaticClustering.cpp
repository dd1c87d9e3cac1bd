/*
 * Collects one datum per usable ALT allele, fits a mixture of allele-fraction components to them
 * by EM, and answers likelihood and error-probability queries from the mixture. accumulate and
 * merge fill data_; fit walks it in contig order, adds binomial components the first time, refines
 * weights, shapes and priors, then drops the data. Component 0 is the background and component 1
 * the high-AF one, an order several methods rely on. Stored weights and priors are natural logs,
 * turned into log10 only for the summing helpers. Pool tasks read the model through const methods
 * and write only their own slots.
 */
#include "algo/onco/filter/SomaticClustering.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/onco/filter/RecordValues.h"
#include "base/Check.h"
#include "base/Exception.h"
#include "base/TaskWait.h"
#include "base/math/Log10.h"
#include "readdata/reference/Contig.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

constexpr double LN_3 = 1.0986122886681098;  // a substitution is one of three bases
// So low that the first added component is kept unless its score falls below it.
constexpr double FIRST_BEST_SCORE = -1e10;
// Fractions closer together than this count as one grid point.
constexpr double GRID_EPSILON = 1e-10;
// Stands in for a fraction of 1, whose complement 0 has no finite log.
constexpr double LARGEST_GRID_FRACTION = 0.9999999999;
constexpr double SNV_PRIOR_FLOOR = 1e-8;
constexpr double INDEL_PRIOR_FLOOR = 1e-9;

// Normalises two log10 weights and returns the second one's share; equal weights give 0.5.
double secondProbability(double first, double second) {
    double values[2] = {first, second};
    log10ToProbabilities(values, values + 2, false, false);
    return values[1];
}

// Data per task of the fit's per-datum loops.
constexpr size_t DATA_PER_TASK = 1024;

// One value per component, on the stack for the usual few.
class ComponentValues {
public:
    // Up to 16 values live in stack_, which is not initialised: write each value before reading
    // the range. From 17 on the vector holds them.
    explicit ComponentValues(size_t count)
        : heap_(count > ON_STACK ? count : 0), data_(count > ON_STACK ? heap_.data() : stack_), size_(count) {}
    // data_ may point into the object's own stack_, so a copied pointer would still refer to the
    // source.
    ComponentValues(const ComponentValues&) = delete;
    ComponentValues& operator=(const ComponentValues&) = delete;

    double& operator[](size_t i) { return data_[i]; }
    const double* begin() const { return data_; }
    const double* end() const { return data_ + size_; }

private:
    static constexpr size_t ON_STACK = 16;
    double stack_[ON_STACK];
    // Declared before data_, because the constructor takes data_ from heap_ and members are
    // initialised in declaration order.
    std::vector<double> heap_;
    double* data_;
    size_t size_;
};

}  // namespace

// Weighs exp(a + b) against 1 - exp(b) and returns the share of the latter, so b is the natural
// log of a prior and must not exceed 0. With a = ln 9 and b = ln 0.5 the weights are 4.5 and 0.5,
// giving 0.1.
double artifactPosterior(double a, double b) {
    return secondProbability((a + b) * LOG10_OF_E, std::log10(1.0 - std::exp(b)));
}

SomaticClustering::SomaticClustering(double callableSites)
    : logSomaticPrior(std::log(0.1)), callableSites_(callableSites), clustersSource_(RecordValueMemo::newSource()) {
    for (int d = -maxIndelLength_; d <= maxIndelLength_; ++d) variantLogPriors_[d] = std::log(d == 0 ? 1e-6 : 1e-7);
    // The background's weight is one plus the high-AF weight.
    clusters_.push_back(AlleleFractionCluster::betaBinomial(1, 1, std::log(1 + initialHighAfWeight_)));
    // Must stay second, since components are told apart by index. The starting weights 1 + w and w
    // do not sum to 1; emStep normalises them by the total.
    clusters_.push_back(
        AlleleFractionCluster::betaBinomial(initialHighAfAlpha_, initialHighAfBeta_, std::log(initialHighAfWeight_)));
}

// A missing AD or TLOD is read as an empty list, which makes the form below skip the record.
void SomaticClustering::accumulate(const VCFRecord& record, const std::string& tumorSample,
                                   const std::vector<double>& artifact, const std::vector<double>& nonSomatic) {
    accumulate(record, formatInts(record, tumorSample, "AD", {}), infoDoubles(record, "TLOD", {}), artifact,
               nonSomatic);
}

void SomaticClustering::accumulate(const VCFRecord& record, const std::vector<int>& ad,
                                   const std::vector<double>& tlod, const std::vector<double>& artifact,
                                   const std::vector<double>& nonSomatic) {
    if (ad.empty() || tlod.empty()) return;
    // AD starts with the reference count: two ALT alleles need three AD values and two TLOD
    // values.
    if (ad.size() != tlod.size() + 1 || record.alts.size() != tlod.size()) {
        throw InvalidArgument(inconsistentFieldsText(record));
    }
    VARIANT_CHECK(artifact.size() == tlod.size() && nonSomatic.size() == tlod.size(),
                  "one artifact and one non-somatic probability per ALT allele");
    // The depth leaves out the reads of symbolic alleles.
    int depth = ad[0];
    // With AD 50,10,5 and a symbolic second ALT the depth is 60.
    for (size_t i = 0; i < record.alts.size(); ++i) {
        if (!isSymbolicAllele(record.alts[i])) depth += ad[i + 1];
    }
    for (size_t i = 0; i < record.alts.size(); ++i) {
        if (isSymbolicAllele(record.alts[i])) continue;
        // Tested before the depth, so a likely artifact is counted even at depth 0. It leaves no
        // datum; emStep adds it to the artifact total as a whole count through artifactCount_.
        if (artifact[i] > trainingThreshold_) {
            ++artifactCount_;
            continue;
        }
        // Depth 0 has no allele fraction to order the data by.
        if (nonSomatic[i] > trainingThreshold_ || depth == 0) continue;
        SomaticDatum datum;
        // TLOD is taken as log10 odds and kept as natural log: 6 becomes about 13.8.
        datum.tumorLogOdds = tlod[i] / LOG10_OF_E;
        datum.altCount = ad[i + 1];
        datum.depth = depth;
        datum.artifactProbability = artifact[i];
        // Positive for insertions and negative for deletions: A to ATG is 2, ATG to A is -2.
        // Substitutions of equal length give 0.
        datum.lengthDifference = static_cast<int>(record.alts[i].len) - static_cast<int>(record.ref.len);
        // The chance that at least one of the two holds, taken as independent: 0.1 and 0.2 give
        // 0.28.
        datum.nonSomaticProbability = 1 - (1 - artifact[i]) * (1 - nonSomatic[i]);
        data_[record.chrom][static_cast<uint32_t>(record.pos)].push_back(datum);
    }
}

// At a shared position the other's data go after those already here, so the order of merges sets
// the walk order that the fit sums in.
void SomaticClustering::merge(const SomaticClustering& other) {
    for (const auto& [contig, positions] : other.data_) {
        auto& here = data_[contig];
        for (const auto& [pos, list] : positions) {
            std::vector<SomaticDatum>& into = here[pos];
            into.insert(into.end(), list.begin(), list.end());
        }
    }
    mergePriors(other);
    artifactCount_ += other.artifactCount_;
}

void SomaticClustering::merge(SomaticClustering&& other) {
    for (auto& [contig, positions] : other.data_) {
        auto& here = data_[contig];
        // Positions new here move over whole; the lists of the others are
        // appended, as the copying form does.
        here.merge(positions);
        for (auto& [pos, list] : positions) {
            std::vector<SomaticDatum>& into = here[pos];
            into.insert(into.end(), list.begin(), list.end());
        }
    }
    // The other model keeps its priors and artifact count, so merging it a second time would count
    // its artifacts again.
    other.data_.clear();
    mergePriors(other);
    artifactCount_ += other.artifactCount_;
}

// For a length both models hold, the other's value wins; lengths only this model holds stay.
void SomaticClustering::mergePriors(const SomaticClustering& other) {
    for (const auto& [length, prior] : other.variantLogPriors_) variantLogPriors_[length] = prior;
}

// Data on contigs missing from the list take no part in the fit, yet are cleared with the rest.
// With no data at all only the contig order changes, and the artifact count is kept.
void SomaticClustering::fit(const std::vector<Contig>& contigs, thread_coop* pool) {
    contigOrder_.clear();
    for (const Contig& contig : contigs) contigOrder_.emplace_back(contig.name);
    if (data_.empty()) return;
    pool_ = pool;
    clustersSource_ = RecordValueMemo::newSource();
    try {
        // Gives unseen lengths their prior on one thread, before pool tasks use the const lookup.
        // Once stored, a prior outside the indel range no longer follows smallestPrior while the
        // EM steps move the others.
        storeVariantPriors(orderedData());
        // Components are searched for once per model; later fits only refine those found.
        if (!fitted_) discoverClusters();
        for (int i = 0; i < emIterations_; ++i) emStep(true);
    } catch (...) {
        // The pool belongs to this call alone. On failure the data and artifact count stay in
        // place.
        pool_ = nullptr;
        throw;
    }
    pool_ = nullptr;
    // The shapes have changed, so terms memoised under the former id must not match later queries.
    clustersSource_ = RecordValueMemo::newSource();
    // The next fit sees only what is accumulated after this one.
    artifactCount_ = 0;
    data_.clear();
}

void SomaticClustering::storeVariantPriors(const std::vector<const SomaticDatum*>& data) {
    for (const SomaticDatum* datum : data) (void)logVariantPrior(datum->lengthDifference);
}

std::vector<double> SomaticClustering::datumWeights(const std::vector<const SomaticDatum*>& data) const {
    std::vector<double> weights(data.size());
    // Each task writes its own slots of a list sized beforehand, so no lock is needed.
    forBlocks(pool_, data.size(), DATA_PER_TASK, [&](size_t begin, size_t end) {
        for (size_t j = begin; j < end; ++j) weights[j] = datumWeight(*data[j]);
    });
    return weights;
}

// One value per component, in the order of clusters_. With normalise they are posteriors and
// log10Scale has no further effect; otherwise they are log weight plus log likelihood, in the
// chosen base.
std::vector<double> SomaticClustering::clusterLogLikelihoods(int k, int n, bool normalise, bool log10Scale) const {
    std::vector<double> values;
    values.reserve(clusters_.size());
    for (const AlleleFractionCluster& cluster : clusters_) {
        double value = cluster.logWeight + cluster.logLikelihood(k, n);
        if (normalise || log10Scale) value *= LOG10_OF_E;
        values.push_back(value);
    }
    if (normalise) log10ToProbabilities(values.data(), values.data() + values.size(), false, false);
    return values;
}

// clusterLogLikelihoods(k, n, false, true) without a list per call.
double SomaticClustering::logLikelihood(int k, int n) const {
    ComponentValues values(clusters_.size());
    for (size_t c = 0; c < clusters_.size(); ++c) {
        values[c] =
            (clusters_[c].logWeight + clusters_[c].logLikelihood(k, n, componentBetaTerm(c, k, n))) * LOG10_OF_E;
    }
    // Back to natural log: weights of 0.5 each with likelihoods 0.2 and 0.4 give ln 0.3.
    return sumInLog10(values.begin(), values.end()) / LOG10_OF_E;
}

// The filters of one record ask for the same counts' terms (the
// likelihood of germline, contamination and slippage, the error probability
// of weak evidence): kept in the thread's memo of the record.
double SomaticClustering::componentBetaTerm(size_t c, int k, int n) const {
    RecordValueMemo* memo = RecordValueMemo::current();
    if (!memo) return clusters_[c].betaTerm(k, n);
    // The component index is part of the key, because components give different terms for the same
    // counts. A pool thread without a memo of its own takes the direct path above.
    return memo->memoised(clustersSource_, k, n, static_cast<int>(c), [&] { return clusters_[c].betaTerm(k, n); });
}

double SomaticClustering::smallestPrior() const {
    // Starts above any log of a probability, which is at most 0. The constructor fills the map, so
    // an entry is found.
    double smallest = 1;
    for (const auto& entry : variantLogPriors_) smallest = std::min(smallest, entry.second);
    return smallest;
}

// The map holds the prior of all substitutions together; the split over three bases is made only
// on return. The initial ln 1e-6, about -13.82, is returned as -14.91.
double SomaticClustering::logVariantPrior(int lengthDifference) {
    auto found = variantLogPriors_.find(lengthDifference);
    if (found == variantLogPriors_.end()) found = variantLogPriors_.emplace(lengthDifference, smallestPrior()).first;
    return lengthDifference == 0 ? found->second - LN_3 : found->second;
}

// Gives the value logVariantPrior would return now, but leaves the map alone so that threads can
// call it at once.
double SomaticClustering::lookupLogVariantPrior(int lengthDifference) const {
    auto found = variantLogPriors_.find(lengthDifference);
    const double prior = found == variantLogPriors_.end() ? smallestPrior() : found->second;
    return lengthDifference == 0 ? prior - LN_3 : prior;
}

// Compares the mixture's likelihood times the variant prior with one minus that prior, and returns
// the latter's share. A summed likelihood ratio of 1e6 with a prior of 1e-6 gives about 0.5.
double SomaticClustering::errorProbability(const SomaticDatum& datum, double logPrior) const {
    ComponentValues values(clusters_.size());
    // Depends on the datum alone, so it is computed once for all components.
    const double flat = AlleleFractionCluster::flatLogBeta(datum);
    for (size_t c = 0; c < clusters_.size(); ++c) {
        const double beta = componentBetaTerm(c, datum.altCount, datum.depth);
        values[c] = (clusters_[c].datumLogLikelihood(datum, flat, beta) + clusters_[c].logWeight) * LOG10_OF_E;
    }
    const double somatic = sumInLog10(values.begin(), values.end());
    return secondProbability((somatic / LOG10_OF_E + logPrior) * LOG10_OF_E, std::log10(1.0 - std::exp(logPrior)));
}

double SomaticClustering::lookupSequencingErrorProbability(const SomaticDatum& datum) const {
    return errorProbability(datum, lookupLogVariantPrior(datum.lengthDifference));
}

// Uses the storing-free lookup because it runs in pool tasks. Probabilities 0.1, 0.2 and 0.1 give
// 0.9 * 0.8 * 0.9 = 0.648.
double SomaticClustering::datumWeight(const SomaticDatum& datum) const {
    return (1 - lookupSequencingErrorProbability(datum)) * (1 - datum.nonSomaticProbability) *
           (1 - datum.artifactProbability);
}

// The pointers lead into data_ and hold only until it changes. Repeated calls during a fit give
// the same order, which lets weights be matched to data by index.
std::vector<const SomaticDatum*> SomaticClustering::orderedData() const {
    std::vector<const SomaticDatum*> ordered;
    for (const std::string& contig : contigOrder_) {
        auto found = data_.find(contig);
        if (found == data_.end()) continue;
        for (const auto& [pos, list] : found->second) {
            for (const SomaticDatum& datum : list) ordered.push_back(&datum);
        }
    }
    return ordered;
}

// The ascending grid of allele fractions that cut the weighted data into
// `count` equal shares; empty when every weight is 0.
std::vector<double> SomaticClustering::alleleFractionQuantiles(int count) {
    const std::vector<const SomaticDatum*> data = orderedData();
    const std::vector<double> weights = datumWeights(data);
    std::vector<std::pair<double, double>> fractions;
    fractions.reserve(data.size());
    for (size_t j = 0; j < data.size(); ++j) {
        // The division is defined because accumulate drops alleles at depth 0.
        fractions.emplace_back(static_cast<double>(data[j]->altCount) / data[j]->depth, weights[j]);
    }
    // Stable, so equal fractions keep their walk order and the running sum rounds the same way
    // each time.
    std::stable_sort(fractions.begin(), fractions.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    double total = 0;
    for (const auto& entry : fractions) total += entry.second;
    const double step = total / count;
    double next = step;
    double running = 0;
    std::vector<double> grid;
    // Four data of weight 1 at 0.1, 0.2, 0.3 and 0.4 with count 4 have step 1 and give the grid
    // 0.2, 0.3, 0.4. A heavy datum that crosses several steps adds one point.
    for (const auto& [fraction, weight] : fractions) {
        running += weight;
        // When every weight is 0 the step is 0 too and nothing passes, so the stepping loop below
        // is not entered with a step that cannot advance.
        if (!(running > next)) continue;
        if (grid.empty() || std::fabs(fraction - grid.back()) >= GRID_EPSILON) grid.push_back(fraction);
        while (next < running) next += step;
    }
    if (grid.empty()) return grid;
    const double largest = fractions.back().first;
    if (std::fabs(largest - grid.back()) >= GRID_EPSILON) grid.push_back(largest);
    if (grid.back() >= 1) grid.back() = LARGEST_GRID_FRACTION;
    return grid;
}

// Cuts the density curve at its valleys and returns, for each piece, the fraction of its highest
// point and its trapezoid area, the curve starting from (0, 0). Fractions 0.1 to 0.5 in steps of
// 0.1 with densities 1, 3, 1, 2, 1 give (0.2, 0.45) and (0.4, 0.3). A single grid point gives no
// peak.
std::vector<SomaticClustering::Peak> SomaticClustering::identify_peaks(const std::vector<double>& fractions,
                                                                       const std::vector<double>& densities) {
    if (fractions.size() != densities.size()) {
        throw RuntimeError("identify_peaks: " + std::to_string(fractions.size()) + " grid points but " +
                           std::to_string(densities.size()) + " densities");
    }
    std::vector<Peak> peaks;
    const size_t length = fractions.size();
    double highest = 0;
    double highestAt = 0;
    double area = 0;
    for (size_t i = 0; i < length; ++i) {
        const double g = densities[i];
        const double previous = i > 0 ? densities[i - 1] : 0;
        const double previousFraction = i > 0 ? fractions[i - 1] : 0;
        const double following = i + 1 < length ? densities[i + 1] : 0;
        area += (previous + g) * (fractions[i] - previousFraction) * 0.5;
        const double at = g > highest ? fractions[i] : highestAt;
        // A flat valley is cut at both ends: densities 3, 1, 1, 2 cut at each 1, so the floor
        // becomes a piece of its own.
        const bool cut = i + 1 == length || (previous >= g && g < following) || (previous > g && g <= following);
        if (i > 0 && cut) {
            peaks.emplace_back(at, area);
            area = 0;
            // The valley point also opens the next piece, as its highest point so far.
            highest = g;
            highestAt = fractions[i];
        } else {
            highest = std::max(highest, g);
            highestAt = at;
        }
    }
    return peaks;
}

// Each attempt places one binomial component at the largest peak of the background's density,
// refits with the variant priors held fixed, and keeps it unless the penalised score drops.
void SomaticClustering::discoverClusters() {
    const std::vector<const SomaticDatum*> data = orderedData();
    // Taken once, before any component is added, so that all attempts are scored with the same
    // weights.
    const std::vector<double> weights = datumWeights(data);
    double totalWeight = 0;
    for (double weight : weights) totalWeight += weight;
    double bestScore = FIRST_BEST_SCORE;
    for (int attempt = 0; attempt < discoveryAttempts_; ++attempt) {
        // Rebuilt per attempt, as the data weights inside it depend on the current components.
        const std::vector<double> grid = alleleFractionQuantiles(quantileCount_);
        if (grid.empty()) break;
        std::vector<double> savedLogWeights;
        for (const AlleleFractionCluster& cluster : clusters_) savedLogWeights.push_back(cluster.logWeight);

        // The density of the data that the background component explains;
        // (n + 1) times the binomial probability integrates to 1 over the fraction.
        std::vector<double> background(data.size());
        forBlocks(pool_, data.size(), DATA_PER_TASK, [&](size_t begin, size_t end) {
            for (size_t j = begin; j < end; ++j) {
                const double posterior = clusterLogLikelihoods(data[j]->altCount, data[j]->depth, true, false)[0];
                background[j] = weights[j] * posterior * (data[j]->depth + 1);
            }
        });
        // One grid point per task: each density is summed in walk order.
        std::vector<double> density(grid.size(), 0.0);
        forBlocks(pool_, grid.size(), 1, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                const double log10Fraction = std::log10(grid[i]);
                double sum = 0;
                for (size_t j = 0; j < data.size(); ++j) {
                    sum += background[j] * tenToThe(log10BinomialPmf(data[j]->depth, data[j]->altCount, log10Fraction));
                }
                density[i] = sum;
            }
        });
        const std::vector<Peak> peaks = identify_peaks(grid, density);
        if (peaks.empty()) break;
        double bestArea = 0;
        double bestFraction = 0;
        double totalArea = 0;
        for (const auto& [fraction, area] : peaks) {
            totalArea += area;
            if (area > bestArea) {
                bestArea = area;
                bestFraction = fraction;
            }
        }
        // No peak with an area: nothing to place a component at.
        if (!(bestArea > 0)) break;
        // The grid can have fewer points than quantileCount_ because near-equal fractions merge,
        // hence the clamp to its last index.
        const size_t lowQuantile =
            std::min(grid.size() - 1, static_cast<size_t>(std::floor(quantileCount_ * quantileFraction_)));
        // A peak below this low quantile of the data ends the search.
        if (grid[lowQuantile] > bestFraction) break;

        // The peak's capped share of the area becomes a share of the background's weight: 0.2 of a
        // background at 0.5 gives 0.1. emStep then normalises.
        const double weight = std::min(bestArea / totalArea, maxNewClusterWeight_);
        clusters_.push_back(AlleleFractionCluster::binomial(std::min(bestFraction, AlleleFractionCluster::MAX_MEAN),
                                                            std::log(weight) + clusters_[0].logWeight));
        clusters_[0].logWeight += std::log(weight + 1);
        for (int i = 0; i < emIterations_; ++i) emStep(false);

        std::vector<double> terms(data.size());
        forBlocks(pool_, data.size(), DATA_PER_TASK, [&](size_t begin, size_t end) {
            for (size_t j = begin; j < end; ++j) {
                const std::vector<double> values =
                    clusterLogLikelihoods(data[j]->altCount, data[j]->depth, false, true);
                terms[j] = weights[j] * sumInLog10(values.data(), values.data() + values.size()) / LOG10_OF_E;
            }
        });
        double score = 0;
        for (double term : terms) score += term;
        // The penalty grows with the number of components: three components and a total weight of
        // 100 cost 6 * ln 100, about 27.6.
        score -= 2.0 * static_cast<double>(clusters_.size()) * std::log(totalWeight);
        if (bestScore > score) {
            // The new component does not pay for itself: the others keep
            // their fitted shapes but take back their weights.
            clusters_.pop_back();
            for (size_t c = 0; c < clusters_.size(); ++c) clusters_[c].logWeight = savedLogWeights[c];
            break;
        }
        bestScore = score;
    }
    // Set however the loop ended, so a search that added nothing is not repeated either.
    fitted_ = true;
}

// One EM step: posteriors times data weights become responsibilities, from which each component's
// weight and shape are refitted. Priors change only with updatePriors.
void SomaticClustering::emStep(bool updatePriors) {
    const std::vector<const SomaticDatum*> data = orderedData();
    const size_t components = clusters_.size();
    // Starting at 1 keeps each total above 0 and the log of its weight finite.
    std::vector<double> totals(components, 1.0);  // a pseudo-count each
    std::vector<std::vector<double>> responsibilities(components);
    std::map<int, double> somaticWeights;
    // Lengths outside this range are added when met; they count towards the somatic total below
    // but get no new prior.
    for (int d = -maxIndelLength_; d <= maxIndelLength_; ++d) somaticWeights[d] = 0;
    double artifactTotal = artifactCount_;
    // The responsibilities on the pool, the sums in walk order.
    const std::vector<double> weights = datumWeights(data);
    for (std::vector<double>& list : responsibilities) list.resize(data.size());
    forBlocks(pool_, data.size(), DATA_PER_TASK, [&](size_t begin, size_t end) {
        for (size_t j = begin; j < end; ++j) {
            const std::vector<double> posteriors =
                clusterLogLikelihoods(data[j]->altCount, data[j]->depth, true, false);
            for (size_t c = 0; c < components; ++c) responsibilities[c][j] = posteriors[c] * weights[j];
        }
    });
    // Added up on one thread, so rounding does not depend on how the pool splits the data.
    for (size_t j = 0; j < data.size(); ++j) {
        somaticWeights[data[j]->lengthDifference] += weights[j];
        for (size_t c = 0; c < components; ++c) totals[c] += responsibilities[c][j];
        artifactTotal += data[j]->artifactProbability;
    }
    double sum = 0;
    for (double total : totals) sum += total;
    // A component's fit reads the data and its own responsibilities only:
    // one task each (a beta-binomial's gradient steps go one datum after
    // the other, the longest part of the fit).
    forBlocks(pool_, components, 1, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c) {
            AlleleFractionCluster& cluster = clusters_[c];
            cluster.logWeight = std::log(totals[c] / sum);
            if (cluster.kind == AlleleFractionCluster::BINOMIAL) {
                cluster.fitBinomial(data, responsibilities[c]);
            } else {
                cluster.fitBetaBinomial(data, responsibilities[c]);
            }
        }
    });
    if (!updatePriors) return;
    double somaticTotal = 0;
    for (const auto& entry : somaticWeights) somaticTotal += entry.second;
    // One pseudo-count on each side: a somatic total of 8 and an artifact total of 10 give ln(9 /
    // 20), about -0.80.
    logSomaticPrior = std::log((somaticTotal + 1) / (1 + 1 + artifactTotal + somaticTotal));
    // Without a site count there is no rate to compute, so the variant priors stay as they were;
    // the somatic prior above is already updated.
    if (callableSites_ == 0) return;
    for (int d = -maxIndelLength_; d <= maxIndelLength_; ++d) {
        const double floor = d == 0 ? SNV_PRIOR_FLOOR : INDEL_PRIOR_FLOOR;
        // The floor keeps the log finite for a length no datum has. A weight of 30 over 1e7 sites
        // gives ln 3e-6, about -12.72.
        variantLogPriors_[d] = std::log(std::max(floor, somaticWeights[d] / callableSites_));
    }
}

void SomaticClustering::writeMetadata(FILE* out) const {
    for (int d = -maxIndelLength_; d <= maxIndelLength_; ++d) {
        // The constructor enters every length of this range, so at() finds it. The SNV value is
        // the stored one, before the split over three bases.
        const double prior = variantLogPriors_.at(d);
        if (d < 0) {
            fprintf(out, "#<METADATA>Ln prior of deletion of length %d=%.10g\n", d, prior);
        } else if (d == 0) {
            fprintf(out, "#<METADATA>Ln prior of SNV=%.10g\n", prior);
        } else {
            fprintf(out, "#<METADATA>Ln prior of insertion of length %d=%.10g\n", d, prior);
        }
    }
    for (size_t i = 0; i < clusters_.size(); ++i) {
        const AlleleFractionCluster& cluster = clusters_[i];
        const double weight = std::exp(cluster.logWeight);
        // The labels go by index; components from 2 on are the binomial ones that discoverClusters
        // added.
        if (i == 0) {
            fprintf(out, "#<METADATA>Background beta-binomial cluster=weight = %.4f, alpha = %.2f, beta = %.2f\n",
                    weight, cluster.alpha, cluster.beta);
        } else if (i == 1) {
            fprintf(out, "#<METADATA>High-AF beta-binomial cluster=weight = %.4f, alpha = %.2f, beta = %.2f\n", weight,
                    cluster.alpha, cluster.beta);
        } else {
            fprintf(out, "#<METADATA>Binomial cluster=weight = %.4f, mean = %.3f\n", weight, cluster.mean);
        }
    }
}
