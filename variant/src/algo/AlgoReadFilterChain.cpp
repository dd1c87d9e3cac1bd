/*
 * Runs each read a worker fetches through the algo's filters and remembers the outcome in an
 * ordered map keyed by start, end and source address. The stored value is the source pointer
 * itself, a copy owned by the chain, or null for a rejected read. The algo's own chain holds the
 * filters set up by add(); its clones hold the results, which fetch(), advance() and clear()
 * share. A change of shard index empties the map before the next lookup.
 */
#include "algo/AlgoReadFilterChain.h"

#include <cstdio>

#include "algo/DriverContext.h"
#include "base/Check.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/read/ReadFilter.h"

AlgoReadFilterChain::AlgoReadFilterChain(const std::string* algoName, const DriverContext* context, uint32_t mask)
    : algoName_(algoName), context_(context), mask_(mask) {}

AlgoReadFilterChain::AlgoReadFilterChain(const AlgoReadFilterChain& source, const DriverContext* context)
    : algoName_(source.algoName_), context_(context), mask_(source.mask_) {
    for (const auto& filter : source.filters_) filters_.push_back(filter->clone(context->reference));
    isClone_ = true;
}

AlgoReadFilterChain::~AlgoReadFilterChain() {
    clear();
}

// Ownership is decided by comparing addresses alone, without touching the source read, which the
// cache may already have let go.
void AlgoReadFilterChain::release(const Key& key, Read* stored) {
    if (stored && stored != std::get<2>(key)) delete stored;
}

bool AlgoReadFilterChain::add(const char* filterName, const char* params) {
    VARIANT_CHECK(!isClone_, "!isClone_");
    const std::string displayName = *algoName_ + ":" + filterName;
    ReadFilterBuilder* builder = ReadFilterRegistry::find(filterName);
    if (!builder) {
        fprintf(stderr, "Unknown ReadFilter %s\n", filterName);
        return false;
    }
    std::unique_ptr<ReadFilter> filter = builder->create(displayName.c_str(), params);
    if (!filter) return false;
    const ReadCache* cache = context_->readCache;
    if (!filter->init(cache ? cache->header : nullptr, context_->reference, context_->pool)) return false;
    filters_.push_back(std::move(filter));
    return true;
}

std::unique_ptr<AlgoReadFilterChain> AlgoReadFilterChain::clone(const DriverContext* context) const {
    VARIANT_CHECK(!isClone_, "!isClone_");
    return std::unique_ptr<AlgoReadFilterChain>(new AlgoReadFilterChain(*this, context));
}

void AlgoReadFilterChain::checkShard() {
    if (context_->shard.index == shardIndex_) return;
    clear();
    shardIndex_ = context_->shard.index;
}

size_t AlgoReadFilterChain::fetch(uint32_t start, uint32_t end, std::vector<Read*>& list) {
    VARIANT_CHECK(isClone_, "isClone_");
    checkShard();
    const size_t n = context_->readCache->fetch(start, end, mask_, list);
    if (n == 0 || filters_.empty()) return n;
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        Read* source = list[i];
        const Key key{source->start, source->end, source};
        // lower_bound() gives either the match or the insertion point, so the same iterator serves
        // as the hint for emplace_hint().
        auto it = results_.lower_bound(key);
        if (it == results_.end() || it->first != key) {
            Read* x = source;
            for (const auto& filter : filters_) {
                Read* y = filter->apply(x);
                if (x != source && x != y) delete x;  // an intermediate copy
                x = y;
                if (!x) break;
            }
            // A rejection is stored too, as null, so later windows drop the read without filtering
            // it again.
            it = results_.emplace_hint(it, key, x);
        }
        if (it->second) list[kept++] = it->second;
    }
    list.resize(kept);
    return kept;
}

void AlgoReadFilterChain::advance(uint32_t pos) {
    VARIANT_CHECK(isClone_, "isClone_");
    checkShard();
    // Keys sort by start, so the scan can stop at the first read that starts at or after pos. For
    // pos 1000, a read at 800-950 is dropped, one at 900-1050 is kept and one at 1000-1100 ends
    // the loop.
    for (auto it = results_.begin(); it != results_.end() && std::get<0>(it->first) < pos;) {
        if (std::get<1>(it->first) > pos) {
            ++it;
            continue;
        }
        release(it->first, it->second);
        it = results_.erase(it);
    }
}

void AlgoReadFilterChain::clear() {
    for (const auto& [key, stored] : results_) release(key, stored);
    results_.clear();
}
