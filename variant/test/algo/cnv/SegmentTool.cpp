// Test-only segmentation tool for bench/cnv: segments the values of a text
// file (one log2 ratio a line) over targets of 100 bases, 1 kb apart, on
// contigs of `PER_CONTIG` probes, with the CNV defaults; prints the seconds
// of the preparation and of the search and the number of segments.
//   cnv_segment_tool VALUES [PER_CONTIG [DEBUG_LEVEL]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/segment/Segments.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: %s VALUES [PER_CONTIG [DEBUG_LEVEL]]\n", argv[0]);
        return 2;
    }
    const long perContig = argc >= 3 ? atol(argv[2]) : 50000;
    if (argc == 4) setSegmentationDebugLevel(atoi(argv[3]));
    std::vector<double> values;
    std::ifstream in(argv[1]);
    for (double v; in >> v;) values.push_back(v);
    if (values.empty() || perContig < 1) {
        fprintf(stderr, "no values in %s\n", argv[1]);
        return 2;
    }
    std::deque<std::string> contigs;
    std::vector<CnvTarget> records(values.size());
    std::vector<CnvTarget*> targets;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i % size_t(perContig) == 0) contigs.push_back("chr" + std::to_string(contigs.size() + 1));
        records[i].contig = contigs.back().c_str();
        records[i].start = uint32_t(1000 * (i % size_t(perContig)));
        records[i].end = records[i].start + 100;
        targets.push_back(&records[i]);
    }
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from) {
        return std::chrono::duration<double>(Clock::now() - from).count();
    };
    try {
        Segments segments(targets, values.data());
        const Clock::time_point start = Clock::now();
        segments.prepare(true, false);
        const double prepare = seconds(start);
        const Clock::time_point searchStart = Clock::now();
        segments.segment();
        printf("prepare %.3f s, segment %.3f s: %zu probes, %zu segments\n", prepare, seconds(searchStart),
               values.size(), segments.segments.size());
    } catch (const std::exception& e) {
        fprintf(stderr, "%s", e.what());
        return 1;
    }
    return 0;
}
