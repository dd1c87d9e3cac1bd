/*
 * Turns the counts of a text recalibration table into byte tables and rewrites read qualities by
 * lookup in them. load fills data_, and the build, run at once or from setThreadPool, flattens
 * each read group's cells into tables_ and then drops the counts. Quantization levels have to be
 * set before the build, because they are baked into the bytes. recalibrateRead needs the finished
 * tables and a platform recorded by getReadGroupIndex; it changes no shared state.
 */
#include "algo/qcal/ReadQualCal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>

#include "algo/qcal/RecalTableWriter.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "base/math/Log10.h"

namespace {

// Number of context keys for k bases: 16 for k = 2, 64 for k = 3.
int32_t powerOf4(int32_t k) {
    return int32_t(1) << (2 * k);
}

int32_t contextSize(const RecalArguments& a, int32_t event) {
    return event == EVENT_MISMATCH ? a.mismatches_context_size : a.indels_context_size;
}

// The key of a context text (first letter least significant); -1 when a
// letter is not A, C, G or T.
int32_t contextKey(const std::string& text) {
    int32_t key = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // QUALCAL_BASE_INDEX gives '*' the same index as A, so it has to be rejected before the
        // lookup.
        if (c == '*') return -1;
        const int32_t index = QUALCAL_BASE_INDEX[static_cast<unsigned char>(c)];
        if (index > 3) return -1;
        // Two bits per letter from the low end: "CA" gives 1 + 0 = 1 and "AC" gives 0 + (1 << 2) =
        // 4.
        key += index << (2 * i);
    }
    return key;
}

// Replaces the qualities at least `minQual` through `table` (see recalibrateRead).
void applyTable(const std::vector<uint8_t>& table, std::pair<uint8_t, uint8_t> range, int32_t noContext, int32_t slots,
                int32_t minQual, const int32_t* contexts, const int32_t* cycles, uint8_t* quals, int32_t length) {
    const int32_t lo = range.first, hi = range.second;
    for (int32_t j = 0; j < length; ++j) {
        const int32_t q = quals[j];
        if (q < minQual) continue;
        // Entry 0 serves qualities outside the range; the rest is ordered by quality, context,
        // cycle. With lo = 10, noContext = 16 and 10 slots, q = 11, context 3 and cycle 5 read
        // entry 1 + (17 + 3) * 10 + 5 = 206.
        quals[j] = lo <= q && q <= hi
                       ? table[size_t(1 + (int64_t(q - lo) * (noContext + 1) + contexts[j]) * slots + cycles[j])]
                       : table[0];
    }
}

}  // namespace

ReadQualCal::ReadQualCal(std::string path, int32_t keepCounts) : path_(std::move(path)), keepCounts_(keepCounts) {}

void ReadQualCal::setQuantizationLevels(std::vector<int32_t> levels, bool roundDown) {
    if (levels.empty()) fprintf(stderr, "Warning: the static quantization level is 0!\n");
    levels_ = std::move(levels);
    levelsGiven_ = true;
    roundDown_ = roundDown;
}

void ReadQualCal::load(int32_t mode) {
    deferred_ = mode;
    if (!RecalTableReader(data_, path_, ":", keepCounts_ != 0)) {
        throw InvalidArgument("Error: QualCal failed to load table file " + path_);
    }
    if (keepCounts_ == 0 && mode == 0) buildCorrectionTables();
}

void ReadQualCal::setThreadPool(thread_coop* pool) {
    pool_ = pool;
    if (keepCounts_ == 0 && deferred_ != 0) {
        // Cleared so that a later call only swaps the pool: a second build would find the count
        // stores empty and wipe tables_.
        deferred_ = 0;
        buildCorrectionTables();
    }
}

