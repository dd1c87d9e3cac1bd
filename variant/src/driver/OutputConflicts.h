// The check that keeps a run from writing over what it reads: before any
// algo opens an output, every file the algos and read filters will write is
// compared with every file the run reads (the driver's inputs and
// reference, each file an algo or read filter registered as it parsed its
// options), the index files and dictionaries beside them, and the other
// outputs.
#pragma once

#include <string>
#include <vector>

#include "base/RunFile.h"

// Each file read, followed by the companions beside it that exist: the
// indexes "<path>" + ".bai", ".crai", ".csi", ".tbi", ".idx", ".fai" and
// ".gzi" ("index <companion> of <file's description>"), "x.bai" for
// "x.bam", "x.crai" for "x.cram", and the dictionaries "<path>.dict" and
// "x.dict" for a FASTA "x.fa", "x.fasta" or "x.fna", gzipped or not
// ("dictionary ... of ..."). For a remote file all of them, compared by text.
std::vector<RunFile> withCompanions(const std::vector<RunFile>& files);

// The message "Error: <output> is the same file as <other>\n" for the first
// output that is the same file as an input or as an earlier output; empty
// when there is none. Files that exist are compared by device and inode;
// names that do not exist yet by their normalised path ("." and ".."
// resolved, the existing folder by its real path); remote URLs
// ("scheme://...") by their text. Existing files that are not regular files
// (/dev/null, a pipe) never conflict.
std::string findOutputConflict(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs);
