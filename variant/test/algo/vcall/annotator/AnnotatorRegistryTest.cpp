// The annotation registries through builders of the test's own: choice by
// score, one annotator per builder, builder order by rank, header rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/vcall/annotator/AnnotatorRegistry.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"
#include "support/TestSupport.h"

namespace {

// Defined ahead of the static callers further down, because each passes its address to the Algo
// constructor and objects of one translation unit are initialised in order of definition.
const DriverContext CONTEXT;

// Gives the registry a class and a name to match against and nothing more: merge drops its result
// and createEngine returns null, so these callers are for lookups and cannot be run.
class CallerAlgo : public Algo {
public:
    explicit CallerAlgo(const char* name) : Algo(&CONTEXT, name) {}
    void merge(const Shard&, std::unique_ptr<Result>) override {}
    std::unique_ptr<Engine> createEngine(const DriverContext*) override { return nullptr; }
};
class TumorCaller : public CallerAlgo {
public:
    TumorCaller() : CallerAlgo("TumorCaller") {}
};
// Adds nothing to TumorCaller and even reports the same name; only its dynamic type differs. It
// lets the choice test check that a builder bound to TumorCaller also takes classes derived from
// it.
class TumorCallerTwo : public TumorCaller {};
class GermlineCaller : public CallerAlgo {
public:
    GermlineCaller() : CallerAlgo("GermlineCaller") {}
};

// An empty annotate is enough here, since the tests look at which class was built, which keys it
// was given and what the header holds, not at annotation values.
class NoOpAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VCFRecord&, const AnnotationContext&) const override {}
};

class DepthAnnotator : public NoOpAnnotator {
public:
    using NoOpAnnotator::NoOpAnnotator;
    // Each row holds level, ID, number, type and description, and a row of null pointers ends the
    // table. The quotes belong to the description text, so the header test compares against a
    // string that includes them.
    static constexpr AnnotationDef DEFS[] = {{ANNOTATION_INFO, "T_DEPTH", "1", "Integer", "\"Test depth\""},
                                             {ANNOTATION_INFO, "T_RAW", "1", "Integer", "\"Test raw depth\""},
                                             {ANNOTATION_FORMAT, "T_MIN", "1", "Integer", "\"Test minimum depth\""},
                                             {0, nullptr, nullptr, nullptr, nullptr}};
    // Static, because it is reached through the builder without an annotator object. LateAnnotator
    // has no such function, and the tests expect a null pointer from its builder.
    static std::unique_ptr<Annotator::RawData> createRawData(const std::string& key) {
        return std::make_unique<SumRawData>(key);
    }
};
// Inherits DEFS, so T_TUMOR_ONLY, registered for this class below, has no row in its table. The
// tests use that key only for lookup and for the refusal.
class TumorDepthAnnotator : public DepthAnnotator {
public:
    using DepthAnnotator::DepthAnnotator;
};
class LateAnnotator : public NoOpAnnotator {
public:
    using NoOpAnnotator::NoOpAnnotator;
    static constexpr AnnotationDef DEFS[] = {{ANNOTATION_INFO, "T_LATE", "1", "Float", "\"Test late\""},
                                             {0, nullptr, nullptr, nullptr, nullptr}};
};
// Derives from LateAnnotator, so a cast to LateAnnotator would succeed for both classes. The order
// test therefore recognises the late one by a failing cast to EarlyAnnotator.
class EarlyAnnotator : public LateAnnotator {
public:
    using LateAnnotator::LateAnnotator;
};

// Registered in this order on purpose: the later rank first.
AnnotatorRegistrar<TemplateAnnotatorBuilder<LateAnnotator>> late(ANNOTATOR_RANK_GC_CONTENT, {"T_LATE", "T_SHARED"}, {});
AnnotatorRegistrar<TemplateAnnotatorBuilder<DepthAnnotator>> depth(ANNOTATOR_RANK_COVERAGE, {"T_DEPTH", "T_RAW"},
                                                                   {"T_MIN"});
// Shares T_DEPTH with the depth builder but has the later rank. When it wins for a TumorCaller,
// the score must have decided, because rank alone would favour depth.
AnnotatorRegistrar<AlgoSpecificAnnotatorBuilder<TumorDepthAnnotator, TumorCaller>> tumorDepth(
    ANNOTATOR_RANK_LATER, {"T_DEPTH", "T_TUMOR_ONLY"}, {});
// Registered last but ranked before late, with T_SHARED in common. Were registration order the
// tie-break, late would win that key.
AnnotatorRegistrar<TemplateAnnotatorBuilder<EarlyAnnotator>> early(ANNOTATOR_RANK_ALLELE_COUNT, {"T_SHARED"}, {});

