// The alignment file openers: BAM or CRAM by the file's content (or a named
// format), with its index. They know every handle type, so they live apart
// from the BAMHandle base.
#pragma once

#include <memory>
#include <string>

#include "readdata/bam/BAMHandle.h"

class FAHandle;

// True when the file at `path` starts with the 26-byte CRAM file definition
// ("CRAM" first). A path that cannot be opened gives false.
bool isCramFile(const std::string& path);
// Opens an input as BAM or CRAM by its content, with its index when
// loadIndex (a missing index is an error). Owned by the caller. Throws
// RuntimeError / InvalidArgument on every failure.
std::unique_ptr<BAMHandle> openAlignmentFile(const std::string& path, FAHandle* reference, bool loadIndex);
// The same over an open channel; formatName "CRAM" (any case) selects CRAM.
std::unique_ptr<BAMHandle> openAlignmentFile(std::unique_ptr<IOHandle> channel, const std::string& path,
                                             const std::string& formatName, FAHandle* reference, bool loadIndex);
