/*
 * Takes the mean in a first pass and the squared deviations in a second; one finite value gives
 * 0/0, a NaN.
 */
#include "algo/cnv/matrix/OrderStatistics.h"

#include <cmath>

double sampleStdDev(const double* values, int64_t count) {
    double sum = 0;
    for (int64_t i = 0; i < count; ++i) sum += values[i];
    const double mean = sum / double(count);
    double squares = 0;
    for (int64_t i = 0; i < count; ++i) squares += (values[i] - mean) * (values[i] - mean);
    return std::sqrt(squares / double(count - 1));
}
