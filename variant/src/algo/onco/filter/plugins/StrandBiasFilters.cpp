/*
 * Turns the strand table of a record into per-allele probabilities that the alt reads favour one
 * strand. Both filters get their counts from strandGroups; the strict one compares them with a
 * minimum, while the model-based one goes through strandRecords and statePosteriors. For the
 * latter, collect stores the results of a pass, mergeFrom joins the stores of two instances, and
 * learn refits artifactPrior_ and the artifact component from them. Later predictions read those
 * refitted values, so collecting and merging must be finished before learn, which empties the
 * store.
 */
#include "algo/onco/filter/plugins/StrandBiasFilters.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "algo/onco/filter/RecordValues.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/math/BrentOptimizer.h"
#include "base/math/Log10.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

constexpr size_t MAX_COUNT_DIGITS = 9;
// The concentration search of the artifact distribution.
constexpr double ALPHA_LOWEST = 0.01;
constexpr double ALPHA_HIGHEST = 100;
constexpr int FIT_ITERATIONS = 100;
constexpr double FIT_TOLERANCE = 0.01;  // relative and absolute

// A count as the caller writes it: decimal digits only, within int. Nine
// digits at most always fit and are summed here.
int strandCount(const std::string& token) {
    if (!token.empty() && token.size() <= MAX_COUNT_DIGITS &&
        std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int count = 0;
        for (char c : token) count = count * 10 + (c - '0');
        return count;
    }
    int32_t value = 0;
    // Tokens that are empty, longer than nine characters or not all digits arrive here. Testing
    // the first character turns away a sign, so "-3" cannot become a negative count.
    if (token.empty() || !isdigit(static_cast<unsigned char>(token[0])) || !parseWholeInt(token, value)) {
        throw RuntimeError("invalid count " + token);
    }
    return value;
}

// Reads "refF,refR|altF,altR|..." a character at a time: brackets are
// skipped, commas and bars end a count, bars end a non-empty group.
class StrandTableParser {
public:
    // For "[20,15]|[5,3]" the first comma files 20, the bar files 15 and closes the group, and the
    // second comma files 5. The 3 stays in pending_ until finish.
    void feed(char c) {
        if (c == '[' || c == ']') return;
        if (c == ',' || c == '|') {
            if (!pending_.empty()) group_.push_back(strandCount(pending_));
            pending_.clear();
            if (c == '|' && !group_.empty()) {
                groups_.push_back(std::move(group_));
                // A moved-from vector has an unspecified content, so it is cleared before it takes
                // the next group's counts.
                group_.clear();
            }
            return;
        }
        pending_ += c;
    }
    // The last count has no separator after it, so it is filed and its group closed here. groups_
    // is moved out, so a parser serves one text only.
    std::vector<std::vector<int>> finish() {
        if (!pending_.empty()) {
            group_.push_back(strandCount(pending_));
            groups_.push_back(std::move(group_));
        }
        return std::move(groups_);
    }

private:
    std::string pending_;
    std::vector<int> group_;
    std::vector<std::vector<int>> groups_;
};

// INFO AS_SB_TABLE as the caller wrote it (the reader split it at commas).
std::string strandTableText(const VCFRecord& record) {
    auto found = record.info.find("AS_SB_TABLE");
    if (found == record.info.end()) return {};
    std::string text;
    for (const std::string& value : found->second) text += (text.empty() ? "" : ",") + value;
    return text;
}

RuntimeError invalidStrandTable(const VCFRecord& record) {
    return RuntimeError("TNfilter: invalid AS_SB_TABLE value " + strandTableText(record) + " at " + record.chrom + ":" +
                        std::to_string(record.pos));
}

// The groups of the record's strand table; empty without one. The values
// are read as the text they were split from, commas between them.
std::vector<std::vector<int>> strandGroups(const VCFRecord& record) {
    auto found = record.info.find("AS_SB_TABLE");
    if (found == record.info.end() || found->second.empty()) return {};
    try {
        StrandTableParser parser;
        bool first = true;
        for (const std::string& value : found->second) {
            // Values split as "20", "15|5" and "3" must read as 20,15|5,3. Without the comma put
            // back, 20 and 15 would run together into 2015.
            if (!first) parser.feed(',');
            first = false;
            for (char c : value) parser.feed(c);
        }
        return parser.finish();
    } catch (const RuntimeError&) {
        // The parser's error knows only the token; this one carries the whole table text and the
        // record's position.
        throw invalidStrandTable(record);
    }
}

bool anyPlainAllele(const VCFRecord& record) {
    return std::any_of(record.alts.begin(), record.alts.end(),
                       [](const VCFRecord::Allele& alt) { return !isSymbolicAllele(alt); });
}

