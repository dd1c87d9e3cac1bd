#include "algo/onco/filter/FilterModel.h"

#include <mutex>

#include "base/Check.h"

FilterModel::FilterModel(SomaticClustering* shared) : model_(shared) {
    VARIANT_CHECK(shared != nullptr, "a model filter is built with the run's allele-fraction model");
}

FilterModel::FilterModel(const FilterModel& other)
    : owned_(std::make_unique<SomaticClustering>(*other.model_)),
      ownedPriors_(std::make_unique<std::shared_mutex>()),
      model_(owned_.get()) {}

FilterModel& FilterModel::operator=(const FilterModel& other) {
    if (this != &other) {
        owned_ = std::make_unique<SomaticClustering>(*other.model_);
        ownedPriors_ = std::make_unique<std::shared_mutex>();
        model_ = owned_.get();
    }
    return *this;
}

FilterModel::~FilterModel() = default;

double FilterModel::logVariantPrior(int lengthDifference) const {
    if (!owned_) return model_->lookupLogVariantPrior(lengthDifference);
    {
        std::shared_lock<std::shared_mutex> reading(*ownedPriors_);
        if (owned_->variantLogPriors().count(lengthDifference) != 0) {
            return owned_->lookupLogVariantPrior(lengthDifference);
        }
    }
    std::unique_lock<std::shared_mutex> storing(*ownedPriors_);
    return owned_->logVariantPrior(lengthDifference);
}

double FilterModel::sequencingErrorProbability(const SomaticDatum& datum) const {
    if (!owned_) return model_->lookupSequencingErrorProbability(datum);
    (void)logVariantPrior(datum.lengthDifference);
    std::shared_lock<std::shared_mutex> reading(*ownedPriors_);
    return owned_->lookupSequencingErrorProbability(datum);
}
