/*
 * Groups reads by their alleles at shared sites, in the manner of k-means, with the number of
 * groups found on the way. It starts from the read covering the most sites and keeps adding the
 * worst-fitting read as a new centroid, alternating between assigning reads and taking majorities.
 * Small groups are dropped at the end and the reads assigned anew. Assignment and mismatch always
 * describe the centroids of the last assignment pass, so each change to the centroids must be
 * followed by another.
 */
#include "algo/phaser/engine/ReadClustering.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace PHASER {

namespace {

// Allele indexes the majority counts.
constexpr int ALLELE_SLOTS = 4;
// A centroid keeps at least this share of the assigned reads.
constexpr double MIN_CENTROID_SHARE = 0.1;

int64_t sum(const std::vector<int32_t>& values) {
    return std::accumulate(values.begin(), values.end(), int64_t(0));
}

// The first read with the highest value.
size_t firstMax(const std::vector<int32_t>& values) {
    // Needs a non-empty list, as the result is used as an index.
    return size_t(std::max_element(values.begin(), values.end()) - values.begin());
}

// After a new centroid: when it still has sites without an allele, refine
// once so that it takes its reads' majority there.
void fillNewest(const std::vector<AlleleVector>& reads, std::vector<AlleleVector>& centroids,
                std::vector<int32_t>& assignment, std::vector<int32_t>& mismatch) {
    const AlleleVector& newest = centroids.back();
    if (std::find(newest.begin(), newest.end(), -1) == newest.end()) return;
    // Updates every centroid, not just the newest, so all reads must be assigned again afterwards.
    updateCentroids(reads, centroids, assignment);
    assignReadsToCentroids(reads, centroids, assignment, mismatch);
}

}  // namespace

int32_t disagreement(const AlleleVector& read, const AlleleVector& centroid) {
    int32_t d = 0;
    // Only sites where both have an allele count: {0, 1, -1} against {0, 2, 3} gives 1.
    for (size_t k = 0; k < read.size() && k < centroid.size(); ++k)
        d += read[k] != -1 && centroid[k] != -1 && read[k] != centroid[k];
    return d;
}

void assignReadsToCentroids(const std::vector<AlleleVector>& reads, const std::vector<AlleleVector>& centroids,
                            std::vector<int32_t>& assignment, std::vector<int32_t>& mismatch) {
    assignment.assign(reads.size(), -1);
    mismatch.assign(reads.size(), 0);
    for (size_t r = 0; r < reads.size(); ++r) {
        int32_t best = 0;
        for (size_t j = 0; j < centroids.size(); ++j) {
            const int32_t d = disagreement(reads[r], centroids[j]);
            if (j == 0 || d < best) {
                assignment[r] = int32_t(j);
                best = d;
            } else if (d == best) {
                // A tie leaves the read unassigned unless a later centroid is closer: distances 2,
                // 1, 1 give -1 with mismatch 1, and a fourth of 0 would take the read.
                assignment[r] = -1;
            }
        }
        mismatch[r] = best;
    }
}

void updateCentroids(const std::vector<AlleleVector>& reads, std::vector<AlleleVector>& centroids,
                     const std::vector<int32_t>& assignment) {
    for (size_t i = 0; i < centroids.size(); ++i) {
        AlleleVector& c = centroids[i];
        for (size_t k = 0; k < c.size(); ++k) {
            std::array<int32_t, ALLELE_SLOTS> counts{};
            for (size_t r = 0; r < reads.size(); ++r)
                if (assignment[r] == int32_t(i) && k < reads[r].size() && reads[r][k] >= 0 &&
                    reads[r][k] < ALLELE_SLOTS)
                    ++counts[size_t(reads[r][k])];
            // The lowest allele wins a tie, and a site that no assigned read covers becomes 0, so
            // no -1 is left after an update.
            c[k] = int32_t(std::max_element(counts.begin(), counts.end()) - counts.begin());
        }
    }
}

void clusterReads(const ClusterParams& params, const std::vector<AlleleVector>& reads,
                  std::vector<AlleleVector>& centroids, std::vector<int32_t>& assignment,
                  std::vector<int32_t>& mismatch) {
    centroids.clear();
    assignment.clear();
    mismatch.clear();
    if (reads.empty()) return;
    std::vector<int32_t> covered(reads.size());
    for (size_t r = 0; r < reads.size(); ++r)
        covered[r] = int32_t(std::count_if(reads[r].begin(), reads[r].end(), [](int32_t a) { return a >= 0; }));
    centroids.push_back(reads[firstMax(covered)]);
    assignReadsToCentroids(reads, centroids, assignment, mismatch);
    fillNewest(reads, centroids, assignment, mismatch);

    // Stops once every read matches some centroid exactly or the limit is reached; each pass adds
    // one centroid, so it ends.
    while (mismatch[firstMax(mismatch)] > 0 && int32_t(centroids.size()) < params.maxClusters) {
        centroids.push_back(reads[firstMax(mismatch)]);
        assignReadsToCentroids(reads, centroids, assignment, mismatch);
        fillNewest(reads, centroids, assignment, mismatch);
        const int64_t s0 = sum(mismatch);
        for (int32_t round = 0; s0 > 0 && round < params.maxIterations; ++round) {
            updateCentroids(reads, centroids, assignment);
            assignReadsToCentroids(reads, centroids, assignment, mismatch);
            const int64_t s = sum(mismatch);
            // `s0` stays the total from before the refinement, so rounds go on only while the
            // total is below that and above 0.
            if (s == 0 || s >= s0) break;
        }
    }

    std::vector<int64_t> counts(centroids.size(), 0);
    for (int32_t a : assignment)
        if (a >= 0) ++counts[size_t(a)];
    // Tied reads are in no count, so the share is taken of the assigned reads alone: with 50 of
    // them a centroid needs 5. If all are tied, the total is 0 and every centroid stays.
    const int64_t total = std::accumulate(counts.begin(), counts.end(), int64_t(0));
    std::vector<AlleleVector> kept;
    for (size_t i = 0; i < centroids.size(); ++i)
        if (double(counts[i]) >= MIN_CENTROID_SHARE * double(total)) kept.push_back(std::move(centroids[i]));
    centroids = std::move(kept);
    // Dropping centroids shifts the indexes, and reads of a dropped one must move to the nearest
    // that is left.
    assignReadsToCentroids(reads, centroids, assignment, mismatch);
}

}  // namespace PHASER