// A group that a judgement reads must hold a forward and a reverse count.
const std::vector<int>& usedGroup(const VCFRecord& record, const std::vector<std::vector<int>>& groups, size_t g) {
    if (g >= groups.size() || groups[g].size() < 2) throw InvalidArgument(inconsistentFieldsText(record));
    return groups[g];
}

}  // namespace

// Runs the same parser as strandGroups on unsplit text, but lets the "invalid count" error through
// as it is, since there is no record to name.
std::vector<std::vector<int>> parseAlleleStrandTable(const std::string& text) {
    StrandTableParser parser;
    for (char c : text) parser.feed(c);
    return parser.finish();
}

const char* const StrictStrandBiasTNFilter::DESCRIPTION = "Hard Strand Bias Filter";
const AlgoOption StrictStrandBiasTNFilter::OPTIONS[] = {
    {"min_alt_reads_per_strand", required_argument, 0, "Minimum number of ALT reads on each strand (default: 0)"},
    {nullptr, 0, 0, nullptr},
};

void StrictStrandBiasTNFilter::bindOptions(AlgoOptionTable& table, Options& options) {
    bindTNFilterOption(table, "min_alt_reads_per_strand", options.minAltReadsPerStrand, 0, INT_NO_UPPER_BOUND);
}

StrictStrandBiasTNFilter::StrictStrandBiasTNFilter(const Options& options, const TNFilterContext&,
                                                   std::string key)
    : CopyableTNFilter(std::move(key)),
      minAltReadsPerStrand_(options.minAltReadsPerStrand) {}

std::vector<double> StrictStrandBiasTNFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    if (minAltReadsPerStrand_ == 0) return {};
    const std::vector<std::vector<int>> groups = strandGroups(record);
    if (groups.empty() || !anyPlainAllele(record)) return {};
    // The table must have exactly one group for the REF and one per ALT, symbolic ones included.
    // strandRecords is less strict: it checks just the groups it reads.
    if (groups.size() != record.alts.size() + 1) throw InvalidArgument(inconsistentFieldsText(record));
    std::vector<double> probabilities;
    for (size_t j = 0; j < record.alts.size(); ++j) {
        if (isSymbolicAllele(record.alts[j])) {
            // A symbolic allele still gets an entry, so that entry j stays the verdict on ALT j.
            probabilities.push_back(0.0);
            continue;
        }
        const std::vector<int>& counts = usedGroup(record, groups, j + 1);
        // One short strand is enough: with a minimum of 2, counts 5,1 give probability 1 and
        // counts 3,2 give 0.
        const bool short_ =
            std::any_of(counts.begin(), counts.end(), [this](int count) { return count < minAltReadsPerStrand_; });
        probabilities.push_back(short_ ? 1.0 : 0.0);
    }
    return probabilities;
}

void StrictStrandBiasTNFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"Evidence for alt allele is not represented in both directions\"");
}

const char* const StrandBiasTNFilter::DESCRIPTION = "Model-based strad bias artifact Filter";
const AlgoOption StrandBiasTNFilter::OPTIONS[] = {
    {nullptr, 0, 0, nullptr},
};

// The last component reads priorAltReads_ and priorRefReads_, which works because the class
// declares them before components_ and members are initialized in declaration order. The artifact
// distribution thus starts as Beta(1, 20).
StrandBiasTNFilter::StrandBiasTNFilter(const Options&, const TNFilterContext& context, std::string key)
    : CopyableTNFilter(std::move(key)),
      contigIndex_(context.contigIndex),
      components_{BetaBinomial(1, 1), BetaBinomial(1, 1000), BetaBinomial(1, 5000), BetaBinomial(1, 50000),
                  BetaBinomial(priorAltReads_, priorRefReads_)} {}

// Scores the three states in log10, each as prior times likelihood, then turns the scores into
// probabilities. LOG10_E converts the natural logarithms of logPmf.
std::array<double, 3> StrandBiasTNFilter::statePosteriors(int forward, int reverse, int altForward, int altReverse,
                                                          int lengthDifference) const {
    // No length change uses component 1, a change of 1 or 2 bases component 2, and 3 or more
    // component 3. Their Beta means fall from about 1/1000 to 1/50000, so longer indels are
    // expected to have fewer background alt reads.
    const size_t background = lengthDifference == 0 ? 1 : lengthDifference < longIndelLength_ ? 2 : 3;
    const BetaBinomial& artifact = components_[ARTIFACT_COMPONENT];
    const BetaBinomial& clean = components_[background];
    // The two artifact states share the prior equally: 0.001 gives 0.0005 each, leaving 0.999 for
    // the third state.
    const double halfPrior = std::log10(artifactPrior_ / 2);
    std::array<double, 3> scores;
    // In an artifact state the alt reads of one strand follow the artifact component and those of
    // the other strand only the background.
    scores[0] = halfPrior + LOG10_E * (artifact.logPmf(forward, altForward) + clean.logPmf(reverse, altReverse));
    scores[1] = halfPrior + LOG10_E * (artifact.logPmf(reverse, altReverse) + clean.logPmf(forward, altForward));
    // Without an artifact, any total of alt reads is equally likely under Beta(1, 1), and the
    // choose terms give the chance of its split between strands. For 3 of 20 forward and 2 of 15
    // reverse reads that is 1140 * 105 / 324632, about 0.37.
    scores[2] = std::log10(1 - artifactPrior_) +
                LOG10_E * components_[0].logPmf(forward + reverse, altForward + altReverse) +
                log10Choose(forward, altForward) + log10Choose(reverse, altReverse) -
                log10Choose(forward + reverse, altForward + altReverse);
    log10ToProbabilities(scores.data(), scores.data() + scores.size(), false, false);
    return scores;
}

