/*
 * Counts a group's optical duplicates from the coordinates in its read names.
 * countOpticalDuplicates sorts the points into buckets by read group and tile, and duplicatesAmong
 * links near points within each bucket by union-find. A bucket adds its points minus its clusters,
 * so a lone point adds nothing.
 */
#include "algo/dedup/OpticalDuplicates.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

#include "readdata/read/Read.h"

bool parseOpticalPoint(const char* name, int32_t& tile, int32_t& x, int32_t& y) {
    const size_t n = strlen(name);
    int colons = 0;
    const char* third = nullptr;
    // Walks back from the end and stops before index 0, so a leading colon is not counted.
    // "M1:7:FC:2:1101:500:900" has six colons, and the third from the end leaves "1101:500:900".
    for (size_t i = n; i-- > 1;) {
        if (name[i] != ':') continue;
        if (++colons == 3) third = name + i + 1;
    }
    if (colons < 4) return false;
    return sscanf(third, "%d:%d:%d", &tile, &x, &y) == 3;
}

namespace {

struct Point {
    int32_t x, y;
};

// Returns the root of i, halving the path on the way; a root is its own parent.
int32_t find(std::vector<int32_t>& parent, int32_t i) {
    while (parent[size_t(i)] != i) i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
    return i;
}

// Points minus clusters of single linkage within `d` in x and y.
int32_t duplicatesAmong(std::vector<Point>& points, int32_t d) {
    // With x ascending, the inner loop can stop at the first point more than d to the right.
    std::sort(points.begin(), points.end(),
              [](const Point& a, const Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    std::vector<int32_t> parent(points.size());
    std::iota(parent.begin(), parent.end(), 0);
    int32_t clusters = int32_t(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        // Widened to 64 bits, as the difference of two int32_t values can overflow.
        for (size_t j = i + 1; j < points.size() && int64_t(points[j].x) - points[i].x <= d; ++j) {
            if (std::llabs(int64_t(points[j].y) - points[i].y) > d) continue;
            const int32_t a = find(parent, int32_t(i)), b = find(parent, int32_t(j));
            if (a == b) continue;
            // Links chain: with d = 100 and equal y, x = 0, 80 and 160 form one cluster, giving 3
            // - 1 = 2 duplicates, although the outer two are 160 apart.
            parent[size_t(std::max(a, b))] = std::min(a, b);
            --clusters;
        }
    }
    return int32_t(points.size()) - clusters;
}

}  // namespace

int32_t countOpticalDuplicates(const DupPairEntry* entries, int32_t count, uint32_t lowerBound, uint32_t lo,
                               uint32_t hi, int32_t distance) {
    if (count < 1 || !entries[0].first) return 0;
    const Read& lead = *entries[0].first;
    if (lead.start < lowerBound || lead.start >= hi || lead.end <= lo) return 0;
    std::map<std::pair<const void*, int32_t>, std::vector<Point>> byTile;
    for (int32_t i = 0; i < count; ++i) {
        const Read* read = entries[i].first ? entries[i].first : entries[i].second;
        int32_t tile = 0, x = 0, y = 0;
        // Entries without a usable name or with a negative tile are left out of both points and
        // clusters.
        if (!read || !read->name || !parseOpticalPoint(read->name, tile, x, y) || tile < 0) continue;
        byTile[{read->readGroup, tile}].push_back(Point{x, y});
    }
    int32_t duplicates = 0;
    for (auto& [key, points] : byTile) duplicates += duplicatesAmong(points, distance);
    return duplicates;
}
