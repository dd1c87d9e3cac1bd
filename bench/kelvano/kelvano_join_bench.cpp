// Kelvano's join of a small-variant VCF and an SV VCF, alone: what a solver
// run does after the SV stage, without the traversal and the SV stage, on
// a pool of THREADS threads as the driver's -t gives.
// Usage: kelvano_join_bench REF.fa SMALL.vcf.gz SV.vcf.gz OUT.vcf.gz MARGIN THREADS
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "algo/DriverContext.h"
#include "algo/onco/kelvano/Kelvano.h"
#include "base/ThreadCoop.h"
#include "readdata/reference/FAHandle.h"

int main(int argc, char** argv) {
    if (argc != 7 || atoi(argv[6]) < 1) {
        fprintf(stderr, "usage: %s REF.fa SMALL.vcf.gz SV.vcf.gz OUT.vcf.gz MARGIN THREADS\n", argv[0]);
        return 2;
    }
    thread_coop pool;
    // Pool threads run queued tasks until the pool is joined.
    for (int t = atoi(argv[6]); t > 0; --t) pool.spawn([] {});
    struct Join {
        thread_coop& pool;
        ~Join() { pool.join(); }
    } join{pool};
    try {
        FAHandle reference(argv[1]);
        DriverContext context;
        context.reference = &reference;
        context.pool = &pool;
        std::vector<std::string> words = {"Kelvano",
                                          "--sv_solver",
                                          "--pre_output",
                                          argv[2],
                                          "--sv_data_tmp_output",
                                          "data.vcf.gz",
                                          "--sv_mate_tmp_output",
                                          "mate.vcf.gz",
                                          "--keep_tmp_output",
                                          "--sv_mask_ext",
                                          argv[5],
                                          argv[4]};
        std::vector<char*> args;
        for (std::string& word : words) args.push_back(word.data());
        args.push_back(nullptr);
        optind = 1;
        Kelvano kelvano(&context, static_cast<int>(words.size()), args.data());
        kelvano.svVcfPath = argv[3];
        kelvano.joinSvCalls();
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
