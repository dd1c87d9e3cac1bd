// Per-read error collection: which part of a read is used, which bases known
// sites mask, where the mismatches and indels are, and how every usable base
// updates the read-group, quality, context and cycle cells of its events.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "algo/qcal/BaseAlignmentQuality.h"
#include "algo/qcal/QualCalBuffers.h"
#include "algo/qcal/QualCalModel.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/read/Read.h"

namespace {

constexpr int32_t HALF_BAND = 3;  // half the band width 7

// A read as counting uses it.
struct PreparedRead {
    bool usable = false;
    bool gap = false;
    bool leadingClip = false, tail = false;
    int32_t clipBefore = 0;  // bases dropped at the start by the adaptor boundary
    int32_t length = 0;      // remaining length
    uint32_t a0 = 0, a1 = 0;
    uint32_t w0 = 0, w1 = 0;
    bool windowCut = false;
};

// Read preparation: adaptor boundary, aligned blocks, clips and gaps. Fills
// `ops` when given.
PreparedRead prepareRead(const Read& read, uint32_t contigLength, std::vector<QualCalOp>* ops) {
    PreparedRead p;
    if (ops) ops->clear();
    const uint32_t s = read.start, e = read.end;
    uint32_t u0 = s, u1 = e;
    const int32_t t = read.insertSize;
    const bool reverse = read.flag & BAM_FREVERSE;
    if (t != 0 && (read.flag & BAM_FPAIRED) && !(read.flag & (BAM_FUNMAP | BAM_FMUNMAP)) &&
        reverse != bool(read.flag & BAM_FMREVERSE)) {
        const int64_t m = read.mateStart;
        if (!reverse && m + t >= int64_t(s))
            u1 = uint32_t(std::min<int64_t>(e, int64_t(s) + std::abs(int64_t(t))));
        else if (reverse && int64_t(e) > m + 1)
            u0 = uint32_t(std::max<int64_t>(s, m));
    }
    p.length = read.length;
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, u0, u1, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_INS | ALIGN_BLOCK_DEL);
    bool first = true;
    uint32_t prevEnd = 0;
    int32_t readEnd = 0;
    uint32_t lastKind = 0;
    while (AlignmentBlockIterator::next(read, it)) {
        const uint32_t kind = it.opBit == ALIGN_BLOCK_MATCH ? QCAL_OP_ALIGNED
                              : it.opBit == ALIGN_BLOCK_INS ? QCAL_OP_INSERTION
                                                            : QCAL_OP_DELETION;
        const int32_t length = kind == QCAL_OP_INSERTION ? it.readEnd - it.readStart : int32_t(it.refEnd - it.refStart);
        if (first) {
            first = false;
            const int32_t o = it.readStart;
            if (o > 0) {
                p.leadingClip = true;
                if (it.refStart > s) {
                    p.clipBefore = o;
                    p.length -= o;
                } else {
                    if (ops) ops->push_back({QCAL_OP_SOFT_CLIP, o});
                }
            }
            p.a0 = it.refStart;
        } else if (it.refStart > prevEnd) {
            p.gap = true;
            if (ops) ops->push_back({QCAL_OP_GAP, int32_t(it.refStart - prevEnd)});
        }
        if (ops) ops->push_back({kind, length});
        prevEnd = it.refEnd;
        readEnd = it.readEnd;
        lastKind = kind;
    }
    if (first) return p;  // nothing aligned
    p.a1 = prevEnd;
    const int32_t uncovered = read.length - readEnd;
    if (uncovered > 0) {
        p.tail = true;
        if (prevEnd < e) {
            p.length -= uncovered;
            if (lastKind == QCAL_OP_DELETION) {
                // A trailing deletion does not count towards the aligned end.
                if (ops) {
                    p.a1 -= uint32_t(ops->back().length);
                    ops->pop_back();
                }
            }
        } else {
            if (ops) ops->push_back({QCAL_OP_SOFT_CLIP, uncovered});
        }
    }
    if (ops) {
        // A leading deletion (after the leading clip) moves the aligned start.
        size_t at = (!ops->empty() && ops->front().kind == QCAL_OP_SOFT_CLIP) ? 1 : 0;
        if (at < ops->size() && (*ops)[at].kind == QCAL_OP_DELETION) {
            p.a0 += uint32_t((*ops)[at].length);
            ops->erase(ops->begin() + long(at));
        }
    }
    int32_t i0 = 0, i1 = 0;
    if (ops && !ops->empty()) {
        if (ops->front().kind == QCAL_OP_INSERTION && !p.leadingClip) i0 = ops->front().length;
        if (ops->back().kind == QCAL_OP_INSERTION && !p.tail) i1 = ops->back().length;
    }
    p.w0 = uint32_t(std::max<int64_t>(0, int64_t(p.a0) - HALF_BAND - i0));
    const int64_t w1 = int64_t(p.a1) + HALF_BAND + i1;
    p.windowCut = w1 > int64_t(contigLength);
    p.w1 = uint32_t(std::min<int64_t>(contigLength, w1));
    p.usable = !p.gap && p.length > 0;
    return p;
}

