// VariantEvaluator's walk: the stratifiers, the enumeration of state
// combinations and the engine that pairs and counts each window's records.
#include "algo/vqsr/evaluator/VariantEvaluator.h"

#include <algorithm>

#include "readdata/vcf/VCFCache.h"

namespace {

using Site = VariantEvaluator::Site;
using SitePair = VariantEvaluator::SitePair;

class NamedTracks : public VariantEvaluator::Stratifier {
public:
    NamedTracks(const char* name, const std::vector<std::string>& tracks, bool comp)
        : name_(name), tracks_(tracks), comp_(comp) {}
    const char* name() const override { return name_; }
    const std::vector<std::string>& states() const override { return tracks_; }
    void classify(const SitePair& pair, std::vector<bool>& bits) const override {
        bits.assign(tracks_.size(), false);
        const int32_t track = comp_ ? pair.comp.track : pair.eval.track;
        if (track >= 0 && static_cast<size_t>(track) < bits.size()) bits[static_cast<size_t>(track)] = true;
    }

private:
    const char* name_;
    std::vector<std::string> tracks_;
    bool comp_;
};

// There is no expression language: every pair is in the one state "none".
class JexlExpression : public VariantEvaluator::Stratifier {
public:
    const char* name() const override { return "JexlExpression"; }
    const std::vector<std::string>& states() const override { return STATES; }
    void classify(const SitePair&, std::vector<bool>& bits) const override { bits.assign(1, true); }

private:
    inline static const std::vector<std::string> STATES{"none"};
};

// "all" always; "known" for an eval record paired with a record of a known
// comp track, "novel" otherwise.
class Novelty : public VariantEvaluator::Stratifier {
public:
    explicit Novelty(const std::set<int32_t>& known) : known_(known) {}
    const char* name() const override { return "Novelty"; }
    const std::vector<std::string>& states() const override { return STATES; }
    void classify(const SitePair& pair, std::vector<bool>& bits) const override {
        const bool known = pair.eval.record && pair.comp.record && known_.count(pair.comp.track);
        bits.assign(3, false);
        bits[0] = true;
        bits[known ? 1 : 2] = true;
    }

private:
    inline static const std::vector<std::string> STATES{"all", "known", "novel"};
    std::set<int32_t> known_;
};

// How well a comp site fits an eval site at the same position: 0 not at
// all (both typed, types differ), 2 same types and alleles, 1 otherwise.
int pairingLevel(const Site& eval, const Site& comp) {
    if (eval.type != 0 && comp.type != 0) {
        if (eval.type != comp.type) return 0;
        if (eval.alt == comp.alt && eval.ref == comp.ref) return 2;
    }
    return 1;
}

}  // namespace

std::vector<std::unique_ptr<VariantEvaluator::Stratifier>> VariantEvaluator::createStratifiers(
    const std::vector<std::string>& compNames, const std::vector<std::string>& evalNames,
    const std::set<int32_t>& knownCompTracks) {
    std::vector<std::unique_ptr<Stratifier>> list;
    list.push_back(std::make_unique<NamedTracks>("CompRod", compNames, true));
    list.push_back(std::make_unique<NamedTracks>("EvalRod", evalNames, false));
    list.push_back(std::make_unique<JexlExpression>());
    list.push_back(std::make_unique<Novelty>(knownCompTracks));
    return list;
}

// ---- StateIterator ----------------------------------------------------------

VariantEvaluator::StateIterator::StateIterator(const std::vector<std::vector<bool>>& selected)
    : selected_(selected), states_(selected.size(), 0) {
    for (size_t k = 0; k < selected_.size(); ++k)
        if (!seek(k, 0)) return;
    computeIndex();
}

bool VariantEvaluator::StateIterator::seek(size_t k, uint32_t from) {
    const std::vector<bool>& bits = selected_[k];
    for (uint32_t s = from; s < bits.size(); ++s) {
        if (bits[s]) {
            states_[k] = s;
            return true;
        }
    }
    return false;
}

void VariantEvaluator::StateIterator::computeIndex() {
    int64_t index = 0;
    for (size_t k = 0; k < selected_.size(); ++k)
        index = index * static_cast<int64_t>(selected_[k].size()) + states_[k];
    index_ = static_cast<int32_t>(index);
}

void VariantEvaluator::StateIterator::next() {
    if (index_ < 0) return;
    // Odometer: the last stratifier steps first; one that runs out restarts
    // at its first selected state and carries into the one before it.
    for (size_t k = selected_.size(); k-- > 0;) {
        if (seek(k, states_[k] + 1)) {
            computeIndex();
            return;
        }
        seek(k, 0);
    }
    index_ = -1;
}

