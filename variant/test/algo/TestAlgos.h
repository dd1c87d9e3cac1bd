// Small algos registered by the test registration library: they follow the
// contract the way real algos do (option table, help mode, engines).
#pragma once

#include <string>

#include "algo/Algo.h"
#include "algo/AlgoOption.h"

// ProbeAlgo [--count N] [--verbose] output
class ProbeAlgo : public Algo {
public:
    ProbeAlgo(const DriverContext* context, int argc, char** argv);

    void merge(const Shard& shard, std::unique_ptr<Result> result) override;
    std::unique_ptr<Engine> createEngine(const DriverContext* context) override;

    int count = 1;
    bool verbose = false;
    std::string output;
    int merges = 0;
};

// Registered second under the name of the first TwiceProbe registration.
class SecondProbeAlgo : public ProbeAlgo {
public:
    using ProbeAlgo::ProbeAlgo;
};
