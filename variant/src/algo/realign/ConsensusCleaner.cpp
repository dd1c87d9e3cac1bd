/*
 * Realigns the reads of one target around a single shared insertion or deletion. cleanReads drives
 * it: it fixes a reference window, collects candidate sequences from known events and from the
 * reads' own indels, scores the mismatching reads against each candidate, and lets the best one
 * rewrite alignments if the gain is large enough and fewer reference columns look noisy. Offsets
 * into the window count from leftMostIndex throughout. Attachments refer to reads by their index
 * in altReads, so that list must keep its order from scoring until applyBestConsensus is done.
 * Accepted reads move into the `cleaned` map; the others are left as they were.
 */
#include "algo/realign/ConsensusCleaner.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <exception>
#include <future>
#include <unordered_set>

#include "algo/realign/AlignedRead.h"
#include "algo/realign/TargetEvent.h"
#include "base/Exception.h"
#include "base/TaskWait.h"
#include "base/ThreadCoop.h"
#include "readdata/read/Read.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Reference bases added on both sides of the core range, which gives reads room to shift.
constexpr int WINDOW_PAD = 30;
// Charged per read base that hangs over the end of a sequence, on the same scale as the summed
// base qualities.
constexpr int PAST_END_PENALTY = 99;
// Largest start shift, in bases, that commit accepts.
constexpr int MAX_MOVE = 200;
// Window position 0 is a real attachment, so the marker has to lie outside the range of positions.
constexpr int NOT_ATTACHED = INT_MIN;

// Upper-case A, C, G and T; lower case and N are irregular.
bool regular(char base) {
    return base == 'A' || base == 'C' || base == 'G' || base == 'T';
}

bool isMatch(uint32_t code) {
    return code == CIGAR_MATCH || code == CIGAR_EQUAL || code == CIGAR_DIFF;
}

bool isIndel(uint32_t code) {
    return code == CIGAR_INS || code == CIGAR_DEL;
}

// Appends `op`, merging an M into a preceding M.
void appendMerged(std::vector<CigarOp>& cigar, CigarOp op) {
    // Only M merges with M; '=' and 'X' elements are appended as they are.
    if (cigarOpCode(op) == CIGAR_MATCH && !cigar.empty() && cigarOpCode(cigar.back()) == CIGAR_MATCH) {
        cigar.back() = makeCigarOp(cigarOpLength(cigar.back()) + cigarOpLength(op), CIGAR_MATCH);
        return;
    }
    cigar.push_back(op);
}

int matchBlocks(const Read& read) {
    // 100M counts one block and 40M2I50M counts two, so two blocks point to a read with one gap.
    int blocks = 0;
    for (int32_t k = 0; k < read.cigarCount; ++k) blocks += isMatch(cigarOpCode(cigarOpAt(read.cigar, size_t(k))));
    return blocks;
}

bool duplicate(const Read& read) {
    return read.flag & 0x400;
}

// Unclipped read length.
int unclippedLength(const AlignedRead& a) {
    return a.read->length - a.clipStart - a.clipEnd;
}

// The consensus set: consensuses in creation order, sequences seen.
struct ConsensusSet {
    std::vector<Consensus>& list;
    std::unordered_set<std::string> sequences;

    // The first consensus with a given sequence stays and a later one is dropped, along with its
    // CIGAR. The sequence is copied into the set before `c` is moved.
    void add(Consensus&& c) {
        if (sequences.insert(c.sequence).second) list.push_back(std::move(c));
    }
};

// The best placement of one read on `c`: its contribution to the score, and
// the window position it is attached at (NOT_ATTACHED when it keeps its
// input alignment).
int placeRead(const Consensus& c, const AlignedRead& a, int leftMostIndex, int& position) {
    const Read& read = *a.read;
    const int start = int(read.start);
    // The shifts slide the unclipped read over the whole sequence. With leftMostIndex 1000, read
    // start 1100, 300 sequence bases and 100 unclipped read bases they run from -100 to 100, that
    // is window positions 0 to 200.
    const int minShift = leftMostIndex - start;
    const int maxShift = minShift + int(c.sequence.size()) - unclippedLength(a);
    int bestShift = 0;
    // The input start is scored first, and another shift must be strictly better, so ties keep the
    // read where it is.
    int best = mismatchSumAt(read, c.sequence, leftMostIndex, a.clipStart, a.clipEnd, 0, INT_MAX);
    if (maxShift >= minShift) {
        // A sum of 0 cannot be beaten, so the search ends there.
        for (int shift = minShift; shift <= maxShift && best != 0; ++shift) {
            if (shift == 0) continue;
            // `best` as the limit lets the sum stop early; what comes back is then above `best`
            // and is not taken.
            const int score = mismatchSumAt(read, c.sequence, leftMostIndex, a.clipStart, a.clipEnd, shift, best);
            if (score < best) {
                best = score;
                bestShift = shift;
            }
        }
    }
    // The placement must be no worse than the input CIGAR and better than the ungapped read on the
    // reference. With mismatchScore 120 and alignedScore 30, a best of 30 attaches the read and
    // counts 30; a best of 40 leaves it alone and counts 120.
    if (best <= a.alignedScore && best < a.mismatchScore) {
        position = bestShift + start - leftMostIndex;
        return best;
    }
    position = NOT_ATTACHED;
    return a.mismatchScore;
}

