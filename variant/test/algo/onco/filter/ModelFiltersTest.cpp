// The model, evidence and read filters over hand-built records: each rule's
// branches and edge values, the records they refuse, what they write into
// the output record, the haplotype filter's pass-to-pass state and the
// priors a clone hands back. The arithmetic itself is checked against
// tnfilter_oracle.py through the driver.
#include <cmath>
#include <memory>

#include "FilterTestRecord.h"
#include "algo/onco/filter/FilterQuality.h"
#include "algo/onco/filter/SomaticClustering.h"
#include "algo/onco/filter/TNFilterRegistry.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

// One row of the table below: a filter, and a record in which one list doesn't match the number of
// ALT alleles. Fields left as {} are samples without FORMAT values.
struct FaultCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters and digits.
    const char* name;
    const char* key;
    std::vector<std::string> alts;
    FieldTexts info;
    FieldTexts tumor;
    FieldTexts normal;
};

// Holds no state; it only ties the parameter type to the test, and each case makes its own
// directory, record and filter.
class ModelFilterFault : public testing::TestWithParam<FaultCase> {};

TEST_P(ModelFilterFault, RefusesListsShorterThanItReads) {
    const FaultCase& c = GetParam();
    const testkit::TempDir dir;
    // The tumor needs a contamination that isn't negligible here: with the filter off, predict
    // returns an empty list and the contamination cases would never reach their short lists.
    testkit::writeFile(dir.file("cont.tsv"), "sample\tcontamination\terror\ntumor\t0.05\t0.01\n");
    const FilterTestRecord made("chr3", 41, "A", c.alts, c.info, c.tumor, c.normal);
    // Each case gets both options whatever its key, so building a filter has to accept values
    // meant for another one.
    TNFilterOptionValues options{{"contamination", dir.file("cont.tsv")}, {"max_n_ratio", "0.5"}};
    // Built outside the throw check, so an exception while building fails the test and can't pass
    // for the refusal expected from predict.
    const std::unique_ptr<TNFilter> filter = buildTestFilter(c.key, options);
    // The message gives the position as the record holds it, 0-based: 41 goes in and 41 comes out,
    // not 42.
    EXPECT_THROW_MSG(filter->predict(made.record(), "ACGT", 40), InvalidArgument,
                     "Invalid VCF format with inconsistent number of fields at chr3:41");
}

