/*
 * Gives matching and trimming one way to look at a read, whether it is a Read or a raw BAM record.
 * The Read view passes on fields, while the BAM view works out what the record does not hold
 * ready: contig names through the contig table, the end, decoded bases and clip lengths. Both
 * refer to the read without owning it, so it must outlive the view.
 */
#include "algo/primer/ReadLite.h"

#include "readdata/read/Read.h"

const char* ReadLiteOnRead::name() const {
    return read_.name;
}
const char* ReadLiteOnRead::contigName() const {
    return read_.contigName();
}
const char* ReadLiteOnRead::mateContigName() const {
    return read_.mateContigName();
}
int32_t ReadLiteOnRead::length() const {
    return read_.length;
}
uint32_t ReadLiteOnRead::flag() const {
    return read_.flag;
}
const char* ReadLiteOnRead::bases() const {
    return read_.getSeq();
}
uint32_t ReadLiteOnRead::start() const {
    return read_.start;
}
uint32_t ReadLiteOnRead::end() const {
    return read_.end;
}
uint32_t ReadLiteOnRead::mateStart() const {
    return read_.mateStart;
}
int32_t ReadLiteOnRead::insertSize() const {
    return read_.insertSize;
}
void ReadLiteOnRead::softClipLengths(int32_t& leading, int32_t& trailing) const {
    getSoftClipLengths(read_, leading, trailing);
}

// A non-zero cached end is taken as it is; a record without a CIGAR counts as one base long. The
// end is fixed here while start() reads the record anew, so a record changed later needs a new
// view.
ReadLiteOnBam::ReadLiteOnBam(const BamRecord& record, const std::vector<Contig>& contigs)
    : record_(record), contigs_(contigs) {
    if (record.end != 0)
        end_ = uint32_t(record.end);
    else if (record.cigarCount == 0)
        end_ = uint32_t(record.pos) + 1;
    else
        end_ = uint32_t(bamRecordEnd(record, bamCigar(record)));
}

// BAM uses -1 for no contig. That or a number beyond the table gives null, which findAmplicon and
// pairPlaced test for.
const char* ReadLiteOnBam::contigOf(int32_t tid) const {
    if (tid < 0 || size_t(tid) >= contigs_.size()) return nullptr;
    return contigs_[size_t(tid)].name;
}
const char* ReadLiteOnBam::name() const {
    return bamName(record_);
}
const char* ReadLiteOnBam::contigName() const {
    return contigOf(record_.tid);
}
const char* ReadLiteOnBam::mateContigName() const {
    return contigOf(record_.mateTid);
}
int32_t ReadLiteOnBam::length() const {
    return record_.readLength;
}
uint32_t ReadLiteOnBam::flag() const {
    return record_.flag;
}
// Decoded once and kept, as a rescue may ask again for every candidate. The buffer changes inside
// a const call, so a view is not for sharing between threads.
const char* ReadLiteOnBam::bases() const {
    if (bases_.empty() && record_.readLength > 0) {
        bases_.resize(size_t(record_.readLength));
        decodeBamSeq(record_, bases_.data(), false);
    }
    return bases_.data();
}
uint32_t ReadLiteOnBam::start() const {
    return uint32_t(record_.pos);
}
uint32_t ReadLiteOnBam::end() const {
    return end_;
}
uint32_t ReadLiteOnBam::mateStart() const {
    return uint32_t(record_.matePos);
}
int32_t ReadLiteOnBam::insertSize() const {
    return record_.insertSize;
}
// Walks inwards from both ends and stops at the first operation that is not a clip: 5H10S30M4S2H
// gives 10 and 4.
void ReadLiteOnBam::softClipLengths(int32_t& leading, int32_t& trailing) const {
    leading = trailing = 0;
    const CigarOp* cigar = bamCigar(record_);
    const int32_t n = record_.cigarCount;
    for (int32_t k = 0; k < n; ++k) {
        const CigarOp op = cigarOpAt(cigar, size_t(k));
        if (cigarOpCode(op) == CIGAR_HARD_CLIP) continue;
        if (cigarOpCode(op) != CIGAR_SOFT_CLIP) break;
        leading += int32_t(cigarOpLength(op));
    }
    for (int32_t k = n - 1; k >= 0; --k) {
        const CigarOp op = cigarOpAt(cigar, size_t(k));
        if (cigarOpCode(op) == CIGAR_HARD_CLIP) continue;
        if (cigarOpCode(op) != CIGAR_SOFT_CLIP) break;
        trailing += int32_t(cigarOpLength(op));
    }
}
