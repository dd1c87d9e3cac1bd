// The read-orientation model: the context tables, the site evidence and
// depth bins, the posterior's edge cases, and the fit and posteriors
// against the Python model on seeded evidence.
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include "algo/onco/orientation/OrientationPriorModel.h"
#include "algo/onco/orientation/ReferenceContexts.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

// The canonical form is the alphabetically smaller of a context and its reverse complement, so CGT
// goes to ACG. No three-base context is its own reverse complement, because the middle base would
// have to pair with itself, and the 64 contexts therefore fold into exactly 32.
TEST(ReferenceContexts, TablesOfTheSixtyFourContexts) {
    ASSERT_EQ(allContexts().size(), 64u);
    EXPECT_EQ(allContexts().front(), "AAA");
    // The contexts run in ACGT order with the last base changing fastest, so ACA is at 0 x 16 + 1
    // x 4 + 0 = 4.
    EXPECT_EQ(allContexts()[4], "ACA");
    EXPECT_EQ(allContexts().back(), "TTT");
    const std::vector<std::string> canonical = {
        "AAA", "AAC", "AAG", "AAT", "ACA", "ACC", "ACG", "ACT", "AGA", "AGC", "AGG", "ATA", "ATC", "ATG", "CAA", "CAC",
        "CAG", "CCA", "CCC", "CCG", "CGA", "CGC", "CTA", "CTC", "GAA", "GAC", "GCA", "GCC", "GGA", "GTA", "TAA", "TCA"};
    EXPECT_EQ(canonicalContexts(), canonical);
    EXPECT_EQ(*canonicalContextOf("TTT"), "AAA");
    EXPECT_EQ(*canonicalContextOf("ACG"), "ACG");
    EXPECT_EQ(*canonicalContextOf("CGT"), "ACG");
    // A context that holds N has no canonical form. The lookup answers with a null pointer, which
    // a caller has to test before dereferencing.
    EXPECT_EQ(canonicalContextOf("ANA"), nullptr);
    EXPECT_EQ(reverseComplement("ACG"), "CGT");
    // Lower case is complemented to upper case and a letter without a complement becomes N: read
    // backwards, d, N and a give N, N and T.
    EXPECT_EQ(reverseComplement("aNd"), "NNT");
    EXPECT_EQ(baseIndex('g'), 2);
    EXPECT_EQ(baseIndex('D'), 5);
    EXPECT_EQ(baseIndex('R'), NOT_A_BASE);
    // Where char is signed this byte is negative, so using it unconverted as an array index would
    // reach outside the array.
    EXPECT_EQ(baseIndex('\xe9'), NOT_A_BASE);
    // Three alternate bases in two orientations make six keys per context: 64 x 6 = 384 in all and
    // 32 x 6 = 192 canonical ones.
    ASSERT_EQ(allAltKeys().size(), 384u);
    ASSERT_EQ(canonicalAltKeys().size(), 192u);
    // Per context six keys: ACA, the fifth context, starts at 24.
    EXPECT_EQ(std::vector<std::string>(allAltKeys().begin() + 24, allAltKeys().begin() + 27),
              (std::vector<std::string>{"ACA_A_F1R2", "ACA_A_F2R1", "ACA_G_F1R2"}));
    for (const std::string& key : canonicalAltKeys()) {
        // In a key such as ACA_G_F1R2, character 1 is the reference base, character 4 the
        // alternate, and character 7 the digit that tells F1R2 from F2R1.
        EXPECT_NE(key[4], key[1]) << key;
        EXPECT_TRUE(key[7] == '1' || key[7] == '2') << key;
    }
}