void ReadQualCal::applyStaticLevels() {
    QuantizationMap& map = data_.quantization;
    if (!levelsGiven_ || levels_.empty()) return;
    if (levels_.size() == 1) {
        for (uint8_t& e : map.quantized)
            if (e >= 6) e = uint8_t(levels_[0]);
        return;
    }
    std::sort(levels_.begin(), levels_.end());
    std::vector<int32_t> t(254);
    for (int32_t i = 0; i < 254; ++i) t[size_t(i)] = i;
    auto c = [](int32_t i) { return 1.0 - tenToThe(-i / 10.0); };
    // 6 acts as a starting level, so qualities below it stay unchanged unless a given level is
    // smaller.
    int32_t previous = 6;
    for (int32_t v : levels_) {
        for (int32_t i = std::max(previous, 0); i < std::min(v, 254); ++i) {
            // Distance is measured in the probability of a correct base, and ties go down. With
            // levels 10 and 20, quality 12 (0.037 from 10, 0.053 from 20) becomes 10, while 13
            // (0.050 and 0.040) becomes 20.
            t[size_t(i)] = roundDown_ || !(c(i) - c(previous) > c(v) - c(i)) ? previous : v;
        }
        previous = v;
    }
    const int32_t last = levels_.back();
    for (int32_t i = std::max(last, 0); i <= 253; ++i) t[size_t(i)] = last;
    for (uint8_t& e : map.quantized) e = uint8_t(t[e]);
}

void ReadQualCal::buildCorrectionTables() {
    const RecalArguments& a = data_.arguments;
    QuantizationMap& map = data_.quantization;
    map.size = a.maxQualityScore + 1;
    map.quantized.resize(size_t(map.size));
    map.counts.assign(size_t(map.size), 0);
    // Starts from the identity, which replaces any quantization the loaded table brought;
    // applyStaticLevels uses these entries as indexes.
    for (int32_t q = 0; q < map.size; ++q) map.quantized[size_t(q)] = uint8_t(q);
    applyStaticLevels();
    if (!cycleTableBuilt_) {
        cycleTable_ = buildCycleTable(a.maximum_cycle_value, data_.minCycle, data_.maxCycle);
        cycleTableBuilt_ = true;
    }
    const size_t groups = data_.table0.size();
    // Three slots per read group, sized before the tasks start, so each task fills its own slots
    // without a lock. The initial range 255 to 0 is empty and matches no quality.
    tables_.assign(3 * groups, {});
    tableRanges_.assign(3 * groups, {uint8_t(255), uint8_t(0)});
    // Only grown, never reset: platforms recorded before a deferred build have to survive it.
    if (platforms_.size() < groups) platforms_.resize(groups, -1);
    std::vector<std::pair<std::string, int32_t>> order;
    for (const auto& entry : data_.table0) order.emplace_back(entry.first, data_.readGroupIndex.at(entry.first));
    if (pool_ != nullptr) {
        std::vector<std::future<void>> done;
        for (const auto& [name, index] : order)
            done.push_back(pool_->submit([this, &name, index] { buildReadGroup(name, index); }));
        pool_->help(0);
        for (auto& f : done) f.get();
    } else {
        for (const auto& [name, index] : order) buildReadGroup(name, index);
    }
    // The byte tables replace these stores. readGroupIndex stays because getReadGroupIndex still
    // looks names up in it.
    data_.table0.clear();
    data_.table1.clear();
    data_.contexts.clear();
    data_.cycles.clear();
    data_.qualityRanges.clear();
}