std::vector<StrandBiasTNFilter::VarRecord> StrandBiasTNFilter::strandRecords(const VCFRecord& record) const {
    const std::vector<std::vector<int>> groups = strandGroups(record);
    if (groups.size() <= 1 || !anyPlainAllele(record)) return {};
    const std::vector<int>& ref = usedGroup(record, groups, 0);
    // The sums are 64-bit so that adding several int counts cannot overflow before the INT32_MAX
    // test below.
    int64_t forward = ref[0], reverse = ref[1];
    for (size_t j = 0; j < record.alts.size(); ++j) {
        if (isSymbolicAllele(record.alts[j])) continue;
        const std::vector<int>& alt = usedGroup(record, groups, j + 1);
        forward += alt[0];
        reverse += alt[1];
    }
    // The model takes the depth F + R as an int.
    if (forward + reverse > INT32_MAX) throw invalidStrandTable(record);
    VarRecord totals;
    totals.totalForward = static_cast<int>(forward);
    totals.totalReverse = static_cast<int>(reverse);
    std::vector<VarRecord> records(record.alts.size());
    for (size_t j = 0; j < record.alts.size(); ++j) {
        if (isSymbolicAllele(record.alts[j])) continue;
        VarRecord& r = records[j];
        r.totalForward = totals.totalForward;
        r.totalReverse = totals.totalReverse;
        // Indexing needs no check here: the summing loop has already passed the group of each
        // non-symbolic ALT through usedGroup.
        r.altForward = groups[j + 1][0];
        r.altReverse = groups[j + 1][1];
        const int difference = std::abs(static_cast<int>(record.alts[j].len) - static_cast<int>(record.ref.len));
        // Such an allele keeps its counts but has both probabilities at 0. From a one-base REF, an
        // ALT of 5 bases (difference 4) is still judged and one of 6 is not.
        if (r.altForward + r.altReverse == 0 || difference > maxIndelLength_) continue;
        const std::array<double, 3> p =
            statePosteriors(r.totalForward, r.totalReverse, r.altForward, r.altReverse, difference);
        r.pForwardArtifact = p[0];
        r.pReverseArtifact = p[1];
    }
    return records;
}

// The result depends on the current prior and artifact component, so the same record can score
// differently after learn.
std::vector<double> StrandBiasTNFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    std::vector<double> probabilities;
    for (const VarRecord& r : strandRecords(record)) probabilities.push_back(r.pForwardArtifact + r.pReverseArtifact);
    return probabilities;
}

// Stores one Gathered entry per ALT, and the full counts only for alleles above the selection
// threshold. The probabilities are taken from this filter's own list in `all` when there is one,
// which saves recomputing the record in the common case of no selected allele.
void StrandBiasTNFilter::collect(const VCFRecord& record, const std::vector<double>&, const TNFilterClassMaxima&,
                                 const TNFilterProbabilities& all) {
    // A contig missing from the index, or a missing index, gives -1, which learn sorts ahead of
    // indexed contigs.
    int32_t contig = -1;
    if (contigIndex_) {
        auto found = contigIndex_->find(record.chrom);
        if (found != contigIndex_->end()) contig = found->second;
    }
    // predict's list holds each allele's pForwardArtifact + pReverseArtifact:
    // learn needs no more of the alleles it does not select.
    const std::vector<double>* predicted = nullptr;
    for (const auto& [filter, list] : all) {
        if (filter == this) predicted = &list;
    }
    auto gather = [&](int32_t alt, double artifact, const VarRecord* full) {
        int32_t kept = -1;
        if (artifact > selectionThreshold_) {
            kept = static_cast<int32_t>(selectedRecords_.size());
            // `full` may be null, but is read only above the threshold, the same test by which the
            // caller below supplies it.
            selectedRecords_.push_back(*full);
        }
        records_.push_back({contig, record.pos, alt, kept, artifact});
    };
    if (!predicted) {
        int32_t alt = 0;
        for (const VarRecord& r : strandRecords(record)) gather(alt++, r.pForwardArtifact + r.pReverseArtifact, &r);
        return;
    }
    const bool selects = std::any_of(predicted->begin(), predicted->end(),
                                     [this](double artifact) { return artifact > selectionThreshold_; });
    const std::vector<VarRecord> full = selects ? strandRecords(record) : std::vector<VarRecord>();
    for (size_t j = 0; j < predicted->size(); ++j) {
        const double artifact = (*predicted)[j];
        gather(static_cast<int32_t>(j), artifact, artifact > selectionThreshold_ ? &full.at(j) : nullptr);
    }
}

