/*
 * Keeps, for each key and level, a list of builders sorted by rank and registration, and turns a
 * caller's enabled names into annotators. Static initialisers fill the lists through add, with a
 * place taken from nextOrder. Later lookups go through bestEntry, which scores the builders of a
 * key against the algo. createAnnotators groups the names by chosen builder, sorts the groups into
 * builder order and only then lets each annotator add its header rows.
 */
#include "algo/vcall/annotator/AnnotatorRegistry.h"

#include <algorithm>
#include <utility>

#include "algo/Algo.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/Registry.h"

namespace {

// The order is stored with the builder because it is needed twice: to place the entry in its key's
// list, and to sort the annotators of different keys in createAnnotators.
struct Entry {
    AnnotatorBuilder* builder;
    AnnotatorOrder order;
};

// The builders of one key at one level, in builder order: the value the
// level's Registry stores per name.
template <int32_t LEVEL>
struct KeyBuilders {
    std::vector<Entry> entries;
};

// Works on a copy of the key's list and hands the whole list back under the same name. With ranks
// 100 and 500 present, a builder of rank 200 lands between them.
template <int32_t LEVEL>
void addAt(const char* name, AnnotatorBuilder* builder, AnnotatorOrder order) {
    Registry<KeyBuilders<LEVEL>>& registry = Registry<KeyBuilders<LEVEL>>::instance();
    KeyBuilders<LEVEL> builders;
    if (const KeyBuilders<LEVEL>* found = registry.find(name)) builders = *found;
    const auto place = std::upper_bound(builders.entries.begin(), builders.entries.end(), order,
                                        [](const AnnotatorOrder& o, const Entry& e) { return o < e.order; });
    builders.entries.insert(place, Entry{builder, order});
    registry.add(name, std::move(builders), Listing::SHOWN);
}

// The pointer leads into the registry's own storage, so it must not be kept across a later add of
// the same name.
template <int32_t LEVEL>
const std::vector<Entry>* entriesAt(const std::string& name) {
    const KeyBuilders<LEVEL>* found = Registry<KeyBuilders<LEVEL>>::instance().find(name);
    return found ? &found->entries : nullptr;
}

// The best entry of `name` for `algo`, or null.
const Entry* bestEntry(int32_t level, const std::string& name, const Algo* algo) {
    const std::vector<Entry>* entries =
        level == ANNOTATION_INFO ? entriesAt<ANNOTATION_INFO>(name) : entriesAt<ANNOTATION_FORMAT>(name);
    if (!entries) return nullptr;
    const Entry* chosen = nullptr;
    // Starting at 0 with a strict comparison rules out builders that score 0 and keeps the first
    // of equals: scores 1, 10, 10 choose the second entry.
    int32_t top = 0;
    for (const Entry& entry : *entries) {
        const int32_t score = entry.builder->score(algo);
        if (score > top) {
            top = score;
            chosen = &entry;
        }
    }
    return chosen;
}

}  // namespace

void AnnotatorRegistry::add(int32_t level, const char* name, AnnotatorBuilder* builder, AnnotatorOrder order) {
    if (level == ANNOTATION_INFO)
        addAt<ANNOTATION_INFO>(name, builder, order);
    else
        addAt<ANNOTATION_FORMAT>(name, builder, order);
}

AnnotatorOrder AnnotatorRegistry::nextOrder(int32_t rank) {
    // A function-local counter with a constant start value is ready whichever file's static
    // initialisers run first.
    static uint64_t registrars = 0;
    return AnnotatorOrder{rank, registrars++};
}

AnnotatorBuilder* AnnotatorRegistry::best(int32_t level, const std::string& name, const Algo* algo) {
    const Entry* entry = bestEntry(level, name, algo);
    return entry ? entry->builder : nullptr;
}

std::vector<std::unique_ptr<Annotator>> AnnotatorRegistry::createAnnotators(const std::set<std::string>& infoNames,
                                                                            const std::set<std::string>& formatNames,
                                                                            const Algo* algo, bool gvcf,
                                                                            VCFHeader& header) {
    struct Made {
        const Entry* entry;
        std::unique_ptr<Annotator> annotator;
    };
    std::vector<Made> made;
    const auto enable = [&](int32_t level, const std::string& name) {
        const Entry* entry = bestEntry(level, name, algo);
        if (!entry)
            throw InvalidArgument(
                errorMessage("%s: unknown annotation %s\n", algo ? algo->name().c_str() : "", name.c_str()));
        // Names with the same builder share one annotator, so DP and MQ are computed in one pass.
        auto slot =
            std::find_if(made.begin(), made.end(), [&](const Made& m) { return m.entry->builder == entry->builder; });
        if (slot == made.end()) slot = made.insert(made.end(), Made{entry, entry->builder->create(gvcf)});
        (level == ANNOTATION_INFO ? slot->annotator->infoKeys : slot->annotator->formatKeys).insert(name);
    };
    for (const std::string& name : infoNames) enable(ANNOTATION_INFO, name);
    for (const std::string& name : formatNames) enable(ANNOTATION_FORMAT, name);

    // The groups were made in the alphabetical order of the name sets, so they have to be sorted
    // here.
    std::sort(made.begin(), made.end(), [](const Made& a, const Made& b) { return a.entry->order < b.entry->order; });
    std::vector<std::unique_ptr<Annotator>> annotators;
    for (Made& m : made) {
        // Runs after all names are in, because an addHeaders override may rewrite the key sets, as
        // CoverageAnnotator's does.
        m.annotator->addHeaders(header);
        annotators.push_back(std::move(m.annotator));
    }
    return annotators;
}
