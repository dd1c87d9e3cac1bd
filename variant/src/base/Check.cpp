/*
 * Reports a broken contract, then raises SIGABRT through abort, so an installed handler still
 * runs.
 */
#include "base/Check.h"

#include <cstdio>
#include <cstdlib>

void variantCheckFailed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "internal error: %s (%s:%d)\n", what, file, line);
    std::fflush(stderr);
    std::abort();
}
