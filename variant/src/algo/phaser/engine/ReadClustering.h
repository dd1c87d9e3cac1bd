// Seeded k-centroid clustering of the reads of a group of nearby variants by
// the alleles they show: the best-covered read seeds the first centroid, the
// read that fits the centroids worst seeds the next, centroids follow the
// per-site majority of their reads, and those left with under a tenth of
// the assigned reads go. A read or centroid is an allele vector, one entry
// per site: the allele index (0 to 3) or -1 where it shows none. Pure
// functions, on the caller's thread; every input gives a result.
#pragma once

#include <cstdint>
#include <vector>

namespace PHASER {

using AlleleVector = std::vector<int32_t>;

struct ClusterParams {
    int32_t maxClusters = 4;     // the most centroids
    int32_t maxIterations = 10;  // the most refinement rounds after each new centroid
};

// Sites where both show an allele and the alleles differ.
int32_t disagreement(const AlleleVector& read, const AlleleVector& centroid);

// Per read the centroid it disagrees with least (-1 when two tie for it, or
// without centroids) and that disagreement.
void assignReadsToCentroids(const std::vector<AlleleVector>& reads, const std::vector<AlleleVector>& centroids,
                            std::vector<int32_t>& assignment, std::vector<int32_t>& mismatch);
// Every centroid becomes, per site, the most frequent allele of its reads
// (the lowest on ties, 0 where none shows one).
void updateCentroids(const std::vector<AlleleVector>& reads, std::vector<AlleleVector>& centroids,
                     const std::vector<int32_t>& assignment);
// The centroids of `reads` with the final assignment and disagreements.
void clusterReads(const ClusterParams& params, const std::vector<AlleleVector>& reads,
                  std::vector<AlleleVector>& centroids, std::vector<int32_t>& assignment,
                  std::vector<int32_t>& mismatch);

}  // namespace PHASER