// The read offset (from the first aligned base) of reference position x,
// walking `ops` from `from` (the first aligned entry); a position inside a
// deletion maps to the base before it.
int32_t mapReference(const std::vector<QualCalOp>& ops, size_t from, uint32_t a0, uint32_t x) {
    int32_t r = 0;
    uint32_t ref = a0;
    for (size_t j = from; j < ops.size(); ++j) {
        const QualCalOp& op = ops[j];
        switch (op.kind) {
            case QCAL_OP_ALIGNED:
            case QCAL_OP_SOFT_CLIP:
                if (x < ref + uint32_t(op.length)) return r + int32_t(x - ref);
                r += op.length;
                ref += uint32_t(op.length);
                break;
            case QCAL_OP_INSERTION:
                r += op.length;
                break;
            case QCAL_OP_DELETION:
                if (x < ref + uint32_t(op.length)) return std::max(0, r - 1);
                ref += uint32_t(op.length);
                break;
            default:
                fprintf(stderr, "Error: unrecognized CIGAR operator3 %u\n", op.kind);
                break;
        }
    }
    return r;
}

}  // namespace

QualCalReadSpan QualCalModel::readSpan(const Read& read, uint32_t contigLength) {
    const PreparedRead p = prepareRead(read, contigLength, &buffers_->ops);
    QualCalReadSpan span;
    span.usable = p.usable;
    span.alignStart = p.a0;
    span.alignEnd = p.a1;
    span.windowStart = p.w0;
    span.windowEnd = p.w1;
    return span;
}

void QualCalModel::collectReads(const QualCalWindow& window, Read* const* first, Read* const* last) {
    // Reads that need the alignment quality wait in groups of one query and
    // window length until a group fills a batch; the rest are counted at
    // once. Counts are sums, so the order of counting changes nothing.
    std::vector<Buffers*> idle;
    for (auto& slot : slots_) idle.push_back(slot.get());
    struct Group {
        int32_t lq, lr;
        std::vector<Buffers*> reads;
    };
    std::vector<Group> groups;
    const int32_t width = baqBatchWidth();
    auto release = [&](Group& group) {
        alignAndCount(group.reads.data(), int32_t(group.reads.size()));
        idle.insert(idle.end(), group.reads.begin(), group.reads.end());
        group.reads.clear();
    };
    for (Read* const* at = first; at != last; ++at) {
        const Read& read = **at;
        if (!read.readGroup) continue;
        const auto& ids = *window.readGroupIds;
        const int32_t index = read.readGroup->index;
        if (index < 0 || size_t(index) >= ids.size()) continue;
        const int32_t id = ids[size_t(index)];
        if (id < 0 || size_t(id) >= readGroups_.size()) continue;
        const int32_t platform = readGroups_[size_t(id)].platform;
        if (platform < 0) continue;
        if (idle.empty()) {
            slots_.push_back(std::make_unique<Buffers>());
            idle.push_back(slots_.back().get());
        }
        Buffers& work = *idle.back();
        const ReadStage stage = prepareCount(window, read, id, platform, work);
        if (stage == ReadStage::COUNT) countRead(work);
        if (stage != ReadStage::ALIGN) continue;
        idle.pop_back();
        const BaqProblem problem = baqProblem(work, work.alignment);
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return g.lq == problem.lq && g.lr == problem.lr; });
        if (group == groups.end()) {
            // Few lengths are open at once; the oldest goes when too many are.
            if (groups.size() >= MAX_OPEN_GROUPS) {
                release(groups.front());
                groups.erase(groups.begin());
            }
            groups.push_back({problem.lq, problem.lr, {}});
            group = groups.end() - 1;
        }
        group->reads.push_back(&work);
        if (int32_t(group->reads.size()) == width) release(*group);
    }
    for (Group& group : groups)
        if (!group.reads.empty()) release(group);
}

