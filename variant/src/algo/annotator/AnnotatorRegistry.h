// The annotation registries: INFO-level and FORMAT-level keys, each mapping a
// key to the builders that can write it. Registration happens in static
// initialisers only (AnnotatorRegistrar); afterwards the registries are only
// read (main thread). A builder carries a rank: the annotator list and the
// header rows of a caller follow the builders' ranks, then their order of
// registration, whatever order the static initialisers of different files
// run in. One line registers one annotator class under all its keys:
//     AnnotatorRegistrar<TemplateAnnotatorBuilder<MQZeroAnnotator>> mqZero(ANNOTATOR_RANK_MQ_ZERO, {"MQ0"}, {});
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/annotator/AnnotatorBuilder.h"

class Algo;
class VCFHeader;

// Ranks of the framework's annotator classes, in the order their annotators
// run and add their header rows. Other families register with ranks from
// ANNOTATOR_RANK_LATER on.
constexpr int32_t ANNOTATOR_RANK_ALLELE_COUNT = 100;
constexpr int32_t ANNOTATOR_RANK_COVERAGE = 200;
constexpr int32_t ANNOTATOR_RANK_GQ_STAT = 300;
constexpr int32_t ANNOTATOR_RANK_INBREEDING = 400;
constexpr int32_t ANNOTATOR_RANK_MQ_ZERO = 500;
constexpr int32_t ANNOTATOR_RANK_RANK_SUM = 600;
constexpr int32_t ANNOTATOR_RANK_STRAND_BIAS = 700;
constexpr int32_t ANNOTATOR_RANK_TANDEM_REPEAT = 800;
constexpr int32_t ANNOTATOR_RANK_GC_CONTENT = 900;
constexpr int32_t ANNOTATOR_RANK_MEDIAN_METRICS = 1000;
constexpr int32_t ANNOTATOR_RANK_PHASER = 1100;
constexpr int32_t ANNOTATOR_RANK_ENTROPY = 1200;
constexpr int32_t ANNOTATOR_RANK_LATER = 10000;

class AnnotatorRegistry {
public:
    // Registers `builder` (a static object, not owned) under `name` at
    // `level` (ANNOTATION_INFO or ANNOTATION_FORMAT). A builder keeps the rank
    // of its first registration. Static initialisers only.
    static void add(int32_t level, const char* name, AnnotatorBuilder* builder, int32_t rank);
    // The builder of `name` at `level` that fits `algo` (may be null) best:
    // the highest score above 0, the first in builder order among equal
    // scores; null when no builder of the name scores above 0.
    static AnnotatorBuilder* best(int32_t level, const std::string& name, const Algo* algo);
    // One annotator per distinct best builder of the enabled names (INFO
    // names first, then FORMAT names), each holding its names, in builder
    // order; each one's addHeaders is applied to `header` in that order.
    // Throws InvalidArgument "%s: unknown annotation %s\n" (algo name) for a
    // name without a best builder. Main thread.
    static std::vector<std::unique_ptr<Annotator>> createAnnotators(const std::set<std::string>& infoNames,
                                                                    const std::set<std::string>& formatNames,
                                                                    const Algo* algo, bool gvcf, VCFHeader& header);
};

// Owns the builder of one annotator class and registers it under its keys.
template <class Builder>
class AnnotatorRegistrar {
public:
    AnnotatorRegistrar(int32_t rank, std::initializer_list<const char*> infoKeys,
                       std::initializer_list<const char*> formatKeys) {
        for (const char* key : infoKeys) AnnotatorRegistry::add(ANNOTATION_INFO, key, &builder, rank);
        for (const char* key : formatKeys) AnnotatorRegistry::add(ANNOTATION_FORMAT, key, &builder, rank);
    }
    AnnotatorRegistrar(const AnnotatorRegistrar&) = delete;
    AnnotatorRegistrar& operator=(const AnnotatorRegistrar&) = delete;

    Builder builder;
};
