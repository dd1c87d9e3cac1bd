/*
 * Supplies the defaults for a filter without parameters or preparation.
 */
#include "readdata/bam/RawReadFilter.h"

RawReadFilter::~RawReadFilter() = default;

bool RawReadFilter::setParameter(const char*) {
    return true;
}

bool RawReadFilter::init() {
    return true;
}