void QualCalModel::alignAndCount(Buffers* const* reads, int32_t count) {
    BaqProblem problems[BAQ_BATCH] = {};
    for (int32_t l = 0; l < count; ++l) problems[l] = baqProblem(*reads[l], reads[l]->alignment);
    calcBAQBatch(*this, *buffers_, problems, count);
    for (int32_t l = 0; l < count; ++l)
        if (spreadAlignmentErrors(*this, *reads[l], reads[l]->alignment)) countRead(*reads[l]);
}

QualCalModel::ReadStage QualCalModel::prepareCount(const QualCalWindow& window, const Read& read, int32_t id,
                                                   int32_t platform, Buffers& work) {
    std::vector<QualCalOp>& ops = work.ops;
    const PreparedRead p = prepareRead(read, window.contigLength, &ops);
    if (!p.usable) return ReadStage::SKIP;
    // The window's reference must hold the read's alignment window.
    const int64_t r0 = int64_t(window.readStart) - int64_t(window.refOffset);
    if (int64_t(p.w0) < r0 || int64_t(std::max(p.a1, p.w1)) > r0 + int64_t(window.refLength)) return ReadStage::SKIP;
    const bool reverse = read.flag & BAM_FREVERSE;
    const bool second = (read.flag & BAM_FPAIRED) && (read.flag & BAM_FREAD2);

    // The read from its first aligned base on (bases of the leading clip and
    // those cut by the adaptor boundary dropped further below).
    const int32_t leadClip = (!ops.empty() && ops.front().kind == QCAL_OP_SOFT_CLIP) ? ops.front().length : 0;
    const size_t firstAligned = leadClip > 0 ? 1 : 0;
    const int32_t masked = p.length - leadClip;  // bases the mask covers
    if (masked <= 0) return ReadStage::SKIP;
    work.mask.assign(size_t(masked), 0);
    for (size_t n = 0; n < window.siteCount; ++n) {
        const int64_t ss = int64_t(window.sites[n].first) + window.readStart;
        const int64_t se = int64_t(window.sites[n].second) + window.readStart;
        if (ss >= int64_t(read.end) || se <= int64_t(read.start) || ss >= int64_t(p.a1) || se <= int64_t(p.a0))
            continue;
        const int32_t from = ss < int64_t(p.a0) ? 0 : mapReference(ops, firstAligned, p.a0, uint32_t(ss));
        const int32_t to = se > int64_t(p.a1) ? masked : mapReference(ops, firstAligned, p.a0, uint32_t(se - 1)) + 1;
        for (int32_t x = std::max(0, from); x < std::min(to, masked); ++x) work.mask[size_t(x)] = 1;
    }

    // Soft-clip trimming: the list loses its clips, the read its clipped bases.
    int32_t trailClip = 0;
    if (leadClip > 0) ops.erase(ops.begin());
    if (!ops.empty() && ops.back().kind == QCAL_OP_SOFT_CLIP) {
        trailClip = ops.back().length;
        ops.pop_back();
    }
    for (const QualCalOp& op : ops)
        if (op.kind == QCAL_OP_SOFT_CLIP || op.kind == QCAL_OP_GAP)
            fprintf(stderr, "Error: unrecognized CIGAR operator0 %u\n", op.kind);
    const int32_t skip = p.clipBefore + leadClip;
    const int32_t n = masked - trailClip;
    if (n <= 0) return ReadStage::SKIP;
    const char* bases = read.getSeq() + skip;
    const uint8_t* quals = read.getQual() + skip;
    const char* bi = read.getBaseInsertionQual();
    const char* bd = read.getBaseDeletionQual();
    if (bi) bi += skip;
    if (bd) bd += skip;

    // Event marks against the reference.
    work.marks.assign(size_t(3) * size_t(n), 0);
    int32_t* mismatchMarks = work.marks.data();
    int32_t* insertionMarks = mismatchMarks + n;
    int32_t* deletionMarks = insertionMarks + n;
    const char* ref = window.ref + (int64_t(p.a0) - window.readStart + window.refOffset);
    int32_t r = 0, refPos = 0;
    int32_t queryStart = -1, queryEnd = 0;
    bool marked = false;
    for (size_t j = 0; j < ops.size(); ++j) {
        const QualCalOp& op = ops[j];
        switch (op.kind) {
            case QCAL_OP_ALIGNED:
                if (queryStart < 0) queryStart = r;
                for (int32_t x = 0; x < op.length && r + x < n; ++x)
                    if (QUALCAL_BASE_INDEX[static_cast<unsigned char>(bases[r + x])] !=
                        QUALCAL_BASE_INDEX[static_cast<unsigned char>(ref[refPos + x])]) {
                        mismatchMarks[r + x] = 1;
                        marked = true;
                    }
                r += op.length;
                refPos += op.length;
                queryEnd = r;
                break;
            case QCAL_OP_INSERTION:
                if (queryStart < 0) queryStart = r;
                if (!reverse && r > 0) {
                    insertionMarks[r - 1] = 1;
                    marked = true;
                } else if (reverse && r + op.length < n) {
                    insertionMarks[r + op.length] = 1;
                    marked = true;
                }
                r += op.length;
                queryEnd = r;
                break;
            case QCAL_OP_DELETION:
                if (j > 0) {
                    const int32_t at = reverse ? r : r - 1;
                    if (at >= 0 && at < n) {
                        deletionMarks[at] = 1;
                        marked = true;
                    }
                }
                refPos += op.length;
                break;
            case QCAL_OP_SOFT_CLIP:
                r += op.length;
                break;
            default:
                fprintf(stderr, "Error: unrecognized CIGAR operator1 %u\n", op.kind);
                break;
        }
    }
    QualCalReadCounts& c = work.counts;
    c = {n, masked, quals, bases, bi, bd, reverse, second, id, platform, marked, {false, false, false}};
    for (int event = 0; event < EVENT_COUNT; ++event)
        for (int32_t x = 0; x < n && !c.hasMarks[event]; ++x)
            c.hasMarks[event] = work.marks[size_t(event * n + x)] != 0;
    if (!marked) return ReadStage::COUNT;
    QualCalAlignment& a = work.alignment;
    a.length = n;
    a.quals = quals;
    a.bases = bases;
    a.ref = window.ref + (int64_t(p.w0) - window.readStart + window.refOffset);
    a.refLength = int32_t(p.w1 - p.w0);
    a.ops = ops.data();
    a.opCount = int32_t(ops.size());
    a.alignOffset = int32_t(p.a0 - p.w0);
    a.queryStart = queryStart < 0 ? 0 : queryStart;
    a.queryEnd = queryEnd;
    a.windowCut = p.windowCut;
    return startFractionalErrors(work, a) ? ReadStage::ALIGN : ReadStage::SKIP;
}