// AD starts with the reference count, so two ALT alleles need three values and "20,5" is one
// short; POPAF, NLOD, NALOD, TLOD and AF hold one value per ALT. In the germline cases with two
// ALTs, TLOD "1,9" makes the second allele the strongest, the one whose entry is absent from the
// short list. The BeyondAlts cases turn it round: one ALT, but TLOD has two values. NormalNormalAd
// and NRatioWithoutAd leave AD out altogether.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelFilterFault,
    testing::Values(
        FaultCase{"ContaminationPopaf", "contamination", {"C", "G"}, {{"POPAF", "3"}}, {{"AD", "20,5,5"}}, {}},
        FaultCase{"ContaminationAd", "contamination", {"C", "G"}, {{"POPAF", "3,3"}}, {{"AD", "20,5"}}, {}},
        FaultCase{"WeakEvidenceAd", "weak_evidence", {"C", "G"}, {{"TLOD", "5,6"}}, {{"AD", "20,5"}}, {}},
        FaultCase{"WeakEvidenceTlodBeyondAlts", "weak_evidence", {"C"}, {{"TLOD", "5,6"}}, {{"AD", "20,5,5"}}, {}},
        FaultCase{"GermlinePopaf",
                  "germline",
                  {"C", "G"},
                  {{"TLOD", "1,9"}, {"POPAF", "3"}},
                  {{"AD", "20,5,5"}, {"AF", "0.2,0.2"}},
                  {}},
        FaultCase{"GermlineNlod",
                  "germline",
                  {"C", "G"},
                  {{"TLOD", "1,9"}, {"POPAF", "3,3"}, {"NLOD", "1"}},
                  {{"AD", "20,5,5"}, {"AF", "0.2,0.2"}},
                  {}},
        FaultCase{"GermlineAd",
                  "germline",
                  {"C", "G"},
                  {{"TLOD", "1,9"}, {"POPAF", "3,3"}},
                  {{"AD", "20,5"}, {"AF", "0.2,0.2"}},
                  {}},
        FaultCase{"GermlineAf",
                  "germline",
                  {"C", "G"},
                  {{"TLOD", "1,9"}, {"POPAF", "3,3"}},
                  {{"AD", "20,5,5"}, {"AF", "0.2"}},
                  {}},
        FaultCase{"GermlineTlodBeyondAlts",
                  "germline",
                  {"C"},
                  {{"TLOD", "1,9"}, {"POPAF", "3,3"}},
                  {{"AD", "20,5,5"}, {"AF", "0.2,0.2"}},
                  {}},
        FaultCase{"NormalNalod",
                  "normal_artifact",
                  {"C", "G"},
                  {{"TLOD", "1,9"}, {"NALOD", "1"}},
                  {{"AD", "20,5,5"}},
                  {{"AD", "20,0,5"}}},
        FaultCase{"NormalTumorAd",
                  "normal_artifact",
                  {"C", "G"},
                  {{"TLOD", "1,9"}, {"NALOD", "1,1"}},
                  {{"AD", "20,5"}},
                  {{"AD", "20,0,0"}}},
        FaultCase{"NormalNormalAd", "normal_artifact", {"C"}, {{"TLOD", "9"}, {"NALOD", "1"}}, {{"AD", "20,5"}}, {}},
        FaultCase{"NRatioWithoutAd", "n_ratio", {"C"}, {{"NCount", "3"}}, {}, {}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The size check reports but doesn't stop the test, so an empty list yields NAN instead of a read
// past the end. NAN makes later equality and ordering checks fail as well.
double only(const std::vector<double>& values) {
    EXPECT_EQ(values.size(), 1u);
    return values.empty() ? NAN : values[0];
}

// Puts the record at 0-based 99 on chr1, which the germline test relies on: that is 1-based 100,
// the last base of its first segment.
double predictOne(const TNFilter& filter, const std::string& ref, const std::vector<std::string>& alts,
                  const FieldTexts& info, const FieldTexts& tumor, const FieldTexts& normal = {}) {
    // A named local, because the record uses texts that this object owns and must outlive the
    // predict call.
    const FilterTestRecord made("chr1", 99, ref, alts, info, tumor, normal);
    return only(filter.predict(made.record(), "ACGT", 95));
}

TEST(ContaminationFilter, WeighsTheContaminantAgainstTheSomaticModel) {
    const testkit::TempDir dir;
    // The normal's row comes first and has a much larger value, so a filter that took the first
    // row, or the wrong sample, would work with 0.2 instead of 0.03.
    testkit::writeFile(dir.file("cont.tsv"), "sample\tcontamination\terror\nnormal\t0.2\t0\ntumor\t0.03\t0.01\n");
    testkit::writeFile(dir.file("low.tsv"), "sample\tcontamination\terror\ntumor\t1e-11\t0\n");
    testkit::writeFile(dir.file("other.tsv"), "sample\tcontamination\terror\nother\t0.3\t0\n");
    const auto filter = buildTestFilter("contamination", {{"contamination", dir.file("cont.tsv")}});
    // A common allele at the contaminant's fraction, then far above it.
    const double atFraction = predictOne(*filter, "A", {"C"}, {{"POPAF", "0.3"}}, {{"AD", "97,3"}});
    // 40 of 100 reads is a fraction of 0.4, which a contamination of 0.03 can't explain; the call
    // before has 3 of 100, exactly 0.03.
    const double above = predictOne(*filter, "A", {"C"}, {{"POPAF", "0.3"}}, {{"AD", "60,40"}});
    EXPECT_GT(atFraction, 0.5);
    EXPECT_LT(above, 0.01);
    // A population the allele never occurs in explains nothing.
    EXPECT_EQ(predictOne(*filter, "A", {"C"}, {}, {{"AD", "97,3"}}), 0.0);
    const FilterTestRecord noAd("chr1", 99, "A", {"C", "G"}, {{"POPAF", "0.3,0.3"}}, {});
    // A tumor without any AD gets one 0 per ALT allele. That differs from an AD that is present
    // but too short, which is refused.
    EXPECT_EQ(filter->predict(noAd.record(), "", 0), (std::vector<double>{0.0, 0.0}));
    // Two alleles: each its own count and frequency, one depth.
    const FilterTestRecord two("chr1", 99, "A", {"C", "G"}, {{"POPAF", "0.3,0.3"}}, {{"AD", "57,3,40"}});
    // The depth is 57 + 3 + 40 = 100 for both alleles, so their fractions are 0.03 and 0.4 and
    // only the first fits the contaminant.
    const std::vector<double> both = filter->predict(two.record(), "", 0);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_GT(both[0], both[1]);
    const auto off = buildTestFilter("contamination", {{"contamination", dir.file("low.tsv")}});
    const FilterTestRecord made("chr1", 99, "A", {"C"}, {{"POPAF", "0.3"}}, {{"AD", "97,3"}});
    // 1e-11 is above zero and still counts as no contamination. The empty list means that the
    // filter gives no judgement, unlike a list of zeros.
    EXPECT_TRUE(off->predict(made.record(), "", 0).empty());
    // A table without the tumor leaves the contamination at 0: the filter is off.
    const auto other = buildTestFilter("contamination", {{"contamination", dir.file("other.tsv")}});
    EXPECT_TRUE(other->predict(made.record(), "", 0).empty());
    // The table is read while the filter is built, so a bad path shows up before any record is
    // seen.
    EXPECT_THROW_MSG(buildTestFilter("contamination", {{"contamination", dir.file("none.tsv")}}), InvalidArgument,
                     "ContaminationTNFilter: cannot open contamination file " + dir.file("none.tsv") +
                         ", No such file or directory");
}

TEST(WeakEvidenceFilter, StrongEvidenceIsNoError) {
    const auto filter = buildTestFilter("weak_evidence");
    const double strong = predictOne(*filter, "A", {"C"}, {{"TLOD", "20"}}, {{"AD", "30,15"}});
    // One alt read in 51 with a TLOD near 0 can hardly outweigh the very small prior of a variant,
    // so the error probability comes close to 1.
    const double weak = predictOne(*filter, "A", {"C"}, {{"TLOD", "0.5"}}, {{"AD", "50,1"}});
    EXPECT_LT(strong, 1e-6);
    EXPECT_GT(weak, 0.99);
    // Indels of length 2 and substitutions have their own priors (SNV: less ln 3).
    const double snv = predictOne(*filter, "A", {"C"}, {{"TLOD", "3"}}, {{"AD", "30,3"}});
    // Evidence and depths equal those of the SNV, so only the prior can make the results differ:
    // ln 1e-6 - ln 3 = -14.91 for the SNV against ln 1e-7 = -16.12 for two inserted bases.
    const double insertion = predictOne(*filter, "A", {"ACC"}, {{"TLOD", "3"}}, {{"AD", "30,3"}});
    EXPECT_NE(snv, insertion);
}

TEST(GermlineFilter, JudgesTheStrongestAlleleWithItsSegment) {
    const testkit::TempDir dir;
    // Segment ends are 1-based and inclusive. The two segments meet between 100 and 101, so a
    // position off by one would pick the other fraction.
    testkit::writeFile(dir.file("seg.tsv"),
                       "#<METADATA>SAMPLE=tumor\ncontig\tstart\tend\tminor_allele_fraction\n"
                       "chr1\t1\t100\t0.2\nchr1\t101\t200\t0.5\n");
    const auto plain = buildTestFilter("germline");
    const auto segmented = buildTestFilter("germline", {{"tumor_segments", dir.file("seg.tsv")}});
    const FieldTexts info = {{"TLOD", "20"}, {"POPAF", "1.5"}, {"NLOD", "3"}};
    const FieldTexts tumor = {{"AD", "22,18"}, {"AF", "0.45"}};
    const double half = predictOne(*plain, "A", {"C"}, info, tumor);
    EXPECT_GT(half, 0.5);
    // The record at 0-based 99 lies in the first segment, at 0.2.
    EXPECT_LT(predictOne(*segmented, "A", {"C"}, info, tumor), half);
    const FilterTestRecord later("chr1", 150, "A", {"C"}, info, tumor);
    // 0-based 150 lies in the segment with fraction 0.5. Exact equality with the filter that has
    // no table shows that 0.5 is also the value used without one.
    EXPECT_EQ(only(segmented->predict(later.record(), "", 0)), half);
    // Two ALT alleles: the second's TLOD is larger, so its values decide.
    const FilterTestRecord two("chr1", 150, "A", {"G", "C"}, {{"TLOD", "3,20"}, {"POPAF", "6,1.5"}, {"NLOD", "5,3"}},
                               {{"AD", "22,2,18"}, {"AF", "0.05,0.45"}});
    // The other ALT's 2 reads are added to the reference count, 22 + 2 = 24, so that both records
    // have a depth of 42 and can give exactly the same probability.
    const FilterTestRecord one("chr1", 150, "A", {"C"}, info, {{"AD", "24,18"}, {"AF", "0.45"}});
    // The strongest allele's probability is repeated for each ALT, hence two equal values.
    EXPECT_EQ(plain->predict(two.record(), "", 0), std::vector<double>(2, only(plain->predict(one.record(), "", 0))));
    // At a tumor fraction of 0.95 a homozygous germline allele counts.
    const double homAlt = predictOne(*plain, "A", {"C"}, info, {{"AD", "2,38"}, {"AF", "0.95"}});
    // AD is the same in both calls and only AF differs, so the homozygous case is chosen by the AF
    // field and not by the read counts.
    const double notHomAlt = predictOne(*plain, "A", {"C"}, info, {{"AD", "2,38"}, {"AF", "0.5"}});
    EXPECT_GT(homAlt, notHomAlt);
    EXPECT_THROW_MSG(buildTestFilter("germline", {{"tumor_segments", dir.file("none.tsv")}}), InvalidArgument,
                     "GermlineTNFilter: cannot open segmentation table file " + dir.file("none.tsv") +
                         ", No such file or directory");
}

TEST(NormalArtifactFilter, WithoutNormalReadsTakesTheNalodPosterior) {
    const auto filter = buildTestFilter("normal_artifact");
    const double nalod = 1.2;
    const double pi = 0.1;
    // With pi = 0.1 and NALOD 1.2, 10^1.2 is 15.85, so this is 0.9 / (1.585 + 0.9), about 0.36.
    const double expected = (1 - pi) / (pi * std::pow(10, nalod) + 1 - pi);
    // No alt read in either sample: the p-value is 1.
    EXPECT_NEAR(predictOne(*filter, "A", {"C"}, {{"TLOD", "9"}, {"NALOD", "1.2"}}, {{"AD", "20,0"}}, {{"AD", "30,0"}}),
                expected, 1e-12);
    // Two error reads in 33 at base quality 10 are likely: the posterior;
    // at quality 40 they are not: the normal carries the allele.
    const FieldTexts tumor = {{"AD", "20,20"}};
    // The normal has 33 reads. At quality 10, an error rate of 0.1, about three errors are
    // expected, so two are no surprise; at quality 40, a rate of 0.0001, about 0.003 are expected.
    const FieldTexts normal = {{"AD", "31,2"}};
    EXPECT_NEAR(predictOne(*filter, "A", {"C"}, {{"TLOD", "9"}, {"NALOD", "1.2"}, {"MBQ", "10,10"}}, tumor, normal),
                expected, 1e-12);
    // Exactly 1, not merely close: once the normal's reads can't be put down to errors, the
    // posterior isn't used.
    EXPECT_EQ(predictOne(*filter, "A", {"C"}, {{"TLOD", "9"}, {"NALOD", "1.2"}, {"MBQ", "40,40"}}, tumor, normal), 1.0);
    // Qualities outside the table: 200 is all but error-free, -5 is quality 0.
    EXPECT_EQ(predictOne(*filter, "A", {"C"}, {{"TLOD", "9"}, {"NALOD", "1.2"}, {"MBQ", "200"}}, tumor, normal), 1.0);
    // MBQ has just one value in this call and the one before, which is accepted. Quality 0 means
    // an error rate of 1, so any number of alt reads is likely and the posterior comes back.
    EXPECT_NEAR(predictOne(*filter, "A", {"C"}, {{"TLOD", "9"}, {"NALOD", "1.2"}, {"MBQ", "-5"}}, tumor, normal),
                expected, 1e-12);
    const auto tumorOnly = buildTestFilter("normal_artifact", {}, nullptr, "");
    const FilterTestRecord made("chr1", 99, "A", {"C"}, {{"TLOD", "9"}, {"NALOD", "1"}}, tumor, normal);
    // The record does carry a sample named "normal" with reads; the empty name given to the filter
    // is what turns it off.
    EXPECT_TRUE(tumorOnly->predict(made.record(), "", 0).empty());
}

TEST(SlippageFilter, OneUnitInALongRepeat) {
    const auto filter = buildTestFilter("slippage");
    const FieldTexts info = {{"RU", "A"}, {"RPA", "10,11"}};
    // One added unit, 10 to 11, in 3 of 43 reads looks like slippage; the same change in 20 of 40
    // reads, the next call, is harder to explain that way.
    const double few = predictOne(*filter, "A", {"AA"}, info, {{"AD", "40,3"}});
    const double many = predictOne(*filter, "A", {"AA"}, info, {{"AD", "20,20"}});
    EXPECT_GT(few, 0.5);
    EXPECT_LT(many, few);
    EXPECT_GT(many, 0.0);
    // Shorter than min_slippage_length with the option lowered: judged.
    const auto lowered = buildTestFilter("slippage", {{"min_slippage_length", "6"}});
    // Three units of the two-base AC make 6 bases, the lowered limit itself, so a repeat exactly
    // at the limit is judged.
    EXPECT_GT(predictOne(*lowered, "ACAC", {"AC"}, {{"RU", "AC"}, {"RPA", "3,4"}}, {{"AD", "40,3"}}), 0.0);
}

TEST(FilterQualities, GermqAndStrqOnTheRecordsThatCarryTheirKeys) {
    struct Row {
        std::vector<double> probabilities;
        int quality;
    };
    // The largest probability decides: {0.5, 0.0} gives 3.01, rounded to 3. Results stay within 1
    // to 93, so 0 never becomes infinite, 1e-12 (120) is cut to 93, and 1.0 (0) is raised to 1.
    // The last two rows pin the rounding: 46.5 goes up to 47, 46.4 down to 46.
    for (const Row& row : std::vector<Row>{{{}, 93},
                                           {{0.0}, 93},
                                           {{1e-12}, 93},
                                           {{1.0}, 1},
                                           {{0.9}, 1},
                                           {{0.5, 0.0}, 3},
                                           {{std::pow(10.0, -4.65)}, 47},
                                           {{std::pow(10.0, -4.64)}, 46}}) {
        EXPECT_EQ(phredFilterQuality(row.probabilities), row.quality) << row.probabilities.size();
    }
    const auto germline = buildTestFilter("germline");
    const auto slippage = buildTestFilter("slippage");
    // GERMQ starts with an old value, "7", which annotate has to replace and not extend. STRQ
    // isn't there at first and has to be added.
    FilterTestRecord with("chr1", 99, "A", {"C"}, {{"TLOD", "5"}, {"POPAF", "12"}, {"RPA", "4,5"}, {"GERMQ", "7"}});
    // annotate writes into the record, and record() is const, so the test works on a copy; the
    // source object stays in scope because it owns the texts.
    VCFRecord record = with.record();
    germline->annotate(record, germline->predict(record, "", 0), 0.5);
    slippage->annotate(record, {0.5}, 0.5);
    EXPECT_EQ(record.info["GERMQ"], VCFRecord::Values{"93"});
    EXPECT_EQ(record.info["STRQ"], VCFRecord::Values{"3"});
    FilterTestRecord without("chr1", 99, "A", {"C"}, {{"TLOD", "5"}});
    VCFRecord bare = without.record();
    // The probability is the same 0.5 that gave a quality above, so the keys stay away because
    // this record lacks POPAF and RPA, not for want of a prediction.
    germline->annotate(bare, {0.5}, 0.5);
    slippage->annotate(bare, {0.5}, 0.5);
    EXPECT_EQ(bare.info.count("GERMQ"), 0u);
    EXPECT_EQ(bare.info.count("STRQ"), 0u);
}

// One learning pass: clones predict and collect, the algo's instance takes
// them in and learns; then the next pass predicts from it.
TEST(HaplotypeFilter, RejectionsReachThePhaseSetWithinTheDistance) {
    // These two filters never predict here. Their pointers tell collect which filter each
    // probability came from, since not all filters count as evidence against a haplotype.
    const auto base = buildTestFilter("base_qual");
    const auto weak = buildTestFilter("weak_evidence");
    const auto haplotype = buildTestFilter("haplotype");
    const FieldTexts phased = {{"PGT", "0|1"}, {"PID", "1000_A_C"}};
    const FilterTestRecord rejected("chr1", 1000, "A", {"C"}, {}, phased);
    const FilterTestRecord near("chr1", 1100, "A", {"C"}, {}, phased);
    const FilterTestRecord far("chr1", 1150, "A", {"C"}, {}, phased);
    // Shares its PID with the rejected call but not its PGT; both must match to be in the same
    // phase set.
    const FilterTestRecord otherSet("chr1", 1050, "A", {"C"}, {}, {{"PGT", "1|0"}, {"PID", "1000_A_C"}});
    const FilterTestRecord unphased("chr1", 1050, "A", {"C"}, {}, {{"PGT", "0|1"}});

    std::unique_ptr<TNFilter> clone = haplotype->clone();
    EXPECT_TRUE(clone->predict(rejected.record(), "", 0).empty());  // nothing learned yet
    // Only the 0.9 of base_qual is kept. The larger 0.99 of weak_evidence and the haplotype
    // filter's own 0.95 are ignored, as the value predicted after learning shows.
    clone->collect(rejected.record(), {}, {}, {{base.get(), {0.9}}, {weak.get(), {0.99}}, {clone.get(), {0.95}}});
    clone->collect(far.record(), {}, {}, {{base.get(), {0.0}}, {weak.get(), {0.99}}});
    // Without a PID the call belongs to no phase set, so even a probability of 1.0 reaches no
    // other record.
    clone->collect(unphased.record(), {}, {}, {{base.get(), {1.0}}});
    haplotype->mergeFrom(*clone);
    EXPECT_TRUE(haplotype->predict(near.record(), "", 0).empty());  // not learned yet
    // Merged rejections take effect only here, so the filter's answers don't change while a pass
    // is still being gathered.
    haplotype->learn();
    EXPECT_EQ(haplotype->predict(rejected.record(), "", 0), std::vector<double>{0.9});
    EXPECT_EQ(haplotype->predict(near.record(), "", 0), std::vector<double>{0.9});
    // 150 bases from the rejected call, beyond the default distance, while the record 100 bases
    // away is within it.
    EXPECT_TRUE(haplotype->predict(far.record(), "", 0).empty());
    EXPECT_TRUE(haplotype->predict(otherSet.record(), "", 0).empty());
    EXPECT_TRUE(haplotype->predict(unphased.record(), "", 0).empty());
    const auto wider = buildTestFilter("haplotype", {{"max_haplotype_distance", "150"}});
    // The same clone is merged a second time, into another filter: merging reads it and leaves its
    // rejections in place.
    wider->mergeFrom(*clone);
    wider->learn();
    // The distance equals the limit of 150, so the limit is inclusive.
    EXPECT_EQ(wider->predict(far.record(), "", 0), std::vector<double>{0.9});
    // A learn with nothing gathered forgets the pass before.
    haplotype->learn();
    EXPECT_TRUE(haplotype->predict(near.record(), "", 0).empty());
}

TEST(ModelFilters, ClonesOwnTheirModelAndHandBackItsNewPriors) {
    SomaticClustering model(1e6);
    const auto filter = buildTestFilter("weak_evidence", {}, &model);
    // 25 inserted bases lie beyond the lengths from -10 to 10 for which a new model holds priors,
    // so the length has to take a substitute prior.
    const std::string insertion = "A" + std::string(25, 'C');
    const FilterTestRecord made("chr1", 99, "A", {insertion}, {{"TLOD", "4"}}, {{"AD", "30,4"}});
    const std::vector<double> shared = filter->predict(made.record(), "", 0);
    EXPECT_EQ(model.variantLogPriors().count(25), 0u);  // the shared model is only read
    std::unique_ptr<TNFilter> clone = filter->clone();
    // The clone may add length 25 to its own model while predicting; the check below shows that
    // the model it was cloned from isn't touched.
    EXPECT_EQ(clone->predict(made.record(), "", 0), shared);
    EXPECT_EQ(model.variantLogPriors().count(25), 0u);
    // Merging is the step at which a length met by a clone enters the model passed in by the
    // caller.
    filter->mergeFrom(*clone);
    ASSERT_EQ(model.variantLogPriors().count(25), 1u);
    // The new entry is the smallest prior already held, the one for indels, so the prediction
    // after the merge equals the one before it.
    EXPECT_EQ(model.variantLogPriors().at(25), std::log(1e-7));
    EXPECT_EQ(filter->predict(made.record(), "", 0), shared);
}

}  // namespace
