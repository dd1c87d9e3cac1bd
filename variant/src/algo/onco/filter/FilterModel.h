// The allele-fraction model as a filter holds it: the instance the registry
// builds uses the run's model (not owned); a copy of the filter (its clone
// for a learning pass) takes a deep copy of the model and owns it.
//
// Threads: the run's model is read by all workers at once, so its unseen
// lengths are looked up without storing; an owned copy (a clone's, used by
// one thread) stores them, as the model's own form does, for mergePriors to
// hand back to the run's model.
#pragma once

#include <memory>

#include "algo/onco/filter/SomaticClustering.h"

class FilterModel {
public:
    // `shared` is the run's model (checked not null).
    explicit FilterModel(SomaticClustering* shared);
    FilterModel(const FilterModel& other);
    FilterModel& operator=(const FilterModel& other);
    ~FilterModel();

    // The model's logLikelihood; kept in the thread's RecordValueMemo, so
    // that the filters of one record compute each (k, n) once.
    double logLikelihood(int k, int n) const;
    double logSomaticPrior() const { return model_->logSomaticPrior; }
    // The model's logVariantPrior: stored in an owned copy, looked up in the
    // run's model.
    double logVariantPrior(int lengthDifference) const;
    double sequencingErrorProbability(const SomaticDatum& datum) const;
    // The variant priors of `other`'s model into this one's.
    void mergePriors(const FilterModel& other) { model_->mergePriors(*other.model_); }

private:
    std::unique_ptr<SomaticClustering> owned_;
    SomaticClustering* model_;
};
