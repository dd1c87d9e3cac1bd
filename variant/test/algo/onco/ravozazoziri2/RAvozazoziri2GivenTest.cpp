// The given alleles of RAvozazoziri2's region step: the map's trims and the
// rule for two multi-base alleles of different lengths, the FILTER switch,
// and the splicing into assembled haplotypes (already carried, under every
// template's events, outside a template, the CIGAR of the new haplotype).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2Given.h"
#include "readdata/read/Read.h"

namespace {

struct MapCase {
    const char* name;
    const char* filter;
    const char* ref;
    const char* alt;
    bool includeAll;
    // The entries expected at `at` as "REF>ALT", or none.
    uint32_t at;
    std::vector<std::string> entries;
};

class GivenMap : public testing::TestWithParam<MapCase> {};

TEST_P(GivenMap, Entries) {
    const MapCase& c = GetParam();
    CandidateMap map;
    (void)addGivenAlleles(100, c.filter, c.ref, int32_t(strlen(c.ref)), c.alt, int32_t(strlen(c.alt)), 1000,
                          c.includeAll, map);
    std::vector<std::string> got;
    for (const auto& [pos, entries] : map) {
        EXPECT_EQ(pos, c.at);
        for (const CandidateAllele& a : entries) got.push_back(a.ref + ">" + a.alt);
    }
    EXPECT_EQ(got, c.entries);
}

const MapCase MAP_CASES[] = {
    {"DeletionKeepsOneBaseEach", "PASS", "AT", "A", false, 100, {"AT>A"}},
    {"SameAfterTrimmingTheSuffix", ".", "ATG", "AG", false, 100, {"AT>A"}},
    {"SubstitutionAfterSharedBases", "PASS", "CAT", "CGT", false, 101, {"A>G"}},
    {"LongerIndelSharingItsEnd", "PASS", "ACGT", "A,AGT", false, 100, {"ACGT>A", "AC>A"}},
    {"LongerIndelNotSharingItsEndDropped", "PASS", "ACGT", "A,AGC", false, 100, {"ACGT>A"}},
    {"LowQualSkipped", "LowQual", "A", "C", false, 0, {}},
    {"LowQualWithIncludeAll", "LowQual", "A", "C", true, 100, {"A>C"}},
    {"NoUsableAltKeepsTheReference", "PASS", "ACG", "*,<DEL>", false, 100, {"A>"}},
};

INSTANTIATE_TEST_SUITE_P(RaviGiven, GivenMap, testing::ValuesIn(MAP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A window of 40 reference bases at 100 and haplotypes over it.
class Splice : public testing::Test {
protected:
    const std::string ref = "ACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCA";
    const GenomeLoc window{100, 140, "chr1"};

    void addRef() {
        const Haplotype h(ref.data(), ref.size(), window, true, 0, {makeCigarOp(40, CIGAR_MATCH)});
        result.add(&h);
    }
    // A haplotype with base `base` at `pos` (and `base2` at `pos2`).
    void addSnv(uint32_t pos, char base, uint32_t pos2 = 0, char base2 = 0) {
        std::string bases = ref;
        bases[pos - 100] = base;
        if (base2) bases[pos2 - 100] = base2;
        const Haplotype h(bases.data(), bases.size(), window, false, 0, {makeCigarOp(40, CIGAR_MATCH)});
        result.add(&h);
    }
    // The bases and CIGAR text of the haplotypes after the first `skip`.
    std::vector<std::string> added(size_t skip) const {
        std::vector<std::string> out;
        for (size_t k = skip; k < result.haplotypes.size(); ++k) {
            const Haplotype& h = *result.haplotypes[k];
            out.push_back(std::string(h.bases, h.len) + " " + cigarToString(h.cigar));
        }
        return out;
    }
    CandidateMap given(uint32_t pos, const std::string& r, const std::string& a) {
        CandidateMap map;
        map[pos].push_back({-1, r, a});
        return map;
    }

    AssemblyResultSet result;
};

TEST_F(Splice, SubstitutionIntoReferenceAndAssembledTemplates) {
    addRef();
    addSnv(110, 'T');
    spliceGivenAlleles(given(120, "T", "A"), 1, result);
    std::string onRef = ref, onSnv = ref;
    onRef[20] = 'A';
    onSnv[20] = 'A';
    onSnv[10] = 'T';
    EXPECT_EQ(added(2), (std::vector<std::string>{onRef + " 40M", onSnv + " 40M"}));
}

TEST_F(Splice, InsertionAndDeletionPlacedAfterTheFirstBase) {
    addRef();
    CandidateMap map = given(120, "T", "TTT");
    map[125].push_back({-1, "CGT", "C"});
    spliceGivenAlleles(map, 1, result);
    EXPECT_EQ(added(1), (std::vector<std::string>{ref.substr(0, 21) + "TT" + ref.substr(21) + " 21M2I19M",
                                                  ref.substr(0, 26) + ref.substr(28) + " 26M2D12M"}));
}

TEST_F(Splice, AlleleAlreadyCarriedAddsNothing) {
    addRef();
    addSnv(110, 'T');
    spliceGivenAlleles(given(110, "G", "T"), 1, result);
    EXPECT_EQ(result.haplotypes.size(), 2u);
}

TEST_F(Splice, AlleleUnderEveryTemplatesEventsAddsNothing) {
    // Five templates, each with a substitution at 110; the reference comes sixth.
    addSnv(110, 'A');
    addSnv(110, 'C');
    addSnv(110, 'T');
    addSnv(110, 'A', 130, 'A');
    addSnv(110, 'C', 130, 'A');
    addRef();
    spliceGivenAlleles(given(110, "GT", "CA"), 1, result);
    EXPECT_EQ(result.haplotypes.size(), 6u);
    // Beside the events it goes into each of them.
    spliceGivenAlleles(given(112, "T", "A"), 1, result);
    EXPECT_EQ(result.haplotypes.size(), 11u);
}

TEST_F(Splice, TemplateNotCoveringTheAlleleIsSkipped) {
    addRef();
    spliceGivenAlleles(given(138, "CAGG", "C"), 1, result);
    EXPECT_EQ(result.haplotypes.size(), 1u);
}

}  // namespace
