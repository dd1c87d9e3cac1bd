// The read-orientation model: per reference context, the prior of twelve
// states (an artifact towards each alt base seen only in F1R2 or only in
// F2R1 reads, or one of four genotypes), the beta-binomial allele-fraction
// and F1R2-fraction distributions of each state, the posterior of a site's
// states, and the EM fit of the priors from depth histograms and alt sites.
// Likelihoods are natural logarithms; posteriors are normalised in log10.
//
// Threads: prepareFit, fit and the table reader change the model and run on
// one thread; posterior only reads it and may be called from any number of
// threads once the model is complete.
#pragma once

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/onco/orientation/AltSiteRecord.h"
#include "algo/onco/orientation/BetaBinomial.h"

// The first line of the orientation tables starts so, the sample name follows.
inline constexpr char ORIENTATION_METADATA[] = "#<METADATA>SAMPLE=";

// The twelve states in the order of every per-context vector and of the
// prior table's columns.
enum ArtifactState : int {
    F1R2_A,
    F1R2_C,
    F1R2_G,
    F1R2_T,
    F2R1_A,
    F2R1_C,
    F2R1_G,
    F2R1_T,
    HOM_REF,
    GERMLINE_HET,
    SOMATIC_HET,
    HOM_VAR,
    ARTIFACT_STATE_COUNT
};

// The table column names of the states, in state order.
extern const char* const ARTIFACT_STATE_NAMES[ARTIFACT_STATE_COUNT];

// A 0, C 1, G 2, T 3 (f1r2) and 4 to 7 (f2r1); 13 for any other letter.
int f1r2ArtifactState(char alt);
int f2r1ArtifactState(char alt);

using StateValues = std::array<double, ARTIFACT_STATE_COUNT>;

class OrientationPriorModel {
public:
    // Log prior of an impossible state before the first update, and the
    // score every state starts from in posterior.
    static constexpr double IMPOSSIBLE_LOG = -1000000.0;

    // Settings (the defaults are those OrientationBias fits with).
    int maxIterations = 20;
    double convergenceThreshold = 1e-4;  // Euclidean norm of a context's prior change
    double artifactAfAlpha = 1.0, artifactAfBeta = 9.0;
    double homRefAfAlpha = 3.0, homRefAfBeta = 10000.0;  // hom_var: swapped
    double germlineHetAf = 5.0;                          // alpha = beta
    double nonArtifactF1R2 = 10.0;                       // alpha = beta, the four genotypes
    double somaticHetAfAlpha = 2.0, somaticHetAfBeta = 5.0;
    double artifactF1R2Alpha = 100.0, artifactF1R2Beta = 1.0;  // F2R1 states: swapped

    // State.
    std::vector<std::string> contexts;  // still being fitted
    std::map<std::string, StateValues> pseudocounts;
    std::map<std::string, StateValues> priors;
    std::map<std::string, StateValues> logPriors;
    std::map<std::string, int> refExamples, altExamples, allExamples;
    // Per context, the iteration after which it left the fit (maxIterations
    // when it never converged).
    std::map<std::string, int> convergedAfter;
    std::vector<BetaBinomial> afTable;    // per state: allele fraction
    std::vector<BetaBinomial> f1r2Table;  // per state: F1R2 fraction of the alt reads

    // Priors 0.1 and log priors ln 0.1 for the ten allowed states of every
    // context in `contexts`, 0 and IMPOSSIBLE_LOG for the two whose alt is
    // the reference base; the pseudocounts equal the priors.
    void initPriors();
    // Appends the twelve entries of each beta table. Once per model.
    void buildBetaTables();
    // contexts = the canonical contexts, initPriors, buildBetaTables, the
    // example counts zeroed.
    void prepareFit();

    // The twelve state probabilities of a site of `context` whose `depth`
    // reads show `altCount` reads of `alt`, `altF1R2` of them in F1R2
    // orientation; excludeHomRef gives hom_ref probability 0. Throws
    // RuntimeError "Un-recognized reference encountered." for a context
    // without log priors.
    StateValues posterior(const std::string& context, char alt, int altCount, int altF1R2, int depth,
                          bool excludeHomRef) const;
    // The posterior's probabilities of the states `first` and `second` only,
    // the same numbers as posterior gives them.
    std::pair<double, double> posteriorOfStates(const std::string& context, char alt, int altCount, int altF1R2,
                                                int depth, bool excludeHomRef, int first, int second) const;

    // The EM fit over the canonical reference and one-alt histograms and the
    // alt sites of each canonical context: fills priors, log priors and the
    // example counts. A context still changing after maxIterations keeps its
    // last priors; the fit prints "ERROR: Reference context <c> failed to
    // converge in <n> iterations." for it on standard error and goes on.
    void fit(const DepthHistogramSet& refHistograms, const DepthHistogramSet& oneAltHistograms,
             const std::map<std::string, std::vector<AltSiteRecord>>& altSites);

    // Writes the 66-line prior table of `sample` to `path` (through
    // TextOutputFile: complete or not at all). Throws InvalidArgument
    // "<algoName>: cannot open file <path>, <error>" when it cannot create
    // it, RuntimeError when a write or the close fails.
    void writeOrientationPriorTable(const std::string& path, const std::string& sample,
                                    const std::string& algoName) const;

private:
    // posterior's log10 scores of every state, before normalising.
    StateValues log10Scores(const std::string& context, char alt, int altCount, int altF1R2, int depth,
                            bool excludeHomRef) const;
    // One iteration's E-step sums per context: reference sites, one-alt
    // sites and alt sites.
    struct ExpectedCounts {
        std::map<std::string, StateValues> ref, oneAlt, alt;
    };
    void accumulateHistograms(const DepthHistogramSet& histograms, bool oneAlt,
                              std::map<std::string, StateValues>& expected) const;
    bool updatePriors(const std::string& context, ExpectedCounts& expected);
};

// Replaces the priors and log priors of `model` by the rows of the table at
// `path`, checking its "SAMPLE=" line against `sample`. The caller then
// builds the beta tables. Failures (the model is then partly filled):
// InvalidArgument "Cannot open orientation bias prior table file <path>,
// <error>", "Sample name in orientation bias prior table file <path> does
// not match tumor sample name. ", "Incomplete line in orientation bias
// prior table file <path>: <n> values, 12 expected", "Invalid value <text>
// in orientation bias prior table file <path>"; RuntimeError "Empty
// orientation bias prior table file <path>" (no line, or no "#" line) and
// the close failure.
void readOrientationPriorTable(OrientationPriorModel& model, const std::string& path, const std::string& sample);
