/*
 * Feeds hand-built variant sites to the phaser and compares the phasing text it leaves in each
 * record with a literal expectation. A case gives the sites, the haplotypes that carry each ALT
 * and the samples; the parameterised test turns them into records and allele-to-haplotype lists,
 * adds all sites, then phases sample by sample and reads the FORMAT values back as one string per
 * record. The record vector is shared with the phaser through a pointer, so records and added
 * sites must stay in step. A separate test looks the annotator up in the registry and checks that
 * it declares only the header row asked for.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "algo/vcall/annotator/AnnotatorRegistry.h"
#include "algo/vcall/annotator/Phaser.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// One variant site of a case. altCarriers runs parallel to alts, and REF carriers are not listed
// because the test supplies the reference haplotype itself.
struct PhasedSite {
    int32_t pos;  // 1-based
    const char* ref;
    std::vector<std::string> alts;
    std::vector<std::vector<int32_t>> altCarriers;  // per ALT allele
};

struct PhaseCase {
    const char* name;
    // refHap is -1 when no haplotype is the reference; then haplotype 0 may carry a variant too,
    // as in NoReferenceHaplotype.
    int32_t hapCount, refHap;
    std::vector<PhasedSite> sites;
    std::vector<const char*> samples;
    bool writePS;
    std::vector<std::string> expected;  // per record: "PGT PID PS" of every sample, "" when unphased
    // Expected phasedSpan, summed over the samples: two samples phased over 1001 to 1005 give 4 +
    // 4 = 8.
    int32_t span;
};

// "PGT PID PS" of one sample, missing keys left out.
std::string phaseValues(const VCFRecord& record, const char* sample) {
    // A sample without an entry gives the same empty string as one with an entry but no phasing
    // keys, so a case writes "" for both.
    auto values = record.format.find(sample);
    std::string out;
    if (values == record.format.end()) return out;
    // The order of this list fixes the order in the text: with PS on, a value reads "0|1 1001_A_G
    // 1001".
    for (const char* key : {"PGT", "PID", "PS"}) {
        auto v = values->second.find(key);
        if (v == values->second.end()) continue;
        for (const std::string& text : v->second) out += (out.empty() ? "" : " ") + text;
    }
    return out;
}

class PhaserTest : public testing::TestWithParam<PhaseCase> {};

TEST_P(PhaserTest, GroupsAndWritesValues) {
    const PhaseCase& c = GetParam();
    std::vector<VCFRecord> records;
    // With the full capacity reserved, no push_back below reallocates, so records keep their
    // addresses while the phaser works through its pointer to the vector.
    records.reserve(c.sites.size());
    BuggyPhaser phaser(c.hapCount, c.refHap, &records);
    phaser.setWritePS(c.writePS);
    for (const PhasedSite& site : c.sites) {
        VCFRecord record;
        // Cases use 1-based positions and the record is 0-based: 1001 is stored as 1000 and must
        // come back as 1001 in PID and PS.
        record.pos = site.pos - 1;
        record.ref = {site.ref, uint32_t(std::strlen(site.ref))};
        for (const std::string& alt : site.alts) record.alts.push_back({alt.data(), uint32_t(alt.size())});
        // The record goes in before add is called. add receives no position and no REF, so the
        // phaser can take those only from the shared records.
        records.push_back(std::move(record));
        // Entry 0 is REF with the reference haplotype as its single carrier; the ALT lists follow,
        // so ALT i sits at index i + 1.
        std::vector<std::vector<int32_t>> alleleHaps{{c.refHap}};
        alleleHaps.insert(alleleHaps.end(), site.altCarriers.begin(), site.altCarriers.end());
        phaser.add(site.alts, alleleHaps);
    }
    // Phasing starts only after the last site is added, since an earlier site can be linked by a
    // later one.
    for (const char* sample : c.samples) phaser.phase(sample);
    ASSERT_EQ(records.size(), c.expected.size());
    for (size_t k = 0; k < records.size(); ++k) {
        std::string got;
        for (const char* sample : c.samples) {
            const std::string values = phaseValues(records[k], sample);
            // Samples without values add no separator, so a record that is unphased in all samples
            // compares equal to "".
            if (!values.empty()) got += (got.empty() ? "" : " / ") + values;
        }
        EXPECT_EQ(got, c.expected[k]) << "record " << k;
    }
    EXPECT_EQ(phaser.phasedSpan, c.span);
}

// Haplotype 0 is the reference; 1, 2, 3 carry variants.
const std::vector<int32_t> ALL = {1, 2, 3};

// In Complementary, G is on haplotype 1 and T on 2 and 3, so the sites are in opposite phase: 0|1
// and 1|0, both with the PID of the first site and a span of 1010 - 1001 = 9. A site carried by
// all variant haplotypes joins its neighbours when it lies between them, but the same three sites
// with it last stay unphased. In NonRefCountsAsNoAllele the first site still groups with the
// third, while the middle one, with two real ALTs, is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhaserTest,
    testing::Values(PhaseCase{"SingleSite", 4, 0, {{1001, "A", {"G"}, {{1}}}}, {"s"}, false, {""}, 0},
                    PhaseCase{"SameHaplotypes",
                              4,
                              0,
                              {{1001, "A", {"G"}, {{1, 2}}}, {1010, "C", {"T"}, {{1, 2}}}},
                              {"s"},
                              false,
                              {"0|1 1001_A_G", "0|1 1001_A_G"},
                              9},
                    PhaseCase{"Complementary",
                              4,
                              0,
                              {{1001, "A", {"G"}, {{1}}}, {1010, "C", {"T"}, {{2, 3}}}},
                              {"s"},
                              false,
                              {"0|1 1001_A_G", "1|0 1001_A_G"},
                              9},
                    PhaseCase{"AllHaplotypesBetween",
                              4,
                              0,
                              {{1001, "A", {"G"}, {{1}}}, {1002, "C", {"T"}, {ALL}}, {1003, "G", {"A"}, {{2}}}},
                              {"s"},
                              false,
                              {"0|1 1001_A_G", "0|1 1001_A_G", "0|1 1001_A_G"},
                              2},
                    // A-C link, A-B do not, B-C do: at B-C the later site is grouped, the earlier not.
                    PhaseCase{"AllHaplotypesLast",
                              4,
                              0,
                              {{1001, "A", {"G"}, {{1}}}, {1003, "G", {"A"}, {{2}}}, {1005, "C", {"T"}, {ALL}}},
                              {"s"},
                              false,
                              {"", "", ""},
                              0},
                    PhaseCase{"NonRefCountsAsNoAllele",
                              4,
                              0,
                              {{1001, "A", {"C", "<NON_REF>"}, {{1}, {}}},
                               {1002, "A", {"C", "T"}, {{1}, {2}}},
                               {1004, "G", {"T"}, {{1}}}},
                              {"s"},
                              false,
                              {"0|1 1001_A_C", "", "0|1 1001_A_C"},
                              3},
                    PhaseCase{"PhaseSetAndSpan",
                              4,
                              0,
                              {{1001, "A", {"G"}, {{1}}}, {1005, "C", {"T"}, {{1}}}},
                              {"s"},
                              true,
                              {"0|1 1001_A_G 1001", "0|1 1001_A_G 1001"},
                              4},
                    PhaseCase{"NoReferenceHaplotype",
                              3,
                              -1,
                              {{1001, "A", {"G"}, {{0}}}, {1005, "C", {"T"}, {{1, 2}}}},
                              {"s"},
                              false,
                              {"0|1 1001_A_G", "1|0 1001_A_G"},
                              4},
                    PhaseCase{"TwoSamples",
                              4,
                              0,
                              {{1001, "A", {"G"}, {{1}}}, {1005, "C", {"T"}, {{2, 3}}}},
                              {"tumor", "normal"},
                              false,
                              {"0|1 1001_A_G / 0|1 1001_A_G", "1|0 1001_A_G / 1|0 1001_A_G"},
                              8}),
    [](const testing::TestParamInfo<PhaseCase>& info) { return info.param.name; });

// Both keys must resolve to the very same builder, which is why pointers are compared and not just
// checked for null.
TEST(PhaserAnnotatorTest, RegisteredAndDeclaresBothRows) {
    for (const char* key : {"PGT", "PID"}) {
        AnnotatorBuilder* builder = AnnotatorRegistry::best(ANNOTATION_FORMAT, key, nullptr);
        ASSERT_NE(builder, nullptr) << key;
        EXPECT_EQ(builder, AnnotatorRegistry::best(ANNOTATION_FORMAT, "PGT", nullptr));
    }
    VCFHeader header;
    auto annotator = AnnotatorRegistry::best(ANNOTATION_FORMAT, "PGT", nullptr)->create(false);
    // Only PGT is requested, so addHeaders must write that row and leave PID undeclared, as the
    // last check confirms.
    annotator->formatKeys = {"PGT"};
    annotator->addHeaders(header);
    const char *number = nullptr, *type = nullptr, *description = nullptr;
    ASSERT_TRUE(header.getFormatDef("PGT", &number, &type, &description));
    EXPECT_STREQ(number, "1");
    EXPECT_STREQ(type, "String");
    // The description is returned with its surrounding double quotes, so they are part of the
    // expected string.
    EXPECT_STREQ(description,
                 "\"Physical phasing haplotype information, describing how the alternate alleles are "
                 "phased in relation to one another\"");
    EXPECT_FALSE(header.getFormatDef("PID", &number, &type, &description));
}

}  // namespace
