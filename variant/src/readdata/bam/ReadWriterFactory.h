// The writer factory: ReadWriter::create and ParallelReadWriter::create
// (declared with their classes) and outputIndexPaths, the one place that
// knows every output format.
#pragma once

#include <string>
#include <vector>

#include "readdata/bam/ReadWriter.h"

// The index files a complete output of `format` at `path` gets with
// `options`, as the writers name them. Throws InvalidArgument for a bad
// format or CRAM index setting.
std::vector<std::string> outputIndexPaths(const std::string& path, const WriterOptions& options,
                                          const std::string& format);

// The format an output's name asks for: "cram" for a name ending in ".cram",
// "bam" for ".bam", "" for a name of no known kind.
std::string outputFormatOfName(const std::string& path);
