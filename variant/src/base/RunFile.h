// A file a run reads or writes and how a message names it ("input x.bam",
// "reference ref.fa", "input known.vcf.gz of QualCal", "output o.bam of
// ReadWriter"): what the driver compares every output with before anything
// is written. The same-file test lives here so that an algo that writes
// before the driver's check (a merge of partial files inside its
// constructor) decides it the same way.
#pragma once

#include <sys/types.h>

#include <string>

struct RunFile {
    std::string path;
    std::string description;
};

// The file `path` that `owner` reads (an algo or a read filter; empty for
// the driver's own options), named "<noun> <path>" and " of <owner>".
RunFile inputFile(const std::string& path, const std::string& owner, const std::string& noun = "input");

// True for a remote URL ("scheme://...").
bool isRemotePath(const std::string& path);

// What makes two names the same file: device and inode for a file that
// exists (none for one that is not a regular file, such as /dev/null or a
// pipe: it never matches), the normalised path for a name that does not
// exist yet ("." and ".." resolved, the existing folder by its real path),
// the text of a remote URL.
struct RunFileIdentity {
    enum Kind { NONE, INODE, NAME } kind = NONE;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;

    bool operator==(const RunFileIdentity& other) const;
};
RunFileIdentity identifyRunFile(const std::string& path);
// Whether `a` and `b` name the same file by their identities.
bool sameRunFile(const std::string& a, const std::string& b);
