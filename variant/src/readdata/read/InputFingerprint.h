// What identifies the inputs of a run in the files it leaves for a later
// run (a score file, the partial outputs of a sharded run): the CRC-32 of
// the merged header's contigs (name and length) and @RG, @PG, @CO and other
// lines, and the record count of the inputs' indexes.
#pragma once

#include <string>

class ReadCache;

// "headerCrc32=<8 hex digits>;records=<count>" for the inputs of `reads`;
// the count is 0 when an input has no record count (as CRAM). Reads the
// inputs' indexes; the thread that owns `reads`.
std::string inputFingerprint(ReadCache& reads);

// Whether two fingerprints name the same inputs: equal texts, or equal
// header checksums where one record count is unknown (0).
bool sameInputFingerprint(const std::string& a, const std::string& b);
