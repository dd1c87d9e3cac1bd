/*
 * Holds reads in a position-ordered queue so that both ends of a pair can learn each other's final
 * placement before they are written. addRead looks up the other end by name and linkMates stores
 * the new values in the pending items; writeOut copies them into the BAM record just before
 * handing it to write_. Reads leave the queue once the input has moved far enough past them, when
 * the queue is full and may be flushed, or at the shard end. lastOutputPos_ is the floor below
 * which addRead queues nothing. reset starts a shard: flushAtShardEnd leaves that floor and the
 * name table as they are.
 */
#include "algo/realign/RealignMateFixer.h"

#include <algorithm>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/read/Read.h"

namespace {

char tf(bool value) {
    return value ? 't' : 'f';
}

bool unmapped(const BamRecord& r) {
    return r.flag & 0x4;
}

std::string cigarText(const BamRecord& r) {
    return cigarOpsToString(r.cigarCount, bamCigar(r));
}

}  // namespace

RealignMateFixer::RealignMateFixer(WriteFn write, int maxInsertSize, int maxMove, int maxRecords)
    : write_(std::move(write)), maxInsertSize_(maxInsertSize), maxMove_(maxMove), maxRecords_(maxRecords) {}

RealignMateFixer::~RealignMateFixer() {
    reset(0, 0, 0);
}

void RealignMateFixer::reset(uint32_t position, uint32_t shardStart, uint32_t shardEnd) {
    queue_.clear();
    forMateMatching_.clear();
    lastOutputPos_ = position;
    shardStart_ = shardStart;
    shardEnd_ = shardEnd;
    addCount_ = 0;
    lastFlushedPos_ = -1;
}

// Decides whether a read is worth remembering for its mate, and whether its mate's position may
// hold it back in the queue. At least one end must be mapped, a mapped mate must lie on the same
// contig, and the insert size may equal the limit in either direction. A limit of 0 turns mate
// fixing off.
bool RealignMateFixer::movable(const PendingRead& item) const {
    const BamRecord& r = *item.record;
    if (maxInsertSize_ == 0 || !(r.flag & 0x1)) return false;
    if ((r.flag & 0x4) && (r.flag & 0x8)) return false;
    if (!(r.flag & 0x8) && r.mateTid != r.tid) return false;
    return r.insertSize >= -maxInsertSize_ && r.insertSize <= maxInsertSize_;
}

void RealignMateFixer::traceItem(const char* label, const PendingRead& item) {
    if (!trace_) return;
    fputs(label, trace_);
    dumpMateItem(trace_, item, false);
    fputc('\n', trace_);
}

// Changes only the pending items, not their records. For an unmapped end this includes pos, so
// such an item must not sit in the queue during the call.
void RealignMateFixer::linkMates(PendingRead& m, PendingRead& n) {
    m.mateFlags |= PendingRead::MATE_CHANGED;
    n.mateFlags |= PendingRead::MATE_CHANGED;
    const BamRecord& rm = *m.record;
    const BamRecord& rn = *n.record;
    // An unmapped end is placed at its mapped mate.
    auto place = [](PendingRead& lost, const PendingRead& anchor) {
        const BamRecord& ra = *anchor.record;
        lost.pos = lost.matePos = ra.pos;
        const BamRecord& rl = *lost.record;
        lost.bin = bamRegionToBin(ra.pos, int64_t(ra.pos) + referenceLength(rl, bamCigar(rl)));
        lost.mateCigar = cigarText(ra);
        lost.mateMapQ = ra.mapq;
    };
    if (unmapped(rm) && unmapped(rn)) {
        m.mateFlags |= PendingRead::NO_MATE_QUAL;
        n.mateFlags |= PendingRead::NO_MATE_QUAL;
        return;
    }
    if (unmapped(rm)) {
        place(m, n);
        n.matePos = rn.pos;
        n.mateFlags |= PendingRead::NO_MATE_QUAL;
    } else if (unmapped(rn)) {
        place(n, m);
        m.matePos = rm.pos;
        m.mateFlags |= PendingRead::NO_MATE_QUAL;
    } else {
        m.matePos = rn.pos;
        n.matePos = rm.pos;
        m.mateCigar = cigarText(rn);
        n.mateCigar = cigarText(rm);
        m.mateMapQ = rn.mapq;
        n.mateMapQ = rm.mapq;
    }
    // The two ends carry opposite signs: if m gets 300, n gets -300. Without two mapped ends on
    // one contig both get 0.
    const int32_t t = !unmapped(rm) && !unmapped(rn) && rm.tid == rn.tid ? templateLength(rm, rn) : 0;
    m.insertSize = t;
    n.insertSize = -t;
}

