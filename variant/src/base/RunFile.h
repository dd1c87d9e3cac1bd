// A file a run reads or writes and how a message names it ("input x.bam",
// "reference ref.fa", "input known.vcf.gz of QualCal", "output o.bam of
// ReadWriter"): what the driver compares every output with before anything
// is written.
#pragma once

#include <string>

struct RunFile {
    std::string path;
    std::string description;
};

// The file `path` that `owner` reads (an algo or a read filter; empty for
// the driver's own options), named "<noun> <path>" and " of <owner>".
RunFile inputFile(const std::string& path, const std::string& owner, const std::string& noun = "input");
