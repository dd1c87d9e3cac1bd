// HiFiHPCaller, the algo "HelicaroHP": calls length variants of short tandem
// repeats. Per window the engine finds the repeat tracts (RepeatTracts.h),
// measures the repeat length every spanning read shows, turns the lengths
// into alleles, scores each read against each allele with the repeat model
// (RepeatModelTable.h) or, where the model has no entry, a Poisson stutter
// model, computes per-sample genotype likelihoods and hands the site to the
// variant-caller base for quality, annotation and output. With repeat_stat
// each worker writes one line per judged tract to "<temp VCF>.stat", which
// merge() appends to the statistics output in shard order.
//
// A non-traversal run with model_param packs a repeat model text into a
// model file (model file's JSON: the parameter file's keys plus
// "repeat_model"), which a later run reads with --model.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/caller/VariantCallAlgo.h"
#include "algo/vcall/helicarohp/RepeatModelTable.h"
#include "algo/vcall/helicarohp/RepeatTracts.h"

class TextOutputFile;

class HiFiHPCaller : public VariantCallAlgo {
public:
    class Engine;

    // The base, the command line, --model (which may set only the tunable
    // options), then the options and the output. Throws InvalidArgument with
    // the algo name first (": invalid <option> <value>", ": missing output
    // file", ": invalid --model_param usage", ": missing model data",
    // ": max_repeat_count smaller than min_repeat_count (X < M)", the
    // missing-input texts, the model file texts). Main thread.
    HiFiHPCaller(const DriverContext* context, int argc, char** argv);
    ~HiFiHPCaller() override;

    // The base's init (non-traversal: saveModel); then known sites, the
    // statistics output and the model table.
    void init() override;
    // The base's finish, then the statistics output moves into place.
    void finish() override;
    // Appends the shard's statistics part, then the base's merge.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;
    // The "repeat_model" string of a --model file becomes the model text;
    // false when the document has no such key.
    bool loadModelData(const std::string& jsonText) override;
    // Writes the model file `outputPath` from the JSON parameter file
    // `paramPath` and the model text. RuntimeError on failure.
    void saveModel(const std::string& paramPath, const std::string& outputPath);

    // Reads the whole file at `path` into the model text.
    void loadModelText(const std::string& path);
    // Throws InvalidArgument naming the file when the last repeat_model file
    // read holds no repeat model entry (an empty file, a FASTA, a table of
    // another kind).
    void checkModelFile() const;

    int32_t ploidy = 2;
    RepeatScanParams params;
    double lambda = 0.01;
    double beta = 0.0;
    std::vector<std::string> knownSitesPaths;
    std::vector<std::unique_ptr<VCFCache>> knownSites;
    std::string repeatStatPath;
    std::unique_ptr<TextOutputFile> repeatStat;
    std::string modelText;
    std::string modelPath;  // the file modelText came from, if any
    RepeatModelTable table;
};

// Log10 likelihood of a read showing `observed` copies of a repeat whose
// allele holds `copies`, from the model table entry when there is one
// (copies below 256), else the Poisson stutter model with rate
// copies x lambda and the read's base quality `qual` (clamped to 127).
// Infinite for a read the Poisson model cannot score.
double repeatReadLikelihood(const RepeatModelTable& table, uint32_t unitKey, int32_t copies, int32_t observed,
                            double lambda, uint8_t qual);
