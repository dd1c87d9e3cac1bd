/*
 * Aligns a series of alternates against one stored reference, reusing matrix rows for the prefix
 * and suffix an alternate shares with the cached one. Forward rows cover the alternate up to
 * split_, reverse rows the rest. align plans and fills the rows, lets junction join the halves
 * into the best-scoring candidates, has lookahead mark the equally good continuations through the
 * reverse half, chooses an end and backtracks from it. setReference must come first, since it
 * sizes the buffers and drops the cache. The rows outlive a call, but marks and candidates belong
 * to one alternate.
 */
#include "algo/assembler/sw/SWIncremental.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/assembler/sw/SWAffine.h"
#include "algo/assembler/sw/SWEngine.h"

namespace SMITHWATERMAN::affine {
namespace {

// Stands for a deletion that cannot exist yet; adding penalties to it stays well inside 32 bits.
constexpr int32_t NEG_INF = -(1 << 30);

// Mark byte fields: f0 (bits 0-1) how the cell is consumed in the H state
// (1 M, 2 I, 3 D); f1 (bits 2-3) the insertion state (1 opened after the
// cell, 2 continues through it); f2 (bits 4-5) the deletion state (1 opened,
// 3 continues). 0 is unvisited.
int field(uint8_t mark, int f) {
    // Mark 25 (binary 011001) reads as f0 = 1, f1 = 2 and f2 = 1.
    return mark >> (2 * f) & 3;
}
// The old two bits are cleared before the new ones go in: setting field 1 of mark 25 to 1 gives 17
// | 4 = 21.
void setField(uint8_t& mark, int f, int value) {
    mark = uint8_t((mark & ~(3 << (2 * f))) | value << (2 * f));
}

}  // namespace

// Read once per process, so later changes of the variable have no effect. Text that is not a
// number gives 0, which is the off setting.
int stitchSetting() {
    static const int value = [] {
        const char* text = std::getenv("stitch");
        return text ? std::atoi(text) : 1;
    }();
    return value;
}

// Only the pointers are kept, and later rows read params through them, so params must outlive the
// aligns of the group.
void IncrementalAR::setReference(const char* ref, int32_t refLen, int32_t maxAltLen, const SWParameters& params,
                                 int strategy) {
    require(refLen > 0, "ref_len > 0");
    ref_ = ref;
    refLen_ = refLen;
    maxAltLen_ = std::max(maxAltLen, 0);
    params_ = &params;
    strategy_ = strategy;
    // Cached rows depend on the reference and the scores, so none of them may be reused after this
    // point.
    cachedN_ = cachedFwd_ = cachedRev_ = 0;
    profileRows_ = params.profileRows();
    // The extra row is the border before the first base: maxAltLen 300 and a reference of 400 give
    // 301 * 400 = 120400 cells per matrix.
    const size_t R = size_t(refLen), rows = size_t(maxAltLen_) + 1;
    profile_.resize(size_t(profileRows_) * R);
    for (int32_t r = 0; r < profileRows_; ++r) profileRow(params, r, ref, refLen, profile_.data() + size_t(r) * R);
    for (auto* m : {&hf_, &ff_, &hr_, &fr_}) m->resize(rows * R);
    fwdRowEnd_.resize(rows);
    revRowEnd_.resize(rows);
    for (auto* m : {&fwdTrace_, &revTie_, &marks_}) m->resize(size_t(maxAltLen_) * R);
    cachedPrefix_.resize(size_t(maxAltLen_));
    cachedSuffix_.resize(size_t(maxAltLen_));
    // Borders: free starts and ends under strategies 0 and 3.
    std::fill(hf(0), hf(0) + R, 0);
    // Forward insertion rows already include the opening cost, while reverse ones start at 0
    // without it. junction relies on this to charge a gap across the split only once.
    std::fill(ff(0), ff(0) + R, params.gapOpen);
    std::fill(hr(0), hr(0) + R, 0);
    std::fill(fr(0), fr(0) + R, 0);
    candidates_.reserve(size_t(maxAltLen_) + R);
}

// Chooses the split and fills only the missing rows. Reuse needs a match from the very first or
// the very last base, because each row is computed from the one before it.
void IncrementalAR::planRows(const char* alt, int32_t n, int32_t splitHint, bool reuse) {
    int32_t fReuse = 0, rReuse = 0;
    if (reuse && cachedN_ > 0) {
        const int32_t fMax = std::min(cachedFwd_, n), rMax = std::min(cachedRev_, n);
        while (fReuse < fMax && alt[fReuse] == cachedPrefix_[size_t(fReuse)]) ++fReuse;
        while (rReuse < rMax && alt[n - 1 - rReuse] == cachedSuffix_[size_t(rReuse)]) ++rReuse;
    }
    // The cached rows already cover the alternate: with n = 10, 7 prefix rows and 5 suffix rows,
    // the split is 7 and 3 reverse rows serve. The cache stays as it is, since no row was
    // overwritten.
    if (fReuse + rReuse >= n) {
        split_ = fReuse;
        return;
    }
    int32_t V;
    // With n = 100, 30 prefix rows and 20 suffix rows reusable, no hint or a hint of 85 gives V =
    // 80, a hint of 50 gives 50, and a hint of 10 gives 30. Each choice computes the same 50 rows;
    // the hint only decides their direction.
    if (splitHint < 0 || n - rReuse <= splitHint) {
        V = n - rReuse;
    } else if (fReuse < splitHint) {
        V = splitHint;
    } else {
        V = fReuse;
    }
    split_ = V;
    for (int32_t a = fReuse; a < V; ++a) forwardRow(alt, a);
    for (int32_t l = rReuse; l < n - V; ++l) reverseRow(alt, n, l);
    rowsComputed_ += uint64_t(V - fReuse) + uint64_t(n - V - rReuse);
    // The cache records now describe exactly V forward and n - V reverse rows; rows beyond those
    // counts may belong to an earlier alternate. The suffix is stored from the last base
    // backwards.
    std::memcpy(cachedPrefix_.data(), alt, size_t(V));
    for (int32_t l = 0; l < n - V; ++l) cachedSuffix_[size_t(l)] = alt[n - 1 - l];
    cachedFwd_ = V;
    cachedRev_ = n - V;
    cachedN_ = n;
}

// Alternate row a of the alternate-major recurrence: H and insertion row a + 1,
// the trace bytes of row a and its last H.
void IncrementalAR::forwardRow(const char* alt, int32_t a) {
    const SWParameters& p = *params_;
    const int32_t R = refLen_, open = p.gapOpen, extend = p.gapExtend;
    // Codes beyond the profile share its last row, which keeps the lookup inside profile_.
    const int32_t code = std::min<int32_t>(p.codes()[uint8_t(alt[a])], profileRows_ - 1);
    const int32_t* pr = profile_.data() + size_t(code) * size_t(R);
    int32_t* hOut = hf(a + 1);
    (rowFill_ ? rowFill_ : fillAlternateRow)(pr, hf(a), hOut, ff(a), ff(a + 1), R, open, extend,
                                             fwdTrace_.data() + size_t(a) * size_t(R));
    // Keeps the score of ending at the last reference base after a + 1 alternate bases; align
    // searches these for ends inside the forward half.
    fwdRowEnd_[size_t(a)] = hOut[R - 1];
}

// Reverse row l (alternate position n - 1 - l against the reference from its
// end): H row l + 1, insertion row l + 1 and every tie of the row.
void IncrementalAR::reverseRow(const char* alt, int32_t n, int32_t l) {
    const SWParameters& p = *params_;
    const int32_t R = refLen_, open = p.gapOpen, extend = p.gapExtend;
    const int32_t code = std::min<int32_t>(p.codes()[uint8_t(alt[n - 1 - l])], profileRows_ - 1);
    const int32_t* pr = profile_.data() + size_t(code) * size_t(R);
    const int32_t *hPrev = hr(l), *fIn = fr(l);
    int32_t *hOut = hr(l + 1), *fOut = fr(l + 1);
    uint8_t* ties = revTie_.data() + size_t(l) * size_t(R);
    int32_t running = NEG_INF;
    // Runs from the reference's end because the cell needs column r + 1 of the previous row, and
    // running carries the deletion from the right.
    for (int32_t r = R - 1; r >= 0; --r) {
        const int32_t diag = (r == R - 1 ? 0 : hPrev[r + 1]) + pr[r];
        const int32_t ins = fIn[r] + open, del = running + open;
        const int32_t h = std::max({diag, ins, del});
        // Bits 0 to 2 record every move that reaches h. With diag = ins = h = 7 and del = 3, b is
        // 1 | 2 = 3; an extendedIns of 5 then adds bit 3, the insertion closing here, for 11.
        uint8_t b = uint8_t((diag == h) | (ins == h) << 1 | (del == h) << 2);
        const int32_t extendedIns = fIn[r] + extend;
        // No opening cost is added here; it is charged when the gap is entered from h, through
        // `ins` and `del` above.
        fOut[r] = std::max(extendedIns, h);
        b |= uint8_t((h >= extendedIns) << 3 | (extendedIns >= h) << 4);
        const int32_t extendedDel = running + extend;
        running = std::max(extendedDel, h);
        b |= uint8_t((h >= extendedDel) << 5 | (extendedDel >= h) << 6);
        hOut[r] = h;
        ties[r] = b;
    }
    revRowEnd_[size_t(l)] = hOut[0];
}

// Candidates where the halves meet, all of the best score M.
void IncrementalAR::junction(int32_t n) {
    const int32_t R = refLen_, V = split_, revRows = n - V;
    candidates_.clear();
    best_ = INT32_MIN;
    auto offer = [&](int64_t score, int32_t a, int32_t r, int32_t kind) {
        // Equal scores are all kept, since lookahead must explore each of them; a better one
        // discards the earlier candidates.
        if (score < best_) return;
        if (score > best_) {
            best_ = int32_t(score);
            candidates_.clear();
        }
        candidates_.push_back(Node{a, r, kind});
    };
    // Covers alignments that lie wholly in the reverse half and start at reference base 0. On
    // equal scores the smallest l stays, which is the start nearest the alternate's end.
    if (revRows > 0) {
        int32_t bestL = 0;
        for (int32_t l = 1; l < revRows; ++l)
            if (revRowEnd_[size_t(l)] > revRowEnd_[size_t(bestL)]) bestL = l;
        offer(revRowEnd_[size_t(bestL)], n - 1 - bestL, 0, 0);
    }
    // ff(V - 1) is the insertion state that feeds the last forward row, so adding the reverse
    // insertion row joins one gap running over the split.
    const int32_t *Hf = hf(V), *Hr = hr(revRows), *Frs = fr(revRows);
    const int32_t* Ff = V > 0 ? ff(V - 1) : nullptr;
    for (int32_t r = 1; r < R; ++r) offer(int64_t(Hf[r - 1]) + Hr[r], V, r, 0);
    if (V == 0) {
        offer(Hr[0], 0, 0, 0);
    } else {
        offer(Frs[0], V, 0, 1);
    }
    if (V > 0)
        for (int32_t r = 1; r < R; ++r) offer(int64_t(Ff[r - 1]) + Frs[r], V, r, 1);
    if (revRows == 0) {
        offer(Hf[R - 1], V, R, 0);
    } else if (V > 0) {
        offer(Ff[R - 1], V, R, 1);
    }
}

// Depth-first search over the co-optimal continuations of the candidates,
// marking for every visited cell its highest-priority way of being consumed;
// e and d receive the ends found at the reference end (alternate index) and
// at the alternate end (reference index), -1 when none.
void IncrementalAR::lookahead(int32_t n, int32_t& e, int32_t& d) {
    const int32_t R = refLen_, V = split_;
    const bool debug = debugLevel() != 0;
    e = d = -1;
    // Nodes of the split row and of reference column 0 set no marks of their
    // own, so nothing stops them from being pushed again; exploring one a
    // second time would repeat the same pushes and marks, so it is skipped
    // (this keeps the search linear where ties run down column 0).
    freeSeen_.assign(size_t(R + 1) + size_t(n + 1), 0);
    auto seenBefore = [&](const Node& node) {
        // The first R + 1 slots are for nodes on the split row, the others for column 0. Each slot
        // holds one bit per state, so the same position may still be visited once in each state.
        uint8_t& seen = node.a == V ? freeSeen_[size_t(node.r)] : freeSeen_[size_t(R + 1 + node.a)];
        const uint8_t bit = uint8_t(1 << node.state);
        const bool before = seen & bit;
        seen |= bit;
        return before;
    };
    stack_.assign(candidates_.begin(), candidates_.end());
    while (!stack_.empty()) {
        Node node = stack_.back();
        stack_.pop_back();
        if ((node.a <= V || node.r == 0) && seenBefore(node)) continue;
        int32_t a = node.a, r = node.r;
        const int s = node.state;
        if (a == n || r == R) {
            if (s == 1) {
                // Only junction's insertion candidate at (V, R) arrives here with a < n, as
                // insertion pushes keep r below R. The gap is marked as running on to the
                // alternate's end.
                if (a < n) {
                    for (int32_t x = std::max(a - 1, 0); x <= n - 2; ++x) setField(mark(x, R - 1), 1, 2);
                    a = n;
                }
                if (r >= 1 && field(mark(a - 1, r - 1), 0) != 1) setField(mark(a - 1, r - 1), 0, 2);
            } else if (s == 2) {
                if (r < R) {
                    for (int32_t y = std::max(r - 1, 0); y <= R - 2; ++y) setField(mark(n - 1, y), 2, 3);
                    r = R;
                }
                if (a >= 1 && field(mark(a - 1, r - 1), 0) == 0) setField(mark(a - 1, r - 1), 0, 3);
            }
            if (debug) std::fprintf(stderr, "* %3d,%3d %d\n", a, r, s);
            // Several ends can tie. At the reference end the one with the smallest indexDistance
            // is kept, at the alternate end the largest reference index.
            if (r == R && (e < 0 || indexDistance(a, R) < indexDistance(e, R - 1))) e = a - 1;
            if (a == n) d = std::max(d, r - 1);
            continue;
        }
        const uint8_t b = tie(n, a, r);
        if (debug) {
            auto bit = [&](int i, char c) { return (b >> i & 1) ? c : '.'; };
            std::fprintf(stderr, "  %3d,%3d %d %c%c|%c%c|%c%c%c\n", a, r, s, bit(6, 'D'), bit(5, 'M'), bit(4, 'I'),
                         bit(3, 'M'), bit(2, 'D'), bit(1, 'I'), bit(0, 'M'));
        }
        const bool free = a <= V || r == 0;
        uint8_t dummy = 0;
        uint8_t& P = free ? dummy : mark(a - 1, r - 1);
        // Pushes in table order; a free push neither tests nor sets P.
        auto pushIf = [&](int f, int32_t na, int32_t nr, int ns) {
            // The test comes before the caller sets the field. Marking first would make the field
            // non-zero and the continuation would never be explored.
            if (free || field(P, f) == 0) stack_.push_back(Node{na, nr, ns});
        };
        if (s == 0) {
            require((b & 7) != 0, "b & 7");
            if (b & 1) {
                // This cell is the P of node (a + 1, r + 1), so any value in field 0 means that
                // node was already pushed. A match still overwrites the mark, having the highest
                // priority.
                uint8_t& C = mark(a, r);
                if (field(C, 0) == 0) stack_.push_back(Node{a + 1, r + 1, 0});
                setField(C, 0, 1);
            }
            if (b & 2) {
                pushIf(1, a + 1, r, 1);
                if (!free && field(P, 1) == 0) setField(P, 1, 1);
            }
            if (b & 4) {
                pushIf(2, a, r + 1, 2);
                if (!free && field(P, 2) == 0) setField(P, 2, 1);
            }
        } else if (s == 1) {
            require((b & 24) != 0, "b & 24");
            if (b & 8) {
                pushIf(0, a, r, 0);
                // An insertion may replace a deletion here but not a match, which gives the order
                // match, insertion, deletion.
                if (!free && field(P, 0) != 1) setField(P, 0, 2);
            }
            if (b & 16) {
                pushIf(1, a + 1, r, 1);
                if (!free) setField(P, 1, 2);
            }
        } else {
            require(s == 2, "0");
            require((b & 96) != 0, "b & 96");
            if (b & 32) {
                pushIf(0, a, r, 0);
                if (!free && field(P, 0) == 0) setField(P, 0, 3);
            }
            if (b & 64) {
                pushIf(2, a, r + 1, 2);
                // Continuing overwrites an earlier "opened" mark, while opening is recorded only
                // in an empty field, so the longer gap is preferred.
                if (!free) setField(P, 2, 3);
            }
        }
    }
}

// Reads the marks from the chosen end back to the split, then hands position and state to the
// forward trace; the state matters because a gap may cross the split.
void IncrementalAR::backtrack(int32_t n, int32_t ea, int32_t er, SWResult& result) {
    const int32_t V = split_;
    const bool debug = debugLevel() != 0;
    std::vector<CigarOp>& cigar = *result.cigar;
    appendTail(cigar, n - 1 - ea, strategy_);
    const uint32_t ops[3] = {CIGAR_MATCH, CIGAR_INS, CIGAR_DEL};
    int state = 0;
    while (er >= 0 && ea >= V) {
        const uint8_t m = mark(ea, er);
        const int f[3] = {field(m, 0), field(m, 1), field(m, 2)};
        const int g = f[state] - 1;
        // In a gap state the value 1 means the gap was opened after this cell, so field 0 then
        // tells how the cell itself is consumed. After an insertion, f1 = 1 with f0 = 1 gives a
        // match, while f1 = 2 gives another insertion.
        const int next = state != 0 && g == 0 ? f[0] - 1 : g;
        if (debug) {
            const char* names = ".MID";
            std::fprintf(stderr, "  %3d,%3d %d %c|%c|%c\n", ea, er, state, names[f[2]], names[f[1]], names[f[0]]);
        }
        // An unvisited field gives -1, so a path that leaves the marked cells fails here.
        require(next >= 0, "new_state >= 0");
        appendCigar(cigar, ops[next], 1);
        if (next != 2) --ea;
        if (next != 1) --er;
        state = next;
    }
    traceAlternateMajor(fwdTrace_.data(), refLen_, er, ea, state, strategy_, result);
}

void IncrementalAR::align(const char* alt, int32_t altLen, SWResult& result, int32_t splitHint, bool reuse) {
    require(params_ != nullptr, "setReference before align");
    require(altLen > 0, "alt_len > 0");
    require(altLen <= maxAltLen_, "alt_len <= max_len");
    const int32_t n = altLen, R = refLen_;
    planRows(alt, n, splitHint, reuse);
    const int32_t V = split_;
    // Marks left by another alternate would look like visited cells and cut the search short, so
    // the reverse half is cleared on each call.
    for (int32_t a = V; a < n; ++a) std::memset(&mark(a, 0), 0, size_t(R));
    junction(n);
    // The best end at the reference end inside the forward half.
    int32_t O = INT32_MIN, N = -1;
    for (int32_t a = 0; a < V; ++a) {
        const int32_t v = fwdRowEnd_[size_t(a)];
        if (v > O || (v == O && indexDistance(a, R - 1) < indexDistance(N, R - 1))) O = v, N = a;
    }
    const bool debug = debugLevel() != 0;
    if (debug)
        for (const Node& c : candidates_) std::fprintf(stderr, "> %3d %3d %d %d\n", c.a, c.r, c.state, best_);
    int32_t e, d;
    lookahead(n, e, d);
    if (debug) std::fprintf(stderr, "< %3d %3d %d %d\n", e, d, 0, best_);
    int32_t ea, er, score;
    // An end strictly inside the forward half beats every path through the split, so the path
    // comes from the forward trace alone.
    if (best_ < O) {
        ea = N, er = R - 1, score = O;
    } else {
        // On equal scores the forward end competes with the one lookahead found, again by
        // indexDistance.
        if (best_ == O && (e < 0 || indexDistance(N, R - 1) < indexDistance(e, R - 1))) e = N;
        score = best_;
        if (e >= 0 && d >= 0) {
            // With e = 30 and d = 35 the path ends at the last reference base and alternate index
            // 30, so altEnd is 31. With e = 40 and d = 38 it ends at the last alternate base and
            // refEnd is 39.
            if (e < d) {
                ea = e, er = R - 1;
            } else {
                ea = n - 1, er = d;
            }
        } else if (e >= 0) {
            ea = e, er = R - 1;
        } else {
            ea = n - 1, er = d;
        }
    }
    result.score = score;
    result.refEnd = er + 1;
    result.altEnd = ea + 1;
    backtrack(n, ea, er, result);
}

}  // namespace SMITHWATERMAN::affine
