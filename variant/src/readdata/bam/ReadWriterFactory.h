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
