/*
 * Prints the CRAM option help to standard error: both topic handlers ignore their arguments and
 * pass one flag to a shared printer, which picks the heading word and the key list from it.
 */
#include "readdata/bam/CramOptionsHelp.h"

#include <cstdio>

void printCramOptionsHelp(bool write) {
    fprintf(stderr, "supported cram %s options as key/value pairs, separated by \",\":\n", write ? "write" : "read");
    if (write) {
        fprintf(stderr, "  compressor: gzip, bzip2, lzma, rans (default: gzip)\n");
        fprintf(stderr, "  version:     2.1, 3.0 (default: 3.0)\n");
    } else {
        fprintf(stderr, "  decode_md:   1/0 (default: 1)\n");
    }
}

void printCramReadOptionsHelp(int, char**) {
    printCramOptionsHelp(false);
}

void printCramWriteOptionsHelp(int, char**) {
    printCramOptionsHelp(true);
}