// Fills each table from coarse to fine: the read-group value everywhere, then the block of each
// counted quality, the row of each context and the slot of each cycle. Later steps overwrite
// earlier ones, so entries without counts keep the coarser value.
void ReadQualCal::buildReadGroup(const std::string& name, int32_t index) {
    const RecalArguments& a = data_.arguments;
    const int32_t maxQ = a.maxQualityScore;
    const int32_t slots = cycleSlots();
    const QualityRange& ranges = data_.qualityRanges.at(name);
    for (auto& [event, rgCell] : data_.table0.at(name)) {
        const int32_t n = powerOf4(contextSize(a, event));
        const int32_t lo = ranges.lowest[event], hi = ranges.highest[event];
        const size_t slot = size_t(3 * index + event);
        tableRanges_[slot] = {ranges.lowest[event], ranges.highest[event]};
        std::vector<uint8_t>& table = tables_[slot];
        // There are n + 1 contexts because key n stands for a base without context. An empty
        // quality range leaves only entry 0.
        table.resize(lo <= hi ? size_t(n + 1) * size_t(slots) * size_t(hi - lo + 2) + 1 : 1);
        // Insertion and deletion qualities are looked up and written back as characters, so their
        // entries carry the offset 33.
        const int32_t offset = event == EVENT_MISMATCH ? 0 : 33;
        auto value = [&](double x) {
            // Clamping before the lookup keeps the index inside quantized. With identity
            // quantization, 31.6 gives 32 for a mismatch and 65 for an insertion.
            const int32_t q = std::max(1, std::min(int32_t(std::round(x)), maxQ));
            return uint8_t(data_.quantization.quantized[size_t(q)] + offset);
        };
        const size_t block = size_t(n + 1) * size_t(slots);
        auto at = [&](int32_t q, int32_t c) { return 1 + size_t(q - lo) * block + size_t(c) * size_t(slots); };

        const double prior = event == EVENT_MISMATCH && a.globalPrior > 0 ? a.globalPrior : rgCell.estimatedQReported;
        const double qrg = estimateEmpiricalQuality(rgCell, maxQ, prior);
        std::fill(table.begin(), table.end(), value(qrg));

        std::map<int32_t, QCalDataUnit>* qualities = nullptr;
        if (auto it = data_.table1.find(name); it != data_.table1.end()) {
            if (auto e = it->second.find(event); e != it->second.end()) qualities = &e->second;
        }
        if (qualities != nullptr) {
            for (auto& [q, cell] : *qualities) {
                const double qq = estimateEmpiricalQuality(cell, maxQ, qrg);
                std::fill_n(table.begin() + ptrdiff_t(at(q, 0)), block, value(qq));
            }
        }
        // Prior for the context and cycle cells: the estimate of their reported quality, or the
        // read group's when that quality has no cell. The loop over the qualities therefore has to
        // come first.
        auto priorOf = [&](int32_t q) {
            if (qualities == nullptr) return qrg;
            auto it = qualities->find(q);
            return it == qualities->end() ? qrg : it->second.empiricalQuality;
        };
        auto covariates = [&](std::unordered_map<std::string, RecalTableData::CovariateCells>& store)
            -> std::map<int32_t, std::map<std::string, QCalDataUnit>>* {
            auto it = store.find(name);
            if (it == store.end()) return nullptr;
            auto e = it->second.find(event);
            return e == it->second.end() ? nullptr : &e->second;
        };
        std::map<std::pair<int32_t, int32_t>, double> contextDelta;
        if (auto* contexts = covariates(data_.contexts)) {
            for (auto& [q, cells] : *contexts) {
                const double p = priorOf(q);
                for (auto& [text, cell] : cells) {
                    const int32_t c = contextKey(text);
                    if (c < 0) continue;  // a letter other than ACGT has no key
                    const double r = estimateEmpiricalQuality(cell, maxQ, p);
                    contextDelta[{q, c}] = r - p;
                    std::fill_n(table.begin() + ptrdiff_t(at(q, c)), size_t(slots), value(r));
                }
            }
        }
        if (auto* cycles = covariates(data_.cycles)) {
            for (auto& [q, cells] : *cycles) {
                const double p = priorOf(q);
                for (auto& [text, cell] : cells) {
                    const int32_t cycle = atoi(text.c_str());
                    // Cycles outside the range share the last slot, the one recalibrateRead passes
                    // as noCycle. With minCycle = -500, cycle 3 gets slot 503.
                    const int32_t y =
                        data_.minCycle <= cycle && cycle <= data_.maxCycle ? cycle - data_.minCycle : slots - 1;
                    const double delta = estimateEmpiricalQuality(cell, maxQ, p) - p;
                    // Context and cycle shifts add up on the prior before rounding: with p = 30, a
                    // context estimate of 28 and a cycle estimate of 31 give 30 - 2 + 1 = 29.
                    // Contexts without counts shift by 0.
                    for (int32_t c = 0; c <= n; ++c) {
                        auto d = contextDelta.find({q, c});
                        table[at(q, c) + size_t(y)] = value(p + (d == contextDelta.end() ? 0.0 : d->second) + delta);
                    }
                }
            }
        }
    }
}

