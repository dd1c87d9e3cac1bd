// Test-only tool: copies a VCF through our header reader, line parser, record
// parser and writers.
//
//   vcf_copy IN OUT        copy (OUT "-" is standard output; ".gz" names are BGZF)
//   vcf_copy --parse IN    parse every record, write nothing, print the count
//   vcf_copy --events IN   only cut every line into an event, print the count
//
// Exit status 0 on success, 1 on any failure (message on standard error).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VcfLineParser.h"

namespace {

int fail(const char* what, const char* path) {
    fprintf(stderr, "vcf_copy: %s %s\n", what, path);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool eventsOnly = argc == 3 && strcmp(argv[1], "--events") == 0;
    const bool parseOnly = eventsOnly || (argc == 3 && strcmp(argv[1], "--parse") == 0);
    if (argc != 3) {
        fprintf(stderr, "Usage: %s IN OUT | --parse IN | --events IN\n", argv[0]);
        return 1;
    }
    const char* inPath = parseOnly ? argv[2] : argv[1];
    const char* outPath = parseOnly ? nullptr : argv[2];

    std::unique_ptr<IOHandle> in = openHandleAuto(inPath, "r");
    if (!in) return fail("cannot open", inPath);
    VCFHeader header;
    if (!header.read(*in)) return fail("incomplete VCF header in", inPath);

    std::unique_ptr<IOHandle> out;
    if (outPath) {
        out = strcmp(outPath, "-") == 0 ? std::make_unique<POSIXIOHandle>(STDOUT_FILENO, true)
                                        : openHandleAuto(outPath, "w");
        if (!out) return fail("cannot create", outPath);
        if (!header.write(*out)) return fail("cannot write", outPath);
    }

    char* line = nullptr;
    size_t capacity = 0;
    int64_t n;
    uint64_t records = 0;
    VcfEvent event;
    VCFRecord record;
    while ((n = handleGetline(*in, &line, &capacity, '\n')) > 0) {
        if (line[n - 1] == '\n') line[--n] = '\0';
        if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
        if (n == 0) continue;
        if (parseVcfEventLine(event, line) != 0) {
            free(line);
            return fail("corrupted VCF line in", inPath);
        }
        if (!eventsOnly) parseVCFRecord(event, header, record);
        if (out) record.write(*out, header.samples());
        ++records;
    }
    free(line);
    if (n < 0 || in->error()) return fail("cannot read", inPath);
    if (out && (out->error() || out->close() != 0)) return fail("cannot write", outPath);
    if (parseOnly) printf("%llu records\n", static_cast<unsigned long long>(records));
    return 0;
}
