// The training of a variant model file: the hyper-parameter file (a JSON
// object whose top-level keys apply to both models and whose SNP and INDEL
// objects override them per model), its checks, the built-in parameter
// tables and the sequence that trains the SNP model, then the INDEL model,
// and saves the bundle. Messages start with the calling algo's name, except
// the trainer's "Model Training: ..." texts (GbdtTrainer.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/vmodel/train/GbdtTrainer.h"

struct ModelBundle;
class thread_coop;

// Key text to the compact JSON text of its value (a string keeps its
// double quotes), iterated in key order.
using HyperParamMap = std::map<std::string, std::string>;

// Fills `snp` and `indel` from the hyper-parameter file at `path`. Throws
// RuntimeError "<algo>: Hyper parameter file <path> is not readable" and
// "<algo>: Failed to parse hyper parameter file <path>: <message>"; a top
// level or section that is no object fails with the JSON library's error.
void loadHyperParams(const std::string& algo, const std::string& path, HyperParamMap& snp, HyperParamMap& indel);

// Checks the numeric keys of `params` in map order, writing "<algo>:
// Invalid <key> value <text>" to standard error for each bad one; then
// throws InvalidArgument "<algo>: Please double check the hyperparameters
// defined in json file" when any was bad.
void checkHyperParams(const std::string& algo, const HyperParamMap& params);

// The built-in tables. The dataset table's categorical_feature is empty
// here; trainModels sets it per model.
GbdtTrainingParams datasetTable();
// `numThreads` becomes num_threads.
GbdtTrainingParams boosterTable(int32_t numThreads);
const GbdtTrainingParams& indelOverrides();
// The keys a hyper-parameter map may set in a model's table.
bool hyperParamSettable(const std::string& key);

// The matrix files of one type, in their fixed order: train, valid and test,
// each its rows file then its weights file.
using MatrixFileNames = std::array<std::string, 6>;

// What the training reads of the training algo.
struct ModelTrainingInputs {
    std::string algo;
    // Per feature of each model, in column order: 1 when it is categorical.
    std::vector<int32_t> snpCategorical, indelCategorical;
    HyperParamMap snpHyperParams, indelHyperParams;
    MatrixFileNames snpFiles, indelFiles;
    std::string outputPath;
    // The run's task pool (may be null): its worker count is num_threads and
    // training runs as its tasks, so it must be idle.
    thread_coop* pool = nullptr;
};

// The table a model trains with: the booster table, the dataset table (with
// its categorical_feature), the INDEL overrides for the INDEL model, then
// the settable keys of the hyper-parameter map.
GbdtTrainingParams modelTable(const GbdtTrainingParams& booster, const GbdtTrainingParams& dataset,
                              const GbdtTrainingParams* overrides, const HyperParamMap& hyperParams);

// The 0-based indices of the flags that are 1, comma-joined.
std::string categoricalIndices(const std::vector<int32_t>& flags);

// Trains the SNP model, then the INDEL model, stores their texts in
// `bundle` and saves it to the output path (saveModel). Throws the
// trainer's RuntimeError "Model Training: ..." or saveModel's fault.
void trainModels(const ModelTrainingInputs& inputs, ModelBundle& bundle);
