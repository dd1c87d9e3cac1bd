// The annotation registries: INFO-level and FORMAT-level keys, each mapping a
// key to the builders that can write it (two Registry instances of base,
// Registry.h). Registration happens in static initialisers only
// (AnnotatorRegistrar); afterwards the registries are only read (main
// thread). A registrar owns the builder of one annotator class and registers
// it under all the class's keys in one line:
//     AnnotatorRegistrar<TemplateAnnotatorBuilder<MQZeroAnnotator>> mqZero(ANNOTATOR_RANK_MQ_ZERO, {"MQ0"}, {});
// Builder order (the choice among equal scores, the order of a caller's
// annotators and header rows) is by rank, then by registration, whatever
// order the static initialisers of different files run in.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/vcall/annotator/AnnotatorBuilder.h"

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

// Where a builder stands in the builder order.
struct AnnotatorOrder {
    int32_t rank = 0;
    uint64_t sequence = 0;  // its registrar's place among all registrars
    bool operator<(const AnnotatorOrder& other) const {
        return rank != other.rank ? rank < other.rank : sequence < other.sequence;
    }
};

class AnnotatorRegistry {
public:
    // Registers `builder` (a static object, not owned) under `name` at
    // `level` (ANNOTATION_INFO or ANNOTATION_FORMAT) at its place `order`.
    // Static initialisers only.
    static void add(int32_t level, const char* name, AnnotatorBuilder* builder, AnnotatorOrder order);
    // The place of the next registrar of `rank`. Static initialisers only.
    static AnnotatorOrder nextOrder(int32_t rank);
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

// Owns the builder of one annotator class (default-constructed, alive until
// the process ends) and registers it under its INFO and FORMAT keys with
// `rank`. Does nothing else: no I/O, no logging.
template <class Built>
class AnnotatorRegistrar {
public:
    AnnotatorRegistrar(int32_t rank, std::initializer_list<const char*> infoKeys,
                       std::initializer_list<const char*> formatKeys) {
        const AnnotatorOrder order = AnnotatorRegistry::nextOrder(rank);
        for (const char* key : infoKeys) AnnotatorRegistry::add(ANNOTATION_INFO, key, &builder, order);
        for (const char* key : formatKeys) AnnotatorRegistry::add(ANNOTATION_FORMAT, key, &builder, order);
    }
    AnnotatorRegistrar(const AnnotatorRegistrar&) = delete;
    AnnotatorRegistrar& operator=(const AnnotatorRegistrar&) = delete;

    Built builder;
};
