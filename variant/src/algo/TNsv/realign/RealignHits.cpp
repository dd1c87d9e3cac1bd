/*
 * Writes the clipped sequences of breakends as mapper queries, reads the mapper's SAM output back,
 * and uses the hits to move candidates or to call variants. The query name carries the link
 * between the steps: its prefix selects the kind, its middle part holds a contig or a side, and
 * its number is an index into a list. Those lists must therefore keep their order and size from
 * the writing of the queries until the hits are read. WriteClipQueries prepares the hit slots,
 * ReadRealignHits fills them and updates the candidates, and CallFromClipHits turns filled slots
 * into records and junctions.
 */
#include "algo/TNsv/realign/RealignHits.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "algo/TNsv/detect/SvJunctions.h"
#include "algo/TNsv/output/SvFastq.h"
#include "algo/TNsv/output/SvVcfWriter.h"
#include "algo/TNsv/seq/SvTables.h"
#include "base/StringUtils.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/io/TextTableReader.h"

namespace {

int64_t distance(int64_t a, int64_t b) {
    return a > b ? a - b : b - a;
}

// A decimal number filling all of `text`.
bool parseNumber(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll reports an overflow only through errno, so an old value has to be cleared first. A
    // text such as "12x" fails because `end` stops at the x; `value` is left alone on failure.
    errno = 0;
    const long long v = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    value = v;
    return true;
}

// Kinds of SvPrefixMap.
constexpr int KIND_RS = 0, KIND_DS = 1, KIND_IS = 2, KIND_DD = 3, KIND_ID = 4;
constexpr int32_t AROUND = 50;  // half-width of the coverage window of an end

// One SAM record's fields that the reader uses.
struct SamHit {
    QueryName name;
    std::string rname;
    int64_t pos = 0;
    int32_t mapq = 0;
    bool reverse = false;
};

// The reading state of the DD and ID candidates: the L alignments of the
// candidate whose L record came last.
struct PairState {
    // Indexes from parseQueryName are never negative, so -1 matches none and the first L record
    // starts a fresh state.
    int64_t lastL = -1;  // index of the latest "L" record
    CollectedLHits collected;
    KeptLHits kept;
    float bestScore = 0;
};

void applyRs(const SamHit& h, RealignHitInputs& in) {
    auto points = in.points.find(h.name.middle);
    auto slots = in.hits.find(h.name.middle);
    if (points == in.points.end() || slots == in.hits.end()) return;
    // The index comes from text in the SAM file, so it is checked against both lists before use.
    if (h.name.index >= static_cast<int64_t>(points->second.size()) ||
        h.name.index >= static_cast<int64_t>(slots->second.size()))
        return;
    const PointMtStruct& point = *points->second[static_cast<size_t>(h.name.index)];
    RealignHit& slot = slots->second[static_cast<size_t>(h.name.index)];
    const std::string& own = points->first;
    // The first hit is taken wherever it lies. After that only a hit on the point's own contig can
    // replace it, if the slot holds another contig or a more distant position. For a point at
    // 1000, a hit on another contig gives way to an own hit at 1500, that one to 900, and a later
    // 1100 loses the tie.
    bool replace = slot.position == RealignHit::NO_HIT;
    if (!replace && h.rname == own)
        replace = slot.contig != own || distance(h.pos, point.position) < distance(slot.position, point.position);
    if (!replace) return;
    slot.position = static_cast<int32_t>(h.pos);
    slot.mapq = h.mapq;
    slot.contig = h.rname;
    slot.reverse = h.reverse;
}

void applyDs(const SamHit& h, SvCandidate& c) {
    // Pulls position2 to the nearest hit. With position1 at 1000 and position2 at 5000, a hit at
    // 1800 is taken because 800 is less than 4000; an equal distance changes nothing.
    if (distance(h.pos, c.position1) < distance(c.position2, c.position1)) c.position2 = static_cast<int32_t>(h.pos);
}

void applyIs(const SamHit& h, SvCandidate& c, RealignHitInputs& in) {
    const int64_t p = h.pos + c.offset1;
    // Multiplying by the direction makes the distance positive on the permitted side. With
    // position2 at 1000 and direction -1, an end at 700 gives 300 and is considered, while one at
    // 1200 gives -200 and is dropped.
    const int64_t d = (p - c.position2) * c.direction;
    if (d < 0 || d > static_cast<int64_t>(in.maxSvSize)) return;
    if (in.coverage.prefixes.size() == 2) {
        std::vector<float> values = coverageAround(in.coverage.caches, in.coverage.prefixes, p, c.contig);
        const float r = coverageRatio(values);
        // The new ratio is stored in the candidate, so each later hit has to beat the lowest one
        // so far.
        if (r < c.ratio1) {
            c.ratio1 = r;
            c.position1 = static_cast<int32_t>(p);
            (c.direction == -1 ? c.coverage1 : c.coverage2) = std::move(values);
        }
    } else if (d < int64_t{c.offset1} + c.position1 - c.position2) {
        c.position1 = static_cast<int32_t>(p);
    }
}

// A new "L" index empties what the previous candidate left.
void startCandidate(PairState& s, int64_t index, const SvCandidate& c) {
    if (index == s.lastL) return;
    s.lastL = index;
    s.collected.clear();
    s.kept.clear();
    // Starting from the candidate's own ratios means a realigned pair is accepted only if it
    // scores lower than what the candidate already had.
    s.bestScore = c.ratio1 + c.ratio2;
}

void applyDd(const SamHit& h, bool left, SvCandidate& c, PairState& s, RealignHitInputs& in) {
    if (left) {
        startCandidate(s, h.name.index, c);
        // Stores the junction end of the alignment, which depends on the strand. For 30 bases at
        // position 100 that is 130 forward and 100 reversed; the R side below mirrors this.
        s.collected[{h.rname, h.reverse}].push_back(h.reverse ? h.pos
                                                              : h.pos + static_cast<int64_t>(c.sequence1.size()));
        return;
    }
    // The L alignments of another candidate are no partner.
    if (h.name.index != s.lastL) return;
    // Works only when the L records of a candidate come before its R records, with no L record of
    // another candidate between them.
    const int64_t b = h.reverse ? h.pos + static_cast<int64_t>(c.sequence2.size()) : h.pos;
    PickPartnerHit(c, s.collected, b, h.reverse, in.coverage, h.rname);
}

void applyId(const SamHit& h, bool left, SvCandidate& c, PairState& s, RealignHitInputs& in) {
    const int64_t correction = left ? c.offset1 : c.offset2;
    const int64_t length = static_cast<int64_t>((left ? c.sequence1 : c.sequence2).size());
    // The offset counts along the query, so on the reverse strand it is taken from the far end. At
    // position 1000 with 50 bases and an offset of 20, the result is 1020 forward and 1030
    // reversed.
    const int64_t p = h.reverse ? h.pos + length - correction : h.pos + correction;
    const bool twoInputs = in.coverage.prefixes.size() == 2;
    if (left)
        startCandidate(s, h.name.index, c);
    else if (h.name.index != s.lastL)
        return;
    // With other than two coverage inputs there is no ratio to rank by, so every L position is
    // kept and PickPartnerHit chooses by distance.
    if (!twoInputs) {
        if (left)
            s.collected[{h.rname, h.reverse}].push_back(p);
        else
            PickPartnerHit(c, s.collected, p, h.reverse, in.coverage, h.rname);
        return;
    }
    std::vector<float> values = coverageAround(in.coverage.caches, in.coverage.prefixes, p, h.rname);
    if (!left) {
        PickPartnerByCoverage(c, s.kept, s.bestScore, values, p, h.reverse, h.rname);
        return;
    }
    auto [entry, created] = s.kept.try_emplace(h.rname);
    // Both strand slots begin with the candidate's own coverage, so an L hit is stored only when
    // its ratio is lower than that. PickPartnerByCoverage turns away a slot whose position is
    // NO_HIT.
    if (created)
        for (KeptLHit& k : entry->second) k.coverage = c.coverage1;
    KeptLHit& slot = entry->second[h.reverse ? 1 : 0];
    if (coverageRatio(values) < coverageRatio(slot.coverage)) {
        slot.coverage = std::move(values);
        slot.position = p;
    }
}

// "Wrong line from: <path>:" and each field after a blank.
void reportLine(const std::string& path, const std::vector<std::string>& fields) {
    std::string text = "Wrong line from: " + path + ":";
    for (const std::string& f : fields) text += " " + f;
    fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

void WriteClipQueries(const std::vector<PointMtStruct*>& points, const std::string& contig,
                      const std::vector<PMUGroup>& groups, const BreakendMap& pointMap, std::vector<RealignHit>& hits,
                      TextOutputFile& fastq, const ClipQueryThresholds& t) {
    // One slot is made for every point, including those that get no query, so that the index in a
    // query name fits both lists.
    hits.assign(points.size(), RealignHit{});
    for (size_t i = 0; i < points.size(); ++i) {
        const PointMtStruct& p = *points[i];
        if (!breakendUsable(p, groups)) continue;
        // No supporting reads: not a number, which qualifies nowhere.
        const double mean = static_cast<double>(p.mapqSum) / static_cast<double>(p.readCount);
        const int64_t n = sumBreakendSupport(groups, pointMap, {&p});
        // Support is compared with >= and clipped length with >, so a length equal to the limit
        // does not qualify. Either pair of limits is enough, but the mapping quality is required
        // in both cases.
        const bool qualifies = mean >= SV_LOW_MAPQ && ((n >= t.minReadSupport && p.altLen > t.minMutLen) ||
                                                       (n >= t.initMinReadSupport && p.altLen > t.initMinMutLen));
        if (!qualifies) continue;
        const std::string clipped = BreakendSeq::firstPart(p);
        writeFastqRecord(fastq, clipped, clipped, formatText("%s_%s_%d", "RS", contig.c_str(), static_cast<int>(i)));
        hits[i].support = static_cast<int32_t>(n);
        hits[i].meanMapq = mean;
    }
}

bool parseQueryName(const std::string& name, QueryName& out) {
    // Cutting at the first and the last underscore keeps contig names that contain underscores
    // whole: "RS_chr1_alt_7" gives RS, chr1_alt and 7. A name with fewer than two underscores is
    // refused. On failure `out` may already be partly filled.
    const size_t first = name.find('_'), last = name.rfind('_');
    if (first == std::string::npos || first == last) return false;
    out.prefix = name.substr(0, first);
    out.middle = name.substr(first + 1, last - first - 1);
    return parseNumber(name.substr(last + 1), out.index) && out.index >= 0;
}

bool PickPartnerHit(SvCandidate& c, const CollectedLHits& collected, int64_t b, bool reverse, SvCoverageReaders cov,
                    const std::string& contig) {
    // Partners must share both contig and strand, which together form the key.
    auto found = collected.find({contig, reverse});
    if (found == collected.end()) return false;
    int64_t span = distance(c.position2, c.position1);
    bool moved = false;
    for (const int64_t d : found->second) {
        if (cov.prefixes.size() == 2) {
            const float r = coverageRatio(coverageAcrossSamples(cov.caches, cov.prefixes, d, b, contig, contig));
            const int64_t first = reverse ? b : d, second = reverse ? d : b;
            // A pair in ascending order is dropped when its ratio is above 1 and one in descending
            // order when it is below 1. A ratio of exactly 1 passes in both orders.
            if ((first < second && r > 1.0f) || (first > second && r < 1.0f)) continue;
        }
        // Each accepted pair must be strictly shorter than the last. If the candidate spans 4000
        // and b is 3000, an L end at 2000 is taken with span 1000, and then one at 2600 with span
        // 400.
        if (distance(d, b) >= span) continue;
        c.position1 = static_cast<int32_t>(reverse ? b : d);
        c.position2 = static_cast<int32_t>(reverse ? d : b);
        c.contig = contig;
        span = distance(d, b);
        moved = true;
    }
    return moved;
}

bool PickPartnerByCoverage(SvCandidate& c, const KeptLHits& kept, float& bestScore, const std::vector<float>& rCoverage,
                           int64_t a, bool reverse, const std::string& contig) {
    const float x = coverageRatio(rCoverage);
    // Written as a negated comparison so that a ratio that is not a number is refused as well; the
    // score test below does the same.
    if (!(x < c.ratio2)) return false;
    auto found = kept.find(contig);
    if (found == kept.end()) return false;
    const KeptLHit& l = found->second[reverse ? 1 : 0];
    if (l.position == RealignHit::NO_HIT) return false;
    // The L end has to lie before the R end on the forward strand and after it on the reverse
    // strand.
    if (reverse ? !(a < l.position) : !(l.position < a)) return false;
    const float score = x + coverageRatio(l.coverage);
    if (!(score < bestScore)) return false;
    // This is the caller's value, so it carries over to the next R hit. With ratio2 at 0.6 and a
    // best score of 1.4, ratios of 0.5 and 0.6 give 1.1, which later pairs must then beat.
    bestScore = score;
    c.position1 = static_cast<int32_t>(l.position);
    c.position2 = static_cast<int32_t>(a);
    c.direction = reverse ? 0 : 1;
    c.contig = contig;
    c.coverage1 = l.coverage;
    c.coverage2 = rCoverage;
    return true;
}

// Returns 0 after reading to the end and -1 when the file cannot be opened or a line or query name
// is malformed. Changes made by earlier lines stay in `in` after a -1, while an unknown prefix
// only skips its line.
int ReadRealignHits(const std::string& samPath, RealignHitInputs& in) {
    // The mapper's SAM text as a table: "@" header lines and empty lines
    // are passed over.
    TextTableFormat format;
    format.comment = "@";
    TextTableReader sam(samPath, format);
    if (!sam.isOpen()) {
        fprintf(stderr, "Warning: cannot open the mapper's output %s: %s; no realignment calls\n", samPath.c_str(),
                strerror(sam.openError()));
        return -1;
    }
    // DD and ID number their candidates separately, so each needs its own state; with a shared
    // one, L record 3 of one kind would pair with R record 3 of the other.
    PairState dd, id;
    while (sam.next()) {
        const std::vector<std::string>& fields = sam.fields();
        int64_t flag = 0, pos = 0, mapq = 0;
        // SAM has 11 mandatory columns; flag, position and mapping quality are the second, fourth
        // and fifth.
        if (fields.size() < 11 || !parseNumber(fields[1], flag) || !parseNumber(fields[3], pos) ||
            !parseNumber(fields[4], mapq)) {
            reportLine(samPath, fields);
            return -1;
        }
        if (flag & BAM_FUNMAP) continue;
        SamHit h;
        if (!parseQueryName(fields[0], h.name)) {
            std::string text = "Wrong Qname:";
            for (const std::string& part : splitByChar(fields[0], '_')) text += " " + part;
            fprintf(stderr, "%s\n", text.c_str());
            return -1;
        }
        auto kind = SvPrefixMap.find(h.name.prefix);
        if (kind == SvPrefixMap.end()) {
            fprintf(stderr, "Unrecognized SV prefix: %s\n", h.name.prefix.c_str());
            continue;
        }
        h.rname = fields[2];
        h.pos = pos;
        h.mapq = static_cast<int32_t>(mapq);
        h.reverse = (flag & BAM_FREVERSE) != 0;
        // For these kinds the middle of the name is the contig of origin, so it can be compared
        // with the hit's contig. DD and ID carry L or R there and may map to any contig and
        // strand.
        const bool ownContigOnly =
            kind->second == KIND_DS || kind->second == KIND_IS || (kind->second == KIND_RS && !in.rsAnyContig);
        if (ownContigOnly && (h.reverse || h.rname != h.name.middle)) continue;
        // Gives null for an index beyond the list, and the record is then ignored. No test for
        // negative values is needed, as parseQueryName refuses them.
        auto candidate = [&](std::vector<SvCandidate>& list) -> SvCandidate* {
            return h.name.index < static_cast<int64_t>(list.size()) ? &list[static_cast<size_t>(h.name.index)]
                                                                    : nullptr;
        };
        SvCandidateLists& lists = in.candidates;
        const bool left = h.name.middle == "L";
        if (!left && h.name.middle != "R" && (kind->second == KIND_DD || kind->second == KIND_ID)) continue;
        SvCandidate* c = nullptr;
        switch (kind->second) {
            case KIND_RS:
                applyRs(h, in);
                break;
            case KIND_DS:
                if ((c = candidate(lists.DS))) applyDs(h, *c);
                break;
            case KIND_IS:
                if ((c = candidate(lists.IS))) applyIs(h, *c, in);
                break;
            case KIND_DD:
                if ((c = candidate(lists.DD))) applyDd(h, left, *c, dd, in);
                break;
            case KIND_ID:
                if ((c = candidate(lists.ID))) applyId(h, left, *c, id, in);
                break;
            default:
                break;  // FS and FD: no effect
        }
    }
    return 0;
}

void CallFromClipHits(const UnexplainedPointMap& points, const RealignHitMap& hits, ClipCallInputs& in) {
    PointTextCache texts;
    for (const auto& [contig, list] : points) {
        auto slots = hits.find(contig);
        if (slots == hits.end()) {
            fprintf(stderr, "Unable to find hit record for %s\n", contig.c_str());
            continue;
        }
        for (size_t i = 0; i < list.size() && i < slots->second.size(); ++i) {
            PointMtStruct& p = *list[i];
            const RealignHit& hit = slots->second[i];
            if (hit.position == RealignHit::NO_HIT || !breakendUsable(p, in.groups)) continue;
            const int64_t E = p.position, h = hit.position, clip = p.altLen;
            const bool same = hit.contig == contig;
            // On one contig, J is the end of the sequence before the junction and M the start of
            // what follows it. A point with side R at 1000 and a hit at 5000 give J = 1000 and M =
            // 5000, a DEL. The other side finds the same event from 5000 with a 30-base clip
            // mapped at 970, since 970 + 30 is 1000.
            const int64_t J = same ? (p.side == 'R' ? E : h + clip) : (p.side == 'R' ? E + clip : E);
            const int64_t M = same ? (p.side == 'R' ? h : E) : h;
            const PointTexts& t = texts.get(p);
            const char* type = nullptr;
            // A clipped text that maps reversed beside its point joins the
            // strands: no deletion or duplication.
            if (!same) {
                // The size limits are not applied across contigs. WriteSymbolicSV sends such a
                // call to standard error instead of the work file, but still advances svCount.
                if (in.fus) type = "FUS";
            } else if (!hit.reverse && distance(M, J) >= in.minSvSize && distance(M, J) <= in.maxSvSize) {
                type = J < M - 1 ? "DEL" : "DUP";
            }
            // Positions below 1 must be kept out, because the casts to uint32_t would turn
            // negative ones into huge numbers. The 1 subtracted from the larger position is added
            // back by WriteSymbolicSV, so J = 1000 and M = 5000 give POS 1000 and END 5000.
            if (type && std::min(J, M) >= 1)
                WriteSymbolicSV(in.out, type, contig, static_cast<uint32_t>(std::min(J, M)),
                                static_cast<uint32_t>(std::max(J, M) - 1), in.svCount,
                                t.clipped.empty() ? 'N' : t.clipped[0], true, hit.contig);
            // Done for every usable hit, also when no type was chosen: the joined text is recorded
            // with the length of its anchored part as the junction offset, and the breakend is
            // marked used.
            in.junctions.emplace_back(t.anchored + t.clipped, static_cast<int32_t>(t.anchored.size()));
            markBreakendUsed(p, in.groups);
        }
    }
}
