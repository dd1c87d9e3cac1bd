/*
 * Prints memory figures to standard error, shifting right by 20 bits to get MiB.
 */
#include "algo/TNsv/evidence/SvRunState.h"

#include <cstdio>

#include "base/Timer.h"

void printSvMemoryLine(const char* lead) {
    fprintf(stderr, "%s%lld; peak mem: %lld\n", lead, static_cast<long long>(residentSize() >> 20),
            static_cast<long long>(peakRss() >> 20));
}
