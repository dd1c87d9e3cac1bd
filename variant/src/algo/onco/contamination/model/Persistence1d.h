// One-dimensional topological persistence of a float sequence: every local
// minimum is paired with the maximum at which its basin merges into a deeper
// one. The change-point search of the kernel segmentation ranks its
// candidates by this pairing.
#pragma once

#include <vector>

struct PersistencePair {
    int minIndex = 0;
    int maxIndex = 0;
    float persistence = 0;  // value at the maximum minus value at the minimum
};

struct PersistenceResult {
    // Sorted by increasing persistence, equal persistence by increasing
    // minimum index.
    std::vector<PersistencePair> pairs;
    // The minimum index of the first component, -1 for an empty sequence.
    int globalMinimumIndex = -1;
};

// Pairs `values` (values are numbers, never NaN). Throws RuntimeError
// "Components.front().Alive" if the first component died, which a correct
// pairing never lets happen.
PersistenceResult persistence1d(const std::vector<float>& values);
