// sw_align: a test tool that aligns pairs read from standard input, one
// "reference alternate" pair per line, on the engine `swimpl` selects, and
// prints per pair: score, CIGAR, offset, reference end and alternate end.
// Options: -s strategy (default 0), -p match,mismatch,open,extend (default
// 200,-150,-260,-11), -t for the stitched alignment.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/sw/SmithWaterman.h"
#include "readdata/read/Read.h"

int main(int argc, char** argv) {
    int strategy = 0;
    bool stitched = false;
    SWParameters params(200, -150, -260, -11);
    int c;
    while ((c = getopt(argc, argv, "s:p:t")) != -1) {
        if (c == 's') {
            strategy = std::atoi(optarg);
        } else if (c == 'p') {
            if (std::sscanf(optarg, "%d,%d,%d,%d", &params.matchScore, &params.mismatchScore, &params.gapOpen,
                            &params.gapExtend) != 4) {
                std::fprintf(stderr, "sw_align: -p needs match,mismatch,open,extend\n");
                return 1;
            }
        } else if (c == 't') {
            stitched = true;
        } else {
            std::fprintf(stderr, "Usage: sw_align [-s strategy] [-p match,mismatch,open,extend] [-t] < pairs\n");
            return 1;
        }
    }
    try {
        SMITHWATERMAN::SWPairwiseAlignment pairwise(strategy);
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream fields(line);
            std::string ref, alt;
            if (!(fields >> ref >> alt)) continue;
            std::vector<CigarOp> cigar;
            SWResult result(&cigar);
            if (stitched) {
                SWStitchOptions options;
                options.strategy = uint32_t(strategy);
                SMITHWATERMAN::align(options, result, ref.data(), int32_t(ref.size()), alt.data(), int32_t(alt.size()),
                                     params);
            } else {
                pairwise.align(result, ref.data(), int32_t(ref.size()), alt.data(), int32_t(alt.size()), params);
            }
            std::printf("%d\t%s\t%d\t%d\t%d\n", result.score, cigarToString(cigar).c_str(), result.alignmentOffset,
                        result.refEnd, result.altEnd);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