// Scores `c` over every read into `row` (one attachment position per read),
// stopping once the score passes `bestSoFar()`.
template <typename BestSoFar>
void scoreOne(Consensus& c, const AltReads& altReads, int leftMostIndex, int* row, BestSoFar bestSoFar) {
    c.score = 0;
    // The whole row is reset first because the early return below leaves the remaining reads
    // unvisited.
    for (size_t i = 0; i < altReads.size(); ++i) row[i] = NOT_ATTACHED;
    for (size_t i = 0; i < altReads.size(); ++i) {
        const int contribution = placeRead(c, *altReads[i], leftMostIndex, row[i]);
        // Duplicates get a position, and so can be realigned, but have no say in the score.
        if (!duplicate(*altReads[i]->read)) c.score += contribution;
        // The score only grows, so a consensus above the best has lost and its partial score is
        // enough. The test is strict: one that ties runs to the end and has a complete row. The
        // limit is asked for again after each read because other tasks may have lowered it.
        if (bestSoFar() < c.score) return;
    }
}

void collectAttachments(const int* row, size_t count, Attachments& attachments) {
    attachments.clear();
    for (size_t i = 0; i < count; ++i)
        if (row[i] != NOT_ATTACHED) attachments.emplace_back(int(i), row[i]);
}

// A tie goes to the lowest index, as in scoreConsensuses; an empty list gives -1.
int lowestScore(const std::vector<Consensus>& consensuses) {
    int best = -1;
    for (size_t k = 0; k < consensuses.size(); ++k)
        if (best < 0 || consensuses[k].score < consensuses[size_t(best)].score) best = int(k);
    return best;
}

}  // namespace

Consensus createConsensus(std::string_view ref, int leftMostIndex, int pos, int refLength, std::string_view alt) {
    const int altLength = int(alt.size());
    // Equal lengths leave no indel to describe, so there is no CIGAR to build.
    if (altLength == refLength) throw RuntimeError("altLen == refLen in createConsensus");
    const int n = int(ref.size());
    // Callers must make sure that `pos` and the replaced reference bases lie inside the window, as
    // addKnownConsensuses does.
    const int off = pos - leftMostIndex;
    Consensus c;
    c.sequence.assign(ref.substr(0, size_t(off)));
    c.sequence.append(alt);
    if (off + refLength < n) c.sequence.append(ref.substr(size_t(off + refLength)));
    const int tail = n - off - refLength;
    // The shared bases at the front of both alleles go into the leading M. In a window of 100 with
    // offset 30, REF A and ALT ATT give 31M2I69M and 102 bases; REF ATT and ALT A give 31M2D67M
    // and 98 bases.
    if (refLength < altLength) {
        c.cigar.push_back(makeCigarOp(uint32_t(off + refLength), CIGAR_MATCH));
        c.cigar.push_back(makeCigarOp(uint32_t(altLength - refLength), CIGAR_INS));
    } else {
        c.cigar.push_back(makeCigarOp(uint32_t(off + altLength), CIGAR_MATCH));
        c.cigar.push_back(makeCigarOp(uint32_t(refLength - altLength), CIGAR_DEL));
    }
    if (tail > 0) c.cigar.push_back(makeCigarOp(uint32_t(tail), CIGAR_MATCH));
    return c;
}

void addKnownConsensuses(const std::vector<VcfEvent*>& events, const std::vector<Read*>& reads,
                         std::string_view ref, int leftMostIndex, int coreStart, int coreEnd, int windowEnd,
                         const std::vector<int>& coverage, std::vector<Consensus>& consensuses) {
    // Events taken read by read, each once.
    std::vector<VcfEvent*> left = events;
    std::vector<VcfEvent*> selected;
    // The order of `selected` follows the first read that overlaps an event. It matters later,
    // because equal scores go to the consensus that was added first.
    for (const Read* read : reads) {
        if (left.empty()) break;
        for (auto it = left.begin(); it != left.end();) {
            if ((*it)->end >= int64_t(read->start) && (*it)->pos < int64_t(read->end)) {
                selected.push_back(*it);
                it = left.erase(it);
            } else {
                ++it;
            }
        }
    }
    ConsensusSet set{consensuses, {}};
    // Sequences already in the list have to be known to the set, or they could be added again.
    for (const Consensus& c : consensuses) set.sequences.insert(c.sequence);
    const int windowLength = int(coverage.size());
    for (const VcfEvent* e : selected) {
        if (e->end < coreStart || e->pos >= coreEnd) continue;
        const int r = int(e->columnLength(VcfEvent::REF));
        const int a = int(e->columnLength(VcfEvent::ALT));
        if (r == 1 && a == 1) continue;
        const std::string_view refText(e->column(VcfEvent::REF), size_t(r));
        const std::string alt(e->column(VcfEvent::ALT), size_t(a));
        if (alt.find(',') != std::string::npos) continue;
        if (classifyAllele(r, alt) != ALLELE_INDEL) continue;
        // One allele must be a single base, so this is a plain insertion or a plain deletion. The
        // lengths then differ, which createConsensus insists on.
        if (!((r == 1 && r < a) || (a == 1 && r > a))) continue;
        // The shared first base is the anchor that createConsensus puts into the leading M.
        if (r < 1 || a < 1 || refText[0] != alt[0]) continue;
        if (e->pos < leftMostIndex || e->pos + r >= windowEnd) continue;
        // A window ending early at the contig end cannot hold the REF.
        if (e->pos - leftMostIndex + r > int(ref.size())) continue;
        // At least one reference position of the event must lie under a read. The index cannot be
        // negative, because events that start before leftMostIndex were skipped above.
        bool covered = false;
        for (int p = e->pos - leftMostIndex; p < std::min(e->end - leftMostIndex, windowLength) && !covered; ++p)
            covered = coverage[size_t(p)] == 1;
        if (!covered) continue;
        set.add(createConsensus(ref, leftMostIndex, e->pos, r, alt));
    }
}

