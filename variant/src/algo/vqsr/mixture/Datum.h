// Datum: one data point of the recalibration mixture (annotation values with
// their missing bits, prior, score, culprit and the k-means assignment).
// The variant data of the recalibration derive from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class MultivariateGaussian;

class Datum {
public:
    Datum() = default;
    Datum(const Datum&) = default;
    Datum& operator=(const Datum&) = default;
    virtual ~Datum();

    // Sets the number of annotations to n: new values are 0 with their
    // missing bit set; values beyond n are dropped.
    virtual void resize(size_t n);

    // True when any annotation is missing.
    [[nodiscard]] bool anyMissing() const;

    double prior = 2.0;  // Phred prior while collected, log10 odds afterwards
    double score = 0.0;  // positive log10 likelihood, then the VQSLOD
    // Nearest component during the k-means start of training; null when none.
    const MultivariateGaussian* assignedComponent = nullptr;
    int32_t culprit = -1;        // index of the culprit annotation, -1 when none
    std::vector<double> values;  // one per annotation
    std::vector<bool> missing;   // set bit: the value is missing
};
