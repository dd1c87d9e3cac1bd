// The check that keeps a run from writing over what it reads: before any
// algo opens an output, every file the algos will write is compared with the
// inputs, their index files, the reference, its .fai and the other outputs.
#pragma once

#include <string>
#include <vector>

// A file the run reads or writes and how a message names it ("input x.bam",
// "index x.bam.bai of input x.bam", "output o.bam of ReadWriter").
struct RunFile {
    std::string path;
    std::string description;
};

// The files a run reads: each input and the index files beside it that
// exist (".bai", ".crai", ".csi", and "x.bai" for "x.bam"; for a remote
// input all of them, compared by text), then the reference and its ".fai".
std::vector<RunFile> runInputFiles(const std::vector<std::string>& inputs, const std::string& reference);

// The message "Error: <output> is the same file as <other>\n" for the first
// output that is the same file as an input or as an earlier output; empty
// when there is none. Files that exist are compared by device and inode;
// names that do not exist yet by their normalised path ("." and ".."
// resolved, the existing folder by its real path); remote URLs
// ("scheme://...") by their text. Existing files that are not regular files
// (/dev/null, a pipe) never conflict.
std::string findOutputConflict(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs);