std::optional<Consensus> consensusFromRead(std::string_view ref, int leftMostIndex, const AlignedRead& a) {
    const Read& read = *a.read;
    const int readPos = a.newStart >= 0 ? a.newStart : int(read.start);
    if (readPos < leftMostIndex) return std::nullopt;
    const int n = int(ref.size());
    const int off = readPos - leftMostIndex;
    Consensus c;
    // The CIGAR of this consensus begins at the read's start, not at the window start;
    // applyConsensus adds refOffset to get back to window positions.
    c.refOffset = off;
    c.sequence.assign(ref.substr(0, size_t(std::min(off, n))));
    // An empty newCigar stands for the read's own CIGAR. Its clips fall into the default case
    // below, and readIdx already starts behind the leading one.
    std::vector<CigarOp> cigar = a.newCigar;
    if (cigar.empty())
        for (int32_t k = 0; k < read.cigarCount; ++k) cigar.push_back(cigarOpAt(read.cigar, size_t(k)));
    const char* bases = read.getSeq();
    int refIdx = off;
    int readIdx = a.clipStart;
    int indels = 0;
    for (CigarOp op : cigar) {
        const int len = int(cigarOpLength(op));
        switch (cigarOpCode(op)) {
            case CIGAR_MATCH:
            case CIGAR_EQUAL:
            case CIGAR_DIFF:
                readIdx += len;
                [[fallthrough]];
            case CIGAR_REF_SKIP:
                if (n < refIdx + len) return std::nullopt;
                // Matched stretches copy the reference, not the read, so the read's own mismatches
                // do not enter the consensus. For a read at offset 30 with 40M2I50M in a window of
                // 160, the sequence gets 30 + 40 + 2 + 50 + 40 = 162 bases.
                c.sequence.append(ref.substr(size_t(refIdx), size_t(len)));
                c.cigar.push_back(makeCigarOp(uint32_t(len), CIGAR_MATCH));
                refIdx += len;
                break;
            case CIGAR_INS:
                for (int i = 0; i < len; ++i) {
                    // An inserted base comes from the read, so an N or a base missing from the
                    // read rules the consensus out.
                    if (readIdx + i >= read.length || !regular(bases[readIdx + i])) return std::nullopt;
                    c.sequence.push_back(bases[readIdx + i]);
                }
                readIdx += len;
                ++indels;
                c.cigar.push_back(op);
                break;
            case CIGAR_DEL:
                ++indels;
                c.cigar.push_back(op);
                refIdx += len;
                break;
            default:
                break;
        }
    }
    // A deletion can carry refIdx past the window; that must be refused before substr, which
    // throws for a start beyond the end.
    if (indels != 1 || refIdx > n) return std::nullopt;
    c.sequence.append(ref.substr(size_t(refIdx)));
    return c;
}

int mismatchSumAt(const Read& read, std::string_view sequence, int leftMostIndex, int clipStart, int clipEnd,
                  int shift, int limit) {
    // Window offset of the first unclipped base; negative when the read begins before the window.
    const int o = int(read.start) + shift - leftMostIndex;
    const int t = read.length - clipStart - clipEnd;
    const int length = int(sequence.size());
    int penalty = 0;
    int compared = t;
    // With 200 sequence bases, offset 150 and 60 read bases, 10 bases hang over: the penalty is
    // 990 and 50 bases are compared.
    if (o + t > length) {
        penalty = PAST_END_PENALTY * (o + t - length);
        compared = length - o;
    }
    const char* bases = read.getSeq();
    const uint8_t* quals = read.getQual();
    int sum = 0;
    // Bases before the window start are skipped and cost nothing.
    for (int i = std::max(0, -o); i < compared; ++i) {
        const char s = sequence[size_t(o + i)];
        const char b = bases[clipStart + i];
        if (s != b && regular(s) && regular(b)) sum += quals[clipStart + i];
        // The limit is tested after every fourth base. A sum returned here is partial and lacks
        // the penalty, so it tells the caller only that the limit was passed; INT_MAX as the limit
        // gives the full value.
        if ((i & 3) == 3 && sum > limit) return sum;
    }
    return sum + penalty;
}

