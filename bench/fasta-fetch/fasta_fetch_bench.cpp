// Fetches every region of a list ("contig:start-end", 1-based, one a line)
// through FAHandle and writes ">region\nBASES\n" per region, the layout of
// `samtools faidx -r LIST -n <large>` with upper-cased bases.
// Usage: fasta_fetch_bench REF.fa REGIONS.txt OUT.txt
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/GenomeRegion.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "Usage: %s REF.fa REGIONS.txt OUT.txt\n", argv[0]);
        return 1;
    }
    try {
        FAHandle fa(argv[1]);
        std::ifstream regions(argv[2]);
        FILE* out = fopen(argv[3], "w");
        if (!out) return 1;
        std::vector<char> buffer;
        for (std::string line; std::getline(regions, line);) {
            std::string text = line;
            GenomeRegion region;
            if (!region.parse(text.data())) {
                fprintf(stderr, "bad region %s\n", line.c_str());
                return 1;
            }
            const FaiEntry* entry = fa.findEntry(region.contig);
            const uint32_t end = entry && region.end > entry->length ? entry->length : region.end;
            buffer.resize(end > region.start ? end - region.start : 0);
            const int64_t n = fa.fetch(region.contig, region.start, end, buffer.data());
            if (n < 0) return 1;
            fprintf(out, ">%s\n", line.c_str());
            fwrite(buffer.data(), 1, static_cast<size_t>(n), out);
            fputc('\n', out);
        }
        fclose(out);
    } catch (const Exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