namespace {

// Where one event's bases are counted: its block of the read group's table
// (cell offsets from the block's read-group cell) and the bases' context
// and cycle indices.
struct CountCells {
    QCalTable* table;
    int64_t block;
    int64_t contextBase, cycleBase;
    int32_t contextRow, cycleRow;  // cells per quality in the context and cycle parts
    const int32_t* contexts;
    const int32_t* cycles;
};

// Counts the bases that are not skipped into one event's cells: the
// read-group cell (its observations and errors summed here and added once)
// and, for qualities up to 93, the quality, context and cycle cells.
// `qualities` null means the default indel quality for every base; `errors`
// null means no errors (the cells' error sums stay as they are).
template <bool WITH_ERRORS>
void countBases(const CountCells& c, const uint8_t* skipped, int32_t n, const unsigned char* qualities,
                const double* errors) {
    QCalTable& table = *c.table;
    const int64_t block = c.block;
    int64_t observations = 0;
    double sum = 0;
    for (int32_t x = 0; x < n; ++x) {
        if (skipped[x]) continue;
        const int32_t q = qualities ? qualities[x] : QUALCAL_DEFAULT_INDEL_QUALITY;
        ++observations;
        if (WITH_ERRORS) sum += errors[x];
        if (q >= QUALCAL_QUALITY_COUNT) continue;
        const int64_t at[3] = {block + 1 + q, block + c.contextBase + int64_t(q) * c.contextRow + c.contexts[x],
                               block + c.cycleBase + int64_t(q) * c.cycleRow + c.cycles[x]};
        if (WITH_ERRORS) {
            const uint64_t fixed = uint64_t(std::rint(errors[x] * QUALCAL_ERROR_SCALE));
            for (int64_t i : at) {
                QCalCount& cell = table.at(i);
                cell.observations += 1;
                cell.errors += fixed;
            }
        } else {
            for (int64_t i : at) table.at(i).observations += 1;
        }
    }
    QCalCount& total = table.at(block);
    total.observations += observations;
    if (WITH_ERRORS) total.errors += uint64_t(std::rint(sum * QUALCAL_ERROR_SCALE));
}

}  // namespace