// Follows the input CIGAR, so bases behind an indel are compared at their aligned place and the
// indel itself costs nothing. Unlike in mismatchSumAt, an N or lower-case base counts as a
// mismatch when the two characters differ.
int alignedMismatchSum(const Read& read, std::string_view ref, int leftMostIndex) {
    const char* bases = read.getSeq();
    const uint8_t* quals = read.getQual();
    int64_t refPos = read.start;
    int readPos = 0;
    int sum = 0;
    for (int32_t k = 0; k < read.cigarCount; ++k) {
        const CigarOp op = cigarOpAt(read.cigar, size_t(k));
        const uint32_t code = cigarOpCode(op);
        const int len = int(cigarOpLength(op));
        if (isMatch(code)) {
            for (int i = 0; i < len && readPos + i < read.length; ++i) {
                const int64_t p = refPos + i - leftMostIndex;
                // Bases outside the window are left out of the sum.
                if (p < 0 || p >= int64_t(ref.size())) continue;
                if (bases[readPos + i] != ref[size_t(p)]) sum += quals[readPos + i];
            }
        }
        if (cigarCodeConsumesQuery(code)) readPos += len;
        if (cigarCodeConsumesReference(code)) refPos += len;
    }
    return sum;
}

// Moves the indel as far left as the bases allow without changing what the alignment spells, so
// that equivalent placements in a repeat end up alike. `refIndex` and `readIndex` are where the
// first CIGAR element begins in `ref` and `bases`.
std::vector<CigarOp> leftShiftSingleIndel(const std::vector<CigarOp>& cigar, std::string_view ref, int refLength,
                                          const char* bases, int refIndex, int readIndex) {
    int indels = 0;
    for (CigarOp op : cigar) indels += isIndel(cigarOpCode(op));
    if (indels != 1) return cigar;
    std::vector<CigarOp> result;
    std::vector<CigarOp> pending;
    bool seen = false;
    for (CigarOp op : cigar) {
        const uint32_t code = cigarOpCode(op);
        if (seen) {
            appendMerged(result, op);
            continue;
        }
        if (!isIndel(code)) {
            appendMerged(pending, op);
            continue;
        }
        pending.push_back(op);
        const int k = int(cigarOpLength(op));
        // The shift needs exactly one match element in front of the indel; otherwise the elements
        // are passed on in place.
        if (pending.size() == 2 && isMatch(cigarOpCode(pending[0]))) {
            const int m = int(cigarOpLength(pending[0]));
            if (m + k <= refLength) {
                // Positions outside `ref` read as '\0', which ends the shift at the window border.
                auto refAt = [&](int64_t i) { return i >= 0 && i < int64_t(ref.size()) ? ref[size_t(i)] : '\0'; };
                int j = 0;
                while (j < m) {
                    const int64_t r0 = int64_t(refIndex) + m - 1 - j;
                    bool same;
                    if (code == CIGAR_DEL) {
                        // A deletion can move one base left when the base before it equals its
                        // last deleted base. On GCAAAT, 4M1D1M moves by two and becomes 2M1D3M.
                        same = refAt(r0) != '\0' && refAt(r0) == refAt(r0 + k);
                    } else {
                        const int q = readIndex + m - 1 - j;
                        // For an insertion the base before it must equal the last inserted base
                        // and also match the reference, since it changes places with it.
                        same = q >= 0 && bases[q] == bases[q + k] && bases[q] == refAt(r0);
                    }
                    if (!same) break;
                    ++j;
                }
                if (j > 0) {
                    pending.clear();
                    // When the shift uses up the whole match, no M is left and the indel becomes
                    // the first element.
                    if (m - j > 0) pending.push_back(makeCigarOp(uint32_t(m - j), CIGAR_MATCH));
                    pending.push_back(op);
                    // The shifted bases reappear as an M behind the indel; appendMerged joins them
                    // with an M that follows.
                    pending.push_back(makeCigarOp(uint32_t(j), CIGAR_MATCH));
                }
            }
        }
        for (CigarOp p : pending) {
            appendMerged(result, p);
            if (cigarCodeConsumesReference(cigarOpCode(p))) refIndex += int(cigarOpLength(p));
            if (cigarCodeConsumesQuery(cigarOpCode(p))) readIndex += int(cigarOpLength(p));
        }
        pending.clear();
        seen = true;
    }
    for (CigarOp p : pending) appendMerged(result, p);
    return result;
}

