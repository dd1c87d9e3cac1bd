// The allele-fraction clustering model: its fits against a numpy/scipy
// model on seeded tumor-like data, merging in any order, and the edge cases
// of accumulation, priors, peaks and metadata.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "FilterTestRecord.h"
#include "algo/onco/filter/SomaticClustering.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/reference/Contig.h"
#include "support/TestSupport.h"

namespace {

// One ALT allele of the oracle's data, with the texts its record carries.
struct OracleRecord {
    // Taken from the oracle's line in the order in which the fields stand here; the reader in
    // oracleRun depends on that order.
    std::string contig;
    int32_t pos = 0;
    // ALT length minus REF length: negative for a deletion, 0 for a substitution, positive for an
    // insertion.
    int length = 0;
    int k = 0;
    // Depth including the k alt reads, so the reference count written to AD is n - k.
    int n = 0;
    // Kept as text so that the record carries the oracle's own digits, with no reformatting in
    // between.
    std::string tlod;
    // The probabilities handed to accumulate as they are, since no filters run in this test.
    double artifact = 0;
    double nonSomatic = 0;
};

struct OracleRun {
    std::vector<OracleRecord> records;
    std::vector<std::string> lines;  // everything after the records
};

// The oracle's output, run once for the whole test program.
const OracleRun& oracleRun() {
    // A static initialised by a lambda: the script runs at the first call and later callers share
    // the result. A failed run is reported once and leaves few or no records, which the size check
    // in the fit test then catches.
    static const OracleRun run = [] {
        OracleRun parsed;
        // The last argument has to agree with the 3e7 callable sites that the oracle tests give
        // their models, or the priors would differ.
        const std::string command = std::string("/usr/bin/python3 ") + CLUSTERING_ORACLE + " 3e7";
        const testkit::CommandResult result = testkit::runCommand(command);
        EXPECT_EQ(result.status, 0) << command;
        std::istringstream lines(result.output);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string tag;
            words >> tag;
            if (tag != "record") {
                // Kept whole and in order, tag included, because fits, likelihoods and errors have
                // different columns and each reader parses its own.
                parsed.lines.push_back(line);
                continue;
            }
            OracleRecord r;
            words >> r.contig >> r.pos >> r.length >> r.k >> r.n >> r.tlod >> r.artifact >> r.nonSomatic;
            parsed.records.push_back(r);
        }
        return parsed;
    }();
    return run;
}

void accumulateRecord(SomaticClustering& model, const OracleRecord& r) {
    // Indels keep one anchor base: length -2 gives ACC to A, length 2 gives A to AGG, and length 0
    // gives A to C.
    const std::string ref = r.length < 0 ? "A" + std::string(-r.length, 'C') : "A";
    const std::string alt = r.length > 0 ? "A" + std::string(r.length, 'G') : r.length < 0 ? "A" : "C";
    const FilterTestRecord made(r.contig, r.pos, ref, {alt}, {{"TLOD", r.tlod}},
                                {{"AD", std::to_string(r.n - r.k) + "," + std::to_string(r.k)}});
    model.accumulate(made.record(), "tumor", {r.artifact}, {r.nonSomatic});
}

// chr2 comes before chr10, the reverse of their order as strings, so the contig list's order and a
// sort by name can be told apart.
const std::vector<Contig> ORACLE_CONTIGS = {{"chr2", 0, 1000000}, {"chr10", 0, 1000000}};

std::string metadata(const SomaticClustering& model) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    model.writeMetadata(out);
    // The buffer and its size are only certain to be up to date after a flush or close, so the
    // text is copied after this. The buffer belongs to the caller and is freed below.
    fclose(out);
    std::string copy(text, size);
    free(text);
    return copy;
}

// The oracle's numbers come from another numeric library and pass through text, so they can't be
// compared bit for bit.
void expectNear(double expected, double actual) {
    testkit::expectRelativelyNear(expected, actual, 1e-9, 1e-12);
}