TEST(AltSiteRecord, FinalizeAndCanonicalize) {
    AltSiteRecord site;
    site.context = "GCA";
    site.baseCount = {3, 20, 0, 3};  // A and T tie: A stays
    site.f1r2Count = {2, 9, 0, 1};
    site.mapQuals = {60, 20, 59, 30};
    // The reference base is the middle of the context, here C, so refCount and refF1R2 come from
    // slot 1 of the arrays, which are in ACGT order. The depth is the sum of the four slots, 3 +
    // 20 + 0 + 3 = 26.
    site.finalize();
    EXPECT_EQ(site.refCount, 20);
    EXPECT_EQ(site.refF1R2, 9);
    EXPECT_EQ(site.depth, 26);
    EXPECT_EQ(site.alt, 'A');
    EXPECT_EQ(site.altCount, 3);
    EXPECT_EQ(site.altF1R2, 2);
    // Sorted, the qualities are 20, 30, 59 and 60. The mean of the middle two is 44.5, which is
    // cut to 44.
    EXPECT_EQ(site.medianMapQual, 44);
    EXPECT_TRUE(site.mapQuals.empty());

    AltSiteRecord odd;
    odd.context = "ACA";
    odd.baseCount = {0, 5, 0, 0};
    odd.mapQuals = {60, 20, 59};
    odd.finalize();
    EXPECT_EQ(odd.medianMapQual, 59);
    // Without a read of another base there is no alternate, which is told by N and a count of 0.
    EXPECT_EQ(odd.alt, 'N');
    EXPECT_EQ(odd.altCount, 0);

    AltSiteRecord masked;
    masked.context = "ANA";
    masked.baseCount = {4, 0, 0, 0};
    masked.finalize();
    // With N in the middle there is no reference base to count against, so the four A reads add
    // nothing to the depth.
    EXPECT_EQ(masked.depth, 0);

    // TGC is not canonical: GCA, with the alt complemented and the F1R2
    // counts turned into F2R1 counts.
    AltSiteRecord other;
    other.context = "TGC";
    other.alt = 'A';
    other.refCount = 10;
    other.refF1R2 = 4;
    other.altCount = 6;
    other.altF1R2 = 6;
    // On the other strand a read changes its orientation class, so an F1R2 count becomes total
    // minus count: 10 - 4 = 6 for the reference and 6 - 6 = 0 for the alternate.
    other.canonicalize();
    EXPECT_EQ(other.context, "GCA");
    EXPECT_EQ(other.alt, 'T');
    EXPECT_EQ(other.refF1R2, 6);
    EXPECT_EQ(other.altF1R2, 0);
}

// With a maximum of 5, depth 3 falls in bin 2, depths 5 and 400 both in bin 4, and depth 0 in bin
// 0. Bin 4 then holds 1 + 4 = 5 sites, and the total is 2 + 1 + 4 + 1 = 8.
TEST(DepthHistogramSet, DeepSitesShareTheLastBin) {
    const DepthBinning binning(5);
    DepthHistogramSet set({"AAA", "ACA"}, binning);
    set.add("AAA", 3, 2);
    set.add("AAA", 5, 1);
    set.add("AAA", 400, 4);
    set.add("AAA", 0, 1);
    // CCC was not named at construction, so its nine sites are dropped without an error and find
    // gives null. ACA was named but got no site, and is found with empty counts.
    set.add("CCC", 2, 9);
    // Only the bins sites fell in are held.
    EXPECT_EQ(set.find("AAA")->counts, (std::map<int, int32_t>{{0, 1}, {2, 2}, {4, 5}}));
    EXPECT_EQ(set.find("AAA")->total, 8);
    EXPECT_TRUE(set.find("ACA")->counts.empty());
    EXPECT_EQ(set.find("CCC"), nullptr);
    EXPECT_EQ(binning.bins(), 5);
    EXPECT_EQ(DepthBinning::startOf(4), 5);
}