int scoreConsensuses(std::vector<Consensus>& consensuses, const AltReads& altReads, int leftMostIndex,
                     Attachments& attachments) {
    attachments.clear();
    std::vector<int> row(altReads.size());
    int best = -1;
    for (size_t k = 0; k < consensuses.size(); ++k) {
        // The first consensus has no rival, so INT_MAX lets it be scored in full.
        const int bestScore = best < 0 ? INT_MAX : consensuses[size_t(best)].score;
        scoreOne(consensuses[k], altReads, leftMostIndex, row.data(), [bestScore] { return bestScore; });
        // Strictly lower, so the earlier consensus wins a tie. Attachments are replaced only here
        // and so belong to `best` at the end; with no consensus they stay empty and the result is
        // -1.
        if (best < 0 || consensuses[k].score < bestScore) {
            best = int(k);
            collectAttachments(row.data(), row.size(), attachments);
        }
    }
    return best;
}

int scoreConsensusesParallel(std::vector<Consensus>& consensuses, const AltReads& altReads, int leftMostIndex,
                             int chunkSize, thread_coop& pool, Attachments& attachments) {
    attachments.clear();
    const size_t reads = altReads.size();
    // Zero reads would divide by zero below, and without a consensus there is no row to collect.
    if (consensuses.empty() || reads == 0) return scoreConsensuses(consensuses, altReads, leftMostIndex, attachments);
    // Rounded up: a chunkSize of 1000 with 300 reads puts 4 consensuses into a task. chunkSize
    // must be positive, because a step of 0 would keep the loop below from advancing.
    const size_t perTask = (size_t(chunkSize) + reads - 1) / reads;
    // One row per consensus, so tasks write to separate memory and need no lock.
    std::vector<int> matrix(consensuses.size() * reads, NOT_ATTACHED);
    // This is just a cutoff. It only falls, so a stale value is too high and costs extra work
    // without changing the winner; relaxed order is therefore enough.
    std::atomic<int> bestScore{INT_MAX};
    auto work = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            Consensus& c = consensuses[k];
            scoreOne(c, altReads, leftMostIndex, matrix.data() + k * reads,
                     [&bestScore] { return bestScore.load(std::memory_order_relaxed); });
            int seen = bestScore.load(std::memory_order_relaxed);
            // A failed exchange reloads `seen`, and the loop ends once another task has published
            // a score as low as this one. A consensus that was cut short cannot get in, since its
            // partial score lies above the cutoff.
            while (c.score < seen && !bestScore.compare_exchange_weak(seen, c.score, std::memory_order_relaxed)) {
            }
        }
    };
    std::vector<std::future<void>> done;
    for (size_t from = 0; from < consensuses.size(); from += perTask)
        done.push_back(pool.submit([&work, from, to = std::min(consensuses.size(), from + perTask)] { work(from, to); }));
    // Every task reads this frame.
    waitForTasks(pool, done);
    // Picking by index after all tasks are done makes the result independent of the order in which
    // they finish, and equal to the serial choice.
    const int best = lowestScore(consensuses);
    collectAttachments(matrix.data() + size_t(best) * reads, reads, attachments);
    return best;
}

// Projects the consensus indel onto a read placed at window position `pos`. The result is false
// only for a consensus CIGAR of another shape, and then the read is untouched. True with an empty
// newCigar means that the read keeps its input alignment.
bool applyConsensus(const Consensus& consensus, int leftMostIndex, AlignedRead& a, int pos) {
    if (consensus.cigar.size() < 2) return false;
    const CigarOp e1 = consensus.cigar[0];
    const CigarOp e2 = consensus.cigar[1];
    CigarOp indel;
    int lead;
    // An insertion comes first when the left shift has used up the match before it.
    if (cigarOpCode(e1) == CIGAR_INS && cigarOpCode(e2) == CIGAR_MATCH) {
        indel = e1;
        lead = 0;
    } else if (cigarOpCode(e1) == CIGAR_MATCH && isIndel(cigarOpCode(e2))) {
        indel = e2;
        lead = int(cigarOpLength(e1));
    } else {
        return false;
    }
    const int k = int(cigarOpLength(indel));
    // Window position of the indel; refOffset 30 and a leading 40M give 70.
    const int b = consensus.refOffset + lead;
    const int length = unclippedLength(a);
    const int readEnd = pos + length;
    std::vector<CigarOp> e;
    bool started = false;
    if (pos < b) {
        a.newStart = leftMostIndex + pos;
        // The read ends before the indel, so it gains nothing from it; commit refuses the empty
        // CIGAR.
        if (readEnd <= b) {
            a.newCigar.clear();
            return true;
        }
        e.push_back(makeCigarOp(uint32_t(b - pos), CIGAR_MATCH));
        started = true;
    }
    if (cigarOpCode(indel) == CIGAR_INS) {
        // The read ends inside the insertion. With the insertion of 10 at 70, a read of 55 bases
        // at 20 ends at 75 and becomes 50M5I.
        if (readEnd < b + k) {
            e.push_back(makeCigarOp(uint32_t(started ? readEnd - b : length), CIGAR_INS));
            a.setCigar(e);
            return true;
        }
        // The read starts inside the insertion and has only its last part: at 74, with 10 inserted
        // bases from 70 on, that is 6I. Inserted bases have no reference position, so the start is
        // that of the base behind them.
        if (!started && pos < b + k) {
            a.newStart = leftMostIndex + b;
            e.push_back(makeCigarOp(uint32_t(b + k - pos), CIGAR_INS));
            started = true;
        } else if (started) {
            e.push_back(makeCigarOp(uint32_t(k), CIGAR_INS));
        } else {
            a.newCigar.clear();
            return true;
        }
    } else {
        // A read that starts at or behind the deletion does not span it and keeps its input
        // alignment.
        if (!started) {
            a.newCigar.clear();
            return true;
        }
        e.push_back(makeCigarOp(uint32_t(k), CIGAR_DEL));
    }
    // Read bases placed so far; a deletion uses none. A read of 100 bases at 20 with 2D at 70 has
    // used 50 and gets 50M2D50M.
    int used = 0;
    for (CigarOp op : e)
        if (cigarOpCode(op) != CIGAR_DEL) used += int(cigarOpLength(op));
    if (length - used > 0) e.push_back(makeCigarOp(uint32_t(length - used), CIGAR_MATCH));
    a.setCigar(e);
    return true;
}

