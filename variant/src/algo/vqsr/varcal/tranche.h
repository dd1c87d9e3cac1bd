// Tranches: VQSLOD thresholds that keep a target share of the truth sites,
// computed from scored data, written to the tranches file and read back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VariantDatum;

// Model codes of the tranches file: 1 SNP, 2 INDEL, 3 BOTH.
enum : int32_t { MODEL_NON_VARIANT = 0, MODEL_SNP = 1, MODEL_INDEL = 2, MODEL_BOTH = 3, MODEL_MNP = 4 };

// The model name of codes 0 to 4 ("NON_VARIANT", "SNP", "INDEL", "BOTH",
// "MNP"); "" for any other code.
std::string modelName(int32_t code);

struct Tranche {
    // Throws std::invalid_argument for a target outside [0, 100].
    Tranche(std::string name, double targetTruthSensitivity, double minVQSLod, double knownTiTv, double novelTiTv,
            int32_t numKnown, int32_t numNovel, int32_t model, int32_t accessibleTruthSites,
            int32_t callsAtTruthSites);

    std::string name;  // "anonymous" when computed, the file's filterName when read
    double targetTruthSensitivity;
    double minVQSLod;
    double knownTiTv;
    double novelTiTv;
    int32_t numKnown;
    int32_t numNovel;
    int32_t model;
    int32_t accessibleTruthSites;
    int32_t callsAtTruthSites;
};
using TrancheList = std::vector<std::unique_ptr<Tranche>>;

// The selection metric of the tranches: over data sorted by ascending
// VQSLOD, the share of the truth sites below each index.
class SelectionMetric {
public:
    SelectionMetric(std::string name, const std::vector<const VariantDatum*>& data)
        : name(std::move(name)), data(data) {}
    virtual ~SelectionMetric() = default;
    virtual double targetToThreshold(double target) const = 0;
    virtual void computeRunningMetric() = 0;
    double runningMetricAt(size_t index) const { return runningMetric[index]; }

    std::string name;
    std::vector<double> runningMetric;
    const std::vector<const VariantDatum*>& data;
};

class TruthSensitivityMetric : public SelectionMetric {
public:
    TruthSensitivityMetric(const std::vector<const VariantDatum*>& data, int32_t truthSites)
        : SelectionMetric("TruthSensitivity", data), truthSites(truthSites) {}
    // 1 - target / 100.
    double targetToThreshold(double target) const override;
    // Value i: 1 - (truth sites at i or later) / truthSites.
    void computeRunningMetric() override;

    int32_t truthSites;
};

// One tranche per target that has a threshold, in ascending target order.
TrancheList computeTranches(const std::vector<VariantDatum*>& scored, const std::vector<double>& targets,
                            int32_t model);
// The tranche of `target` over `sorted` (ascending VQSLOD), or null.
std::unique_ptr<Tranche> findTranche(const std::vector<const VariantDatum*>& sorted, const SelectionMetric& metric,
                                     int32_t model, double target);

// Writes the tranches file (rows in ascending target order). Throws
// InvalidArgument "cannot open file <path>, <reason>" or RuntimeError when
// the write or close fails; nothing is left under `path` then.
void writeTranchesFile(const TrancheList& tranches, const std::string& path);
// Reads a tranches file; the tranches in descending target order. Throws
// InvalidArgument, naming the file and the reason, for a file that cannot
// be opened or read, does not begin with the title line VarCal writes, or
// has a row that is not one of 11 fields (naming its line), a model other
// than SNP, INDEL or BOTH, or a target outside [0, 100].
TrancheList readTranchesFile(const std::string& path);