TEST(OrientationPriorModel, PosteriorEdgeCases) {
    OrientationPriorModel model;
    model.prepareFit();
    // The impossible states of ACA (reference C) before any update.
    EXPECT_EQ(model.priors["ACA"][F1R2_C], 0.0);
    EXPECT_EQ(model.logPriors["ACA"][F2R1_C], OrientationPriorModel::IMPOSSIBLE_LOG);
    // Ten of the twelve states are possible for a context, so an even start gives each of them
    // 0.1.
    EXPECT_EQ(model.priors["ACA"][F1R2_A], 0.1);

    // The alternate given here is ACA's own reference base. The artefact states, which come before
    // HOM_REF in the enumeration, must then be exactly 0, and the genotype states share the whole
    // probability.
    const StateValues ref = model.posterior("ACA", 'C', 0, 0, 30, false);
    double sum = 0;
    for (int s = 0; s < HOM_REF; ++s) EXPECT_EQ(ref[s], 0.0) << s;
    for (double p : ref) sum += p;
    EXPECT_NEAR(sum, 1.0, 1e-15);

    // The last argument takes HOM_REF out, and the other states are scaled to sum to 1 again. All
    // six alt reads are F1R2, which is what makes F1R2_T dominate.
    const StateValues excluded = model.posterior("ACA", 'T', 6, 6, 28, true);
    EXPECT_EQ(excluded[HOM_REF], 0.0);
    sum = 0;
    for (double p : excluded) sum += p;
    EXPECT_NEAR(sum, 1.0, 1e-15);
    EXPECT_GT(excluded[F1R2_T], 0.9);
    EXPECT_EQ(f1r2ArtifactState('T'), F1R2_T);
    EXPECT_EQ(f2r1ArtifactState('c'), F2R1_C);
    // For N the result lies past the last of the twelve states, so it must not be used as an index
    // into the state values.
    EXPECT_EQ(f1r2ArtifactState('N'), 13);

    // prepareFit sets up the canonical contexts only, and posterior throws for TTT instead of
    // looking up AAA in its place.
    EXPECT_THROW_MSG(model.posterior("TTT", 'A', 2, 1, 10, false), RuntimeError,
                     "Un-recognized reference encountered.");

    // Two states alone are the posterior's numbers to the bit, zero priors
    // (impossible states) included.
    model.logPriors["AGA"][F1R2_T] = -std::numeric_limits<double>::infinity();
    for (const char* context : {"ACA", "AGA"}) {
        for (char alt : {'A', 'C', 'G', 'T'}) {
            for (const auto& [altCount, altF1R2, depth] : {std::array<int, 3>{6, 6, 28}, {0, 0, 30}, {3, 1, 200}}) {
                for (bool exclude : {false, true}) {
                    const StateValues all = model.posterior(context, alt, altCount, altF1R2, depth, exclude);
                    const int f1r2 = f1r2ArtifactState(alt), f2r1 = f2r1ArtifactState(alt);
                    // The comparison below is exact, not within a tolerance, so both functions
                    // must do their arithmetic in the same way. The loops include the reference
                    // base as the alternate and a depth of 30 without alt reads.
                    const auto [first, second] =
                        model.posteriorOfStates(context, alt, altCount, altF1R2, depth, exclude, f1r2, f2r1);
                    EXPECT_EQ(first, all[f1r2]) << context << alt << altCount << exclude;
                    EXPECT_EQ(second, all[f2r1]) << context << alt << altCount << exclude;
                }
            }
        }
    }
}