void StrandBiasTNFilter::mergeFrom(const TNFilter& other) {
    const auto& from = static_cast<const StrandBiasTNFilter&>(other);
    // The offset is taken before the other list is appended. With 3 records selected here, the
    // other's index 0 becomes 3; unshifted, it would point at this instance's record.
    const int32_t offset = static_cast<int32_t>(selectedRecords_.size());
    for (Gathered g : from.records_) {
        if (g.selected >= 0) g.selected += offset;
        records_.push_back(g);
    }
    selectedRecords_.insert(selectedRecords_.end(), from.selectedRecords_.begin(), from.selectedRecords_.end());
}

// Log-likelihood of the selected alt counts under a candidate artifact distribution, each strand
// weighted by the probability that it is the artifact one.
double StrandBiasTNFilter::fitObjective(const std::vector<const VarRecord*>& selected, double alpha,
                                        double mean) const {
    // The second shape is chosen so that the distribution keeps the given mean: mean 1/21 and
    // alpha 2 give Beta(2, 40).
    const BetaBinomial candidate(alpha, (1 / mean - 1) * alpha);
    double sum = 0;
    for (const VarRecord* r : selected) {
        sum += r->pForwardArtifact * candidate.logPmf(r->totalForward, r->altForward) +
               r->pReverseArtifact * candidate.logPmf(r->totalReverse, r->altReverse);
    }
    return sum;
}

// Re-estimates the model from the stored posteriors, which were computed with the previous
// parameters. The prior and the mean come directly from weighted sums; only alpha needs a search.
void StrandBiasTNFilter::learn() {
    // Floating-point sums depend on the order of their terms, so sorting makes the result
    // independent of how records were spread over instances.
    std::stable_sort(records_.begin(), records_.end(), [](const Gathered& a, const Gathered& b) {
        if (a.contig != b.contig) return a.contig < b.contig;
        if (a.pos != b.pos) return a.pos < b.pos;
        return a.alt < b.alt;
    });
    double clean = 0, sites = 0, altReads = 0, depth = 0;
    std::vector<const VarRecord*> selected;
    for (const Gathered& g : records_) {
        clean += 1 - g.artifact;
        // collect used the same threshold, so the index is never -1 here. The pointers stay valid
        // because selectedRecords_ is not changed until it is cleared at the end.
        if (g.artifact > selectionThreshold_) selected.push_back(&selectedRecords_[static_cast<size_t>(g.selected)]);
    }
    for (const VarRecord* r : selected) {
        sites += r->pForwardArtifact + r->pReverseArtifact;
        altReads += r->altForward * r->pForwardArtifact + r->altReverse * r->pReverseArtifact;
        depth += r->totalForward * r->pForwardArtifact + r->totalReverse * r->pReverseArtifact;
    }
    // The prior counts act as 1 artifact among 1001 sites, so an empty pass gives 1/1001 rather
    // than a division by zero. With sites 4 and clean 2000 the prior becomes 5/3005, about 0.0017.
    artifactPrior_ = (sites + priorArtifactSites_) / (clean + sites + priorArtifactSites_ + priorCleanSites_);
    // With nothing selected the mean is 1/21, that of the starting artifact component.
    const double mean = (altReads + priorAltReads_) / (depth + priorAltReads_ + priorRefReads_);
    const BrentOptimizer optimizer(FIT_ITERATIONS, FIT_TOLERANCE, FIT_TOLERANCE);
    // The mean stays fixed during the search, so alpha alone varies, and with it how widely allele
    // fractions spread around that mean.
    const double alpha = optimizer
                             .optimize([&](double a) { return fitObjective(selected, a, mean); }, false, ALPHA_LOWEST,
                                       ALPHA_HIGHEST, priorAltReads_)
                             .first;
    components_[ARTIFACT_COMPONENT] = BetaBinomial(alpha, (1 / mean - 1) * alpha);
    // Both lists are emptied together, since the entries of the first index the second, and the
    // next pass must not count these records again.
    records_.clear();
    selectedRecords_.clear();
}

void StrandBiasTNFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"Evidence for alt allele comes from one read direction only\"");
}
