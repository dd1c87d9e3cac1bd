// Base-quality helpers shared by the metrics.
#pragma once

#include "readdata/read/Read.h"

// False for a record stored without qualities (255 on every base), whose
// bases have no quality to count.
inline bool hasQualities(const Read& read) {
    return read.length > 0 && read.getQual()[0] != 0xFF;
}