// Compares the model with the oracle's lines "<tag> prior|somatic|cluster ...".
void expectOracleFit(const std::string& tag, const SomaticClustering& model) {
    // Counts the oracle's clusters so that the check at the end also catches extra clusters in the
    // model, and a tag for which the oracle printed nothing.
    size_t clusters = 0;
    for (const std::string& line : oracleRun().lines) {
        std::istringstream words(line);
        std::string lineTag, what;
        words >> lineTag >> what;
        if (lineTag != tag) continue;
        SCOPED_TRACE(line);
        if (what == "prior") {
            int length;
            double prior;
            words >> length >> prior;
            // A length the model doesn't hold makes at() throw, which fails the test instead of
            // inserting a zero.
            expectNear(prior, model.variantLogPriors().at(length));
        } else if (what == "somatic") {
            double prior;
            words >> prior;
            expectNear(prior, model.logSomaticPrior);
        } else if (what == "cluster") {
            size_t index;
            int kind;
            double weight, alpha, beta, mean;
            words >> index >> kind >> weight >> alpha >> beta >> mean;
            ++clusters;
            // Leaves only this helper when it fails, before the model is indexed out of range; the
            // calling test goes on.
            ASSERT_LT(index, model.clusters().size());
            const AlleleFractionCluster& cluster = model.clusters()[index];
            EXPECT_EQ(cluster.kind, kind);
            // The oracle prints plain weights while the model stores their logarithms.
            expectNear(weight, std::exp(cluster.logWeight));
            expectNear(alpha, cluster.alpha);
            expectNear(beta, cluster.beta);
            expectNear(mean, cluster.mean);
        }
    }
    EXPECT_EQ(model.clusters().size(), clusters);
}

TEST(SomaticClusteringOracle, FitsAsTheOracleAfterOneFitAndAfterTwo) {
    const OracleRun& run = oracleRun();
    ASSERT_EQ(run.records.size(), 2000u);
    SomaticClustering model(3e7);
    for (const char* tag : {"fit1", "fit2"}) {
        // The records are added again for the second round because a fit uses up the data. What
        // carries over is the fitted model, so fit2 starts from the result of fit1.
        for (const OracleRecord& r : run.records) accumulateRecord(model, r);
        model.fit(ORACLE_CONTIGS);
        expectOracleFit(tag, model);
    }
    // A check that doesn't lean on the oracle's fit: binomial clusters must lie within 0.03 of the
    // fractions 0.40 and 0.15.
    bool clonal = false, subclonal = false;
    for (const AlleleFractionCluster& cluster : model.clusters()) {
        if (cluster.kind != AlleleFractionCluster::BINOMIAL) continue;
        clonal = clonal || std::fabs(cluster.mean - 0.40) < 0.03;
        subclonal = subclonal || std::fabs(cluster.mean - 0.15) < 0.03;
    }
    EXPECT_TRUE(clonal && subclonal) << metadata(model);

    // These lines are evaluated on the model after the second fit, so this loop has to follow both
    // rounds.
    for (const std::string& line : run.lines) {
        std::istringstream words(line);
        std::string what;
        words >> what;
        SCOPED_TRACE(line);
        if (what == "likelihood") {
            int k, n;
            double expected;
            words >> k >> n >> expected;
            expectNear(expected, model.logLikelihood(k, n));
        } else if (what == "error") {
            size_t index;
            double expected;
            words >> index >> expected;
            const OracleRecord& r = run.records.at(index);
            SomaticDatum datum;
            // TLOD is a base-10 logarithm and the model works in natural ones: dividing by
            // log10(e), about 0.434, turns 6.1 into about 14.05.
            datum.tumorLogOdds = std::stod(r.tlod) / LOG10_OF_E;
            datum.altCount = r.k;
            datum.depth = r.n;
            datum.lengthDifference = r.length;
            expectNear(expected, model.lookupSequencingErrorProbability(datum));
        }
    }
}