// Compares, per reference column, the share of base quality that mismatches before and after the
// realignment. It needs the provisional newCigar and newStart of the reads, so it runs after
// applyConsensus and before reads are moved out.
bool reducesMismatchColumns(const AltReads& altReads, std::string_view ref, int leftMostIndex, FILE* trace) {
    const size_t n = ref.size();
    std::vector<uint32_t> oldMismatch(n), oldTotal(n), newMismatch(n), newTotal(n);
    for (const auto& aligned : altReads) {
        const AlignedRead& a = *aligned;
        const Read& read = *a.read;
        // Reads whose input alignment has a gap are left out of both sides, since the "before"
        // pass below places reads without gaps.
        if (matchBlocks(read) > 1) continue;
        const char* bases = read.getSeq();
        const uint8_t* quals = read.getQual();
        const int length = unclippedLength(a);
        for (int j = 0; j < length; ++j) {
            const int64_t p = int64_t(read.start) - leftMostIndex + j;
            if (p >= int64_t(n)) break;
            if (p < 0) continue;
            const uint8_t q = quals[a.clipStart + j];
            oldTotal[size_t(p)] += q;
            if (bases[a.clipStart + j] != ref[size_t(p)]) oldMismatch[size_t(p)] += q;
        }
        std::vector<CigarOp> cigar = a.newCigar;
        // A read without a new CIGAR is counted with its input alignment on the "after" side too.
        if (cigar.empty())
            for (int32_t k = 0; k < read.cigarCount; ++k) cigar.push_back(cigarOpAt(read.cigar, size_t(k)));
        int64_t p = int64_t(a.newStart >= 0 ? a.newStart : int(read.start)) - leftMostIndex;
        // Counts from the first unclipped base; clip elements match no branch below, because
        // clipStart is already added to each index.
        int r = 0;
        for (CigarOp op : cigar) {
            const uint32_t code = cigarOpCode(op);
            const int len = int(cigarOpLength(op));
            if (isMatch(code)) {
                for (int i = 0; i < len; ++i, ++p, ++r) {
                    if (p >= int64_t(n)) break;
                    if (p < 0 || a.clipStart + r >= read.length) continue;
                    const uint8_t q = quals[a.clipStart + r];
                    newTotal[size_t(p)] += q;
                    if (bases[a.clipStart + r] != ref[size_t(p)]) newMismatch[size_t(p)] += q;
                }
            } else if (code == CIGAR_INS) {
                r += len;
            } else if (code == CIGAR_DEL) {
                p += len;
            }
        }
    }
    int oldColumns = 0;
    int newColumns = 0;
    for (size_t p = 0; p < n; ++p) {
        // A column whose mismatching quality did not change counts for neither side.
        if (newMismatch[p] == oldMismatch[p]) continue;
        if (double(oldMismatch[p]) > double(oldTotal[p]) * 0.15) {
            ++oldColumns;
            // The column stays noisy when its new mismatch share is above a quarter of the old
            // one, cross-multiplied to avoid a division by zero. From 60 of 200, a new 10 of 200
            // is clean (2000 against 3000) and 20 of 200 is not (4000 against 3000).
            if (double(uint64_t(newMismatch[p]) * oldTotal[p]) > double(uint64_t(oldMismatch[p]) * newTotal[p]) * 0.25)
                ++newColumns;
        } else if (double(newMismatch[p]) > double(newTotal[p]) * 0.15) {
            // A column that was quiet before and now exceeds 15 percent counts against the
            // realignment.
            ++newColumns;
        }
    }
    // With no noisy column before, there is nothing to reduce and the realignment passes;
    // otherwise the number must really fall.
    const bool reduces = oldColumns == 0 || newColumns < oldColumns;
    if (trace)
        fprintf(trace, "nOrgMismatch=%d nCleanedMismatch=%d reduce?%c\n", oldColumns, newColumns,
                oldColumns > 0 && newColumns >= oldColumns ? 'f' : 't');
    return reduces;
}