// Several reads can compare equal in the queue's order, so the entry is picked by pointer
// identity; erasing by key would drop its neighbours too.
void RealignMateFixer::removeQueued(const Item& item) {
    auto [first, last] = queue_.equal_range(item);
    for (auto it = first; it != last; ++it) {
        if (*it == item) {
            queue_.erase(it);
            return;
        }
    }
}

void RealignMateFixer::eraseMate(const std::string& name, const char* label) {
    if (forMateMatching_.erase(name) && trace_)
        fprintf(trace_, "forMateMatching.erase (%s): %s\n", label, name.c_str());
}

void RealignMateFixer::writeOut(const Item& item) {
    const uint32_t pos = uint32_t(item->pos);
    // The range is half-open. Reads outside it were queued so that their mates could be linked,
    // and are dropped here without being written.
    if (pos < shardStart_ || pos >= shardEnd_) return;
    traceItem("writeOut read:", *item);
    BamRecord& r = *item->record;
    if (item->mateFlags & PendingRead::MATE_CHANGED) {
        r.pos = item->pos;
        r.matePos = item->matePos;
        r.insertSize = item->insertSize;
        r.bin = item->bin;
        // The old tag goes first, so the record never ends up with two. The appended length counts
        // the terminating NUL that a Z tag needs: "100M" takes 5 bytes.
        if (uint8_t* mc = getAuxTag(r, "MC")) checkBamEdit(deleteAuxTag(r, mc));
        if (!item->mateCigar.empty())
            checkBamEdit(appendAuxTag(r, "MC", 'Z', item->mateCigar.size() + 1, item->mateCigar.c_str()));
        if (uint8_t* mq = getAuxTag(r, "MQ")) checkBamEdit(deleteAuxTag(r, mq));
        if (!(item->mateFlags & PendingRead::NO_MATE_QUAL))
            checkBamEdit(appendAuxTag(r, "MQ", 'C', 1, &item->mateMapQ));
        // Applied once: a later link of a written item changes nothing here.
        item->mateFlags &= uint8_t(~PendingRead::MATE_CHANGED);
    }
    removePgTag(r);
    write_(r);
}

void RealignMateFixer::writeAllQueued() {
    for (const Item& item : queue_) {
        traceItem("flush read:", *item);
        lastFlushedPos_ = item->pos;
        writeOut(item);
    }
    queue_.clear();
}