// Two learning passes, each over chunks of 100 records taken in a shuffled
// order by `copies` copies of the model, merged in a shuffled order; the
// fits on `pool` when given.
SomaticClustering fitByCopies(int copies, thread_coop* pool = nullptr) {
    const std::vector<OracleRecord>& records = oracleRun().records;
    // Seeded with the number of copies: each count gets its own order, and the same one on every
    // run.
    std::mt19937 random(copies);
    SomaticClustering model(3e7);
    for (int pass = 0; pass < 2; ++pass) {
        // 2000 records make 20 full chunks; with a count that isn't a multiple of 100, the rest
        // would be left out.
        std::vector<size_t> chunks(records.size() / 100);
        for (size_t i = 0; i < chunks.size(); ++i) chunks[i] = i;
        std::shuffle(chunks.begin(), chunks.end(), random);
        // Each copy starts from the model as the last fit left it. The fit has emptied the data,
        // so merging the copies back doesn't count earlier records twice.
        std::vector<SomaticClustering> engines(copies, model);
        for (size_t i = 0; i < chunks.size(); ++i) {
            for (size_t r = chunks[i] * 100; r < chunks[i] * 100 + 100; ++r) {
                // Chunks are dealt out in turn: with 3 copies, the first one takes shuffled chunks
                // 0, 3, 6 and so on.
                accumulateRecord(engines[i % copies], records[r]);
            }
        }
        std::shuffle(engines.begin(), engines.end(), random);
        for (const SomaticClustering& engine : engines) model.merge(engine);
        model.fit(ORACLE_CONTIGS, pool);
    }
    return model;
}

TEST(SomaticClusteringOracle, CopiesMergedInAnyOrderAndFitsOnAPoolFitTheSame) {
    // The reference run has one copy, so nothing depends on the merge order, but its chunks are
    // shuffled too.
    const SomaticClustering one = fitByCopies(1);
    const std::string expected = metadata(one);
    thread_coop pool;
    for (int i = 0; i < 4; ++i) pool.spawn([] {});
    // The last case has one copy and a pool, which separates the effect of fitting on a pool from
    // that of merging copies.
    for (const auto& [copies, on] : std::vector<std::pair<int, thread_coop*>>{{3, nullptr}, {8, nullptr}, {1, &pool}}) {
        SCOPED_TRACE(std::to_string(copies) + (on ? " on a pool" : ""));
        const SomaticClustering many = fitByCopies(copies, on);
        // Metadata prints rounded numbers, so equal text isn't enough and the raw values are
        // compared below. They must be exactly equal: floating-point sums depend on their order,
        // so the fit has to sum in an order that doesn't depend on how the records arrived.
        EXPECT_EQ(metadata(many), expected);
        EXPECT_EQ(many.variantLogPriors(), one.variantLogPriors());
        EXPECT_EQ(many.logSomaticPrior, one.logSomaticPrior);
        ASSERT_EQ(many.clusters().size(), one.clusters().size());
        for (size_t c = 0; c < one.clusters().size(); ++c) {
            EXPECT_EQ(many.clusters()[c].logWeight, one.clusters()[c].logWeight);
            EXPECT_EQ(many.clusters()[c].alpha, one.clusters()[c].alpha);
            EXPECT_EQ(many.clusters()[c].beta, one.clusters()[c].beta);
        }
    }
    pool.join();
}

TEST(SomaticClustering, PeakBelowTheLowQuantileAddsNoComponent) {
    // 1,800 calls at 2 % and 200 spread over 30 to 89 %, all confident;
    // without callable sites the variant priors cannot be re-estimated.
    SomaticClustering model(0);
    const std::map<int, double> initialPriors = model.variantLogPriors();
    for (int i = 0; i < 2000; ++i) {
        // i % 60 runs from 0 to 59 over the last 200 calls, which gives 30 to 89 alt reads; the
        // depth is 100, so k is also the percentage.
        const int k = i < 1800 ? 2 : 30 + i % 60;
        const FilterTestRecord made("chr1", 10 * i, "A", {"C"}, {{"TLOD", "50"}},
                                    {{"AD", std::to_string(100 - k) + "," + std::to_string(k)}});
        // Both probabilities are 0, so no call is set aside as an artifact or as non-somatic.
        model.accumulate(made.record(), "tumor", {0.0}, {0.0});
    }
    model.fit({{"chr1", 0, 100000}});
    EXPECT_TRUE(model.fitted());
    // Only the two clusters that a new model has remain; the heap of calls at 2 % hasn't become a
    // binomial cluster.
    EXPECT_EQ(model.clusters().size(), 2u) << metadata(model);
    // A new model's background cluster has alpha 1, so a changed value shows that the fit ran and
    // merely declined to add a component.
    EXPECT_NE(model.clusters()[0].alpha, 1.0);
    EXPECT_EQ(model.variantLogPriors(), initialPriors);
    EXPECT_NE(model.logSomaticPrior, std::log(0.1));
    EXPECT_TRUE(model.data().empty());
}

