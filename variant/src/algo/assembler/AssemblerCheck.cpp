/*
 * Ends the process through abort() on a failed condition, so callers need no error path.
 */
#include "algo/assembler/AssemblerCheck.h"

#include <cstdio>
#include <cstdlib>

namespace assembler {

void checkContract(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "internal error: %s\n", what);
    std::abort();
}

}  // namespace assembler
