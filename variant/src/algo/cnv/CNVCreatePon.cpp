/*
 * Builds a panel of normals from the count matrix and writes it to the output path. The counts are
 * first normalised by target medians; unless switched off, a quality-control pass then builds a
 * provisional panel, normalises the counts against it and removes suspicious samples from the
 * shared count matrix. The final panel repeats the filtering and decomposition on the samples that
 * remain. Both passes keep their log-normalised counts in qcMatrix_, and the panels only point at
 * it and at countMatrix_, so both must stay alive while a panel is in use.
 */
#include "algo/cnv/CNV.h"

#include <algorithm>
#include <cstdio>

#include "algo/TextOutputFile.h"
#include "algo/cnv/panel/PanelDump.h"
#include "algo/cnv/panel/PanelFilters.h"
#include "algo/cnv/panel/PanelOfNormals.h"
#include "algo/cnv/panel/SvdMatrix.h"
#include "algo/cnv/panel/TangentNormalization.h"
#include "base/Exception.h"
#include "base/Timer.h"

namespace {

// The quality-control panel keeps at most this many eigen-samples.
constexpr int32_t QC_EIGEN_SAMPLES = 20;
// Both minimums are themselves accepted: 3 samples and 5 targets pass, 2 samples or 4 targets
// throw.
constexpr int32_t MIN_PANEL_SAMPLES = 3;
constexpr int32_t MIN_PANEL_TARGETS = 5;

// The size checks that follow every filtering.
void checkPanelSize(const TargetWeightMatrix& m) {
    if (m.cols < MIN_PANEL_SAMPLES) {
        fprintf(stderr, "Only %d samples left after filtering.\n", m.cols);
        throw RuntimeError("Not enough samples left to create Panel of Normals. Exiting...\n");
    }
    if (m.rows < MIN_PANEL_TARGETS) {
        fprintf(stderr, "Only %d target probes left after filtering.\n", m.rows);
        throw RuntimeError("Not enough target probes left to create Panel of Normals. Exiting...\n");
    }
}

// Takes ownership of the array rowDeviations returns, one value per row, and copies it into a
// vector.
std::vector<double> deviations(const RowMajorMatrix& m, bool asStdDev) {
    std::unique_ptr<double[]> values(rowDeviations(m, asStdDev));
    return std::vector<double>(values.get(), values.get() + m.rows);
}

void append(std::vector<std::unique_ptr<TextOutputFile>>& to, std::vector<std::unique_ptr<TextOutputFile>> files) {
    for (std::unique_ptr<TextOutputFile>& file : files) to.push_back(std::move(file));
}

}  // namespace

// These names must stay in step with the ones createPon and runQualityControl write. The QC names
// are listed even when `no_qc` skips that pass. For the output "p" the list holds both
// "p.QC.tn.tsv" and "p.tn.tsv".
std::vector<std::string> CNV::panelCreationDebugPaths() const {
    std::vector<std::string> paths;
    for (const std::string& prefix : {output_ + ".QC", output_}) {
        for (const char* ending : {".tn.tsv", ".betaHats.txt", ".preTangent.txt"}) paths.push_back(prefix + ending);
        for (const std::string& path : panelDumpPaths(prefix)) paths.push_back(path);
    }
    paths.push_back(output_ + ".QC.logNorm.txt");
    paths.push_back(output_ + ".QC.norm.txt");
    return paths;
}

// Needs panel.logNormals to be set, since its targets choose the rows. The work is done on a clone
// because countMatrix_ must keep its full set of rows, which the panel stores next to the factors.
std::unique_ptr<TangentNormalization> CNV::normalizeCounts(const PanelOfNormals& panel) const {
    std::unique_ptr<TargetWeightMatrix> counts(countMatrix_->clone());
    subsetToTargets(*counts, panel.logNormals->targets);
    return tangentNormalize(*counts, panel);
}

// The factors match the rows of countMatrix_ by index. That holds after quality control too,
// because it removes only columns from that matrix. The two matrices are passed as pointers and
// not copied.
void CNV::setPanelInputs(PanelOfNormals& panel, const std::vector<double>& factors) const {
    panel.normalizedCounts = countMatrix_;
    panel.logNormals = qcMatrix_.get();
    panel.targetFactors = factors;
    panel.rawTargets = targets_.targetList;
}

