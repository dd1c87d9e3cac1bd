/*
 * Turns raw counts into copy-number segments with the help of a loaded panel of normals. The
 * matrix is cut to the panel's targets, checked for reads, divided by the panel's target factors
 * and tangent-normalised, and each step relies on what the one before left in the matrix. The
 * normalised values are then segmented and called one sample at a time, and the written files wait
 * in outputs_ for the end of the run.
 */
#include "algo/cnv/CNV.h"

#include <cstdio>
#include <map>
#include <string>

#include "algo/TextOutputFile.h"
#include "algo/cnv/panel/PanelOfNormals.h"
#include "algo/cnv/panel/TangentNormalization.h"
#include "algo/cnv/segment/Segments.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/reference/FAHandle.h"

namespace {

// The segmentation's boundary error; no option sets it.
constexpr double SEGMENT_ETA = 0.05;

// Divides every row by its target's factor, looked up by name in the
// panel's normalised counts.
void divideByTargetFactors(TargetWeightMatrix& matrix, const PanelOfNormals& panel) {
    // Targets and factors pair up by index, so a target past the end of the shorter list gets no
    // factor and is refused below if the matrix holds it. For a repeated name emplace keeps the
    // first factor.
    std::map<std::string, double> factors;
    const std::vector<CnvTarget*>& panelTargets = panel.normalizedCounts->targets;
    for (size_t i = 0; i < panelTargets.size() && i < panel.targetFactors.size(); ++i)
        factors.emplace(panelTargets[i]->name, panel.targetFactors[i]);
    for (int32_t i = 0; i < matrix.rows; ++i) {
        const auto found = factors.find(matrix.targets[size_t(i)]->name);
        if (found == factors.end())
            throw InvalidArgument("CNV: target " + matrix.targets[size_t(i)]->name +
                                  " has no target factor in the Panel of Normals.");
        double* row = matrix.rowArrays[size_t(i)];
        // With a factor of 1.5, a row of 30 and 45 becomes 20 and 30.
        for (int32_t j = 0; j < matrix.cols; ++j) row[j] /= found->second;
    }
    // The cached medians belong to the values before the division and must not be reused.
    matrix.rowMediansValid = matrix.columnMediansValid = false;
}

// A sample without reads on the panel's targets has no copy ratios.
void checkSampleCounts(const TargetWeightMatrix& matrix) {
    for (int32_t j = 0; j < matrix.cols; ++j) {
        double sum = 0;
        for (int32_t i = 0; i < matrix.rows; ++i) sum += matrix.rowArrays[size_t(i)][j];
        // The rows are already cut to the panel, so a sample with 500 reads that all lie on other
        // targets sums to 0 and is refused.
        if (sum == 0)
            throw InvalidArgument(std::string("CNV: sample ") + matrix.sampleNames[size_t(j)] +
                                  " has no reads on the panel targets.");
    }
}

}  // namespace

void CNV::applyPon(TargetWeightMatrix& matrix) {
    setSegmentationDebugLevel(options_.debug);
    const PanelOfNormals& panel = *panel_;
    // The log-normals carry the targets that passed the panel's filters, which can be fewer than
    // those of the normalised counts that hold the factors.
    subsetToTargets(matrix, panel.logNormals->targets);
    checkSampleCounts(matrix);
    divideByTargetFactors(matrix, panel);
    std::unique_ptr<TangentNormalization> normalized = tangentNormalize(matrix, panel);
    if (options_.debug) outputs_.push_back(writeTargetCoverageTable(matrix, output_ + "fnt.txt"));
    for (std::unique_ptr<TextOutputFile>& file : writeTangentNormalized(*normalized, output_, options_.debug))
        outputs_.push_back(std::move(file));

    const RowMajorMatrix& tn = *normalized->tangentNormalized;
    const std::vector<CnvTarget*>& targets = normalized->input->targets;
    const std::vector<std::string>& contigs = context()->reference->index().names;
    // Segments takes one contiguous array, but a sample's values lie one per row in tn, so each
    // sample is copied into this reused buffer.
    std::vector<double> column(size_t(tn.rows));
    for (size_t s = 0; s < sampleNames_.size(); ++s) {
        for (int32_t i = 0; i < tn.rows; ++i) column[size_t(i)] = tn.get(i, int32_t(s));
        Segments segments(targets, column.data());
        segments.setParameters(options_.minTargetPerSegment, options_.nperm, options_.kmax, options_.nmin,
                               options_.undoSplits, options_.alpha, SEGMENT_ETA, options_.trim, options_.undoPrune,
                               options_.undoSD);
        {
            ScopedTimer timer("CNV segmentation");
            segments.prepare(true, false);
            segments.segment();
        }
        segments.callNeutral(options_.outlierCutoff, options_.neutralThreshold);
        std::unique_ptr<TextOutputFile> file = segments.write(output_, sampleNames_[s], contigs);
        // One sample in this mode: its file is the output.
        if (s + 1 == sampleNames_.size()) outputs_.push_back(std::move(file));
    }
}