TEST(SomaticClustering, LengthsNotSeenTakeTheSmallestPrior) {
    SomaticClustering model(100);
    // The stored SNV prior is ln 1e-6; ln 3 is taken off on reading because a base can change into
    // three others.
    EXPECT_DOUBLE_EQ(model.logVariantPrior(0), std::log(1e-6) - std::log(3.0));
    EXPECT_DOUBLE_EQ(model.logVariantPrior(-3), std::log(1e-7));
    // The two ways to read a prior differ in their side effect: lookup leaves the table alone,
    // while logVariantPrior adds the unseen length. Lookup has to come first here, or the count of
    // 0 would prove nothing.
    EXPECT_DOUBLE_EQ(model.lookupLogVariantPrior(25), std::log(1e-7));
    EXPECT_EQ(model.variantLogPriors().count(25), 0u);
    EXPECT_DOUBLE_EQ(model.logVariantPrior(25), std::log(1e-7));
    EXPECT_EQ(model.variantLogPriors().count(25), 1u);
}

TEST(SomaticClustering, AccumulatesTheAllelesThatLookSomatic) {
    SomaticClustering model(100);
    // The symbolic allele's 3 reads are left out of the depth.
    const FilterTestRecord mixed("chr1", 10, "A", {"C", "<NON_REF>"}, {{"TLOD", "6.1,0.0"}}, {{"AD", "10,5,3"}});
    // The probability lists have an entry for each ALT, the symbolic one included.
    model.accumulate(mixed.record(), "tumor", {0.1, 0.1}, {0.2, 0.2});
    const FilterTestRecord judged("chr1", 20, "A", {"C", "G", "T"}, {{"TLOD", "5,5,5"}}, {{"AD", "10,5,5,5"}});
    // Each allele meets a different rule: C, an artifact at 0.95, is only counted; G, non-somatic
    // at 0.95, is dropped without being counted; T is kept.
    model.accumulate(judged.record(), "tumor", {0.95, 0.1, 0.0}, {0.0, 0.95, 0.0});
    const FilterTestRecord noDepth("chr1", 30, "A", {"C"}, {{"TLOD", "1"}}, {{"AD", "0,0"}});
    // With a depth of 0 there is no allele fraction to cluster, so the call leaves nothing behind;
    // a record without TLOD, below, is passed over in the same way.
    model.accumulate(noDepth.record(), "tumor", {0.0}, {0.0});
    const FilterTestRecord noLod("chr1", 40, "A", {"C"}, {}, {{"AD", "10,5"}});
    model.accumulate(noLod.record(), "tumor", {0.0}, {0.0});

    EXPECT_EQ(model.artifactCount(), 1);
    const auto& positions = model.data().at("chr1");
    ASSERT_EQ(positions.size(), 2u);
    const std::vector<SomaticDatum>& first = positions.at(10);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].altCount, 5);
    EXPECT_EQ(first[0].depth, 15);
    EXPECT_DOUBLE_EQ(first[0].tumorLogOdds, 6.1 / 0.4342944819032518);
    // The two causes are combined as independent: 1 - (1 - 0.1) * (1 - 0.2) = 0.28.
    EXPECT_DOUBLE_EQ(first[0].nonSomaticProbability, 1 - 0.9 * 0.8);
    const std::vector<SomaticDatum>& second = positions.at(20);
    ASSERT_EQ(second.size(), 1u);
    // 10 + 5 + 5 + 5: the reads of C and G stay in the depth although those alleles were not kept.
    // Only symbolic alleles are taken out of it.
    EXPECT_EQ(second[0].depth, 25);
    EXPECT_DOUBLE_EQ(second[0].artifactProbability, 0.0);

    const FilterTestRecord shortDepths("chr1", 99, "A", {"C"}, {{"TLOD", "5.0"}}, {{"AD", "3"}});
    // One ALT allele needs two AD values, reference and alt. A short list throws, whereas an
    // absent TLOD was merely skipped.
    EXPECT_THROW_MSG(model.accumulate(shortDepths.record(), "tumor", {0.0}, {0.0}), InvalidArgument,
                     "Invalid VCF format with inconsistent number of fields at chr1:99");
    const FilterTestRecord extraLod("chr1", 99, "A", {"C"}, {{"TLOD", "5,6"}}, {{"AD", "3,4,5"}});
    EXPECT_THROW_MSG(model.accumulate(extraLod.record(), "tumor", {0.0, 0.0}, {0.0, 0.0}), InvalidArgument,
                     "Invalid VCF format with inconsistent number of fields at chr1:99");
}

