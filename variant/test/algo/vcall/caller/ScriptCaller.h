// _ScriptCaller: a test-only variant caller that calls what a script says,
// to drive the caller base (site quality, record emission, reference blocks,
// outputs and merges) through the driver without reads. The script format is
// in README.md beside this file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/vcall/caller/VariantCallAlgo.h"

class ScriptCaller : public VariantCallAlgo {
public:
    // One script line: a site (isSite) or a reference range [start, end).
    struct Entry {
        bool isSite = false;
        uint32_t start = 0;
        uint32_t end = 0;
        std::string ref;
        std::vector<std::string> alts;
        // Per output sample its log10 genotype likelihoods (empty: no data);
        // a range holds one vector for every position.
        std::vector<std::vector<double>> likelihoods;
        int32_t depth = 0;
        std::vector<std::pair<std::string, std::string>> info;
        std::vector<std::pair<std::string, std::string>> format;
    };

    ScriptCaller(const DriverContext* context, int argc, char** argv);

    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;

    // Entries per contig, in position order (sites before ranges that start
    // at the same position).
    std::map<std::string, std::vector<Entry>> script;

private:
    void loadScript(const std::string& path);
};
