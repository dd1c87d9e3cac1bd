/*
 * Resizes both per-annotation vectors together and scans the missing bits for a set one.
 */
#include "algo/vqsr/mixture/Datum.h"

#include <algorithm>

Datum::~Datum() = default;

void Datum::resize(size_t n) {
    values.resize(n, 0.0);
    missing.resize(n, true);
}

bool Datum::anyMissing() const {
    return std::find(missing.begin(), missing.end(), true) != missing.end();
}
