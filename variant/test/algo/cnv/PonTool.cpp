// Test-only panel tool for bench/cnv: loads a panel file and, given a
// prefix, dumps it; prints the seconds of each step on stdout.
//   cnv_pon_tool FILE [DUMP_PREFIX]
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "algo/TextOutputFile.h"
#include "algo/cnv/panel/PanelOfNormals.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s FILE [DUMP_PREFIX]\n", argv[0]);
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from) {
        return std::chrono::duration<double>(Clock::now() - from).count();
    };
    try {
        const Clock::time_point start = Clock::now();
        const PanelOfNormals panel(argv[1]);
        printf("load %.3f s: %d targets, %d samples, %d eigen-samples\n", seconds(start), panel.numTargets,
               panel.numSamples, panel.numEigen);
        if (argc == 3) {
            const Clock::time_point dumpStart = Clock::now();
            for (std::unique_ptr<TextOutputFile>& file : panel.dump(argv[2])) file->keep();
            printf("dump %.3f s\n", seconds(dumpStart));
        }
    } catch (const std::exception& e) {
        fprintf(stderr, "%s", e.what());
        return 1;
    }
    return 0;
}
