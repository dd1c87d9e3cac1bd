/*
 * Holds what the writers share: path, options, compression level and the contig count that records
 * are checked against. The base open stores values and opens no output; a derived writer has to
 * call it, or checkRecord keeps the limit INT32_MAX.
 */
#include "readdata/bam/ReadWriter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/io/IOHandle.h"

namespace {

int levelOption(const WriterOptions& options) {
    // -1 means the option is absent; text that does not start with a number gives 0 through atoi.
    auto it = options.find("bam_compression");
    return it == options.end() ? -1 : std::atoi(it->second.c_str());
}

}  // namespace

ReadWriter::ReadWriter(std::string path_, const WriterOptions& options_)
    : path(std::move(path_)), level(levelOption(options_)), options(options_) {}

ReadWriter::~ReadWriter() = default;

void ReadWriter::open(const char* /*path*/, const BamRawHeader* header_, int /*writeHeader*/, int buildIndex_) {
    buildIndex = buildIndex_;
    targetCount = header_ ? header_->targetCount : INT32_MAX;
}

void ReadWriter::openPart(std::unique_ptr<IOHandle> /*channel*/, const char* name, const BamRawHeader* /*header*/,
                          int /*buildIndex*/) {
    // The channel is owned by the parameter, so it is destroyed when the exception leaves.
    throw RuntimeError(errorMessage("Failed to open %s: %s\n", name, std::strerror(ENOTSUP)));
}

int ReadWriter::checkRecord(const BamRecord& record) {
    // A null fault means the record passed; errorCode and errorText are then left alone, so an
    // earlier error stays recorded.
    const char* fault = bamRecordFault(record, targetCount);
    if (!fault) return 0;
    errorCode = EINVAL;
    errorText = std::string("read ") + bamName(record) + ": " + fault;
    return -1;
}

ParallelReadWriter::Result::~Result() = default;

ParallelReadWriter::ParallelReadWriter(std::string path_, const WriterOptions& options_)
    : path(std::move(path_)), level(levelOption(options_)), options(options_) {}

ParallelReadWriter::~ParallelReadWriter() = default;

std::unique_ptr<IOHandle> ParallelReadWriter::claimFirstPart() {
    return nullptr;
}
