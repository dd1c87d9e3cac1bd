// Training data of the tree trainer: a rows file read and binned per
// feature, with one weight per row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class thread_coop;

// How the values of one feature map to bins (at most 256 of them).
//
// Numerical: bin b holds the values x with bounds[b - 1] < x <= bounds[b];
// the last bound is +inf, so a split "bins 0 .. b left" is the threshold
// bounds[b] of the model text. With `nanBin`, NaN has the last bin of its
// own; without, a NaN reads as 0.
// Categorical: bin b holds the category categories[b]; the last bin holds
// negative values, NaN and categories that the sample did not have, which
// no split sends left.
struct GbdtFeatureBins {
    bool categorical = false;
    std::vector<double> bounds;
    bool nanBin = false;
    std::vector<int32_t> categories;
    // The feature's entry of "feature_infos": "[min:max]", the categories
    // joined by ':', or "none" when the sample gives nothing to split.
    std::string info;

    int32_t numBins() const;
    // The bin of `x`.
    int32_t bin(double x) const;
};

class GbdtDataset {
public:
    // Reads the rows file at `path` (comma-separated, the label in column 0,
    // no header). `parameters` is the dataset parameter text ("key=value"
    // pairs separated by blanks). Without `reference` the bins come from a
    // seeded sample of at most `subsample_for_bin` rows of this file; with
    // it, this set takes the reference's bins and must have its columns.
    // The reading and binning run as tasks of `pool` (null: on the calling
    // thread); the set is the same for any thread count.
    // Throws RuntimeError naming the file and line, or the parameter.
    GbdtDataset(const std::string& path, const std::string& parameters, const GbdtDataset* reference = nullptr,
                thread_coop* pool = nullptr);

    // One weight per row; another count throws RuntimeError.
    void setWeights(std::vector<float> weights);

    const std::string& path() const { return path_; }
    int64_t numRows() const { return int64_t(labels_.size()); }
    int32_t numFeatures() const { return int32_t(bins_.size()); }
    // Labels as read (whole numbers, not checked against a class count).
    const std::vector<int32_t>& labels() const { return labels_; }
    // One weight per row, 1 until setWeights.
    const std::vector<float>& weights() const { return weights_; }
    const GbdtFeatureBins& bins(int32_t feature) const { return bins_[size_t(feature)]; }
    // The bins of feature `feature`, one byte per row.
    const uint8_t* binColumn(int32_t feature) const { return binned_.data() + size_t(feature) * labels_.size(); }

private:
    std::string path_;
    std::vector<int32_t> labels_;
    std::vector<float> weights_;
    std::vector<GbdtFeatureBins> bins_;
    // Column-major: feature f's bins at f * numRows().
    std::vector<uint8_t> binned_;
};
