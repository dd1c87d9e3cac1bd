/*
 * Keeps intervals in one vector per contig index and reshapes those vectors in place. addContig
 * hands out the index that ties `contigs`, `contigIndexByName` and `intervals` together, and
 * addInterval needs an index obtained that way. The reshaping methods treat each contig on its
 * own; cutOverlaps compares neighbours only, so its result depends on the vector's order, which
 * merge sorts. The export methods copy the outcome into maps owned by the caller.
 */
#include "readdata/reference/IntervalList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool byStartThenEnd(const GenomeInterval& a, const GenomeInterval& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
}

}  // namespace

int32_t IntervalList::addContig(const std::string& name, uint32_t length) {
    // A name entered before keeps its index and its first length; the new `length` is then
    // ignored.
    auto [it, added] = contigIndexByName.try_emplace(name, static_cast<int32_t>(contigs.size()));
    if (added) {
        Contig contig;
        // Points at the map's key rather than at the argument: std::map nodes stay put when other
        // names are inserted or the map is moved.
        contig.name = it->first.c_str();
        contig.length = static_cast<int32_t>(length);
        contigs.push_back(contig);
    }
    return it->second;
}

void IntervalList::addInterval(int32_t contigIndex, uint32_t start, uint32_t end, bool reverse, std::string name) {
    // Contigs are entered without a vector, so `intervals` can lag behind `contigs`; without this
    // growth the access below would run past its end.
    if (intervals.size() <= static_cast<size_t>(contigIndex)) intervals.resize(static_cast<size_t>(contigIndex) + 1);
    GenomeInterval interval;
    interval.contig = contigs[contigIndex].name;
    interval.start = start;
    interval.end = end;
    interval.reverse = reverse;
    interval.name = std::move(name);
    intervals[contigIndex].push_back(std::move(interval));
}

void IntervalList::countIntervals() {
    intervalCount = 0;
    for (const auto& v : intervals) intervalCount += v.size();
}

bool IntervalList::parseStrings(const std::string& text) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    // addContig casts UNKNOWN_LENGTH to -1 and contigLength casts it back to 4294967295, so tests
    // against the constant still hold.
    return forEachRegionText(copy.data(), [this](const GenomeRegion& region) {
        addInterval(addContig(region.contig, UNKNOWN_LENGTH), region.start, region.end, false, std::string());
    });
}

void IntervalList::pad(int32_t padding) {
    if (padding == 0) return;
    // Signed 64-bit values let the sums below fall under zero or pass the 32-bit limit before they
    // are clamped; uint32_t would wrap.
    const int64_t amount = padding;
    for (auto& contigIntervals : intervals) {
        for (GenomeInterval& iv : contigIntervals) {
            if (iv.start >= iv.end) continue;
            int64_t start = iv.start, end = iv.end;
            if (amount > 0) {
                start = std::max<int64_t>(start - amount, 0);
                end = std::min<int64_t>(end + amount, REGION_END_OF_CONTIG);
            } else {
                // `amount` is negative here, so subtracting it moves the start up. With -10, [100,
                // 115) gets start 110 and end 105; the last step lifts the end to 110.
                start = std::min<int64_t>(start - amount, REGION_END_OF_CONTIG);
                end = std::max<int64_t>(end + amount, 0);
                end = std::max(end, start);
            }
            iv.start = static_cast<uint32_t>(start);
            iv.end = static_cast<uint32_t>(end);
        }
    }
}

void IntervalList::merge() {
    for (auto& contigIntervals : intervals) {
        if (contigIntervals.empty()) continue;
        std::stable_sort(contigIntervals.begin(), contigIntervals.end(), byStartThenEnd);
        std::vector<GenomeInterval> merged;
        for (GenomeInterval& iv : contigIntervals) {
            if (iv.start >= iv.end) continue;
            // `<=` also joins intervals that merely touch: [10, 20) and [20, 30) become [10, 30).
            // Looking at the last kept interval is enough because starts ascend. The joined
            // interval keeps the strand of its first member.
            if (!merged.empty() && iv.start <= merged.back().end) {
                GenomeInterval& kept = merged.back();
                kept.end = std::max(kept.end, iv.end);
                // Appended in place: a long chain of overlapping named
                // intervals must not copy the growing name at every step.
                if (!iv.name.empty()) {
                    if (!kept.name.empty()) kept.name += '|';
                    kept.name += iv.name;
                }
            } else {
                merged.push_back(std::move(iv));
            }
        }
        contigIntervals = std::move(merged);
    }
}