void CNV::runQualityControl(int32_t numEigen, const std::vector<double>& factors) {
    const PanelFilterOptions filters{options_.maxZeroSamplePercentile, options_.maxZeroTargetPercentile,
                                     options_.outlierMedianSamplePercentile, options_.truncatePercentile};
    // The filters and the logarithm change the matrix in place, so they get a clone and
    // countMatrix_ keeps its linear values.
    qcMatrix_.reset(countMatrix_->clone());
    {
        ScopedTimer timer("CNV panel filters");
        filterAndLogNormalize(*qcMatrix_, filters, options_.debug);
    }
    checkPanelSize(*qcMatrix_);
    fprintf(stderr, "Starting QC with %d eigen-samples.\n", numEigen);
    std::unique_ptr<PanelOfNormals> provisional = createPanelOfNormals(*qcMatrix_, numEigen);
    // Must come before normalizeCounts, which reads the target list through this pointer.
    provisional->logNormals = qcMatrix_.get();
    fprintf(stderr, "SVD is done. Starting to apply PoN to calculate tangent normals.\n");
    std::unique_ptr<TangentNormalization> normalized = normalizeCounts(*provisional);
    provisional->targetVariances = deviations(*normalized->tangentNormalized, true);
    fprintf(stderr, "Tangent normals and target variances are calculated.\nStarting to identify suspicious samples.\n");
    setPanelInputs(*provisional, factors);

    const std::vector<std::string> suspicious = findSuspiciousSamples(*normalized);
    if (!suspicious.empty()) {
        fprintf(stderr, "%zu sample columns are removed.\n", suspicious.size());
        // Columns are removed by name, not by index, because the filters may have left the two
        // matrices with different samples. The provisional panel points at both, so its debug dump
        // below shows them after the removal.
        for (const std::string& sample : suspicious) {
            countMatrix_->removeColumn(sample.c_str());
            qcMatrix_->removeColumn(sample.c_str());
        }
    }
    if (options_.debug) {
        const std::string prefix = output_ + ".QC";
        fprintf(stderr, "Saving QC results into %s.\n", (prefix + ".*").c_str());
        outputs_.push_back(writeMatrixText(*qcMatrix_, prefix + ".logNorm.txt", "", {}));
        outputs_.push_back(writeMatrixText(*countMatrix_, prefix + ".norm.txt", "", {}));
        append(outputs_, writeTangentNormalized(*normalized, prefix, options_.debug));
        append(outputs_, provisional->dump(prefix));
    }
    if (countMatrix_->cols == 0)
        fprintf(stderr, "All samples are removed. No samples left to create Panel of Normals. Exiting...\n");
    // The provisional panel still points at this matrix, so nothing may use that panel from here
    // on.
    qcMatrix_.reset();
}

void CNV::createPon() {
    TargetWeightMatrix& counts = *countMatrix_;
    // 12 samples and 5000 targets give 12 eigen-samples, 100 samples give 20. The sizes are those
    // before the median normalisation.
    const int32_t qcEigen = std::min({QC_EIGEN_SAMPLES, counts.cols, counts.rows});
    std::vector<double> factors;
    {
        ScopedTimer timer("CNV panel filters");
        // These factors are computed once, with all samples present, and are not recomputed when
        // quality control removes some.
        factors = normalizeTargetsByMedian(counts, options_.minMedianTargetPercentile, options_.debug);
    }
    checkPanelSize(counts);
    if (!options_.noQc) runQualityControl(qcEigen, factors);

    const PanelFilterOptions filters{options_.maxZeroSamplePercentile, options_.maxZeroTargetPercentile,
                                     options_.outlierMedianSamplePercentile, options_.truncatePercentile};
    // Filtering starts again from the counts, since the first filtered matrix was shaped by
    // samples that quality control may have removed.
    qcMatrix_.reset(counts.clone());
    {
        ScopedTimer timer("CNV panel filters");
        filterAndLogNormalize(*qcMatrix_, filters, options_.debug);
    }
    checkPanelSize(*qcMatrix_);
    // The option is passed on as given, -1 by default, so the message below prints the number the
    // panel really holds.
    std::unique_ptr<PanelOfNormals> panel = createPanelOfNormals(*qcMatrix_, options_.numEigenSamples);
    panel->logNormals = qcMatrix_.get();
    fprintf(stderr, "SVD is done with %d eigen-samples. Starting to apply PoN to calculate tangent normals.\n",
            panel->numEigen);
    std::unique_ptr<TangentNormalization> normalized = normalizeCounts(*panel);
    fprintf(stderr, "Calculating target variances.\n");
    // Called with asStdDev false, unlike the provisional panel, which stores standard deviations
    // in the same field.
    panel->targetVariances = deviations(*normalized->tangentNormalized, false);
    setPanelInputs(*panel, factors);

    fprintf(stderr, "Saving panel of normals to %s.\n", output_.c_str());
    if (options_.debug) {
        append(outputs_, panel->dump(output_));
        append(outputs_, writeTangentNormalized(*normalized, output_, options_.debug));
    }
    // Nothing below reads the normalised matrices, so they are released before the panel is
    // written.
    normalized.reset();
    ScopedTimer timer("CNV panel write");
    panel->write(output_);
}