void applyBestConsensus(Consensus& best, const Attachments& attachments, AltReads& altReads, std::string_view ref,
                        int leftMostIndex, FILE* trace, CleanedMap& cleaned) {
    // The sequence equals the reference up to the indel, so refOffset serves as the start index in
    // both.
    best.cigar = leftShiftSingleIndel(best.cigar, ref, int(ref.size()), best.sequence.c_str(), best.refOffset,
                                      best.refOffset);
    size_t updated = 0;
    for (; updated < attachments.size(); ++updated) {
        const auto [index, position] = attachments[updated];
        if (!applyConsensus(best, leftMostIndex, *altReads[size_t(index)], position)) break;
    }
    // Leaving here drops the whole realignment: nothing has gone into `cleaned` yet.
    if (!reducesMismatchColumns(altReads, ref, leftMostIndex, trace)) return;
    for (size_t k = 0; k < updated; ++k) {
        std::unique_ptr<AlignedRead>& a = altReads[size_t(attachments[k].first)];
        // Refused are reads with an empty or unchanged CIGAR and those that moved too far; they
        // keep their input alignment.
        if (!a->commit(MAX_MOVE)) continue;
        a->newMappingQual = raisedMappingQuality(a->read->mapq);
        // Must follow commit, which fills in a start that was not set.
        a->computeNM(ref, leftMostIndex);
        const Read* read = a->read;
        // This leaves a null slot in altReads, so the list must not be walked afterwards. An index
        // occurs at most once in the attachments, so this loop does not meet such a slot.
        cleaned[read] = std::move(a);
    }
}

// The mismatch sum must fall by at least 50: 50 gives 5.0 and passes, 49 gives 4.9 and does not.
bool improvementApplies(int64_t totalRawMismatchSum, int bestScore) {
    return double(totalRawMismatchSum - bestScore) * 0.1 >= 5.0;
}

