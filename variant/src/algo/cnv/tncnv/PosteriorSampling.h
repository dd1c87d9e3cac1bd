// The sampling and summary steps of the copy-number modellers: a slice
// sampler with doubling over a log density on an interval, drawing from a
// 48-bit generator state the caller owns, and the summary of a chain's
// kept samples (kernel-density mode, narrowest credible interval, deciles).
//
// Errors: summarizePosterior throws InvalidArgument; sliceSample throws only
// what the density throws. No shared state; any thread with its own state.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

// The summary of one parameter's samples: the mode, the credible interval
// [lo, hi] and the 10th, 20th, ..., 90th percentiles.
struct PosteriorSummary {
    double mode = 0;
    double lo = 0;
    double hi = 0;
    std::array<double, 9> deciles{};
};

// The summary of `samples` for a (1 - alpha) interval. Mode, lo and hi are
// all NaN when the mode is (a NaN sample). InvalidArgument "Cannot get
// posterior for zero-length dataset." for no samples, "Alpha should be
// within 0 and 1." unless 0 < alpha < 1.
PosteriorSummary summarizePosterior(const std::vector<double>& samples, double alpha);

// One slice-sampling step from x0 over log density f on (lower, upper) with
// initial width `width`: at most 16 doublings and 100 evaluated proposals.
// Returns the new point, kept 1e-10 inside the bounds; advances `state`.
double sliceSample(uint64_t& state, const std::function<double(double)>& f, double lower, double upper, double x0,
                   double width);
