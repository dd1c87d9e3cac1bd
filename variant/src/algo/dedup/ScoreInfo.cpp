/*
 * Produces the first pass's score lines and checks a score file's input line.
 * ScoreInfoLineWriter::write first makes an entry for each read of the window, sorts the entries
 * so that equal keys are neighbours, then filters them and formats the survivors through
 * appendScoreInfoLine. Lines therefore reach the part writer in key order, not by mate position.
 * The five integers and the name must stay in the order that MateInfoByVcf::parseChunk reads.
 */
#include "algo/dedup/ScoreInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/InputFingerprint.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/Contig.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfPartWriter.h"

int32_t unclippedFivePrime(const Read& read) {
    int32_t leading = 0, trailing = 0;
    getSoftClipLengths(read, leading, trailing);
    // end is exclusive, hence the - 1: end 200 with 5 trailing clipped bases gives 204.
    if (read.flag & 0x10) return int32_t(read.end) - 1 + trailing;
    return int32_t(read.start) - leading;
}

int32_t baseQualityScore(const Read& read) {
    int32_t score = 0;
    const uint8_t* quals = read.getQual();
    // A read without qualities scores 0.
    for (int32_t i = 0; quals && i < read.length; ++i)
        if (quals[i] >= 15) score += quals[i];
    return score;
}

void appendScoreInfoLine(std::string& line, const char* mateContig, uint32_t matePos1, int32_t unclippedPos,
                         int32_t end, int32_t score, uint32_t flags, int32_t index, const char* name) {
    char numbers[128];
    // The numbers and separators take at most 82 characters, so the buffer is never cut short; the
    // name has no such bound and is appended separately.
    const int n = snprintf(numbers, sizeof numbers, "\t%u\t*\t*\t*\t*\t*\t%d;%d;%d;%d;%d;", matePos1, unclippedPos, end,
                           score, int32_t(flags), index);
    line += mateContig;
    line.append(numbers, size_t(n));
    line += name;
    line += '\n';
}

void ScoreInfoLineWriter::write(const std::vector<Contig>& contigs, uint32_t lo, uint32_t hi,
                                const std::vector<Read*>& reads, VcfPartWriter& writer) {
    if (reads.empty()) return;
    entries_.clear();
    int32_t index = 0;
    for (const Read* read : reads) {
        const int32_t mate = read->mateTid >= 0 && size_t(read->mateTid) < contigs.size() ? read->mateTid : -1;
        // A negative 5' position wraps to a large unsigned value, sorts last and is cast back when
        // the line is written. Orientation has bit 0 for the read's reverse strand and bit 1 for
        // the mate's, so 0x10 and 0x20 together give 3. The index is the read's 1-based place in
        // `reads`.
        entries_.push_back(Entry{read, uint32_t(unclippedFivePrime(*read)), mate,
                                 (read->flag & 0x10 ? 1 : 0) | (read->flag & 0x20 ? 2 : 0), ++index});
    }
    // The index as last key leaves no ties, so the order does not depend on how std::sort treats
    // equal elements.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        if (a.unclippedPos != b.unclippedPos) return a.unclippedPos < b.unclippedPos;
        if (a.orientation != b.orientation) return a.orientation < b.orientation;
        if (a.mateContig != b.mateContig) return a.mateContig < b.mateContig;
        return a.index < b.index;
    });
    auto sameKey = [](const Entry& a, const Entry& b) {
        return a.unclippedPos == b.unclippedPos && a.mateContig == b.mateContig && a.orientation == b.orientation;
    };
    const bool reduce = params_.fixmateBits == 0 && params_.scoreInfoReduce != 0 && params_.clip != 0;
    for (size_t k = 0; k < entries_.size(); ++k) {
        const Entry& entry = entries_[k];
        const Read& read = *entry.read;
        // Reads are filtered only now: masked reads and those starting outside [lo, hi) stay in
        // entries_ and still count as neighbours in the reduce test below.
        if (!(read.flag & 0x1) || (read.flagWord() & params_.readFlagMask)) continue;
        // A mate without contig has no place in the file.
        if (entry.mateContig < 0) continue;
        const int64_t distance = std::llabs(int64_t(read.start) - int64_t(int32_t(read.mateStart)));
        // Only pairs on one contig are measured, and a distance equal to the threshold is far:
        // with 600, a mate 599 bases away is skipped and one 600 away is kept.
        if (read.tid == read.mateTid && distance < params_.pairStartDistThr) continue;
        if (read.start < lo || read.start >= hi) continue;
        // Equal keys are adjacent after the sort, so looking at the two neighbours is enough to
        // find a sharer.
        if (reduce && !((k > 0 && sameKey(entries_[k - 1], entry)) ||
                        (k + 1 < entries_.size() && sameKey(entries_[k + 1], entry))))
            continue;
        const uint32_t matePos1 = read.mateStart + 1;
        line_.clear();
        appendScoreInfoLine(line_, contigs[size_t(entry.mateContig)].name, matePos1, int32_t(entry.unclippedPos),
                            int32_t(read.end), baseQualityScore(read), read.flagWord(), entry.index, read.name);
        writer.add(entry.mateContig, int32_t(matePos1), line_.data(), int32_t(line_.size()));
    }
}

std::string scoreInfoInputText(ReadCache& reads) {
    return inputFingerprint(reads);
}

void checkScoreInfoInput(const std::string& algo, const std::string& path, const VCFHeader& header,
                         const std::string& expected, const std::string& inputs) {
    size_t cursor = 0;
    const char* found = header.getMeta(SCORE_INFO_INPUT_KEY, cursor);
    // A file without the line is accepted, as is one whose fingerprint matches.
    if (!found || sameInputFingerprint(expected, found)) return;
    throw InvalidArgument(algo + ": score file " + path + " was made from another input than " + inputs + " (" +
                          found + ", the input has " + expected + ")");
}
