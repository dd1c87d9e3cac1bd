/*
 * Makes VCF text from a seed and reads indexed VCF files back as text through htslib. The
 * generator stores each record as a finished line together with its 0-based, half-open interval,
 * and text() joins the header and those lines into a whole file. Positions never go down within a
 * contig, so the records come out sorted.
 */
#include "readdata/vcf/VcfTestData.h"

#include <htslib/hts.h>
#include <htslib/tbx.h>

#include <cstdio>
#include <cstdlib>
#include <random>

std::string TestVcf::text() const {
    std::string all = header;
    for (const TestVcfRecord& record : records) all += record.line;
    return all;
}

// Each line in `extra` must bring its own newline, since #CHROM follows directly.
std::string testVcfHeader(const std::string& extra) {
    return "##fileformat=VCFv4.2\n"
           "##contig=<ID=chr1,length=2000000>\n"
           "##contig=<ID=chr2,length=2000000>\n"
           "##contig=<ID=chr3,length=2000000>\n"
           "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n" +
           extra + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n";
}

TestVcf generateTestVcf(uint32_t seed, int perContig, bool longLine) {
    // The same seed repeats the same records; adding, dropping or moving a draw changes the ones
    // after it.
    std::mt19937 random(seed);
    TestVcf vcf;
    vcf.header = testVcfHeader("");
    const char* bases = "ACGT";
    for (const char* contig : {"chr1", "chr2", "chr3"}) {
        int32_t pos = 0;
        for (int k = 0; k < perContig; ++k) {
            // Mostly short steps, sometimes long gaps, sometimes the same position.
            uint32_t roll = random() % 100;
            pos += roll < 5 ? 0 : roll < 90 ? 1 + static_cast<int32_t>(random() % 300)
                                            : 2000 + static_cast<int32_t>(random() % 20000);
            // A first roll below 5 leaves pos at 0, but POS is 1-based and start would become -1.
            if (pos == 0) pos = 1;
            std::string ref(1 + random() % 4, 'A');
            for (char& c : ref) c = bases[random() % 4];
            std::string alt(1, bases[random() % 4]);
            // POS 10 with a three-base REF gives start 9 and end 12.
            int32_t end = pos - 1 + static_cast<int32_t>(ref.size());
            std::string info = "DP=" + std::to_string(random() % 100);
            // INFO END is 1-based and inclusive, which is the same number as the 0-based exclusive
            // end, so one value serves both.
            if (random() % 20 == 0) {
                end = pos + 100 + static_cast<int32_t>(random() % 3000);
                info = "END=" + std::to_string(end) + ";" + info;
                alt = "<DEL>";
            }
            // Takes no random draw, so the other records are the same with or without it.
            if (longLine && k == perContig / 2 && std::string(contig) == "chr2") info += ";X=" + std::string(40000, 'x');
            char qual[16];
            snprintf(qual, sizeof qual, "%d", static_cast<int>(random() % 60));
            std::string line = std::string(contig) + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t" +
                               qual + "\tPASS\t" + info + "\tGT\t0/1\n";
            vcf.records.push_back(TestVcfRecord{contig, pos - 1, end, line});
        }
    }
    return vcf;
}

std::string tabixRegions(const std::string& path, const std::vector<std::string>& regions) {
    htsFile* file = hts_open(path.c_str(), "r");
    tbx_t* tbx = file ? tbx_index_load(path.c_str()) : nullptr;
    if (!tbx) {
        if (file) hts_close(file);
        return "no tabix index";
    }
    std::string all;
    // htslib grows this one buffer as needed and it is reused for all regions, hence the single
    // free at the end.
    kstring_t line = {0, 0, nullptr};
    for (const std::string& region : regions) {
        all += "> " + region + "\n";
        // A null iterator leaves the region with just its heading.
        hts_itr_t* itr = tbx_itr_querys(tbx, region.c_str());
        while (itr && tbx_itr_next(file, tbx, itr, &line) >= 0) all += std::string(line.s, line.l) + "\n";
        hts_itr_destroy(itr);
    }
    free(line.s);
    tbx_destroy(tbx);
    hts_close(file);
    return all;
}
