/*
 * Maps annotation keys to builders and turns a caller's enabled names into a sorted list of
 * annotators. add() fills the maps, best() picks one builder per name by score, and
 * createAnnotators() groups the names by chosen builder. The key lists and the final annotator
 * list are sorted by the same recorded builder order, so neither depends on the order in which
 * names are given.
 */
#include "algo/annotator/AnnotatorRegistry.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "algo/Algo.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"

namespace {

// Where a builder stands in the builder order.
struct BuilderOrder {
    int32_t rank;
    uint64_t sequence;  // its first registration
    // Rank decides first, then registration: (100, 7) comes before (200, 0), which comes before
    // (200, 3).
    bool operator<(const BuilderOrder& other) const {
        return std::tie(rank, sequence) < std::tie(other.rank, other.sequence);
    }
};

struct Registries {
    // Builders of each name, sorted by builder order.
    std::map<std::string, std::vector<AnnotatorBuilder*>> info;
    std::map<std::string, std::vector<AnnotatorBuilder*>> format;
    std::map<const AnnotatorBuilder*, BuilderOrder> order;
    // Counts add() calls rather than builders, so sequences may skip numbers; only their relative
    // order matters.
    uint64_t registrations = 0;

    // Any level other than ANNOTATION_INFO selects the FORMAT map.
    std::map<std::string, std::vector<AnnotatorBuilder*>>& level(int32_t level) {
        return level == ANNOTATION_INFO ? info : format;
    }
    bool before(const AnnotatorBuilder* a, const AnnotatorBuilder* b) const { return order.at(a) < order.at(b); }
};

// Created on first use, so registrations from any file find it.
Registries& registries() {
    static Registries r;
    return r;
}

}  // namespace

void AnnotatorRegistry::add(int32_t level, const char* name, AnnotatorBuilder* builder, int32_t rank) {
    Registries& r = registries();
    // This entry must exist before the search below, whose comparison looks it up with at(). A
    // known builder keeps its entry: the phaser's second key, PID, advances the counter but leaves
    // the rank and sequence recorded for PGT.
    r.order.try_emplace(builder, BuilderOrder{rank, r.registrations++});
    std::vector<AnnotatorBuilder*>& builders = r.level(level)[name];
    const auto place = std::upper_bound(builders.begin(), builders.end(), builder,
                                        [&](const AnnotatorBuilder* a, const AnnotatorBuilder* b) {
                                            return r.before(a, b);
                                        });
    // Keeping each list sorted here is what lets best() settle ties by taking the first.
    builders.insert(place, builder);
}

AnnotatorBuilder* AnnotatorRegistry::best(int32_t level, const std::string& name, const Algo* algo) {
    Registries& r = registries();
    const auto& map = r.level(level);
    const auto found = map.find(name);
    if (found == map.end()) return nullptr;
    AnnotatorBuilder* chosen = nullptr;
    int32_t top = 0;
    for (AnnotatorBuilder* builder : found->second) {
        const int32_t score = builder->score(algo);
        // Strictly greater, so 0 and negative scores never win and a tie stays with the earlier
        // builder: scores 5, 8, 8 choose the second.
        if (score > top) {
            top = score;
            chosen = builder;
        }
    }
    return chosen;
}

std::vector<std::unique_ptr<Annotator>> AnnotatorRegistry::createAnnotators(const std::set<std::string>& infoNames,
                                                                            const std::set<std::string>& formatNames,
                                                                            const Algo* algo, bool gvcf,
                                                                            VCFHeader& header) {
    // The builder stays beside its annotator, both to find it again for further names and to sort
    // by builder order.
    std::vector<std::pair<AnnotatorBuilder*, std::unique_ptr<Annotator>>> made;
    const auto enable = [&](int32_t level, const std::string& name) {
        AnnotatorBuilder* builder = best(level, name, algo);
        if (!builder)
            throw InvalidArgument(
                errorMessage("%s: unknown annotation %s\n", algo ? algo->name().c_str() : "", name.c_str()));
        // Names with the same best builder share one annotator: if PGT and PID both resolve to the
        // phaser's builder, create() runs once and both names go into its formatKeys.
        auto slot = std::find_if(made.begin(), made.end(), [&](const auto& entry) { return entry.first == builder; });
        if (slot == made.end()) slot = made.emplace(made.end(), builder, builder->create(gvcf));
        (level == ANNOTATION_INFO ? slot->second->infoKeys : slot->second->formatKeys).insert(name);
    };
    for (const std::string& name : infoNames) enable(ANNOTATION_INFO, name);
    for (const std::string& name : formatNames) enable(ANNOTATION_FORMAT, name);

    const Registries& r = registries();
    std::sort(made.begin(), made.end(), [&](const auto& a, const auto& b) { return r.before(a.first, b.first); });
    std::vector<std::unique_ptr<Annotator>> annotators;
    for (auto& entry : made) {
        // Reached only after every name has found a builder, so an unknown name throws before
        // `header` is changed.
        entry.second->addHeaders(header);
        annotators.push_back(std::move(entry.second));
    }
    return annotators;
}
