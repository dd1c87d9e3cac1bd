// Test-only tool: our VCF write-and-index and region reader, for the
// benchmarks.
//
//   vcf_index copy IN OUT [THREADS]   copy and index (OUT ".gz": BGZF + .tbi)
//   vcf_index regions FILE BED        read BED regions (sorted) with VCFCache,
//                                     print every record once per region
//
// Exit status 0 on success, 1 on any failure (message on standard error).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/ThreadCoop.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfCopyIndex.h"

namespace {

int copyFile(const char* in, const char* out, int threads) {
    std::unique_ptr<thread_coop> pool;
    if (threads > 0) {
        pool = std::make_unique<thread_coop>();
        for (int k = 0; k < threads; ++k) pool->spawn([] {});
    }
    copyAndIndexVcf(VcfCopyOwner{"vcf_index", pool.get()}, in, out);
    if (pool) pool->join();
    return 0;
}

int readRegions(const char* path, const char* bed) {
    VCFCache cache(path, GenomeIndex::Param{});
    std::ifstream regions(bed);
    std::string contig, current;
    uint32_t start, end;
    std::vector<VCFCache::Event*> events;
    std::string out;
    while (regions >> contig >> start >> end) {
        if (contig != current) cache.setContig((current = contig).c_str());
        cache.advance(start, end);
        events.clear();
        cache.query(start, end, events);
        for (const VCFCache::Event* event : events) {
            // Whole line: the cut columns joined again by tabs.
            const char* text = event->text;
            uint32_t length = event->offsets[8] - 1;
            for (uint32_t k = 0; k < length; ++k) out += text[k] ? text[k] : '\t';
            out += '\n';
        }
        if (out.size() > (1 << 20)) {
            fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc >= 4 && strcmp(argv[1], "copy") == 0) return copyFile(argv[2], argv[3], argc > 4 ? atoi(argv[4]) : 0);
        if (argc == 4 && strcmp(argv[1], "regions") == 0) return readRegions(argv[2], argv[3]);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s", e.what());
        return 1;
    }
    fprintf(stderr, "usage: vcf_index copy IN OUT [THREADS] | vcf_index regions FILE BED\n");
    return 1;
}