void IntervalList::split(uint32_t size) {
    if (size == 0) return;
    const uint64_t twice = 2 * static_cast<uint64_t>(size);
    for (size_t c = 0; c < intervals.size(); ++c) {
        const uint32_t contigLen = contigLength(static_cast<int32_t>(c));
        std::vector<GenomeInterval> pieces;
        for (GenomeInterval& iv : intervals[c]) {
            if (iv.end == REGION_END_OF_CONTIG && contigLen != UNKNOWN_LENGTH) {
                // An interval starting beyond the contig's end becomes empty here instead of
                // inverted.
                iv.end = std::max(iv.start, contigLen);
            }
            const uint64_t length = iv.start < iv.end ? iv.end - iv.start : 0;
            // A whole contig of unknown length cannot be cut into real pieces.
            if (length < twice || iv.end == REGION_END_OF_CONTIG) {
                pieces.push_back(std::move(iv));
                continue;
            }
            // Spreads the remainder over the pieces: length 350 with size 100 allows 3 pieces, so
            // the step is 116 and the pieces are 116, 116 and 118 long.
            const uint64_t step = length / (length / size);
            uint64_t position = iv.start;
            for (uint64_t i = 0;; ++i) {
                GenomeInterval piece;
                piece.contig = iv.contig;
                piece.reverse = iv.reverse;
                piece.start = static_cast<uint32_t>(position);
                // Stops while less than two sizes remain, so the rounding rest goes into the final
                // piece and leaves no tiny extra one.
                const bool last = iv.end - position < twice;
                piece.end = last ? iv.end : static_cast<uint32_t>(position + step);
                if (!iv.name.empty()) piece.name = iv.name + "_" + std::to_string(i);
                position = piece.end;
                pieces.push_back(std::move(piece));
                if (last) break;
            }
        }
        intervals[c] = std::move(pieces);
    }
}

void IntervalList::cutOverlaps() {
    for (auto& contigIntervals : intervals) {
        for (size_t i = 1; i < contigIntervals.size(); ++i) {
            GenomeInterval& first = contigIntervals[i - 1];
            GenomeInterval& second = contigIntervals[i];
            // Only true overlaps: in an unsorted vector the second one may lie
            // wholly before the first.
            if (first.end <= second.start || second.end <= first.start) continue;
            // Rounds up, in 64 bits because the sum can exceed 32: [10, 20) and [15, 30) meet at
            // (20 + 15 + 1) / 2 = 18.
            uint64_t mid = (static_cast<uint64_t>(first.end) + second.start + 1) / 2;
            // Matters when one interval contains the other: for [0, 100) and [10, 20) the midpoint
            // 55 is pulled back to 20, which leaves the second empty. The overlap test above
            // guarantees that the lower bound does not exceed the upper.
            mid = std::clamp<uint64_t>(mid, first.start, second.end);
            first.end = static_cast<uint32_t>(mid);
            second.start = static_cast<uint32_t>(mid);
        }
    }
}

int IntervalList::checkContigs(const std::vector<Contig>& reference) const {
    std::vector<bool> seen(contigs.size(), false);
    int mismatches = 0;
    for (const Contig& contig : reference) {
        if (!contig.name) continue;
        auto it = contigIndexByName.find(contig.name);
        // Reference contigs the list does not use are no mismatch.
        if (it == contigIndexByName.end()) continue;
        seen[it->second] = true;
        const uint32_t listLength = contigLength(it->second);
        const uint32_t givenLength = static_cast<uint32_t>(contig.length);
        if (listLength != UNKNOWN_LENGTH && listLength != givenLength) {
            fprintf(stderr, "Contig %s from the interval list has an unexpected size %u != %u\n", contig.name,
                    listLength, givenLength);
            // Counting on instead of returning reports every differing contig in one call.
            ++mismatches;
        }
    }
    if (mismatches) return -1;
    // A list without contigs gives 1, since all_of holds for an empty range.
    return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }) ? 1 : 0;
}

bool IntervalList::toContigMap(GenomeIntervalMap& map) const {
    if (!(kinds & (KIND_INTERVAL_LIST | KIND_BED))) return false;
    for (size_t c = 0; c < intervals.size(); ++c) {
        if (intervals[c].empty()) continue;
        // The copied intervals still point at names held by this list, so the map's `contig`
        // pointers are valid only as long as the list's names live.
        auto it = map.try_emplace(contigs[c].name, intervals[c]).first;
        std::stable_sort(it->second.begin(), it->second.end(), byStartThenEnd);
    }
    return true;
}

void IntervalList::toRegionMap(GenomeRegionMap& map) const {
    for (size_t c = 0; c < intervals.size(); ++c) {
        if (intervals[c].empty()) continue;
        auto it = map.try_emplace(contigs[c].name).first;
        for (const GenomeInterval& iv : intervals[c]) {
            GenomeRegion region;
            region.contig = it->first.c_str();
            region.start = iv.start;
            region.end = iv.end;
            it->second.push_back(region);
        }
    }
}
