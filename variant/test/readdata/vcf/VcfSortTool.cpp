// Test-only tool: our external VCF sorter, for bench/vcf-sort.
//
//   vcf_sort IN OUT RUNDIR [THREADS]   sort IN (header from IN, contigs from
//                                      its ##contig lines) into OUT
//
// Exit status 0 on success, 1 on any failure (message on standard error).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/ThreadCoop.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfSorter.h"

namespace {

// Exclusive "dir/<base>_XXXXXX", like the run directory's temporary files.
std::string makeTemp(const std::string& dir, const std::string& file) {
    std::string pattern = dir + "/" + file.substr(file.find_last_of('/') + 1) + "_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) throw std::runtime_error("cannot create a temporary file in " + dir);
    close(fd);
    return buffer.data();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: vcf_sort IN OUT RUNDIR [THREADS]\n");
        return 1;
    }
    try {
        auto in = openHandleAuto(argv[1], "r");
        if (!in) throw std::runtime_error(std::string("cannot open ") + argv[1]);
        VCFHeader header;
        (void)header.read(*in);
        std::vector<Contig> contigs;
        for (auto& [assembly, list] : header.getContigs()) contigs.insert(contigs.end(), list.begin(), list.end());
        int threads = argc > 4 ? atoi(argv[4]) : 0;
        std::unique_ptr<thread_coop> pool;
        if (threads > 0) {
            pool = std::make_unique<thread_coop>();
            for (int k = 0; k < threads; ++k) pool->spawn([] {});
        }
        sortVcfFiles("vcf_sort", contigs, {argv[1]}, argv[2], argv[3], &header, pool.get(), makeTemp);
        if (pool) pool->join();
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