TEST(OrientationPriorModel, ContextWithoutDataConvergesToItsPseudocounts) {
    OrientationPriorModel model;
    model.prepareFit();
    const DepthBinning binning(10);
    DepthHistogramSet ref(canonicalContexts(), binning);
    DepthHistogramSet oneAlt(canonicalAltKeys(), binning);
    std::map<std::string, std::vector<AltSiteRecord>> sites;
    // An empty entry is enough to bring a context into the fit. With no entries at all, as in the
    // next test, only CCC is fitted because it has reference sites.
    for (const std::string& context : canonicalContexts()) sites[context];
    ref.add("CCC", 8, 500);
    model.fit(ref, oneAlt, sites);
    // Without data the first update gives back the even 0.1 it started from, so nothing changes
    // and the fit stops after one iteration.
    EXPECT_EQ(model.convergedAfter["AAA"], 1);
    EXPECT_NEAR(model.priors["AAA"][F1R2_C], 0.1, 1e-15);
    // The update makes the impossible states exactly 0, and their logarithm is then minus infinity
    // in place of the starting IMPOSSIBLE_LOG.
    EXPECT_EQ(model.priors["AAA"][F1R2_A], 0.0);
    EXPECT_EQ(model.logPriors["AAA"][F2R1_A], -INFINITY);
    EXPECT_EQ(model.refExamples["CCC"], 500);
    EXPECT_EQ(model.allExamples["CCC"], 500);
    EXPECT_GT(model.priors["CCC"][HOM_REF], 0.9);
    EXPECT_GT(model.convergedAfter["CCC"], 1);
}

TEST(OrientationPriorModel, UnconvergedContextsAreReportedAndKeepTheirPriors) {
    OrientationPriorModel model;
    model.prepareFit();
    // The same 500 sites need more than one iteration, and two are too few for them to converge.
    model.maxIterations = 2;
    const DepthBinning binning(10);
    DepthHistogramSet ref(canonicalContexts(), binning);
    DepthHistogramSet oneAlt(canonicalAltKeys(), binning);
    ref.add("CCC", 8, 500);
    testing::internal::CaptureStderr();
    model.fit(ref, oneAlt, {});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ERROR: Reference context CCC failed to converge in 2 iterations.\n");
    // A context that failed holds the iteration limit here, so this number alone does not show
    // that it converged.
    EXPECT_EQ(model.convergedAfter["CCC"], 2);
    EXPECT_EQ(model.contexts, std::vector<std::string>{"CCC"});
}

// The Python model's run: its seeded evidence, fit and posterior cases.
struct PythonRun {
    // It stays 0 if no maxdepth line was read, which the fit test refuses before it builds a
    // binning.
    int maxDepth = 0;
    std::vector<std::tuple<std::string, int, int>> ref, oneAlt;  // key, depth, count
    std::map<std::string, std::vector<AltSiteRecord>> sites;
    std::map<std::string, std::vector<double>> priors;
    std::map<std::string, int> iterations;
    struct Case {
        std::string context;
        char alt;
        // These go to posterior in this order, after the context and the alternate. The flag is
        // kept as an int and turned into a bool at the call.
        int k, j, n, exclude;
        std::vector<double> expected;
    };
    std::vector<Case> cases;
};

class OrientationPythonModel : public testing::Test {
protected:
    // The script runs once for the suite. It writes its prior table to the path it is given and
    // prints its evidence and expected results as lines that start with a tag, which are sorted
    // into run_ here.
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir;
        const std::string command =
            std::string("/usr/bin/python3 ") + ORIENTATION_MODEL + " " + dir_->path() + "/python.tsv";
        const testkit::CommandResult result = testkit::runCommand(command);
        ASSERT_EQ(result.status, 0) << command;
        std::istringstream lines(result.output);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string tag, key;
            words >> tag;
            if (tag == "maxdepth") {
                words >> run_.maxDepth;
            } else if (tag == "ref" || tag == "onealt") {
                int depth, count;
                words >> key >> depth >> count;
                (tag == "ref" ? run_.ref : run_.oneAlt).emplace_back(key, depth, count);
            } else if (tag == "site") {
                // The script gives sites already reduced to an alternate and its counts, so
                // finalize is not called on them.
                AltSiteRecord site;
                words >> site.context >> site.alt >> site.altCount >> site.altF1R2 >> site.depth;
                run_.sites[site.context].push_back(site);
            } else if (tag == "prior") {
                words >> key;
                std::vector<double>& values = run_.priors[key];
                // This reads until the line ends or a word is not a number. The tests check that
                // twelve values came, so a cut line is noticed there.
                for (double v; words >> v;) values.push_back(v);
            } else if (tag == "iterations") {
                words >> key;
                // The key is read in a statement of its own, so it is complete before it selects
                // the map entry.
                words >> run_.iterations[key];
            } else if (tag == "case") {
                PythonRun::Case c;
                words >> c.context >> c.alt >> c.k >> c.j >> c.n >> c.exclude;
                for (double v; words >> v;) c.expected.push_back(v);
                run_.cases.push_back(c);
            }
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static testkit::TempDir* dir_;
    static PythonRun run_;
};

