/*
 * Slides one base string along another until the overlapping bases are identical, and cuts or
 * glues the texts at that offset. agreeAt is the test behind each search; the callers differ in
 * the offsets they try and in which text they reverse complement first. joinBreakendPair is the
 * one that changes shared data: it turns the cuts of findJunctionOffset into repacked records and
 * a group entry. The other functions only return values.
 */
#include "algo/TNsv/seq/BreakendJoin.h"

#include <algorithm>

#include "algo/TNsv/seq/SeqText.h"

namespace {

// y's base 0 under x's base k: whether the overlapping bases agree.
bool agreeAt(const std::string& x, const std::string& y, long k) {
    // Only the shared stretch is compared: x "ACGT" and y "GTA" at k = 2 compare "GT" with "GT"
    // and agree. An empty overlap agrees too, so callers must bound k themselves.
    long lo = std::max(k, 0L), hi = std::min<long>(static_cast<long>(x.size()), k + static_cast<long>(y.size()));
    for (long i = lo; i < hi; ++i)
        if (x[i] != y[i - k]) return false;
    return true;
}

std::string cut(const std::string& s, long from, long to) {
    return s.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

// The place of one half against the reverse complement of the other; -1
// when no offset agrees.
long mergeOffset(const std::string& one, const std::string& two, int split) {
    // base is where the split of `one` lands in its reverse complement m, and the result is the
    // base of `two` lying under it, largest first. For one "AACG", split 1 and two "GTTA", m is
    // "CGTT" and base 3; i = 1 matches "GTT", which gives 2. If either half is empty there is
    // nothing to compare and base itself is returned.
    long base = static_cast<long>(one.size()) - split;
    if (one.empty() || two.empty()) return base;
    std::string m = reverseComplement(one);
    for (long i = base - static_cast<long>(two.size()) + 1; i <= base - 1; ++i)
        if (agreeAt(m, two, i)) return base - i;
    return -1;
}

}  // namespace

JunctionCut findJunctionOffset(const std::string& x, int a, const std::string& y, int b) {
    JunctionCut out;
    long nx = static_cast<long>(x.size()), ny = static_cast<long>(y.size());
    long k0 = a - b;
    // The bounds keep each split inside the other text. With nx 10, a 6, ny 8 and b 3, k0 is 3,
    // upper 6, lower -1 and steps 4, so k runs 3, 4, 2, 5, 1, 0, with 6 skipped.
    long steps = std::max(std::min(nx - a - 1, static_cast<long>(b)), std::min(ny - b - 1, static_cast<long>(a)));
    long upper = std::min(static_cast<long>(a), nx - b - 1), lower = -std::min(static_cast<long>(b), ny - a - 1);
    for (long step = 0; step < steps; ++step) {
        for (int side = 0; side < (step == 0 ? 1 : 2); ++side) {
            long k = side == 0 ? k0 + step : k0 - step;
            if (k >= 0 ? k >= upper : k <= lower) continue;
            if (!agreeAt(x, y, k)) continue;
            out.found = true;
            out.offset = static_cast<int>(k);
            // The left parts come from the text that starts first, the right parts from the one
            // that reaches further. In the example above, k = 4 gives one 12-base text cut after
            // base 6 (p1, p2) and after base 7 (p3, p4).
            if (k >= 0) {
                out.p1 = cut(x, 0, a);
                out.p3 = cut(x, 0, k + b);
            } else {
                out.p1 = cut(y, 0, a - k);
                out.p3 = cut(y, 0, b);
            }
            if (nx - k < ny) {
                out.p2 = cut(y, a - k, ny);
                out.p4 = cut(y, b, ny);
            } else {
                out.p2 = cut(x, a, nx);
                out.p4 = cut(x, k + b, nx);
            }
            return out;
        }
    }
    return out;
}

bool joinBreakendPair(BreakendSeq& X, BreakendSeq& Y, std::vector<BreakendGroup>& groups, const BreakendName& nameX,
                      const BreakendName& nameY, SeqBlockPool& pool) {
    if (X.groupIndex >= 0 && Y.groupIndex >= 0) return false;
    auto [x, a] = BreakendSeq::splitPoint(X);
    auto [y, b] = BreakendSeq::splitPoint(Y);
    JunctionCut j = findJunctionOffset(x, a, y, b);
    if (!j.found) {
        // Reverse complementing y mirrors its split to |y| - b. The cuts at y's split are then
        // turned back into Y's own orientation, which swaps left and right, so p3 is made from p4
        // before p4 is overwritten.
        j = findJunctionOffset(x, a, reverseComplement(y), static_cast<int>(y.size()) - b);
        if (!j.found) return false;
        std::string p3 = reverseComplement(j.p4);
        j.p4 = reverseComplement(j.p3);
        j.p3 = std::move(p3);
    }
    int group = X.groupIndex >= 0 ? X.groupIndex : Y.groupIndex;
    // A group is added only after the sequences have met, so a failed join leaves no empty group
    // behind.
    if (group < 0) {
        groups.emplace_back();
        group = static_cast<int>(groups.size()) - 1;
    }
    BreakendSeq::joinGroup(X, groups, j.p1, j.p2, group, nameX, pool);
    BreakendSeq::joinGroup(Y, groups, j.p3, j.p4, group, nameY, pool);
    return true;
}

MergedBreakends mergeBreakendSequences(const std::string& A1, const std::string& B1, const std::string& A2,
                                       const std::string& B2, int c, int d, int e, int f, bool reversed) {
    MergedBreakends out;
    long r = mergeOffset(A1, A2, c);
    long r2 = mergeOffset(B1, B2, d);
    // Both sides must fit, or the result stays empty with merged false. For a side with an empty
    // half, r or r2 counts only by its sign.
    if (r < 0 || r2 < 0) return out;
    out.merged = true;
    auto size = [](const std::string& s) { return static_cast<int>(s.size()); };
    if (!A1.empty() && !A2.empty()) {
        // The two forms are reverse complements of each other. With A1 "AACG", c 1, A2 "GTTA" and
        // r 2, reversed gives "AAC" split at 1, otherwise "GTT" split at 2.
        out.g = reversed ? A1.substr(0, c) + reverseComplement(A2.substr(0, r)) : A2.substr(0, r) + reverseComplement(A1.substr(0, c));
        out.gSplit = reversed ? c : static_cast<int>(r);
    } else if (!A1.empty()) {
        out.g = reversed ? A1 : reverseComplement(A1);
        out.gSplit = reversed ? c : size(A1) - c;
    } else if (!A2.empty()) {
        out.g = reversed ? reverseComplement(A2) : A2;
        out.gSplit = reversed ? size(A2) - e : e;
    }
    if (!B1.empty() && !B2.empty()) {
        out.h = reversed ? reverseComplement(B1.substr(d)) + B2.substr(r2) : reverseComplement(B2.substr(r2)) + B1.substr(d);
        out.hSplit = reversed ? size(B1) - d : size(B2) - static_cast<int>(r2);
    } else if (!B1.empty()) {
        out.h = reversed ? reverseComplement(B1) : B1;
        out.hSplit = reversed ? size(B1) - d : d;
    } else if (!B2.empty()) {
        out.h = reversed ? B2 : reverseComplement(B2);
        out.hSplit = reversed ? f : size(B2) - f;
    }
    return out;
}

int findOverlapShift(const std::string& x, const std::string& y, int a) {
    // y's base s lies under x's base a: x "ACGTAC", y "GTAC" and a 4 fail at s = 3 and give 2. The
    // cast comes before the subtraction, so an empty y starts at -1 and skips the loop.
    for (long s = static_cast<long>(y.size()) - 1; s >= 1; --s)
        if (agreeAt(x, y, a - s)) return static_cast<int>(s);
    return -1;
}
