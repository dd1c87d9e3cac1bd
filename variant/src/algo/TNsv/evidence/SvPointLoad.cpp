/*
 * Loads the clip evidence records into clip points per contig and prepares them for the calling
 * run. loadClipPoints walks each contig in windows, parses every event into a point, filters it
 * and packs its sequences into the arena. From the resulting map, indexLoadedContigs numbers the
 * contigs that have points, and chooseReadSupport derives a read-support threshold from how many
 * points there are. mergeMatchingPointPairs then offers pairs of points to joinBreakendPair, which
 * works on the points in place.
 */
#include "algo/TNsv/evidence/SvPointLoad.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "algo/TNsv/evidence/SvEvidenceRecord.h"
#include "algo/TNsv/seq/BreakendJoin.h"
#include "algo/TNsv/seq/PackedSeq.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// The whole value must be a number of T: junk, a sign T cannot hold or an
// overflow refuses the record.
template <typename T>
T number(const VcfFieldIterator& item, const std::string& contig, const VCFCache::Event& event) {
    T value{};
    const char* end = item.value ? item.value + item.valueLength : nullptr;
    // An item without a value becomes invalid_argument by hand, so it is refused like a malformed
    // number and from_chars never sees a null pointer.
    const std::from_chars_result read = item.value ? std::from_chars(item.value, end, value)
                                                   : std::from_chars_result{nullptr, std::errc::invalid_argument};
    // Success alone is not enough, because from_chars stops at the first foreign character: "12x"
    // reads 12 but leaves the pointer before the end and is refused.
    if (read.ec == std::errc{} && read.ptr == end) return value;
    throw RuntimeError(errorMessage("Failed to read evidence record %s:%d: %.*s=%.*s is not a number\n", contig.c_str(),
                                    static_cast<int>(event.pos) + 1, static_cast<int>(item.keyLength), item.key,
                                    item.value ? static_cast<int>(item.valueLength) : 0, item.value ? item.value : ""));
}

std::string text(const VcfFieldIterator& item) {
    return item.value ? std::string(item.value, item.valueLength) : std::string();
}

// A point from one event's INFO items; the texts go to alt and ref.
PointMtStruct readPoint(const std::string& contig, const VCFCache::Event& event, std::string& alt, std::string& ref) {
    PointMtStruct point;
    // Event positions are 0-based and points are 1-based: an event at 99 becomes position 100.
    point.position = static_cast<uint32_t>(event.pos) + 1;
    point.endPosition = static_cast<uint32_t>(event.end) + 1;
    point.available = 1;
    point.groupIndex = -1;
    // The caller reuses both strings for all events. Without the reset, a record lacking ref or
    // alt would inherit the texts of the one before.
    alt.clear();
    ref.clear();
    // Unknown keys are passed over, a repeated key overwrites the earlier value, and an absent one
    // leaves the point's initial value.
    for (VcfFieldIterator item(event, -1); item.valid(); item.next()) {
        if (item.keyIs(SV_KEY_TYPE))
            point.side = item.value && item.valueLength > 0 ? item.value[0] : '\0';
        else if (item.keyIs(SV_KEY_REF))
            ref = text(item);
        else if (item.keyIs(SV_KEY_ALT))
            alt = text(item);
        else if (item.keyIs(SV_KEY_MAPQ_SUM))
            point.mapqSum = number<uint32_t>(item, contig, event);
        else if (item.keyIs(SV_KEY_READ_COUNT))
            point.readCount = number<uint32_t>(item, contig, event);
        else if (item.keyIs(SV_KEY_DEPTH))
            point.depth = number<int32_t>(item, contig, event);
    }
    return point;
}

}  // namespace