void QualCalModel::countRead(Buffers& work) {
    const QualCalReadCounts& c = work.counts;
    const int32_t n = c.length, masked = c.masked, platform = c.platform;
    const uint8_t* quals = c.quals;
    const char* bases = c.bases;
    const bool reverse = c.reverse;
    QCalTable& table = ensureTable(c.id);
    const int32_t m = args_.maximum_cycle_value;
    work.mismatchCycles.resize(size_t(n));
    work.indelCycles.resize(size_t(n));
    work.contexts.resize(size_t(n));
    computeCycleCovariate(bases, n, platform, c.second, reverse, m, -m, m, 2 * m + 1, cycleTable_,
                          work.mismatchCycles.data(), work.indelCycles.data());
    int32_t good0 = 0, good1 = n - 1;
    while (good0 < n && quals[good0] <= args_.contextTailQuality) ++good0;
    while (good1 >= good0 && quals[good1] <= args_.contextTailQuality) --good1;
    const int32_t goodCount = good1 - good0 + 1;
    // Skip flags over the mask buffer.
    uint8_t* skipped = work.mask.data();
    for (int32_t x = 0; x < masked; ++x) {
        // Mask offsets count from the first aligned base; the bases from it
        // on are those of the trimmed read (the trailing clip is past n).
        if (x >= n) break;
        skipped[x] = skipped[x] || quals[x] < dims_.minCountedQuality ||
                     QUALCAL_BASE_INDEX[static_cast<unsigned char>(bases[x])] == 4;
    }
    int32_t contextsOf = -1;  // context size work.contexts holds
    for (int event = 0; event < EVENT_COUNT; ++event) {
        const CountBlock b = countBlock(event);
        const int32_t contexts = b.contexts, cycleSpan = b.cycleSpan;
        if (b.contextSize != contextsOf) {
            computeContextCovariate(n, b.contextSize, work.contexts.data(), contexts, bases, good0, goodCount, reverse);
            contextsOf = b.contextSize;
        }
        const char* text = event == EVENT_INSERTION ? c.bi : event == EVENT_DELETION ? c.bd : nullptr;
        const int32_t* cycles = event == EVENT_MISMATCH ? work.mismatchCycles.data() : work.indelCycles.data();
        const double* errors =
            (c.marked && c.hasMarks[event]) ? work.errors.data() + size_t(event) * size_t(n) : nullptr;
        const CountCells cells{&table,       b.start,   b.contextBase,        b.cycleBase,
                               contexts + 1, cycleSpan, work.contexts.data(), cycles};
        const unsigned char* qualities = event == EVENT_MISMATCH ? quals : reinterpret_cast<const unsigned char*>(text);
        try {
            if (errors)
                countBases<true>(cells, skipped, n, qualities, errors);
            else
                countBases<false>(cells, skipped, n, qualities, nullptr);
        } catch (const std::bad_alloc&) {
            throw RuntimeError(errorMessage("QualCal: out of memory allocating the count table of read group %s",
                                            readGroups_.at(size_t(c.id)).key.c_str()));
        }
    }
}
