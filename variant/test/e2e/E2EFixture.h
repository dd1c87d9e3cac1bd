// The small data set the end-to-end tests run `driver` on, made once per
// test executable from a synthetic genome (reads drawn from it as SAM text,
// sorted and indexed by samtools), and a helper that
// runs the driver and captures its exit status and output.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// What one driver run gave back.
struct DriverRun {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
    // Lines of standard error.
    std::vector<std::string> errLines() const;
    // First non-empty line of standard error ("" when none).
    std::string firstErrLine() const;
    // First non-empty line of standard error that is neither the command
    // line ("cmdline: ...") nor part of the run header (from "sw version: "
    // to "algo: ...") nor a progress line: the run's first own message (""
    // when none).
    std::string firstMessage() const;
    // Whether some line of standard error equals `line`.
    bool hasErrLine(const std::string& line) const;
};

// The fixture files, in one directory for the whole executable:
//   ref.fa (+.fai)  chr1 20000, chr2 15000, chr3 5000 bases
//   in.bam (+.bai)  ~3,000 reads of read group rg1 (paired, duplicate,
//                   secondary, reverse, unmapped-placed, clipped, spliced
//                   reads spanning several windows, MAPQ 0-60, NM tags),
//                   plus 200 unplaced unmapped reads
//   in2.bam (+.bai) ~800 reads of read group rg2
//   reordered.bam   in.bam's reads with the @SQ lines in another order
//   targets.bed     a few intervals on chr1-chr3, two of them close together
class Fixture {
public:
    // Builds the files on first use; null-safe to call from every test.
    // Null after recording a failure when samtools is missing.
    static const Fixture* get();

    std::string file(const std::string& name) const { return dir + "/" + name; }
    // Runs `driver <args>` with TMPDIR inside the fixture directory.
    DriverRun driver(const std::string& args) const;
    // Runs a shell command in the fixture directory; its standard output.
    std::string shell(const std::string& command) const;

    std::string dir;
    std::string driverPath;
};

}  // namespace e2e