uint64_t loadClipPoints(VCFCache& data, const std::vector<Contig>& contigs, bool mapqFilter, float threshold,
                        BreakendMap& points, SeqBlockPool& arena) {
    uint64_t records = 0;
    std::vector<VCFCache::Event*> events;
    std::string alt, ref;
    for (const Contig& contig : contigs) {
        data.setContig(contig.name);
        const uint32_t end = static_cast<uint32_t>(contig.length);
        for (uint32_t s = static_cast<uint32_t>(contig.reserved); s < end; s += SV_LOAD_WINDOW) {
            // The cache is moved to the window before it is queried, and the windows of a contig
            // only go forward.
            data.advance(s, s + SV_LOAD_WINDOW);
            events.clear();
            data.query(s, s + SV_LOAD_WINDOW, events);
            for (const VCFCache::Event* event : events) {
                // An event that began before this window belongs to the window of its start.
                // Skipping it here keeps it from being counted and loaded twice.
                if (event->pos < 0 || static_cast<uint32_t>(event->pos) < s) continue;
                // Counted before the quality filter, so the returned number can exceed the number
                // of points stored.
                ++records;
                PointMtStruct point = readPoint(contig.name, *event, alt, ref);
                // The mean quality must be strictly above the threshold: 60 over 3 reads is 20 and
                // fails a threshold of 20. The negated form also drops 0 / 0, a NaN, which a plain
                // <= test would keep.
                if (mapqFilter &&
                    !(static_cast<float>(point.mapqSum) / static_cast<float>(point.readCount) > threshold))
                    continue;
                // Must happen before the next event overwrites alt and ref, and before the point
                // is copied into its list.
                BreakendSeq::pack(point, alt, ref, arena);
                points[contig.name].push_back(point);
            }
        }
    }
    return records;
}

LoadedContigs indexLoadedContigs(const std::vector<Contig>& contigs, const BreakendMap& points) {
    std::map<std::string, const Contig*> byName;
    // The map points into the caller's vector and lives only for this call; the result holds
    // copies. For a repeated name the first contig stays.
    for (const Contig& contig : contigs) byName.emplace(contig.name, &contig);
    LoadedContigs out;
    for (const auto& [name, list] : points) {
        auto found = byName.find(name);
        // Points on a contig that is not in the list get no index.
        if (found == byName.end()) continue;
        // The index is the list size before the push, so it names the element added next. Numbers
        // follow the name order of the points map, not the contig list: chr1, chr2, chr10 are
        // numbered 0, 2, 1.
        out.order.emplace(name, static_cast<uint32_t>(out.list.size()));
        out.list.push_back(*found->second);
    }
    return out;
}

ReadSupportChoice chooseReadSupport(const BreakendMap& points) {
    ReadSupportChoice choice;
    for (const auto& [name, list] : points)
        for (const PointMtStruct& point : list) {
            ++choice.kept;
            if (point.readCount > 3) ++choice.above3;
        }
    const size_t n = choice.above3;
    // The more points have over 3 reads, the stricter the threshold. The limits are exclusive:
    // 100000 such points still give 3, 100001 give 5, and 1200000 give 7.
    choice.minReadSupport = n > 1800000 ? 12 : n > 1500000 ? 10 : n > 1000000 ? 7 : n > 100000 ? 5 : 3;
    // A second pass is needed because the threshold is known only after the first. With a
    // threshold of 3 this count equals above3.
    for (const auto& [name, list] : points)
        for (const PointMtStruct& point : list)
            if (static_cast<int64_t>(point.readCount) > choice.minReadSupport) ++choice.aboveAutomatic;
    return choice;
}

void mergeMatchingPointPairs(BreakendMap& points, std::vector<PMUGroup>& groups, SeqBlockPool& arena, bool verbose) {
    for (auto a = points.begin(); a != points.end(); ++a) {
        // The carriage return rewrites one progress line, and the trailing blanks cover what a
        // longer contig name left behind.
        if (verbose) fprintf(stderr, "\rDedup %s........              ", a->first.c_str());
        std::vector<PointMtStruct>& first = a->second;
        for (size_t i = 0; i < first.size(); ++i)
            for (auto b = a; b != points.end(); ++b) {
                std::vector<PointMtStruct>& second = b->second;
                // Starting at i + 1 on the same contig, and with b never before a, visits each
                // pair once and no point with itself. Two points on A and one on B give A0-A1,
                // A0-B0 and A1-B0. The work grows with the square of the number of points. Points
                // are passed on by contig and index, so the lists must keep their order meanwhile.
                for (size_t j = b == a ? i + 1 : 0; j < second.size(); ++j)
                    (void)joinBreakendPair(first[i], second[j], groups, {a->first, static_cast<uint32_t>(i)},
                                           {b->first, static_cast<uint32_t>(j)}, arena);
            }
    }
}