testkit::TempDir* OrientationPythonModel::dir_ = nullptr;
PythonRun OrientationPythonModel::run_;

TEST_F(OrientationPythonModel, FitGivesThePythonPriorsIterationsAndTable) {
    ASSERT_GT(run_.maxDepth, 0);
    const DepthBinning binning(run_.maxDepth);
    DepthHistogramSet ref(canonicalContexts(), binning);
    DepthHistogramSet oneAlt(canonicalAltKeys(), binning);
    for (const auto& [key, depth, count] : run_.ref) ref.add(key, depth, count);
    for (const auto& [key, depth, count] : run_.oneAlt) oneAlt.add(key, depth, count);
    // A copy, because run_ is shared by the tests of the suite and the next line adds entries.
    std::map<std::string, std::vector<AltSiteRecord>> sites = run_.sites;
    for (const std::string& context : canonicalContexts()) sites[context];
    OrientationPriorModel model;
    model.prepareFit();
    model.fit(ref, oneAlt, sites);
    ASSERT_EQ(run_.priors.size(), 32u);
    for (const auto& [context, expected] : run_.priors) {
        ASSERT_EQ(expected.size(), 12u);
        for (int s = 0; s < ARTIFACT_STATE_COUNT; ++s)
            EXPECT_NEAR(model.priors[context][s], expected[s], 1e-10) << context << " " << s;
        // The iteration counts must be equal, which also ties the convergence test to the Python
        // one; close priors alone would not show that.
        EXPECT_EQ(model.convergedAfter[context], run_.iterations[context]) << context;
    }
    // The planted artefacts: most of ACG's alt sites are F1R2 C>T.
    EXPECT_GT(model.priors["ACG"][F1R2_T], 0.02);
    EXPECT_LT(model.priors["ACA"][F1R2_T], 0.002);
    const std::string ours = dir_->path() + "/ours.tsv";
    model.writeOrientationPriorTable(ours, "tumor", "OrientationBias");
    // The files are compared as whole texts, so the number format, row order and example counts
    // must agree as well as the priors.
    EXPECT_EQ(testkit::readFile(ours), testkit::readFile(dir_->path() + "/python.tsv"));
}

TEST_F(OrientationPythonModel, PosteriorsOfRandomSitesMatch) {
    OrientationPriorModel model;
    readOrientationPriorTable(model, dir_->path() + "/python.tsv", "tumor");
    // This model is filled by the reader and not by prepareFit, so its beta tables have to be
    // built before the first posterior. Taking the Python priors keeps differences of the fit out
    // of this comparison.
    model.buildBetaTables();
    ASSERT_EQ(run_.cases.size(), 200u);
    for (const PythonRun::Case& c : run_.cases) {
        const StateValues got = model.posterior(c.context, c.alt, c.k, c.j, c.n, c.exclude != 0);
        ASSERT_EQ(c.expected.size(), 12u);
        for (int s = 0; s < ARTIFACT_STATE_COUNT; ++s) {
            EXPECT_NEAR(got[s], c.expected[s], 1e-12)
                << c.context << " " << c.alt << " " << c.k << "/" << c.j << "/" << c.n << " state " << s;
        }
    }
}

}  // namespace
