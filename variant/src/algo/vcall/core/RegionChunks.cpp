/*
 * Splits an item range into pool tasks and turns a likelihood row into a mapping quality. Tasks
 * hold `work` by reference, so runChunks does not return or throw before those submitted have
 * ended.
 */
#include "algo/vcall/core/RegionChunks.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <vector>

#include "base/ThreadCoop.h"

size_t runChunks(thread_coop* pool, size_t n, size_t chunk, const std::function<void(size_t, size_t)>& work) {
    if (!pool || chunk == 0 || n <= chunk) {
        work(size_t(0), n);
        return 0;
    }
    std::vector<std::future<void>> done;
    done.reserve((n + chunk - 1) / chunk);
    // Every task reads `work`: all end before a failure is raised, also a
    // failure to submit the rest.
    const auto waitAll = [&done, pool]() {
        for (std::future<void>& f : done) pool->helpUntil(f);
    };
    try {
        // With n = 10 and chunk 4 the ranges are [0, 4), [4, 8) and [8, 10).
        for (size_t first = 0; first < n; first += chunk) {
            const size_t last = std::min(n, first + chunk);
            done.push_back(pool->submit([&work, first, last]() { work(first, last); }));
        }
    } catch (...) {
        waitAll();
        throw;
    }
    waitAll();
    for (std::future<void>& f : done) f.get();
    return done.size();
}

uint8_t hapMappingQuality(const double* row, size_t h) {
    double best = -std::numeric_limits<double>::infinity(), second = best;
    for (size_t k = 0; k < h; ++k) {
        if (row[k] > best) {
            second = best;
            best = row[k];
        } else if (row[k] > second) {
            second = row[k];
        }
    }
    const double q = std::round(10.0 * (best - second));
    // No cells, or only minus infinity, give NaN. It must be caught before the clamp, which would
    // pass it on to an undefined integer conversion.
    if (std::isnan(q)) return 0;
    return uint8_t(std::clamp(q, 0.0, 254.0));
}