void RealignMateFixer::addRead(std::unique_ptr<PendingRead> owned, bool canFlush) {
    Item item(std::move(owned));
    const BamRecord& r = *item->record;
    if (trace_) {
        fputs("addRead for read:", trace_);
        dumpMateItem(trace_, *item, false);
        fprintf(trace_, "\n isModified:%c canFlush:%c\n", tf(item->flags & PendingRead::MODIFIED), tf(canFlush));
    }
    const uint32_t pos = uint32_t(item->pos);
    if (pos < lastOutputPos_) {
        // Reads before the widened shard belong to the shard that owns them;
        // one of this shard written out of order would be lost or misplaced.
        if (pos >= shardStart_ && pos < shardEnd_)
            throw RuntimeError(
                errorMessage("Realigner: read %s at position %u arrives behind the last read written at %u", bamName(r),
                             pos + 1, lastOutputPos_ + 1));
        return;
    }
    if (canFlush && queue_.size() >= size_t(maxRecords_)) {
        writeAllQueued();
        // A position of -1 must not reach the cast: as 4294967295 it would put the floor above
        // every later read.
        if (lastFlushedPos_ >= 0) lastOutputPos_ = std::max(lastOutputPos_, uint32_t(lastFlushedPos_));
        // Everything queued has now been written. Entries of modified reads stay, because a mate
        // still to come needs their new alignment; the others are forgotten.
        for (auto it = forMateMatching_.begin(); it != forMateMatching_.end();) {
            if (it->second->flags & PendingRead::MODIFIED) {
                ++it;
                continue;
            }
            if (trace_) fprintf(trace_, "forMateMatching.erase (B): %s\n", it->first.c_str());
            it = forMateMatching_.erase(it);
        }
    }
    // Takes paired primary reads only; secondary (0x100) and supplementary (0x800) records share
    // the name and would be mistaken for the other end.
    if (maxInsertSize_ != 0 && (r.flag & 0x901) == 0x1) {
        const std::string name = bamName(r);
        auto found = forMateMatching_.find(name);
        if (found != forMateMatching_.end()) {
            // This copy keeps the mate alive while it is taken out of the queue and the name
            // table.
            Item mate = found->second;
            const bool mateQueued = std::any_of(queue_.equal_range(mate).first, queue_.equal_range(mate).second,
                                                [&](const Item& queued) { return queued == mate; });
            traceItem("mate read:", *mate);
            if (trace_) fprintf(trace_, "\n isModified:%c\n", tf(mate->flags & PendingRead::MODIFIED));
            // An unmapped read is linked only to a mapped mate that is still queued. A mapped read
            // is linked even to a mate already written, since it can still take over that mate's
            // values.
            const bool doNotFix = unmapped(r) && (unmapped(*mate->record) || !mateQueued);
            if (trace_) fprintf(trace_, "doNotFixMates:%c\n", tf(doNotFix));
            if (!doNotFix) {
                // Linking moves an unmapped mate to this read's position, which would break the
                // queue's order in place, so it is removed before and inserted again after.
                const bool reQueue = !unmapped(r) && unmapped(*mate->record) && mateQueued;
                if (trace_) fprintf(trace_, "reQueueMate:%c\n", tf(reQueue));
                if (reQueue) removeQueued(mate);
                linkMates(*mate, *item);
                if (reQueue) {
                    traceItem("insert mate to bamOutputBuff:", *mate);
                    queue_.insert(mate);
                }
            }
            eraseMate(name, "C");
        } else if (movable(*item)) {
            forMateMatching_.emplace(name, item);
            if (trace_) fprintf(trace_, "forMateMatching add (D): %s\n", name.c_str());
        }
    }
    traceItem("insert read to bamOutputBuff:", *item);
    queue_.insert(item);
    ++addCount_;
    // Emission is tried only on every 1000th queued read. The first item stays while a later read
    // could still land before it, or while its mate may still move. With maxMove_ 200 and newPos
    // 10000, an item at 9600 stays, and one at 9599 leaves unless it is movable and its matePos is
    // 9600 or more.
    if (addCount_ % 1000 == 0) {
        const int64_t newPos = r.pos;
        while (!queue_.empty()) {
            const Item first = *queue_.begin();
            if (int64_t(first->pos) + 2 * maxMove_ >= newPos ||
                (movable(*first) && int64_t(first->matePos) + 2 * maxMove_ >= newPos)) {
                traceItem("stop emit read:", *first);
                break;
            }
            if (!(first->record->flag & 0x100)) {
                auto entry = forMateMatching_.find(bamName(*first->record));
                if (entry != forMateMatching_.end() && entry->second == first) eraseMate(entry->first, "E");
            }
            traceItem("emit read:", *first);
            lastOutputPos_ = uint32_t(first->pos);
            queue_.erase(queue_.begin());
            writeOut(first);
        }
    }
    if (trace_) fputs("Done add Read\n", trace_);
}

void RealignMateFixer::flushAtShardEnd() {
    if (trace_) fputs("flush at shard end\n", trace_);
    writeAllQueued();
}