struct ChoiceCase {
    std::string name;
    std::string key;
    const Algo* algo;
    // Address of a registrar's builder, compared by identity. Null means that no builder may be
    // chosen for the key.
    const AnnotatorBuilder* expected;
};

// The choice cases keep pointers to these callers, so they need static lifetime rather than a
// place inside a test.
const TumorCaller TUMOR;
const TumorCallerTwo TUMOR_TWO;
const GermlineCaller GERMLINE;

class AnnotatorChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(AnnotatorChoiceTest, HighestScoreThenBuilderOrder) {
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(AnnotatorRegistry::best(ANNOTATION_INFO, c.key, c.algo), c.expected);
}

// T_DEPTH is known to two builders: with TUMOR the algorithm-specific one wins despite its later
// rank, with GERMLINE it scores zero and the template builder is left. T_TUMOR_ONLY has no second
// builder, so the same zero score gives null there.
INSTANTIATE_TEST_SUITE_P(
    Keys, AnnotatorChoiceTest,
    testing::Values(ChoiceCase{"AlgoSpecificForItsClass", "T_DEPTH", &TUMOR, &tumorDepth.builder},
                    ChoiceCase{"AlgoSpecificForADerivedClass", "T_DEPTH", &TUMOR_TWO, &tumorDepth.builder},
                    ChoiceCase{"TemplateForOtherCallers", "T_DEPTH", &GERMLINE, &depth.builder},
                    ChoiceCase{"TemplateWithoutAlgo", "T_DEPTH", nullptr, &depth.builder},
                    ChoiceCase{"ScoreZeroIsNeverChosen", "T_TUMOR_ONLY", &GERMLINE, nullptr},
                    ChoiceCase{"EqualScoresTakeTheEarlierRank", "T_SHARED", &GERMLINE, &early.builder},
                    ChoiceCase{"UnknownKey", "T_NONE", &GERMLINE, nullptr}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

TEST(AnnotatorRegistryTest, LevelsAreSeparate) {
    EXPECT_EQ(AnnotatorRegistry::best(ANNOTATION_FORMAT, "T_MIN", &GERMLINE), &depth.builder);
    // T_DEPTH is registered for INFO only, so the same key asked at FORMAT level must find
    // nothing.
    EXPECT_EQ(AnnotatorRegistry::best(ANNOTATION_FORMAT, "T_DEPTH", &GERMLINE), nullptr);
}

// Five keys end in three annotators: T_RAW, T_DEPTH and T_MIN all go to the depth builder,
// T_SHARED to early and T_LATE to late. The keys are passed with T_LATE first, so the result order
// cannot come from the request.
TEST(AnnotatorRegistryTest, OneAnnotatorPerBuilderInRankOrder) {
    VCFHeader header;
    const auto annotators = AnnotatorRegistry::createAnnotators({"T_LATE", "T_RAW", "T_DEPTH", "T_SHARED"}, {"T_MIN"},
                                                                &GERMLINE, true, header);
    ASSERT_EQ(annotators.size(), 3u);
    // early (allele-count rank), depth (coverage rank), late (GC rank).
    EXPECT_NE(dynamic_cast<EarlyAnnotator*>(annotators[0].get()), nullptr);
    // An annotator receives only the requested keys its builder won. T_SHARED is also registered
    // for late, yet it must not turn up in annotators[2].
    EXPECT_EQ(annotators[0]->infoKeys, (std::set<std::string>{"T_SHARED"}));
    EXPECT_NE(dynamic_cast<DepthAnnotator*>(annotators[1].get()), nullptr);
    EXPECT_EQ(annotators[1]->infoKeys, (std::set<std::string>{"T_DEPTH", "T_RAW"}));
    EXPECT_EQ(annotators[1]->formatKeys, (std::set<std::string>{"T_MIN"}));
    // The fourth argument of createAnnotators was true and has to reach the annotator itself.
    EXPECT_TRUE(annotators[1]->gvcf);
    EXPECT_EQ(dynamic_cast<EarlyAnnotator*>(annotators[2].get()), nullptr);
    EXPECT_EQ(annotators[2]->infoKeys, (std::set<std::string>{"T_LATE"}));

    EXPECT_NE(depth.builder.createRawData("T_RAW"), nullptr);  // the class's own raw data
    EXPECT_EQ(late.builder.createRawData("T_LATE"), nullptr);  // a class without any
}

// Only T_DEPTH is requested. Its inherited Float row must become the Integer row from DEFS, while
// T_RAW and T_MIN, known to the registry but not requested, lose theirs. OTHER belongs to no
// registered annotator here and stays.
TEST(AnnotatorRegistryTest, HeadersReplaceOrRemoveInheritedDefinitions) {
    VCFHeader header;
    header.addInfo("T_RAW", "1", "Integer", "\"inherited raw\"");
    header.addInfo("T_DEPTH", "1", "Float", "\"inherited depth\"");
    header.addFormat("T_MIN", "1", "Integer", "\"inherited minimum\"");
    header.addInfo("OTHER", "1", "Integer", "\"kept\"");
    AnnotatorRegistry::createAnnotators({"T_DEPTH"}, {}, &GERMLINE, false, header);

    const char *number, *type, *description;
    // Has to be an ASSERT: if the lookup failed, the checks that follow would read pointers that
    // were never set.
    ASSERT_TRUE(header.getInfoDef("T_DEPTH", &number, &type, &description));
    EXPECT_STREQ(type, "Integer");
    EXPECT_STREQ(description, "\"Test depth\"");
    EXPECT_FALSE(header.getInfoDef("T_RAW", &number, &type, &description));
    EXPECT_FALSE(header.getFormatDef("T_MIN", &number, &type, &description));
    EXPECT_TRUE(header.getInfoDef("OTHER", &number, &type, &description));
}

// The key is registered, but its one builder scores zero for a GermlineCaller, so it is refused
// like an unknown name. The message carries the caller's name and ends in a newline, both part of
// the comparison.
TEST(AnnotatorRegistryTest, UnfitNameIsRefused) {
    VCFHeader header;
    EXPECT_THROW_MSG(AnnotatorRegistry::createAnnotators({"T_TUMOR_ONLY"}, {}, &GERMLINE, false, header),
                     InvalidArgument, "Error: GermlineCaller: unknown annotation T_TUMOR_ONLY\n");
}

// The framework's own annotators: one per class, in the order of the
// registration table whatever order the names come in, with their raw data.
TEST(AnnotatorRegistryTest, FrameworkAnnotatorsInTableOrder) {
    VCFHeader header;
    const auto annotators = AnnotatorRegistry::createAnnotators(
        {"Entropy", "GC", "RU", "FS", "MQRankSum", "MQ0", "ExcessHet", "NCC", "QD", "AN", "AC"}, {"MFRL", "SAC", "PGT"},
        &GERMLINE, false, header);
    std::vector<std::string> first;
    // The first ID of the definition table marks the annotator class; it need not be a requested
    // key. DP and CCC appear in the expected list though neither was asked for. The 14 names give
    // 12 annotators because some share a class, as AC and AN do.
    for (const auto& a : annotators) first.push_back(a->defs[0].id);
    EXPECT_EQ(first, (std::vector<std::string>{"AN", "DP", "CCC", "InbreedingCoeff", "MQ0", "BaseQRankSum", "FS",
                                               "RPA", "GC", "MBQ", "PGT", "Entropy"}));
    EXPECT_EQ(annotators[0]->infoKeys, (std::set<std::string>{"AC", "AN"}));

    const auto rawKind = [](const char* key) -> std::string {
        // The result of best is dereferenced at once, so every key passed in must have a builder
        // for GERMLINE.
        const auto raw = AnnotatorRegistry::best(ANNOTATION_INFO, key, &GERMLINE)->createRawData(key);
        if (!raw) return "none";
        if (dynamic_cast<SumRawData*>(raw.get())) return "sum";
        if (dynamic_cast<MedianRawData*>(raw.get())) return "median";
        if (dynamic_cast<ASSumRawData<double>*>(raw.get())) return "alleleSum";
        if (dynamic_cast<ASSumRawData<int>*>(raw.get())) return "alleleSumInt";
        if (dynamic_cast<ASKVRawData<int, int>*>(raw.get())) return "alleleCounts";
        return "other";
    };
    // Collects all kinds in one string, so a mismatch shows the whole table at once. Each entry
    // adds a space, which is why the expected text ends with one.
    std::string kinds;
    for (const char* key : {"DP", "RAW_MQ", "AS_RAW_MQ", "QD", "MQ", "MQ0", "Entropy", "AS_RAW_MQRankSum", "MQRankSum",
                            "AS_SB_TABLE", "FS", "AN", "InbreedingCoeff", "RU", "GC"})
    {
        kinds += rawKind(key);
        kinds += ' ';
    }
    EXPECT_EQ(kinds,
              "sum sum alleleSum none median sum sum alleleCounts median alleleSumInt median none none none none ");
}

}  // namespace
