/*
 * Answers a filter's likelihood and prior queries from the model that model_ points to: the shared
 * one, or the deep copy in owned_, which only copying creates. owned_ also decides whether an
 * unseen length may be stored. Copies point model_ at their own model, so no copy depends on the
 * source filter's lifetime.
 */
#include "algo/onco/filter/FilterModel.h"

#include "algo/onco/filter/RecordValues.h"
#include "base/Check.h"

FilterModel::FilterModel(SomaticClustering* shared) : model_(shared) {
    VARIANT_CHECK(shared != nullptr, "a model filter is built with the run's allele-fraction model");
}

FilterModel::FilterModel(const FilterModel& other)
    : owned_(std::make_unique<SomaticClustering>(*other.model_)), model_(owned_.get()) {}

FilterModel& FilterModel::operator=(const FilterModel& other) {
    if (this != &other) {
        owned_ = std::make_unique<SomaticClustering>(*other.model_);
        model_ = owned_.get();
    }
    return *this;
}

FilterModel::~FilterModel() = default;

double FilterModel::logLikelihood(int k, int n) const {
    RecordValueMemo* memo = RecordValueMemo::current();
    if (!memo) return model_->logLikelihood(k, n);
    return memo->memoised(model_->clustersSource(), k, n, -1, [&] { return model_->logLikelihood(k, n); });
}

double FilterModel::logVariantPrior(int lengthDifference) const {
    return owned_ ? owned_->logVariantPrior(lengthDifference) : model_->lookupLogVariantPrior(lengthDifference);
}

double FilterModel::sequencingErrorProbability(const SomaticDatum& datum) const {
    // Stores the length's prior in the owned copy first; the const lookup below would use it
    // without keeping it.
    if (owned_) (void)owned_->logVariantPrior(datum.lengthDifference);
    return model_->lookupSequencingErrorProbability(datum);
}
