// One-dimensional optimisation on an interval by Brent's method (golden-section
// and parabolic steps), used to maximise log-likelihoods of the models.
#pragma once

#include <functional>
#include <utility>

class BrentOptimizer {
public:
    // iterationLimit: the most evaluations after the first one (0 or below: no
    // limit); the search also ends when the bracket is within
    // relativeTolerance * |x| + absoluteTolerance of the best point x.
    BrentOptimizer(int iterationLimit, double relativeTolerance, double absoluteTolerance)
        : iterationLimit_(iterationLimit),
          relativeTolerance_(relativeTolerance),
          absoluteTolerance_(absoluteTolerance) {}
    virtual ~BrentOptimizer() = default;

    // Searches [min(bound1, bound2), max(bound1, bound2)] from `start` and
    // returns the best point seen with f's value there (minimise: lowest,
    // else highest). Never fails on its own; f's exceptions propagate and an
    // empty f throws std::bad_function_call. Keeps its state on the stack.
    std::pair<double, double> optimize(const std::function<double(double)>& f, bool minimize, double bound1,
                                       double bound2, double start) const;

    int iterationLimit() const { return iterationLimit_; }
    double relativeTolerance() const { return relativeTolerance_; }
    double absoluteTolerance() const { return absoluteTolerance_; }

private:
    int iterationLimit_;
    double relativeTolerance_;
    double absoluteTolerance_;
};
