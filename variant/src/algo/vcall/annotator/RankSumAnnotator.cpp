/*
 * Gathers per-read values for REF and ALT support and turns them into rank-sum z-scores, means and
 * allele-specific counts. annotate picks one source: the read list with likelihoods, else the
 * pileup, else raw text already in the record. fromReads and fromPileup both pass covering reads
 * through coveredRead, which fills the site-wide Lists and, through count, the per-allele maps in
 * RawTests. fromRecord fills only those maps. At the end the maps are either printed as raw counts
 * or expanded back into value lists for the same rank-sum routine as the site-wide tests.
 */
#include "algo/vcall/annotator/RankSumAnnotator.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "algo/vcall/annotator/AnnotationContext.h"
#include "algo/vcall/annotator/ReadRules.h"
#include "algo/vcall/annotator/SiteSupport.h"
#include "base/math/Log10.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VCFRecord.h"

const AnnotationDef RankSumAnnotator::DEFS[] = {
    {ANNOTATION_INFO, "BaseQRankSum", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {ANNOTATION_INFO, "ClippingRankSum", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases\""},
    {ANNOTATION_INFO, "MQRankSum", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {ANNOTATION_INFO, "ReadPosRankSum", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {ANNOTATION_INFO, "ReadPosEndDist", "1", "Float", "\"Mean distance from either end of read\""},
    {ANNOTATION_INFO, "NBQ", "1", "Float", "\"Mean Neighboring Base Quality, includes 5bp on both sides\""},
    {ANNOTATION_INFO, "AS_BaseQRankSum", "A", "Float",
     "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {ANNOTATION_INFO, "AS_MQRankSum", "A", "Float",
     "\"Allele-specific Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {ANNOTATION_INFO, "AS_ReadPosRankSum", "A", "Float",
     "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {ANNOTATION_INFO, "AS_RAW_BaseQRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {ANNOTATION_INFO, "AS_RAW_MQRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {ANNOTATION_INFO, "AS_RAW_ReadPosRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

using KVRawData = ASKVRawData<int, int>;

// The three allele-specific tests, in the order they are made and written.
enum Test { MQ_TEST, READ_POS_TEST, BASE_Q_TEST, TESTS };
// Both key tables are indexed by Test, so their order must follow the enum.
const char* const AS_KEYS[TESTS] = {"AS_MQRankSum", "AS_ReadPosRankSum", "AS_BaseQRankSum"};
const char* const RAW_KEYS[TESTS] = {"AS_RAW_MQRankSum", "AS_RAW_ReadPosRankSum", "AS_RAW_BaseQRankSum"};

// The site's value lists, REF ([0]) and ALT ([1]) reads.
struct Lists {
    // The index is the bool "supports an ALT", so all ALT alleles share list 1.
    std::vector<int> baseQ[2], clipping[2], mq[2], readPos[2];
    int64_t endDistSum = 0, endDistCount = 0;
    int64_t nbqSum = 0, nbqCount = 0;
};

// A null entry in data means the test is not enabled. valid turns false when the record's raw text
// cannot be parsed, and that test then writes nothing.
struct RawTests {
    std::unique_ptr<KVRawData> data[TESTS];
    bool valid[TESTS] = {true, true, true};
};

// Ignores disabled tests and the index -1, which stands for a removed allele or a read without
// allele-specific counting.
void count(RawTests& raw, Test test, int32_t compact, int value) {
    if (raw.data[test] && compact >= 0 && size_t(compact) < raw.data[test]->maps.size())
        ++raw.data[test]->maps[size_t(compact)][value];
}

// The terms of a read covering the site at `offset` (base quality `qual`).
void coveredRead(Lists& lists, RawTests& raw, const Read& read, bool alt, int32_t compact, int32_t offset, int qual,
                 const ReadSegment* seg) {
    // Distance to the nearer end: in a read of 100 bases, offset 30 gives 30 and offset 70 gives
    // 29.
    const int32_t readPos = offset < read.length / 2 ? offset : read.length - 1 - offset;
    lists.baseQ[alt].push_back(qual);
    lists.readPos[alt].push_back(readPos);
    count(raw, BASE_Q_TEST, compact, qual);
    count(raw, READ_POS_TEST, compact, readPos);
    if (alt) {
        // The window includes the base itself and is cut at the read ends: offset 2 in a read of
        // 100 takes offsets 0 to 7. The count grows per base, so the mean is over bases, not over
        // reads.
        for (int32_t o = std::max(0, offset - 5); o <= std::min(read.length - 1, offset + 5); ++o) {
            lists.nbqSum += seg ? ReadSegment::getQualAt(*seg, o) : read.getQual()[o];
            ++lists.nbqCount;
        }
    }
    lists.endDistSum += readPos;
    ++lists.endDistCount;
}

// The read offset at `pos` of a block walk over the read's fragment region
// (blocks of `mask`; a deletion gives its read start); -1 when no block holds it.
int32_t offsetAt(const Read& read, int32_t pos, uint32_t mask) {
    uint32_t start, end;
    fragmentRegion(read, start, end);
    // The sign is tested first, because a negative position cast to unsigned would become a huge
    // one.
    if (pos < 0 || uint32_t(pos) < start || uint32_t(pos) >= end) return -1;
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, start, end, mask);
    while (AlignmentBlockIterator::next(read, it)) {
        // Blocks are in reference order, so the site fell into a gap that the mask leaves out.
        if (it.refStart > uint32_t(pos)) break;
        if (uint32_t(pos) >= it.refEnd) continue;
        const int32_t offset = it.opBit == ALIGN_BLOCK_DEL ? it.readStart : it.readStart + (pos - int32_t(it.refStart));
        // The read start of a deletion can equal the read length when no base follows it, and such
        // an offset must not be used as an index.
        return offset < read.length ? offset : -1;
    }
    return -1;
}

void fromReads(const AnnotationContext& context, const std::vector<int32_t>& compact, Lists& lists, RawTests& raw) {
    const std::vector<Allele>& alts = *context.alleles;
    for (size_t i = 0; i < context.reads->size(); ++i) {
        const ReadSegment& seg = (*context.reads)[i];
        const Read* read = seg.read;
        // Without likelihoods no read can be assigned to an allele, so every read is skipped and
        // the lists stay empty.
        if (!read || read->mapq < 1 || read->mapq > 254 || !context.likelihoods) continue;
        const double* row = context.likelihoodRow(i);
        if (std::isnan(row[0])) continue;
        const BestAllele best = bestAlleleOfAll(row, alts);
        if (!best.informative) continue;
        const bool alt = best.column != 0;
        // The index is -1 for an ALT of length 0. Its reads still enter the site-wide ALT lists
        // but no allele-specific map.
        const int32_t index = compact[size_t(best.column)];
        const int32_t offset = offsetAt(*read, context.pos, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL);
        if (offset >= 0) coveredRead(lists, raw, *read, alt, index, offset, ReadSegment::getQualAt(seg, offset), &seg);
        // Counts the read bases outside the segment: length 150 with a segment from 10 to 145
        // gives 15.
        if (!context.pileup) lists.clipping[alt].push_back(read->length - (seg.readEnd - seg.readStart));
        // Mapping quality needs no base at the site, so reads that do not cover it count here too.
        lists.mq[alt].push_back(read->mapq);
        count(raw, MQ_TEST, index, read->mapq);
    }
}

// Assigns reads by their base at the site alone, as there are no likelihoods. Clipping lists stay
// empty on this path, so no ClippingRankSum is written.
void fromPileup(const AnnotationContext& context, Lists& lists, RawTests& raw) {
    const std::vector<Allele>& alts = *context.alleles;
    const char refBase = context.ref->len > 0 ? context.ref->seq[0] : 0;
    walkPileup(*context.pileup, context.pos, [&](const Read& read) {
        if (read.mapq < 1 || read.mapq > 254) return;
        // Deletions are not in the mask, because a read needs a real base here to be compared with
        // the alleles.
        const int32_t offset = offsetAt(read, context.pos, ALIGN_BLOCK_MATCH);
        if (offset < 0) return;
        const int qual = read.getQual()[offset];
        if (qual < 6) return;
        const char base = read.getSeq()[offset];
        bool alt = false;
        if (base != refBase) {
            // Only ALT alleles one base long can match. A read whose base is neither REF nor such
            // an ALT is dropped.
            alt =
                std::any_of(alts.begin(), alts.end(), [&](const Allele& a) { return a.len == 1 && a.seq[0] == base; });
            if (!alt) return;
        }
        // The index -1 keeps pileup reads out of the allele-specific maps, and the null segment
        // makes the qualities come from the read itself.
        coveredRead(lists, raw, read, alt, -1, offset, qual, nullptr);
        lists.mq[alt].push_back(read.mapq);
    });
}

void fromRecord(VCFRecord& record, const std::vector<int32_t>& kept, RawTests& raw) {
    for (int t = 0; t < TESTS; ++t) {
        if (!raw.data[t]) continue;
        const VCFRecord::Values* values = infoValues(record, RAW_KEYS[t]);
        if (!values || values->empty()) continue;
        const std::string text = joinValues(*values);
        // kept selects the fields by original allele number, and the maps come out in compact
        // order. With kept {0, 2}, the text "30,5|20,1|35,2" gives map 0 {30: 5} and map 1 {35:
        // 2}.
        raw.valid[t] = raw.data[t]->accumulate(kept, text.data(), text.size());
    }
    // All raw keys go, including those of disabled tests. This must follow the parsing loop, which
    // reads them.
    for (const char* key : RAW_KEYS) record.info.erase(key);
}

// Each value repeated by its count, ascending.
void expand(const std::map<int, int>& counts, std::vector<int>& out) {
    out.clear();
    for (const auto& [value, n] : counts) out.insert(out.end(), size_t(std::max(n, 0)), value);
}

}  // namespace

std::unique_ptr<Annotator::RawData> RankSumAnnotator::createRawData(const std::string& key) {
    if (key.rfind("AS_RAW_", 0) == 0) return std::make_unique<KVRawData>(key);
    return newMedianRawData(key);
}

void RankSumAnnotator::addHeaders(VCFHeader& header) {
    const char* const pairs[][2] = {{"AS_BaseQRankSum", "AS_RAW_BaseQRankSum"},
                                    {"AS_MQRankSum", "AS_RAW_MQRankSum"},
                                    {"AS_ReadPosRankSum", "AS_RAW_ReadPosRankSum"}};
    // erase reports whether the key was present, so a test that was not enabled is not switched on
    // by the swap. The base call comes after it, to see the final keys.
    for (const auto& pair : pairs)
        if (infoKeys.erase(pair[gvcf ? 0 : 1])) infoKeys.insert(pair[gvcf ? 1 : 0]);
    Annotator::addHeaders(header);
}

// Merges both lists into one ascending tally in which tied values share an entry. {30, 30, 20}
// against {20, 10} gives the pairs (0, 1), (1, 1), (2, 0). The z-score depends on the order and
// ties alone, not on the distances between values. NaN must not be passed in, since it breaks the
// ordering of the map.
double rankSumFromValues(int continuity, const std::vector<double>& first, const std::vector<double>& second) {
    std::map<double, std::pair<int, int>> tally;
    for (double v : first) ++tally[v].first;
    for (double v : second) ++tally[v].second;
    std::vector<std::pair<int, int>> counts;
    counts.reserve(tally.size());
    for (const auto& entry : tally) counts.push_back(entry.second);
    return rankSumZScore(&continuity, static_cast<int>(first.size()), static_cast<int>(second.size()), counts);
}

// Every 32-bit integer is exact as a double, so ties survive the conversion.
double rankSumFromInts(int continuity, const std::vector<int>& alt, const std::vector<int>& ref) {
    return rankSumFromValues(continuity, std::vector<double>(alt.begin(), alt.end()),
                             std::vector<double>(ref.begin(), ref.end()));
}

void RankSumAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    // A site without variant bits gets no new values. Old ones are erased only if neither reads
    // nor pileup were given.
    if (context.variantBits == 0) {
        if (!context.reads && !context.pileup)
            for (const char* key :
                 {"BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "AS_RAW_BaseQRankSum",
                  "AS_RAW_MQRankSum", "AS_RAW_ReadPosRankSum", "ReadPosEndDist", "NBQ"})
                record.info.erase(key);
        return;
    }
    const int alts = altEntries(context);
    // compact maps an allele number to its index without the empty ALTs, and kept is the reverse.
    // ALT lengths 1, 0, 1 give compact {0, 1, -1, 2} and kept {0, 1, 3}.
    std::vector<int32_t> compact(size_t(alts) + 1, -1), kept = {0};
    compact[0] = 0;
    for (int k = 0, next = 1; k < alts; ++k)
        if ((*context.alleles)[size_t(k)].len != 0) {
            compact[size_t(k) + 1] = next++;
            kept.push_back(k + 1);
        }
    RawTests raw;
    for (int t = 0; t < TESTS; ++t)
        if (infoEnabled(AS_KEYS[t]) || infoEnabled(RAW_KEYS[t])) {
            raw.data[t] = std::make_unique<KVRawData>(RAW_KEYS[t]);
            // count drops indices beyond the maps, so they must be sized before any read is seen.
            raw.data[t]->maps.resize(size_t(alts) + 1);
        }

    Lists lists;
    if (context.reads)
        fromReads(context, compact, lists, raw);
    else if (context.pileup)
        fromPileup(context, lists, raw);
    else
        fromRecord(record, kept, raw);

    const auto rankSum = [&](const char* key, const std::vector<int>* values) {
        // ALT goes first, which makes a positive score mean that ALT ranks higher. With either
        // list empty the score is NaN and the key is not written.
        const double z = rankSumFromInts(continuity, values[1], values[0]);
        if (!std::isnan(z)) setInfo(record, key, "%.3f", z);
    };
    rankSum("BaseQRankSum", lists.baseQ);
    rankSum("ClippingRankSum", lists.clipping);
    rankSum("MQRankSum", lists.mq);
    rankSum("ReadPosRankSum", lists.readPos);
    // The count is zero when no read covered the site, and also for values taken from the record.
    if (lists.endDistCount > 0)
        setInfo(record, "ReadPosEndDist", "%.3f", double(lists.endDistSum) / double(lists.endDistCount));
    if (lists.nbqCount > 0) setInfo(record, "NBQ", "%.3f", double(lists.nbqSum) / double(lists.nbqCount));

    std::vector<int> refValues, altValues;
    for (int t = 0; t < TESTS; ++t) {
        const KVRawData* data = raw.data[t].get();
        if (!data || !raw.valid[t]) continue;
        // In gvcf mode the counts themselves are written, since z-scores of separate records
        // cannot be merged later.
        if (gvcf) {
            std::string key, text;
            if (data->print(key, text)) setInfo(record, key.c_str(), "%s", text.c_str());
            continue;
        }
        static const std::map<int, int> NONE;
        const auto map = [&](size_t j) -> const std::map<int, int>& {
            return j < data->maps.size() ? data->maps[j] : NONE;
        };
        // REF is map 0 and serves as the comparison for each kept ALT in turn.
        expand(map(0), refValues);
        for (size_t j = 1; j < kept.size(); ++j) {
            expand(map(j), altValues);
            setInfo(record, AS_KEYS[t], "%.3f", rankSumFromInts(continuity, altValues, refValues));
        }
    }
}
