// FeatureThreadPhaser::splitByReadThread: where both haplotypes carry the
// same alleles their paths share a chain of the graph, entered by two or
// more branches and left by two or more. The threads that run through the
// whole chain and on both sides show which branch continues into which; the
// chain gets one copy per supported pairing. Shorter chains go first.
#include <cstdio>
#include <queue>
#include <set>
#include <tuple>

#include "algo/phaser/thread/FeatureThreadPhaser.h"
#include "base/Check.h"
#include "base/Timer.h"

namespace PHASER {

namespace {

// At most this many threads through a shape: every thread counts and the
// split must leave no branch unlinked.
constexpr int32_t FEW_THREADS = 9;

}  // namespace

// Follows single out-edges from a until a vertex has two or more, which ends the chain. A chain
// may be one vertex: if a has 2 in-edges and 2 out-edges, the loop stops at once and len is 0. On
// false, shape may hold a partial chain without features, so use it only on true.
bool FeatureThreadPhaser::findXShape(int64_t a, XShape& shape) const {
    const FeatureThreadGraph& g = *graph;
    if (g.inDegree(a) < 2 || g.outDegree(a) == 0) return false;
    shape = XShape();
    for (int64_t c = a;;) {
        // Paths joining inside the chain rule the shape out. This also ends the walk on a cycle,
        // because the vertex where the cycle closes has at least two in-edges.
        if (!shape.vertices.empty() && (c == a || g.inDegree(c) != 1)) return false;
        shape.vertices.push_back(c);
        const size_t out = g.outDegree(c);
        if (out >= 2) break;
        c = g.outTarget(c, 0);
        if (g.outDegree(c) == 0) return false;
    }
    for (int64_t v : shape.vertices) shape.features.push_back(g.v2features[size_t(v)]);
    shape.len = shape.features.back().locus - shape.features.front().locus;
    shape.priority = double(shape.len);
    return true;
}

// Refreshes the branches of a shape that may have waited while other splits rewired its ends. Row
// i of links is in-edge i of the first vertex and column j is out-edge j of the last, the numbers
// match returns, so the graph must not change before the links are counted.
bool FeatureThreadPhaser::prepareXShape(XShape& shape) const {
    const FeatureThreadGraph& g = *graph;
    const int64_t first = shape.vertices.front(), last = shape.vertices.back();
    shape.nIn = g.inDegree(first);
    shape.nOut = g.outDegree(last);
    if (shape.nIn < 2 || shape.nOut < 2) return false;
    shape.links.assign(shape.nIn, std::vector<XShape::Link>(shape.nOut));
    shape.in_vs.clear();
    shape.out_vs.clear();
    for (size_t i = 0; i < shape.nIn; ++i) shape.in_vs.push_back(g.inSource(first, i));
    for (size_t j = 0; j < shape.nOut; ++j) shape.out_vs.push_back(g.outTarget(last, j));
    return true;
}

// Keeps a frontier per edge of v, the vertices the thread can have reached through it, and drops
// the edge when its frontier runs dry. Copied chains let two edges lead to the same feature, so
// one entry may not tell them apart. If edges 0 and 2 fit at pos and only 2 goes on to fit the
// next entry, the result is {2}; if neither does, it is empty.
std::vector<int64_t> FeatureThreadPhaser::match(int64_t v, int64_t t, int64_t pos, bool forward) const {
    const FeatureThreadGraph& g = *graph;
    const std::vector<Feature>& r = threads[size_t(t)].features;
    VARIANT_CHECK((pos >= 0) && (pos < (int)r.size()), "(pos>=0) && (pos < (int)r.size())");
    const auto step = [&](int64_t u, size_t i) { return forward ? g.outTarget(u, i) : g.inSource(u, i); };
    const auto degree = [&](int64_t u) { return forward ? g.outDegree(u) : g.inDegree(u); };
    const auto fits = [&](int64_t u, int64_t h) {
        // An undetermined entry fits no vertex, so it ends the match of every candidate edge it is
        // tested against.
        return r[size_t(h)].allele != -1 && g.v2features[size_t(u)] == r[size_t(h)];
    };
    std::vector<int64_t> numbers;
    std::vector<std::set<int64_t>> frontiers;
    for (size_t i = 0; i < degree(v); ++i)
        if (fits(step(v, i), pos)) {
            numbers.push_back(int64_t(i));
            frontiers.push_back({step(v, i)});
        }
    for (int64_t h = forward ? pos + 1 : pos - 1; numbers.size() >= 2 && h >= 0 && h < int64_t(r.size());
         h += forward ? 1 : -1) {
        std::vector<int64_t> keptNumbers;
        std::vector<std::set<int64_t>> kept;
        for (size_t c = 0; c < numbers.size(); ++c) {
            std::set<int64_t> next;
            for (int64_t u : frontiers[c])
                for (size_t i = 0; i < degree(u); ++i)
                    if (fits(step(u, i), h)) next.insert(step(u, i));
            if (next.empty()) continue;
            keptNumbers.push_back(numbers[c]);
            kept.push_back(std::move(next));
        }
        numbers = std::move(keptNumbers);
        frontiers = std::move(kept);
    }
    return numbers;
}

// Adds to the counts that prepareXShape zeroed. Occurrences are kept per feature, not per vertex,
// so a copied chain sees the same threads as its original, and the branch matches decide which of
// them count. A side with no fitting branch, or several, leaves the thread out.
void FeatureThreadPhaser::countXShapeLinks(XShape& shape) const {
    if (debug) fputs("\n", stderr);
    const auto index = featureIndex.find(shape.features.front());
    if (index == featureIndex.end()) return;
    const size_t chain = shape.vertices.size();
    for (const auto& [t, e] : occurrences[size_t(index->second)]) {
        const std::vector<Feature>& entries = threads[size_t(t)].features;
        // The thread needs an entry before the chain and one after it, which keeps both match
        // positions in range. With 5 entries and a chain of 3, e = 1 passes (3 < 4) and e = 2 does
        // not (3 < 3).
        if (!(int64_t(chain) < int64_t(entries.size()) - e) || e <= 0) continue;
        bool through = true;
        for (size_t i = 0; i < chain && through; ++i) through = entries[size_t(e) + i] == shape.features[i];
        if (!through) continue;
        const std::vector<int64_t> out = match(shape.vertices.back(), t, e + int64_t(chain), true);
        if (out.size() != 1) continue;
        const std::vector<int64_t> in = match(shape.vertices.front(), t, e - 1, false);
        if (in.size() != 1) continue;
        ++shape.links[size_t(in[0])][size_t(out[0])].count;
        if (debug) {
            fprintf(stderr, "rid_pos (%d,%d), thread :", int(t), int(e));
            for (const Feature& f : entries) fprintf(stderr, " %d/%d", f.locus, f.allele);
            fprintf(stderr, " in %d out %d\n", int(in[0]), int(out[0]));
        }
    }
}

// With two branches on each side, links (0,0) and (1,1) are complete, while (0,0) and (0,1) leave
// in branch 1 unlinked.
bool FeatureThreadPhaser::isCompleteSplit(const XShape& shape) {
    for (size_t i = 0; i < shape.nIn; ++i) {
        bool any = false;
        for (size_t j = 0; j < shape.nOut; ++j) any = any || shape.links[i][j].linked;
        if (!any) return false;
    }
    for (size_t j = 0; j < shape.nOut; ++j) {
        bool any = false;
        for (size_t i = 0; i < shape.nIn; ++i) any = any || shape.links[i][j].linked;
        if (!any) return false;
    }
    return true;
}

void FeatureThreadPhaser::printXShape(const XShape& shape) const {
    fputc('V', stderr);
    for (size_t i = 0; i < shape.vertices.size(); ++i) fprintf(stderr, "%s%d", i ? "," : "", int(shape.vertices[i]));
    fputs(" P", stderr);
    for (size_t i = 0; i < shape.features.size(); ++i)
        fprintf(stderr, "%s%d/%d", i ? "," : "", shape.features[i].locus, shape.features[i].allele);
    fprintf(stderr, " len=%d stage=%d priority=%f", int(shape.len), shape.stage, shape.priority);
}

// The shapes waiting to be split, and the first vertex of each.
struct FeatureThreadPhaser::XShapeQueue {
    // Lowest stage first, then the shortest span, then the lowest first
    // vertex, so that equal shapes leave the queue in the same order on
    // every run.
    struct LaterShape {
        // A priority_queue keeps the greatest element on top, so the comparison is reversed to
        // bring out the smallest tuple. A stage 0 shape of length 500 leaves before a stage 1
        // shape of length 20.
        bool operator()(const XShape& a, const XShape& b) const {
            return std::make_tuple(a.stage, a.priority, a.vertices[0]) >
                   std::make_tuple(b.stage, b.priority, b.vertices[0]);
        }
    };
    std::priority_queue<XShape, std::vector<XShape>, LaterShape> shapes;
    // Must change together with shapes: a vertex left behind here would keep queueXShapeAt from
    // queueing a shape at it again.
    std::set<int64_t> firsts;
};

void FeatureThreadPhaser::queueXShapeAt(XShapeQueue& queue, int64_t v, const char* heading) const {
    const FeatureThreadGraph& g = *graph;
    XShape x;
    if (queue.firsts.count(v) || !findXShape(v, x)) return;
    if (debug) {
        fprintf(stderr, "%s in %d out %d : ", heading, int(g.inDegree(v)), int(g.outDegree(x.vertices.back())));
        printXShape(x);
        fputs("\n", stderr);
    }
    queue.shapes.push(std::move(x));
    queue.firsts.insert(v);
}

// If prepareXShape refused the shape, nIn and nOut are the current degrees, but the branch lists
// are those of its last successful call, empty if there was none.
void FeatureThreadPhaser::printXShapeBranches(const XShape& x) const {
    const FeatureThreadGraph& g = *graph;
    const auto list = [&](const std::vector<int64_t>& vs) {
        for (int64_t v : vs)
            fprintf(stderr, " V%d_P%d/%d", int(v), g.v2features[size_t(v)].locus, g.v2features[size_t(v)].allele);
    };
    printXShape(x);
    fprintf(stderr, " in %d :", int(x.nIn));
    list(x.in_vs);
    fprintf(stderr, " out %d :", int(x.nOut));
    list(x.out_vs);
}

bool FeatureThreadPhaser::linkXShapeBranches(XShape& x) const {
    countXShapeLinks(x);
    int32_t tot = 0;
    for (const auto& row : x.links)
        for (const XShape::Link& cell : row) tot += cell.count;
    // Above 9 threads a pairing needs prune_factor threads or the prune_ratio share of tot: with
    // 20 threads and a ratio of 0.1, 2 are enough. With 9 or fewer, a single thread links its
    // pairing.
    for (auto& row : x.links)
        for (XShape::Link& cell : row)
            cell.linked =
                tot > FEW_THREADS ? cell.count >= prune_factor || cell.count >= prune_ratio * tot : cell.count > 0;
    // Above the limit the shape splits even if a branch has no link, and spliceXShape then leaves
    // that branch cut off from the chain. Otherwise an unlinked branch refuses the split, as does
    // a shape without threads.
    const bool split = tot > FEW_THREADS || isCompleteSplit(x);
    if (!debug) return split;
    fputs(" in_out_cnt:", stderr);
    for (const auto& row : x.links)
        for (const XShape::Link& cell : row) fprintf(stderr, " %d", cell.count);
    fprintf(stderr, " tot_cnt:%d spliited:%c ", tot, split ? 't' : 'f');
    fputs(" in_out_link:", stderr);
    for (const auto& row : x.links)
        for (const XShape::Link& cell : row) fprintf(stderr, " %d", int(cell.linked));
    fputs("\n", stderr);
    if (split) {
        fputs("Split result : ", stderr);
        for (const auto& row : x.links)
            for (const XShape::Link& cell : row) fprintf(stderr, " %d", int(cell.linked));
        fputs(" ", stderr);
    }
    return split;
}

// Needs the links marked by linkXShapeBranches. With (0,0) linked by 7 threads and (1,1) by 5, the
// first pair of branches is joined to the old chain with weight 7, and the second gets a copy
// whose edges all weigh 5. Edges inside the old chain keep their former weights.
std::set<int64_t> FeatureThreadPhaser::spliceXShape(const XShape& x) {
    FeatureThreadGraph& g = *graph;
    const int64_t first = x.vertices.front(), last = x.vertices.back();
    // The branch edges all go before any is added back, so the old chain keeps only its first
    // pairing and old weights do not add to the new ones.
    for (int64_t v : x.in_vs) g.removeEdge(v, first);
    for (int64_t v : x.out_vs) g.removeEdge(last, v);
    std::set<int64_t> affected(x.in_vs.begin(), x.in_vs.end());
    affected.insert(x.out_vs.begin(), x.out_vs.end());
    size_t k = 0;
    for (size_t in = 0; in < x.nIn; ++in)
        for (size_t out = 0; out < x.nOut; ++out) {
            if (!x.links[in][out].linked) continue;
            const int32_t w = x.links[in][out].count;
            int64_t s = first, t = last;
            if (k++ > 0) {
                int64_t previous = -1;
                for (const Feature& f : x.features) {
                    const int64_t copy = g.addNode(f);
                    if (previous >= 0)
                        g.addEdge(previous, copy, w);
                    else
                        s = copy;
                    previous = copy;
                }
                t = previous;
            }
            // Joining a chain directly to its own other end would close a loop, so the process
            // stops instead.
            VARIANT_CHECK((x.in_vs[in] != t) && (s != x.out_vs[out]),
                          "(xshape->in_vs[in] != t) && (s != xshape->out_vs[out])");
            g.addEdge(x.in_vs[in], s, w);
            g.addEdge(t, x.out_vs[out], w);
            if (debug) fprintf(stderr, " V%d=>(V%d..V%d)=>V%d", int(x.in_vs[in]), int(s), int(t), int(x.out_vs[out]));
        }
    return affected;
}

// Walks back from each branch vertex over single in-edges to where a chain could start. The first
// step ignores the out-degree of r, which may be the branching last vertex of a chain; any later
// vertex without exactly one out-edge cannot lie inside that chain and stops the walk. Returning
// to r ends it on a cycle.
void FeatureThreadPhaser::queueAffectedXShapes(XShapeQueue& queue, const std::set<int64_t>& affected) const {
    const FeatureThreadGraph& g = *graph;
    for (int64_t r : affected) {
        int64_t c = r;
        for (bool firstStep = true; g.inDegree(c) == 1 && (firstStep || (c != r && g.outDegree(c) == 1));
             firstStep = false)
            c = g.inSource(c, 0);
        if (g.inDegree(c) >= 2) queueXShapeAt(queue, c, "Find a new x shape");
    }
}

// Tests every vertex for a shape and compares the number with both parts of the queue. The split
// shape must have left firsts before this call, or its entry would upset the comparison.
void FeatureThreadPhaser::checkXShapeQueue(XShapeQueue& queue, const std::set<int64_t>& affected) const {
    const FeatureThreadGraph& g = *graph;
    fprintf(stderr, "Double check %d xshapes : ", int(queue.shapes.size()));
    size_t found = 0;
    for (size_t v = 0; v < g.vertexCount(); ++v) {
        XShape y;
        if (!findXShape(int64_t(v), y)) continue;
        ++found;
        printXShape(y);
        fputs(" ", stderr);
    }
    fprintf(stderr, " peakmem=%d\n", int(peakRss() >> 20));
    if (found != queue.shapes.size() || found != queue.firsts.size()) {
        fprintf(stderr, "Mismatch exp %d real %d xshape_vs %d :", int(found), int(queue.shapes.size()),
                int(queue.firsts.size()));
        for (int64_t v : queue.firsts)
            fprintf(stderr, " V%d_P%d/%d", int(v), g.v2features[size_t(v)].locus, g.v2features[size_t(v)].allele);
        fputs("\n", stderr);
        for (int64_t r : affected) {
            int64_t c = r;
            while (g.inDegree(c) == 1) c = g.inSource(c, 0);
            if (g.inDegree(c) >= 2) queueXShapeAt(queue, c, "Find a new x shape");
        }
    }
    dumpGraph("split_%s_%d.dot", dumpCount_++);
}

// Seeds the queue from every vertex, then works until it is empty, while splits may add shapes.
// Preparing, linking and splicing go in that order: counting needs the zeroed matrix and splicing
// the marked links.
void FeatureThreadPhaser::splitByReadThread() {
    XShapeQueue queue;
    for (size_t m = 0; m < graph->vertexCount(); ++m) queueXShapeAt(queue, int64_t(m), "Find a x shape");

    while (!queue.shapes.empty()) {
        XShape x = queue.shapes.top();
        queue.shapes.pop();
        const int64_t first = x.vertices.front();
        // 1. The shape as the graph has it now; gone or refused for good.
        if (!prepareXShape(x)) {
            if (debug) {
                fputs("Remove a invalid x shape : ", stderr);
                printXShapeBranches(x);
                fputs("\n", stderr);
            }
            queue.firsts.erase(first);
            continue;
        }
        if (debug) {
            fputs("Split a x shape : ", stderr);
            printXShapeBranches(x);
            fputs(" ", stderr);
        }
        // Stage 1 shapes come out only when no stage 0 shape is left, and this path queues
        // nothing, so from here on the loop just empties the queue.
        if (x.stage == 1) {
            queue.firsts.erase(first);
            if (debug) fputs("can't split for stage 1\n", stderr);
            continue;
        }
        // 2. The branch pairings the threads support; a second chance later.
        if (!linkXShapeBranches(x)) {
            if (debug) fputs("Can't be splitted.\n", stderr);
            // The first vertex stays in firsts, because the shape goes back into the queue.
            ++x.stage;
            queue.shapes.push(std::move(x));
            continue;
        }
        // 3. A copy of the chain per pairing.
        const std::set<int64_t> affected = spliceXShape(x);
        // A later split nearby may give the old chain several in-edges again, and a leftover entry
        // would then block its new shape.
        queue.firsts.erase(first);
        if (debug) fputs("\n", stderr);
        // 4. The branch vertices may now end or start chains of their own.
        queueAffectedXShapes(queue, affected);
        if (debug) checkXShapeQueue(queue, affected);
    }
}

}  // namespace PHASER
