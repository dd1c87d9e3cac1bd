/*
 * Visits the values from lowest to highest and grows an interval around each local minimum, as if
 * water were rising. An index with no visited neighbour opens a component, one with a single
 * visited neighbour extends it, and one between two components merges them and emits a pair. For
 * {1, 3, 0, 2} the indices come in the order 2, 0, 3, 1; the last joins both basins, pairs minimum
 * 0 with maximum 1 at persistence 2, and leaves index 2 as the global minimum.
 */
#include "algo/onco/contamination/model/Persistence1d.h"

#include <algorithm>
#include <numeric>

#include "base/Exception.h"

namespace {

struct Component {
    int leftEdge = 0;
    int rightEdge = 0;
    int minIndex = 0;
    float minValue = 0;
    bool alive = true;
};

}  // namespace

PersistenceResult persistence1d(const std::vector<float>& values) {
    PersistenceResult result;
    const int n = static_cast<int>(values.size());
    std::vector<int> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    // Stability makes equal values come in index order, so a flat valley gets one minimum, at its
    // left end.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return values[a] < values[b]; });

    // Kept current only at the two edges of a living component. Interior entries may still name a
    // dead one, which is harmless because an unvisited index can only touch an edge.
    std::vector<int> cell(values.size(), -1);  // component of each processed index
    std::vector<Component> components;
    for (const int i : order) {
        const int left = i > 0 ? cell[i - 1] : -1;
        const int right = i + 1 < n ? cell[i + 1] : -1;
        if (left < 0 && right < 0) {
            cell[i] = static_cast<int>(components.size());
            components.push_back(Component{i, i, i, values[i], true});
        } else if (left >= 0 && right < 0) {
            components[left].rightEdge = i;
            cell[i] = left;
        } else if (left < 0) {
            components[right].leftEdge = i;
            cell[i] = right;
        } else {
            Component& l = components[left];
            Component& r = components[right];
            // The pair takes the higher minimum, the right one on equal values.
            const int pairedMin = l.minValue > r.minValue ? l.minIndex : r.minIndex;
            // The higher minimum dies, the later-created one on equal values.
            int dead = right;
            if (l.minValue > r.minValue || (l.minValue == r.minValue && left > right)) dead = left;
            const int survivor = dead == left ? right : left;
            Component& d = components[dead];
            Component& s = components[survivor];
            d.alive = false;
            // The order of the minima tells on which side the dead component lies, and so which
            // edge the survivor takes over.
            if (d.minIndex < s.minIndex)
                s.leftEdge = d.leftEdge;
            else
                s.rightEdge = d.rightEdge;
            cell[d.leftEdge] = survivor;
            cell[d.rightEdge] = survivor;
            cell[i] = survivor;

            PersistencePair pair;
            const bool maxIsLower = values[i] < values[pairedMin] || (values[i] == values[pairedMin] && i < pairedMin);
            pair.minIndex = maxIsLower ? i : pairedMin;
            pair.maxIndex = maxIsLower ? pairedMin : i;
            pair.persistence = values[pair.maxIndex] - values[pair.minIndex];
            result.pairs.push_back(pair);
        }
    }
    std::sort(result.pairs.begin(), result.pairs.end(), [](const PersistencePair& a, const PersistencePair& b) {
        if (a.persistence != b.persistence) return a.persistence < b.persistence;
        return a.minIndex < b.minIndex;
    });
    if (!components.empty()) {
        // The first component holds the lowest value and was created first, so it wins each merge,
        // ties included.
        if (!components.front().alive) throw RuntimeError("Components.front().Alive");
        result.globalMinimumIndex = components.front().minIndex;
    }
    return result;
}
