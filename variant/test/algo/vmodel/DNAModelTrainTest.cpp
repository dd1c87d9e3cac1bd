// The labelling helpers of DNAModelTrain: genotype allele counts and the
// equivalence of a truth allele and a call allele at one position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/vmodel/train/DNAModelTrain.h"

namespace {

// `alleles` includes the reference, so valid indices run from 0 to alleles - 1: with 2, "0/1" is
// counted and "0/2" is refused.
struct CountCase {
    const char* name;
    const char* genotype;
    size_t alleles;
    bool ok;
    std::vector<int32_t> counts;
};

class GenotypeCounts : public testing::TestWithParam<CountCase> {};

TEST_P(GenotypeCounts, CountEachAlleleIndexInRange) {
    const CountCase& c = GetParam();
    std::vector<int32_t> ac(c.alleles, 0);
    EXPECT_EQ(countGenotypeAlleles(c.genotype, ac), c.ok);
    // After a refusal the contents of `ac` are left unchecked, so nothing is promised about them.
    if (c.ok) {
        EXPECT_EQ(ac, c.counts);
    }
}

// A '.' adds to no count and is not an error. "0/10" shows that an index is read as a whole number
// and not digit by digit.
const CountCase COUNT_CASES[] = {
    {"het", "0/1", 2, true, {1, 1}},
    {"phasedHom", "1|1", 2, true, {0, 2}},
    {"missing", "./.", 2, true, {0, 0}},
    {"halfMissing", "./1", 2, true, {0, 1}},
    {"twoAlts", "1/2", 3, true, {0, 1, 1}},
    {"haploid", "1", 2, true, {0, 1}},
    {"tenthAllele", "0/10", 11, true, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"beyondAlts", "0/2", 2, false, {}},
    {"notANumber", "0/x", 2, false, {}},
};

INSTANTIATE_TEST_SUITE_P(All, GenotypeCounts, testing::ValuesIn(COUNT_CASES),
                         [](const testing::TestParamInfo<CountCase>& info) { return info.param.name; });

struct EquivalenceCase {
    const char* name;
    const char *truthRef, *truthAlt, *callRef, *callAlt;
    bool equivalent;
};

class AlleleEquivalence : public testing::TestWithParam<EquivalenceCase> {};

TEST_P(AlleleEquivalence, SameChangeOverEitherSpan) {
    const EquivalenceCase& c = GetParam();
    EXPECT_EQ(allelesEquivalent(c.truthRef, c.truthAlt, c.callRef, c.callAlt), c.equivalent);
}

// Shared padding does not alter a change: ACG>A and ACGT>AT both delete CG, the longer pair only
// repeating the T that follows. In paddingDiffers both pairs turn A into G, but one reference
// continues with T and the other with C, so they cannot describe the same position.
const EquivalenceCase EQUIVALENCE_CASES[] = {
    {"sameSnp", "A", "G", "A", "G", true},
    {"otherBase", "A", "G", "A", "C", false},
    {"truthPadded", "AT", "GT", "A", "G", true},
    {"callPadded", "A", "AT", "AC", "ATC", true},
    {"otherInsertion", "A", "AT", "A", "AG", false},
    {"otherLengthChange", "A", "AT", "A", "ATT", false},
    {"deletionPadded", "ACG", "A", "ACGT", "AT", true},
    {"paddingDiffers", "AT", "GT", "AC", "GC", false},
};

INSTANTIATE_TEST_SUITE_P(All, AlleleEquivalence, testing::ValuesIn(EQUIVALENCE_CASES),
                         [](const testing::TestParamInfo<EquivalenceCase>& info) { return info.param.name; });

}  // namespace