// `reads` must be in order of start position: the window begins at or before the first read's
// start, and the coverage loop indexes from there without a lower bound check.
void cleanReads(const CleanSettings& settings, const TargetEvent& target, const std::vector<Read*>& reads,
                CleanedMap& cleaned) {
    if (reads.empty()) return;
    // A queue flush may have written reads behind which these could move.
    if (settings.lastFlushedPos != -1 &&
        uint32_t(settings.lastFlushedPos + settings.maxIsize) >= reads.front()->start)
        return;
    FILE* trace = settings.trace;

    std::vector<std::pair<int32_t, int32_t>> clips(reads.size());
    int64_t largestSoftEnd = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        getSoftClipLengths(*reads[i], clips[i].first, clips[i].second);
        // The read that starts last need not end last, so the end is taken over all reads.
        largestSoftEnd = std::max(largestSoftEnd, int64_t(reads[i]->end) + clips[i].second);
    }
    // The start is unsigned, so a clip longer than it would wrap around; it is held at 0.
    const int64_t firstSoftStart =
        uint32_t(clips[0].first) > reads[0]->start ? 0 : int64_t(reads[0]->start) - clips[0].first;
    const int64_t coreStart = std::min<int64_t>(target.eventStop, firstSoftStart);
    const int64_t coreEnd = std::max<int64_t>(target.eventStart, largestSoftEnd);
    // A core start of 1000 gives 970; one of 12 gives 0.
    const int leftMostIndex = int(coreStart < WINDOW_PAD ? 0 : coreStart - WINDOW_PAD);
    const int windowEnd = int(coreEnd + WINDOW_PAD);
    // Holds 0 or 1 per window position, not a depth.
    std::vector<int> coverage(size_t(std::max(0, windowEnd - leftMostIndex)), 0);
    for (const Read* read : reads)
        for (int64_t p = read->start; p < int64_t(read->end) && p - leftMostIndex < int64_t(coverage.size()); ++p)
            coverage[size_t(p - leftMostIndex)] = 1;

    std::string refBuffer(coverage.size(), '\0');
    const int64_t fetched =
        settings.reference->fetch(settings.contig, uint32_t(leftMostIndex), uint32_t(windowEnd), refBuffer.data());
    if (fetched < 1) return;
    // At the contig end fewer bases arrive than asked for. From here on `ref` has the real length,
    // while `coverage` and windowEnd keep the full window.
    refBuffer.resize(size_t(fetched));
    const std::string_view ref(refBuffer);
    const int n = int(ref.size());
    if (trace) fprintf(trace, "leftMostIndex=%d ref=%s\n", leftMostIndex + 1, refBuffer.c_str());

    std::vector<Consensus> consensuses;
    std::vector<VcfEvent*> events;
    for (VCFCache* sites : settings.knownSites) {
        sites->advance(settings.knownSitesFrom, uint32_t(coreEnd));
        sites->query(uint32_t(coreStart), uint32_t(coreEnd), events);
    }
    // Known events come before the reads' own indels, so they win when sequences or scores are
    // equal.
    addKnownConsensuses(events, reads, ref, leftMostIndex, int(coreStart), int(coreEnd), windowEnd, coverage,
                        consensuses);
    ConsensusSet set{consensuses, {}};
    for (const Consensus& c : consensuses) set.sequences.insert(c.sequence);

    AltReads altReads;
    int64_t totalRawMismatchSum = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read& read = *reads[i];
        if (read.cigarCount == 0) continue;
        const auto [clipStart, clipEnd] = clips[i];
        // Ungapped sum at the input start. A read with 0 has nothing to gain and is neither scored
        // nor moved.
        const int raw = mismatchSumAt(read, ref, leftMostIndex, clipStart, clipEnd, 0, INT_MAX);
        if (raw <= 0) continue;
        auto a = std::make_unique<AlignedRead>(&read, clipStart, clipEnd);
        const bool twoBlocks = matchBlocks(read) == 2;
        if (twoBlocks) {
            // This newCigar is provisional. It feeds consensusFromRead, and only reads attached to
            // the winner reach commit.
            a->unclipCigar();
            a->newCigar = leftShiftSingleIndel(a->newCigar, ref, n, read.getSeq(), int(read.start) - leftMostIndex,
                                               clipStart);
            // A deletion shifted to the very front is dropped. No indel is then left, and
            // consensusFromRead makes no consensus from the read.
            if (!a->newCigar.empty() && cigarOpCode(a->newCigar.front()) == CIGAR_DEL)
                a->newCigar.erase(a->newCigar.begin());
        }
        a->mismatchScore = raw;
        a->alignedScore = alignedMismatchSum(read, ref, leftMostIndex);
        // Duplicates are left out here as in scoreOne, so the total and the consensus scores cover
        // the same reads.
        if (!duplicate(read)) totalRawMismatchSum += raw;
        if (twoBlocks)
            if (std::optional<Consensus> c = consensusFromRead(ref, leftMostIndex, *a)) set.add(std::move(*c));
        altReads.push_back(std::move(a));
    }

    Attachments attachments;
    int best = -1;
    // The pool is used only when there are at least two consensuses and the number of read
    // placements exceeds one chunk.
    const bool parallel = settings.chunkSize > 0 && settings.pool && consensuses.size() >= 2 &&
                          int32_t(uint32_t(consensuses.size()) * uint32_t(altReads.size())) > settings.chunkSize;
    if (parallel)
        best = scoreConsensusesParallel(consensuses, altReads, leftMostIndex, settings.chunkSize, *settings.pool,
                                        attachments);
    else
        best = scoreConsensuses(consensuses, altReads, leftMostIndex, attachments);
    // Printed before the winner is applied, so the reads show their provisional state.
    if (trace) {
        printConsensuses(trace, consensuses);
        for (const auto& a : altReads) dumpAlignedRead(trace, *a);
    }
    // The same tenth of the gain that improvementApplies tests, worked out here for the trace; -1
    // stands for no consensus.
    const double improvement =
        best < 0 ? -1.0 : double(totalRawMismatchSum - consensuses[size_t(best)].score) * 0.1;
    if (trace) fprintf(trace, "realign improve:%d*0.001\n", int(std::lround(improvement * 1000)));
    if (best < 0 || !improvementApplies(totalRawMismatchSum, consensuses[size_t(best)].score)) return;
    applyBestConsensus(consensuses[size_t(best)], attachments, altReads, ref, leftMostIndex, trace, cleaned);
}

void printConsensus(FILE* file, const Consensus& c) {
    fprintf(file, "Consensus(%d:%s:", c.refOffset, c.sequence.c_str());
    printCigar(file, int(c.cigar.size()), c.cigar.data());
    // For a consensus that was given up early this is the partial score at which scoring stopped.
    fprintf(file, ":%d)", c.score);
    fflush(file);
}

void printConsensuses(FILE* file, const std::vector<Consensus>& consensuses) {
    for (const Consensus& c : consensuses) {
        printConsensus(file, c);
        fputc('\n', file);
    }
    fflush(file);
}

void dumpAlignedRead(FILE* file, const AlignedRead& a) {
    const Read& read = *a.read;
    // The start is printed 1-based, and the read's own start stands in while newStart is unset.
    fprintf(file, "ns=%d mismatchScore=%d alignedScore=%d realignedMappingQual=%d\t",
            (a.newStart >= 0 ? a.newStart : int(read.start)) + 1, a.mismatchScore, a.alignedScore, a.newMappingQual);
    fprintf(file, "%s\t", read.name);
    fwrite(read.getSeq(), 1, size_t(read.length), file);
    fputc('\t', file);
    const uint8_t* quals = read.getQual();
    // Qualities are printed with an offset of 33, so 30 appears as '?'.
    for (int32_t i = 0; i < read.length; ++i) fputc(char(quals[i] + 33), file);
    fputc('\t', file);
    if (a.newCigar.empty())
        fputs(readCigarToString(read).c_str(), file);
    else
        printCigar(file, int(a.newCigar.size()), a.newCigar.data());
    fputc('\n', file);
    fflush(file);
}
