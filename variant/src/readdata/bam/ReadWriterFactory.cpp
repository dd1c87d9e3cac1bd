/*
 * Maps a format name to the writer classes and to the index files of the output. Both create
 * functions and outputIndexPaths send the name through one check, so an unknown format throws the
 * same error from each. outputFormatOfName goes from file name to format, and its empty result for
 * other suffixes is a name that this check refuses.
 */
#include "readdata/bam/ReadWriterFactory.h"

#include <strings.h>

#include <cstring>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/cram/CramWriter.h"

namespace {

bool isFormat(const std::string& format, const char* name) {
    return strcasecmp(format.c_str(), name) == 0;
}

// Validates the writer format: true for BAM, false for CRAM; anything else
// throws InvalidArgument.
bool selectsBam(const std::string& format) {
    if (isFormat(format, "bam")) return true;
    if (isFormat(format, "cram")) return false;
    throw InvalidArgument(errorMessage("Invalid output format %s\n", format.c_str()));
}

}  // namespace

std::unique_ptr<ReadWriter> ReadWriter::create(const std::string& path, FAHandle* reference,
                                               const WriterOptions& options, const std::string& format) {
    if (selectsBam(format)) return std::make_unique<BamWriter>(path, options);
    return std::make_unique<CramWriter>(path, reference, options);
}

std::unique_ptr<ParallelReadWriter> ParallelReadWriter::create(const std::string& path, FAHandle* reference,
                                                               const WriterOptions& options,
                                                               const std::string& format) {
    if (selectsBam(format)) return std::make_unique<ParallelBamWriter>(path, options);
    return std::make_unique<ParallelCramWriter>(path, reference, options);
}

std::string outputFormatOfName(const std::string& path) {
    auto endsWith = [&path](const char* suffix) {
        const size_t n = strlen(suffix);
        // The strict comparison asks for at least one character before the suffix: "a.bam"
        // matches, ".bam" alone does not. Case counts here, unlike in isFormat, so "A.BAM" gives
        // no format.
        return path.size() > n && path.compare(path.size() - n, n, suffix) == 0;
    };
    if (endsWith(".cram")) return "cram";
    if (endsWith(".bam")) return "bam";
    return "";
}

std::vector<std::string> outputIndexPaths(const std::string& path, const WriterOptions& options,
                                          const std::string& format) {
    std::vector<std::string> paths;
    if (selectsBam(format)) {
        paths.push_back(bamOutputIndexPath(path, options));
    } else {
        // The CRAM helper fills two paths by reference, so both slots must exist before the call.
        paths.resize(2);
        cramOutputIndexPaths(path, options, paths[0], paths[1]);
    }
    // An empty path stands for an index that is not written; dropping it can leave the list empty.
    std::erase(paths, std::string());
    return paths;
}
