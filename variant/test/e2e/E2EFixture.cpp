/*
 * Generates reads from a synthetic genome, turns them into indexed BAM files and runs the driver
 * on them through the shell. Fixture::get triggers build once; driver and shell then work inside
 * the directory it filled, and DriverRun splits the captured standard error anew for each question
 * asked of it. A missing samtools yields a null fixture, while a failing samtools command aborts
 * the process. The drawing loops share one ReadDrawer, so their order is part of the data.
 */
#include "e2e/E2EFixture.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace e2e {

namespace {

using testkit::ReadDrawer;
using testkit::SyntheticGenome;
using testkit::SyntheticRead;

// The order sets the contig numbers 0 to 2 that the read makers draw with below(3), so a change in
// count must be made there too.
const SyntheticGenome::Lengths CONTIGS = {{"chr1", 20000}, {"chr2", 15000}, {"chr3", 5000}};

// One SAM line of a mapped read with a random shape.
std::string mappedRead(const SyntheticGenome& genome, ReadDrawer& drawer, const std::string& name,
                       const std::string& rg) {
    const int tid = int(drawer.below(3));
    const int length = std::vector<int>{50, 75, 100}[drawer.below(3)];
    std::string cigar;
    // Every shape consumes exactly length read bases, as deletions and skips use none: 30M2I68M is
    // 100. The shortest length, 50, still leaves 10M after 40M1500N. Half of the draws are plain
    // matches.
    switch (drawer.below(10)) {
        case 0:
            cigar = "10S" + std::to_string(length - 10) + "M";
            break;
        case 1:
            cigar = std::to_string(length - 5) + "M5S";
            break;
        case 2:
            cigar = "30M2I" + std::to_string(length - 32) + "M";
            break;
        case 3:
            cigar = "30M3D" + std::to_string(length - 30) + "M";
            break;
        case 4:
            cigar = "40M1500N" + std::to_string(length - 40) + "M";
            break;
        default:
            cigar = std::to_string(length) + "M";
            break;
    }
    // Keeps the whole alignment on the contig. On chr3, 40M1500N60M spans 1600 bases, so the bound
    // is 3399 and the last possible end is 3398 + 1600 = 4998.
    const int32_t pos = int32_t(drawer.below(uint32_t(genome.length(tid) - testkit::referenceSpan(cigar) - 1)));
    SyntheticRead read = drawer.mapped(tid, pos, cigar);
    read.name = name;
    // Of 20 values, six make a proper pair and one each a duplicate (0x400), a secondary (0x100)
    // and a quality-check failure (0x200); the rest add nothing.
    const unsigned kind = drawer.below(20);
    if (kind < 6) read.flag |= 0x1 | 0x2 | (drawer.below(2) ? 0x40 : 0x80) | (drawer.below(2) ? 0x20 : 0);
    if (kind == 6) read.flag |= 0x400;
    if (kind == 7) read.flag |= 0x100;
    if (kind == 8) read.flag |= 0x200;
    if (drawer.below(2)) read.flag |= 0x10;
    // The values 29, 30 and 31 sit on both sides of a threshold at 30.
    read.mapq = std::vector<int>{0, 5, 20, 29, 30, 31, 60}[drawer.below(7)];
    // Pairing exists only in these fields, as no second record shares the name. The mate starts
    // from 200 bases before to 199 after, clamped at 0: position 50 with offset -200 gives mate 0
    // and insert size -50.
    if (read.flag & 0x1) {
        read.mateTid = tid;
        read.matePos = std::max(0, pos + int32_t(drawer.below(400)) - 200);
        read.insertSize = read.matePos - pos;
    }
    read.tags = {"RG:Z:" + rg, "NM:i:" + std::to_string(read.editDistance)};
    return testkit::samLine(genome, read);
}

// A read that is unmapped but placed at its mate's position.
std::string placedUnmapped(const SyntheticGenome& genome, ReadDrawer& drawer, const std::string& name,
                           const std::string& rg) {
    const int tid = int(drawer.below(3));
    SyntheticRead read = drawer.placedUnmapped(tid, int32_t(drawer.below(uint32_t(genome.length(tid) - 100))), 60);
    read.name = name;
    // Paired, unmapped and second in pair; assigned rather than added, so it replaces what the
    // drawer set.
    read.flag = 0x1 | 0x4 | 0x80;
    read.tags = {"RG:Z:" + rg};
    return testkit::samLine(genome, read);
}

std::string unplaced(const SyntheticGenome& genome, ReadDrawer& drawer, const std::string& name,
                     const std::string& rg) {
    SyntheticRead read = drawer.unplaced(50);
    read.name = name;
    read.tags = {"RG:Z:" + rg};
    return testkit::samLine(genome, read);
}

// The header of an unsorted file with one read group and an aligner's @PG.
std::string samHeader(const SyntheticGenome& genome, const std::string& rg, const std::string& sample) {
    return genome.samHeader("@RG\tID:" + rg + "\tSM:" + sample + "\n@PG\tID:aligner\tPN:aligner\tVN:1.0\n", "unsorted");
}

// Aborts the whole executable after naming the command, so no test runs on half-made files.
void mustRun(const std::string& command) {
    testkit::CommandResult result = testkit::runCommand(command);
    if (result.status != 0) {
        fprintf(stderr, "fixture command failed: %s\n", command.c_str());
        abort();
    }
}

std::unique_ptr<Fixture> build() {
    if (!testkit::haveTool("samtools")) return nullptr;
    auto fixture = std::make_unique<Fixture>();
    // Kept for the whole executable; removed at process exit.
    static testkit::TempDir directory;
    fixture->dir = directory.path();
    fixture->driverPath = testkit::binaryPath("driver");
    const SyntheticGenome genome(CONTIGS, 20201004);
    genome.writeFasta(fixture->file("ref.fa"));
    ReadDrawer drawer(genome, 20201004);

    std::string body;
    for (int i = 0; i < 2800; ++i) body += mappedRead(genome, drawer, "r" + std::to_string(i), "rg1");
    for (int i = 0; i < 200; ++i) body += placedUnmapped(genome, drawer, "p" + std::to_string(i), "rg1");
    for (int i = 0; i < 200; ++i) body += unplaced(genome, drawer, "u" + std::to_string(i), "rg1");
    testkit::writeFile(fixture->file("in.sam"), samHeader(genome, "rg1", "s1") + body);
    // The same reads under @SQ lines in another order.
    const SyntheticGenome reordered({genome.contigs()[1], genome.contigs()[0], genome.contigs()[2]});
    // SAM text names contigs rather than numbering them, so the same body stays valid under the
    // swapped header.
    testkit::writeFile(fixture->file("reordered.sam"), samHeader(reordered, "rg1", "s1") + body);

    std::string body2;
    for (int i = 0; i < 800; ++i) body2 += mappedRead(genome, drawer, "q" + std::to_string(i), "rg2");
    for (int i = 0; i < 50; ++i) body2 += unplaced(genome, drawer, "v" + std::to_string(i), "rg2");
    testkit::writeFile(fixture->file("in2.sam"), samHeader(genome, "rg2", "s2") + body2);

    // BED starts count from 0 and ends are exclusive: the chr1 intervals lie 100 bases apart, and
    // the chr3 ones touch both ends of the contig.
    testkit::writeFile(fixture->file("targets.bed"),
                       "chr1\t100\t2000\nchr1\t2100\t2600\nchr2\t5000\t9000\nchr3\t0\t150\nchr3\t4000\t5000\n");

    const std::string cd = "cd '" + fixture->dir + "' && ";
    for (const char* name : {"in", "in2", "reordered"}) {
        const std::string n = name;
        // Indexing needs coordinate order, so it follows a successful sort, and either failure
        // reaches mustRun.
        mustRun(cd + "samtools sort -o " + n + ".bam " + n + ".sam 2>/dev/null && samtools index " + n + ".bam");
    }
    return fixture;
}

// Blank lines are kept, but a final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

std::vector<std::string> DriverRun::errLines() const {
    return splitLines(err);
}

std::string DriverRun::firstErrLine() const {
    for (const std::string& line : errLines()) {
        if (!line.empty()) return line;
    }
    return "";
}

std::string DriverRun::firstMessage() const {
    bool inHeader = false;
    for (const std::string& line : errLines()) {
        if (line.rfind("sw version: ", 0) == 0) inHeader = true;
        if (inHeader) {
            // The "algo:" line clears the flag yet is skipped as well. A header that never reaches
            // it swallows the remaining lines, and the result is "".
            inHeader = line.rfind("algo:", 0) != 0;
            continue;
        }
        if (!line.empty() && line.rfind("cmdline: ", 0) != 0 && line.rfind("progress ", 0) != 0) return line;
    }
    return "";
}

bool DriverRun::hasErrLine(const std::string& line) const {
    const std::vector<std::string> lines = errLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The static runs build on the first call only and keeps a null result too, so a missing samtools
// is not looked for again.
const Fixture* Fixture::get() {
    static std::unique_ptr<Fixture> fixture = build();
    return fixture.get();
}

DriverRun Fixture::driver(const std::string& args) const {
    static int counter = 0;
    // Standard error goes to a file numbered per call, which keeps it apart from the standard
    // output that runCommand returns.
    const std::string errPath = file("driver_stderr_" + std::to_string(++counter) + ".txt");
    const std::string command = "cd '" + dir + "' && TMPDIR='" + dir + "' BREVANTO_TMPDIR= '" + driverPath + "' " +
                                args + " 2>'" + errPath + "'";
    testkit::CommandResult result = testkit::runCommand(command);
    DriverRun run;
    run.status = result.status;
    run.out = result.output;
    run.err = testkit::readFile(errPath);
    std::remove(errPath.c_str());
    return run;
}

// The exit status is dropped, so callers that need it must have the command print it.
std::string Fixture::shell(const std::string& command) const {
    return testkit::runCommand("cd '" + dir + "' && " + command).output;
}

}  // namespace e2e