// Writes platforms_, so it must not run alongside recalibrateRead. A text that names no platform
// leaves an earlier recorded platform in place.
int32_t ReadQualCal::getReadGroupIndex(const std::string& name, const char* platform) {
    if (platform != nullptr && platforms_.size() < data_.readGroupIndex.size()) {
        platforms_.resize(data_.readGroupIndex.size(), -1);
    }
    auto it = data_.readGroupIndex.find(name);
    if (it == data_.readGroupIndex.end()) return -1;
    if (platform == nullptr) return it->second;
    const int32_t p = qualCalPlatformIndex(platform);
    if (p < 0) return -1;
    platforms_[size_t(it->second)] = p;
    return it->second;
}

bool ReadQualCal::recalibrateRead(const char* bases, int32_t length, uint16_t flags, int32_t readGroup, uint8_t* quals,
                                  uint8_t* insertions, uint8_t* deletions) const {
    if (readGroup < 0 || size_t(readGroup) >= platforms_.size() || platforms_[size_t(readGroup)] < 0) return false;
    if (length <= 0) return true;
    const RecalArguments& a = data_.arguments;
    const int32_t slots = cycleSlots();
    const bool reverse = (flags & 0x10) != 0;
    // One entry per base: flow platforms accept reads longer than the maximum cycle.
    const size_t bases_ = static_cast<size_t>(length);
    // Per-thread scratch, grown to the longest read: no allocation per read.
    thread_local std::vector<int32_t> mismatchCycles, indelCycles, contexts;
    for (std::vector<int32_t>* buffer : {&mismatchCycles, &indelCycles, &contexts})
        if (buffer->size() < bases_) buffer->resize(bases_);
    // Runs before any quality is rewritten, so an exception from here leaves the read as it was.
    computeCycleCovariate(bases, length, platforms_[size_t(readGroup)], (flags & 0x1) && (flags & 0x80), reverse,
                          a.maximum_cycle_value, data_.minCycle, data_.maxCycle, slots - 1, cycleTable_,
                          mismatchCycles.data(), indelCycles.data());
    // The good range runs from the first to the last base above contextTailQuality, including low
    // bases between them: with a limit of 2, qualities 2 2 30 2 35 2 give first = 2 and count = 3.
    // It is found before quals is rewritten because the indel contexts use it too.
    int32_t first = 0, count = 0;
    for (int32_t j = 0; j < length; ++j) {
        if (quals[j] > a.contextTailQuality) {
            if (count == 0) first = j;
            count = j - first + 1;
        }
    }
    auto table = [&](int32_t event) -> const std::vector<uint8_t>& { return correctionTable(readGroup, event); };
    auto range = [&](int32_t event) { return tableRanges_[size_t(3 * readGroup + event)]; };
    if (!table(EVENT_MISMATCH).empty()) {
        const int32_t n = powerOf4(a.mismatches_context_size);
        computeContextCovariate(length, a.mismatches_context_size, contexts.data(), n, bases, first, count, reverse);
        applyTable(table(EVENT_MISMATCH), range(EVENT_MISMATCH), n, slots, a.minQual, contexts.data(),
                   mismatchCycles.data(), quals, length);
    }
    const int32_t n = powerOf4(a.indels_context_size);
    // The indel pass reuses the contexts buffer, so it follows the mismatch pass; insertions and
    // deletions share one computation.
    bool indelContexts = false;
    const std::pair<int32_t, uint8_t*> indels[] = {{EVENT_INSERTION, insertions}, {EVENT_DELETION, deletions}};
    for (auto [event, values] : indels) {
        if (values == nullptr || table(event).empty()) continue;
        if (!indelContexts) {
            computeContextCovariate(length, a.indels_context_size, contexts.data(), n, bases, first, count, reverse);
            indelContexts = true;
        }
        applyTable(table(event), range(event), n, slots, a.minQual, contexts.data(), indelCycles.data(), values,
                   length);
    }
    return true;
}
