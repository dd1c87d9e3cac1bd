// vmodel_features: a test tool that prints the variant-model feature rows of
// an indexed VCF the way the model engines build them.
//
//   vmodel_features [-w WINDOW] [-t] VCF
//
// Walks every indexed contig in windows of WINDOW bases (default 1000); per
// window it reads the records from 1000 bases before the window to 1000
// after it through VCFCache, extracts their features, sets DB_present from
// the header's INFO DB line, computes the neighbourhood values and encodes
// the records inside the window. Each such record gives a line: CHROM, the
// 1-based POS, kind and the values of the kind's default feature list in
// their shortest exact form (nan, inf, -inf), tab-separated; a two-ALT indel is
// followed by its mirrored row. With -t each row is the training-matrix text
// line instead (label -1). Exit status 1 with the message on any error.
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "algo/vmodel/features/DNAModelData.h"
#include "algo/vmodel/features/FeatureExtraction.h"
#include "algo/vmodel/features/ModelFeatures.h"
#include "algo/vmodel/features/NeighbourFeatures.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

const char* const USAGE = "Usage: vmodel_features [-w WINDOW] [-t] VCF\n";
// Records this far on either side of a window enter its neighbourhood list.
constexpr int64_t CONTEXT = 1000;

struct Printer {
    bool text = false;
    std::vector<std::string> snpNames = defaultFeatureNames(0);
    std::vector<std::string> indelNames = defaultFeatureNames(1);
    std::vector<double> row;
    std::string line;

    void print(const RecordFeatures& f) {
        // The lists are not empty, so the calls never fill them.
        std::vector<std::string>& names = f.kind == 0 ? snpNames : indelNames;
        if (text) {
            line = checkModelFeatures(f, names);
        } else {
            row.clear();
            checkModelFeatures(f, row, names);
            line = f.chrom + '\t' + std::to_string(f.pos + 1) + '\t' + std::to_string(f.kind);
            for (double v : row) {
                line += '\t';
                if (std::isnan(v)) {
                    line += "nan";
                    continue;
                }
                char buffer[32];
                line.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
            }
            line += '\n';
        }
        fwrite(line.data(), 1, line.size(), stdout);
    }
};

void run(const std::string& path, int64_t windowSize, Printer& printer) {
    VCFCache reader(path, GenomeIndex::Param{});
    VCFHeader header;
    reader.getHeader(header);
    const char *number, *type, *description;
    const int32_t dbPresent = header.getInfoDef("DB", &number, &type, &description) ? 1 : 0;
    const SnpEncoders snp;
    const IndelEncoders indel;
    VCFRecord scratch;
    std::vector<RecordFeatures> list;
    std::vector<VCFCache::Event*> events;
    const std::vector<Contig> contigs = reader.getContigs();
    for (const Contig& contig : contigs) {
        if (contig.length <= 0) throw RuntimeError(std::string("contig ") + contig.name + " has no length");
        reader.setContig(contig.name);
        for (int64_t start = 0; start < contig.length; start += windowSize) {
            const int64_t end = start + windowSize;
            const int64_t padStart = start > CONTEXT ? start - CONTEXT : 0;
            events.clear();
            reader.advance(uint32_t(padStart), uint32_t(end + CONTEXT));
            reader.query(uint32_t(padStart), uint32_t(end + CONTEXT), events);
            size_t used = 0;
            for (const VCFCache::Event* event : events) {
                if (event->pos + CONTEXT < start) continue;  // reaches in from the left
                if (used == list.size()) list.emplace_back();
                extractFeatures(parseVCFRecord(*event, header, scratch), header, list[used++]);
            }
            // The kept records are refilled by the next window, their
            // strings' storage with them.
            list.resize(used);
            setDbPresent(list, dbPresent);
            computeNeighbourFeatures(list);
            for (RecordFeatures& f : list) {
                if (f.pos < start || f.pos >= end) continue;
                encodeFeatures(f, snp, indel);
                printer.print(f);
                if (mirrorRecord(f)) {
                    encodeFeatures(f, snp, indel);
                    printer.print(f);
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Printer printer;
    int64_t window = 1000;
    for (int c; (c = getopt(argc, argv, "w:t")) != -1;) {
        if (c == 'w') {
            char* end = nullptr;
            window = strtoll(optarg, &end, 10);
            if (*end || window <= 0) {
                fprintf(stderr, "vmodel_features: bad window %s\n%s", optarg, USAGE);
                return 1;
            }
        } else if (c == 't') {
            printer.text = true;
        } else {
            fputs(USAGE, stderr);
            return 1;
        }
    }
    if (optind + 1 != argc) {
        fputs(USAGE, stderr);
        return 1;
    }
    try {
        run(argv[optind], window, printer);
    } catch (const std::exception& e) {
        fflush(stdout);
        fprintf(stderr, "vmodel_features: %s\n", e.what());
        return 1;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
