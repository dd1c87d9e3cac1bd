/*
 * Builds reads from a handful of fields and runs pair extractors over them, giving the results as
 * text that a test can compare. planned and pairSpec fill a ReadSpec, makeRead turns it into a BAM
 * record and then a read, and extractPairs takes each entry of a case through both steps before it
 * calls the extractor. The CIGAR sets how many bases and qualities a read gets by default.
 */
#include "readdata/read/SegmentTestReads.h"

#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/read/ReadSegment.h"

namespace segtest {

namespace {

// Only operations that consume the query count, so 4S10M2D3I gives 4 + 10 + 3 = 17.
size_t segmentQueryBases(const std::string& cigar) {
    size_t n = 0;
    for (CigarOp op : bamtest::parseCigar(cigar))
        if (cigarCodeConsumesQuery(cigarOpCode(op))) n += cigarOpLength(op);
    return n;
}

std::string listText(const std::vector<Read*>& reads) {
    std::string text;
    for (const Read* r : reads) text += (text.empty() ? "" : " ") + std::string(r->name) + "@" + std::to_string(r->start);
    return text;
}

}  // namespace

std::unique_ptr<BAMRead> makeRead(const ReadSpec& s, bool addDefaults) {
    BamRecord r = bamtest::makeRecord([&](bamtest::RecordFields& f) {
        f.name = s.name;
        f.cigar = s.cigar;
        f.pos = s.pos;
        f.flag = s.flag;
        f.mateTid = s.matePos >= 0 ? 0 : -1;
        f.matePos = s.matePos;
        f.insertSize = s.insertSize;
        const size_t n = segmentQueryBases(s.cigar);
        f.bases = s.bases;
        // Given bases are kept and only the rest is filled, with the pattern taken from the offset
        // in the read: GG under 4M becomes GGGT.
        for (size_t i = f.bases.size(); i < n; ++i) f.bases += "ACGT"[i % 4];
        f.quals = s.quals.empty() ? std::vector<uint8_t>(n, 30) : s.quals;
        f.aux = s.aux;
    });
    return std::make_unique<BAMRead>(r, nullptr, addDefaults);
}

ReadSpec planned(std::string cigar, int32_t pos, std::vector<uint8_t> quals) {
    ReadSpec s;
    s.cigar = std::move(cigar);
    s.pos = pos;
    s.quals = std::move(quals);
    return s;
}

ReadSpec pairSpec(std::string cigar, int32_t pos, uint16_t flag, int32_t matePos, int32_t insertSize) {
    ReadSpec s = planned(std::move(cigar), pos);
    s.flag = flag;
    s.matePos = matePos;
    s.insertSize = insertSize;
    return s;
}

std::vector<uint8_t> qualsWith(size_t n, uint8_t fill, std::vector<std::pair<size_t, uint8_t>> set) {
    std::vector<uint8_t> q(n, fill);
    // Offsets are not checked and must be below n; when one is listed twice, the later value
    // stays.
    for (auto [i, v] : set) q[i] = v;
    return q;
}

std::string describeSegments(const ReadSegment& s) {
    return "read[" + std::to_string(s.readStart) + "," + std::to_string(s.readEnd) + ") ref[" +
           std::to_string(s.refStart) + "," + std::to_string(s.refEnd) + ")";
}

std::pair<std::string, std::string> extractPairs(
    const PairCase& c, const std::function<void(std::vector<Read*>&, std::vector<Read*>&)>& extract) {
    // Owns the reads until the texts are built, so an extractor may drop pointers from the list
    // without losing a read.
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<Read*> reads;
    for (const PairRead& p : c.reads) {
        ReadSpec s = pairSpec(p.cigar, p.pos, p.flag, p.matePos, 0);
        s.name = p.name;
        owned.push_back(makeRead(s));
        reads.push_back(owned.back().get());
    }
    std::vector<Read*> pairs{nullptr};  // appended after what is there
    extract(reads, pairs);
    if (pairs.empty() || pairs.front() != nullptr) return {listText(reads), "pairs overwritten"};
    pairs.erase(pairs.begin());
    return {listText(reads), listText(pairs)};
}

}  // namespace segtest