// Moving a copy's data over gives what copying does, also for positions
// both hold (the copy's data follow), and leaves the copy without data.
TEST(SomaticClustering, MergeByMoveEqualsMergeByCopy) {
    // Builds a model with one datum per listed call plus an artifact on chr2, which raises the
    // artifact count by one but adds no data.
    const auto filled = [](std::vector<std::pair<int32_t, const char*>> calls) {
        SomaticClustering model(100);
        for (const auto& [pos, ad] : calls) {
            const FilterTestRecord made("chr1", pos, "A", {"C"}, {{"TLOD", "6"}}, {{"AD", ad}});
            model.accumulate(made.record(), "tumor", {0.1}, {0.2});
        }
        const FilterTestRecord artifact("chr2", 5, "A", {"C"}, {{"TLOD", "6"}}, {{"AD", "9,1"}});
        model.accumulate(artifact.record(), "tumor", {0.95}, {0.0});
        return model;
    };
    const auto altCounts = [](const SomaticClustering& model) {
        std::vector<std::pair<uint32_t, int>> counts;
        for (const auto& [contig, positions] : model.data()) {
            for (const auto& [pos, list] : positions) {
                for (const SomaticDatum& datum : list) counts.emplace_back(pos, datum.altCount);
            }
        }
        return counts;
    };
    const std::vector<std::pair<int32_t, const char*>> first = {{10, "9,1"}, {20, "8,2"}};
    // Position 20 occurs twice here and also in the other models, so the order is tested both
    // within one model and across merges.
    const std::vector<std::pair<int32_t, const char*>> second = {{20, "7,3"}, {30, "6,4"}, {20, "5,5"}};
    SomaticClustering copied = filled({{20, "4,6"}});
    copied.merge(filled(first));
    copied.merge(filled(second));
    SomaticClustering moved = filled({{20, "4,6"}});
    SomaticClustering a = filled(first);
    SomaticClustering b = filled(second);
    moved.merge(std::move(a));
    moved.merge(std::move(b));
    // Position 20 shows the order: 6 from the receiving model, 2 from the first merge, then 3 and
    // 5 from the second in the order they were added. Between positions the order is ascending.
    const std::vector<std::pair<uint32_t, int>> expected = {{10, 1}, {20, 6}, {20, 2}, {20, 3}, {20, 5}, {30, 4}};
    EXPECT_EQ(altCounts(copied), expected);
    EXPECT_EQ(altCounts(moved), expected);
    // One artifact from each of the three models, so moving adds the counts up just as copying
    // does.
    EXPECT_EQ(moved.artifactCount(), 3);
    EXPECT_EQ(copied.artifactCount(), 3);
    EXPECT_TRUE(a.data().empty());
}

