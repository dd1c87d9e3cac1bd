#include "e2e/E2EFixture.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace e2e {

namespace {

struct ContigSpec {
    const char* name;
    int length;
};

const ContigSpec CONTIGS[] = {{"chr1", 20000}, {"chr2", 15000}, {"chr3", 5000}};

std::string randomBases(std::mt19937& rng, int n) {
    static const char BASES[] = "ACGT";
    std::string s(static_cast<size_t>(n), 'A');
    for (char& c : s) c = BASES[rng() % 4];
    return s;
}

std::string quals(std::mt19937& rng, int n) {
    std::string s(static_cast<size_t>(n), 'I');
    for (char& c : s) c = static_cast<char>('#' + rng() % 40);
    return s;
}

// One SAM line of a mapped read with a random shape.
std::string mappedRead(std::mt19937& rng, const std::string& name, const std::string& rg) {
    const ContigSpec& contig = CONTIGS[rng() % 3];
    int length = std::vector<int>{50, 75, 100}[rng() % 3];
    std::string cigar;
    int refSpan = length;
    switch (rng() % 10) {
        case 0:
            cigar = "10S" + std::to_string(length - 10) + "M";
            refSpan = length - 10;
            break;
        case 1:
            cigar = std::to_string(length - 5) + "M5S";
            refSpan = length - 5;
            break;
        case 2:
            cigar = "30M2I" + std::to_string(length - 32) + "M";
            refSpan = length - 2;
            break;
        case 3:
            cigar = "30M3D" + std::to_string(length - 30) + "M";
            refSpan = length + 3;
            break;
        case 4:
            cigar = "40M1500N" + std::to_string(length - 40) + "M";
            refSpan = length + 1500;
            break;
        default:
            cigar = std::to_string(length) + "M";
            break;
    }
    const int pos = 1 + static_cast<int>(rng() % static_cast<unsigned>(contig.length - refSpan - 1));
    int flag = 0;
    const unsigned kind = rng() % 20;
    if (kind < 6) flag |= 0x1 | 0x2 | (rng() % 2 ? 0x40 : 0x80) | (rng() % 2 ? 0x20 : 0);
    if (kind == 6) flag |= 0x400;
    if (kind == 7) flag |= 0x100;
    if (kind == 8) flag |= 0x200;
    if (rng() % 2) flag |= 0x10;
    const int mapq = std::vector<int>{0, 5, 20, 29, 30, 31, 60}[rng() % 7];
    std::string mate = "*\t0\t0";
    if (flag & 0x1) {
        const int matePos = std::max(1, pos + static_cast<int>(rng() % 400) - 200);
        mate = "=\t" + std::to_string(matePos) + "\t" + std::to_string(matePos - pos);
    }
    std::ostringstream line;
    line << name << '\t' << flag << '\t' << contig.name << '\t' << pos << '\t' << mapq << '\t' << cigar << '\t' << mate
         << '\t' << randomBases(rng, length) << '\t' << quals(rng, length) << "\tRG:Z:" << rg << "\tNM:i:" << rng() % 3;
    return line.str();
}

// A read that is unmapped but placed at its mate's position.
std::string placedUnmapped(std::mt19937& rng, const std::string& name, const std::string& rg) {
    const ContigSpec& contig = CONTIGS[rng() % 3];
    const int pos = 1 + static_cast<int>(rng() % static_cast<unsigned>(contig.length - 100));
    std::ostringstream line;
    line << name << "\t" << (0x1 | 0x4 | 0x80) << '\t' << contig.name << '\t' << pos << "\t0\t*\t=\t" << pos << "\t0\t"
         << randomBases(rng, 60) << '\t' << quals(rng, 60) << "\tRG:Z:" << rg;
    return line.str();
}

std::string unplaced(std::mt19937& rng, const std::string& name, const std::string& rg) {
    std::ostringstream line;
    line << name << "\t4\t*\t0\t0\t*\t*\t0\t0\t" << randomBases(rng, 50) << '\t' << quals(rng, 50) << "\tRG:Z:" << rg;
    return line.str();
}

std::string samHeader(const std::vector<int>& order, const std::string& rg, const std::string& sample) {
    std::string text = "@HD\tVN:1.6\tSO:unsorted\n";
    for (int c : order)
        text += "@SQ\tSN:" + std::string(CONTIGS[c].name) + "\tLN:" + std::to_string(CONTIGS[c].length) + "\n";
    text += "@RG\tID:" + rg + "\tSM:" + sample + "\n";
    text += "@PG\tID:aligner\tPN:aligner\tVN:1.0\n";
    return text;
}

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
    std::mt19937 rng(20201004);

    std::string fasta;
    for (const ContigSpec& contig : CONTIGS) {
        fasta += ">" + std::string(contig.name) + "\n";
        const std::string bases = randomBases(rng, contig.length);
        for (size_t i = 0; i < bases.size(); i += 60) fasta += bases.substr(i, 60) + "\n";
    }
    testkit::writeFile(fixture->file("ref.fa"), fasta);

    std::vector<std::string> reads;
    for (int i = 0; i < 2800; ++i) reads.push_back(mappedRead(rng, "r" + std::to_string(i), "rg1"));
    for (int i = 0; i < 200; ++i) reads.push_back(placedUnmapped(rng, "p" + std::to_string(i), "rg1"));
    for (int i = 0; i < 200; ++i) reads.push_back(unplaced(rng, "u" + std::to_string(i), "rg1"));
    std::string body;
    for (const std::string& read : reads) body += read + "\n";
    testkit::writeFile(fixture->file("in.sam"), samHeader({0, 1, 2}, "rg1", "s1") + body);
    testkit::writeFile(fixture->file("reordered.sam"), samHeader({1, 0, 2}, "rg1", "s1") + body);

    std::string body2;
    for (int i = 0; i < 800; ++i) body2 += mappedRead(rng, "q" + std::to_string(i), "rg2") + "\n";
    for (int i = 0; i < 50; ++i) body2 += unplaced(rng, "v" + std::to_string(i), "rg2") + "\n";
    testkit::writeFile(fixture->file("in2.sam"), samHeader({0, 1, 2}, "rg2", "s2") + body2);

    testkit::writeFile(fixture->file("targets.bed"),
                       "chr1\t100\t2000\nchr1\t2100\t2600\nchr2\t5000\t9000\nchr3\t0\t150\nchr3\t4000\t5000\n");

    const std::string cd = "cd '" + fixture->dir + "' && ";
    mustRun(cd + "samtools faidx ref.fa");
    for (const char* name : {"in", "in2", "reordered"}) {
        const std::string n = name;
        mustRun(cd + "samtools sort -o " + n + ".bam " + n + ".sam 2>/dev/null && samtools index " + n + ".bam");
    }
    return fixture;
}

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
    for (const std::string& line : errLines()) {
        if (line.rfind("Error", 0) == 0 || line.rfind("Warning", 0) == 0) return line;
    }
    return "";
}

bool DriverRun::hasErrLine(const std::string& line) const {
    const std::vector<std::string> lines = errLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const Fixture* Fixture::get() {
    static std::unique_ptr<Fixture> fixture = build();
    return fixture.get();
}

DriverRun Fixture::driver(const std::string& args) const {
    static int counter = 0;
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

std::string Fixture::shell(const std::string& command) const {
    return testkit::runCommand("cd '" + dir + "' && " + command).output;
}

}  // namespace e2e
