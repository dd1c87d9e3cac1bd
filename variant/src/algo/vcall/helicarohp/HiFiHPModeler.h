// HiFiHPModeler, the algo "RepeatModel": learns the repeat model that
// HelicaroHP reads. Engines find the repeat tracts of each window
// (RepeatTracts.h) and, where the reads agree with the reference length,
// count how many reads show each copy count; finish() pools the counts of a
// unit's class, picks the usable range of counts around each reference
// count, fits the stutter qualities (RepeatSimulator.h) and writes one model
// line per class member and count. An optional detail file keeps the raw
// counts. Both files move into place only when complete.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/vcall/helicarohp/RepeatTracts.h"

class TextOutputFile;

// RepeatKey (unit, reference count) -> reads per observed copy count
// (3 x count x unit length entries).
using RepeatCounts = std::map<uint32_t, std::vector<uint32_t>>;

class HiFiHPModeler : public Algo {
public:
    class Engine;
    class Result;

    // Options and the output path of the segment; help mode prints the usage.
    // Throws InvalidArgument (algo name first): ": invalid option", ": invalid
    // <option> <value>", ": missing output file", ": extra argument after
    // output", ": max_repeat_count smaller than min_repeat_count (X < M)",
    // "Error: <name>: Missing reference" and the other missing-input texts.
    HiFiHPModeler(const DriverContext* context, int argc, char** argv);

    // Opens the known-sites files (contigs checked against the reference).
    void init() override;
    // Detail file, pooling, fit, model file (see the file comment).
    void finish() override;
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    // The model lines of pooled counts `v` of class `group` at count c, or
    // "" when the count is not modelled (range not on both sides of c, or
    // fewer than minGroupCount reads).
    static std::string modelLines(const std::string& group, const std::vector<std::string>& members, int32_t c,
                                  const std::vector<uint32_t>& v, double minDecay, int64_t minGroupCount);

    RepeatScanParams params;
    int32_t minGroupCount = 100;
    double minDecay = 1.5;
    bool phased = false;
    std::string outputPath;
    std::string detailPath;
    std::vector<std::string> knownSitesPaths;
    std::vector<std::unique_ptr<VCFCache>> knownSites;
    RepeatCounts counts;

private:
    void writeDetail(TextOutputFile& out) const;
};

class HiFiHPModeler::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, HiFiHPModeler* algo);
    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> result() override;

private:
    const HiFiHPModeler& algo_;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    RepeatWindow window_;
    RepeatWindow::ReadSelector select_;
    RepeatCounts counts_;
};

class HiFiHPModeler::Result : public Algo::Result {
public:
    RepeatCounts counts;
};

// Whether `read` is a BAM read whose HP tag holds 1 (the phased selection).
bool isHaplotypeOneRead(const Read& read);