TEST(SomaticClustering, FitWithoutDataKeepsTheModel) {
    SomaticClustering model(100);
    const FilterTestRecord artifact("chr1", 10, "A", {"C"}, {{"TLOD", "6"}}, {{"AD", "10,5"}});
    // At 0.95 the allele is counted as an artifact and no datum is stored, so the fit below has a
    // count but nothing to cluster.
    model.accumulate(artifact.record(), "tumor", {0.95}, {0.0});
    const std::string before = metadata(model);
    model.fit({{"chr1", 0, 1000}});
    EXPECT_EQ(metadata(model), before);
    // The count isn't reset by a fit that had no data, so it is still there for a later one.
    EXPECT_EQ(model.artifactCount(), 1);
    EXPECT_FALSE(model.fitted());
}

TEST(SomaticClustering, IdentifiesPeaksBetweenLocalMinima) {
    const std::vector<SomaticClustering::Peak> peaks =
        SomaticClustering::identify_peaks({0.1, 0.2, 0.3, 0.4, 0.5}, {1, 3, 1, 2, 0.5});
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_DOUBLE_EQ(peaks[0].first, 0.2);
    // The weight is the area around the peak up to the minimum at 0.3: trapezoids of 0.2 on each
    // side, plus 0.05 that matches a rise from 0 at x = 0 to the first point.
    EXPECT_NEAR(peaks[0].second, 0.45, 1e-12);
    EXPECT_DOUBLE_EQ(peaks[1].first, 0.4);
    // 0.15 from 0.3 to 0.4 and 0.125 from 0.4 to 0.5. The minimum at 0.3 bounds both peaks, and
    // nothing is added after the last point.
    EXPECT_NEAR(peaks[1].second, 0.275, 1e-12);
    // A single point has no neighbours to rise above, so it is no peak; lists of unequal length
    // are refused below.
    EXPECT_TRUE(SomaticClustering::identify_peaks({0.3}, {2}).empty());
    EXPECT_THROW(SomaticClustering::identify_peaks({0.1, 0.2}, {1}), RuntimeError);
}

TEST(SomaticClustering, NewModelMetadata) {
    std::string expected;
    // The lines come in ascending order of length, with the SNV between deletions and insertions,
    // and deletions keep their minus sign. The values are ln 1e-7 for indels and ln 1e-6 for the
    // SNV, without the ln 3 that logVariantPrior takes off.
    for (int d = -10; d <= 10; ++d) {
        expected += d < 0    ? "#<METADATA>Ln prior of deletion of length " + std::to_string(d) + "=-16.11809565\n"
                    : d == 0 ? std::string("#<METADATA>Ln prior of SNV=-13.81551056\n")
                             : "#<METADATA>Ln prior of insertion of length " + std::to_string(d) + "=-16.11809565\n";
    }
    expected += "#<METADATA>Background beta-binomial cluster=weight = 1.0100, alpha = 1.00, beta = 1.00\n";
    expected += "#<METADATA>High-AF beta-binomial cluster=weight = 0.0100, alpha = 10.00, beta = 1.00\n";
    const SomaticClustering model(100);
    EXPECT_EQ(metadata(model), expected);
    // The normaliser is -ln B(alpha, beta), and B(10, 1) is 1/10, which gives ln 10.
    EXPECT_DOUBLE_EQ(model.clusters()[1].logNormaliser, std::log(10.0));
}

TEST(SomaticClustering, ArtifactPosterior) {
    // The first argument is the log odds against an artifact, the second the log of its prior.
    // Odds of 0 add no evidence, so the prior of 0.5 comes back unchanged.
    EXPECT_DOUBLE_EQ(artifactPosterior(0, std::log(0.5)), 0.5);
    // A factor of e^40, about 2e17, swamps the prior odds of 1 to 9, so the result differs from 1
    // by less than the tolerance; the opposite sign gives 0 in the same way.
    EXPECT_NEAR(artifactPosterior(-40, std::log(0.1)), 1.0, 1e-15);
    EXPECT_NEAR(artifactPosterior(40, std::log(0.1)), 0.0, 1e-15);
}

}  // namespace