// ---- Engine -----------------------------------------------------------------

// A pair of the position map, with the side its record came from.
struct VariantEvaluator::Engine::Entry {
    SitePair pair;
    uint32_t position;
    bool fromEval;
    int32_t track;
};

VariantEvaluator::Engine::Engine(const DriverContext* context, VariantEvaluator* algo)
    : Algo::Engine(context, algo), owner_(algo), counts_(std::make_unique<Result>()) {
    for (const auto& reader : algo->evalReaders_) evalReaders_.push_back(std::make_unique<VCFCache>(*reader));
    for (const auto& reader : algo->compReaders_) compReaders_.push_back(std::make_unique<VCFCache>(*reader));
}

VariantEvaluator::Engine::~Engine() = default;

void VariantEvaluator::Engine::begin() {
    Algo::Engine::begin();
    for (auto& reader : evalReaders_) reader->setContig(context->shard.contig);
    for (auto& reader : compReaders_) reader->setContig(context->shard.contig);
    counts_ = std::make_unique<Result>();
    counts_->cells.resize(owner_->cellCount_);
}

void VariantEvaluator::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    start = windowEnd;  // no reads needed
    if (windowEnd <= windowStart) return;
    // The window's position map: the pairs of the records that start in the
    // window (records that begin before it were counted in an earlier one),
    // eval tracks first, then comp tracks, each in file order, then ordered
    // by position keeping that order.
    entries_.clear();
    const auto collect = [&](std::vector<std::unique_ptr<VCFCache>>& readers, bool eval) {
        for (size_t track = 0; track < readers.size(); ++track) {
            events_.clear();
            readers[track]->advance(windowStart, windowEnd);
            readers[track]->query(windowStart, windowEnd, events_);
            for (const VcfEvent* event : events_) {
                if (event->pos < 0 || static_cast<uint32_t>(event->pos) < windowStart ||
                    static_cast<uint32_t>(event->pos) >= windowEnd)
                    continue;
                Entry entry{{}, static_cast<uint32_t>(event->pos), eval, static_cast<int32_t>(track)};
                (eval ? entry.pair.eval : entry.pair.comp) = parseSite(*event, entry.track);
                entries_.push_back(entry);
            }
        }
    };
    collect(evalReaders_, true);
    collect(compReaders_, false);
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.position < b.position; });
    for (size_t first = 0, last; first < entries_.size(); first = last) {
        for (last = first + 1; last < entries_.size() && entries_[last].position == entries_[first].position;) ++last;
        countPosition(entries_.data() + first, entries_.data() + last);
    }
    counts_->processedBases += windowEnd - windowStart;
}

// One pass per (eval track, comp track): the eval records of the eval track
// take their partners among the comp records of the comp track, then every
// eval record and every comp record left without a partner is counted.
void VariantEvaluator::Engine::countPosition(Entry* first, Entry* last) {
    const int32_t evalTracks = static_cast<int32_t>(evalReaders_.size());
    const int32_t compTracks = static_cast<int32_t>(compReaders_.size());
    const auto ofComp = [](const Entry& q, int32_t c) { return !q.fromEval && q.track == c; };
    const auto ofEval = [](const Entry& p, int32_t e) { return p.fromEval && p.track == e; };
    for (int32_t e = 0; e < evalTracks; ++e) {
        for (int32_t c = 0; c < compTracks; ++c) {
            for (Entry* q = first; q != last; ++q) {
                if (!ofComp(*q, c)) continue;
                q->pair.eval = Site();
                q->pair.eval.track = e;
            }
            for (Entry* p = first; p != last; ++p) {
                if (!ofEval(*p, e)) continue;
                p->pair.comp = Site();
                p->pair.comp.track = c;
                int best = 0;
                for (Entry* q = first; q != last; ++q) {
                    if (!ofComp(*q, c)) continue;
                    const int level = pairingLevel(p->pair.eval, q->pair.comp);
                    if (level == 0) continue;
                    if (!p->pair.comp.record || (level == 2 && best < 2)) p->pair.comp = q->pair.comp;
                    best = std::max(best, level);
                    q->pair.eval = p->pair.eval;
                }
            }
            for (Entry* p = first; p != last; ++p)
                if (ofEval(*p, e)) owner_->count(p->pair, counts_->cells, selected_);
            for (Entry* q = first; q != last; ++q)
                if (ofComp(*q, c) && !q->pair.eval.record) owner_->count(q->pair, counts_->cells, selected_);
        }
    }
}

std::unique_ptr<Algo::Result> VariantEvaluator::Engine::result() {
    std::unique_ptr<Result> done = std::move(counts_);
    counts_ = std::make_unique<Result>();
    return done;
}
