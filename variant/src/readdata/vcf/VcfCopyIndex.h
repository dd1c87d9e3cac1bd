// Copy and index of a coordinate-sorted VCF file: one pass that builds the
// file's genome index (.idx or .tbi by the name) while copying it to a new
// path (plain and BGZF either way) or, in place, for the input itself.
#pragma once

#include <string>

class thread_coop;

// Who asks: `name` starts every message; with a pool, BGZF output is
// compressed in parallel on it.
struct VcfCopyOwner {
    std::string name;
    thread_coop* pool = nullptr;
};

// Copies `input` ("-" = standard input) to `output`, or indexes `input` in
// place when `output` is null. On return the output is closed and the index
// written beside the output (or the input). Throws InvalidArgument for
// standard input in place and for standard output, RuntimeError for every
// other fault (unsorted input included); a failed copy leaves no output file.
void copyAndIndexVcf(const VcfCopyOwner& owner, const std::string& input, const char* output);
