/*
 * Runs the Genotyper end to end on tiny hand-made data. Reads are spelled from the reference held
 * in `genome`, optionally altered with setBase(), then handed to run(), which writes the reference
 * and the BAM into `dir` and starts the driver there. records() and headerSamples() parse the
 * out.vcf that run() leaves in the same directory, so they have to come after it, and a second
 * run() writes to the same names.
 */
#include "GenotyperFixture.h"

#include <algorithm>
#include <sstream>

namespace gtfix {

std::string Record::sampleValue(size_t sample, const std::string& key) const {
    const std::vector<std::string> keys = testkit::splitText(format, ':');
    const std::vector<std::string> values = testkit::splitText(samples.at(sample), ':');
    // Stops at the shorter list, so a sample with fewer values than FORMAT has keys is fine: with
    // "GT:AD:DP" and "./.", asking for AD gives "".
    for (size_t i = 0; i < keys.size() && i < values.size(); ++i)
        if (keys[i] == key) return values[i];
    return "";
}

namespace {

testkit::SyntheticGenome makeGenome(int length, const std::string& bases) {
    // `length` counts only when `bases` is empty; otherwise the contig is exactly `bases`.
    if (bases.empty()) return testkit::SyntheticGenome({{"chr1", uint32_t(length)}}, 43);
    return testkit::SyntheticGenome(std::vector<testkit::FastaContig>{{"chr1", bases}});
}

}  // namespace

Fixture::Fixture(int length, const std::string& bases) : genome(makeGenome(length, bases)) {}

testkit::SyntheticRead Fixture::read(const std::string& name, int pos, const std::string& cigar, int qual,
                                     const std::string& rg, const std::string& inserted) const {
    testkit::SyntheticRead r;
    r.name = name;
    r.tid = 0;
    r.pos = pos;
    r.mapq = 60;
    r.cigar = cigar;
    const std::string& ref = genome.bases(0);
    int refPos = pos;
    size_t at = 0;
    while (at < cigar.size()) {
        size_t used = 0;
        // stoi reads the digits and reports how many it used, so the operation letter follows
        // them: in "10M2D5M" the first round gives n = 10, used = 2, op = 'M' and moves `at` to 3.
        const int n = std::stoi(cigar.substr(at), &used);
        const char op = cigar[at + used];
        at += used + 1;
        for (int k = 0; k < n; ++k) {
            if (op == 'M') r.bases += ref[size_t(refPos++)];
            else if (op == 'D') ++refPos;
            else if (op == 'I' || op == 'S') r.bases += inserted[size_t(k) % inserted.size()];
        }
    }
    // Sized from the finished bases, so this has to follow the CIGAR walk. Quality 40 becomes 'I'
    // (33 + 40 = 73).
    r.quals.assign(r.bases.size(), char(33 + qual));
    r.tags = {"RG:Z:" + rg};
    return r;
}

// Walks the CIGAR of `r` but writes only to `out`, which should have the same layout. For pos 100
// and 10M2D5M, refPos 113 falls in the second M (at = 112, offset = 10), so base 11 changes. A
// position that is deleted or outside the read changes nothing.
void Fixture::setBase(const testkit::SyntheticRead& r, testkit::SyntheticRead& out, int refPos, char base) {
    int at = r.pos, offset = 0;
    size_t i = 0;
    while (i < r.cigar.size()) {
        size_t used = 0;
        const int n = std::stoi(r.cigar.substr(i), &used);
        const char op = r.cigar[i + used];
        i += used + 1;
        if (op == 'M' && refPos >= at && refPos < at + n) {
            out.bases[size_t(offset + refPos - at)] = base;
            return;
        }
        if (op == 'M' || op == 'D') at += n;
        if (op == 'M' || op == 'I' || op == 'S') offset += n;
    }
}

testkit::DriverRun Fixture::run(std::vector<testkit::SyntheticRead> reads, const std::string& options) {
    // Puts the reads in coordinate order; those with equal positions keep the caller's order.
    std::stable_sort(reads.begin(), reads.end(),
                     [](const testkit::SyntheticRead& a, const testkit::SyntheticRead& b) { return a.pos < b.pos; });
    genome.writeFasta(dir.file("ref.fa"));
    testkit::writeBam(dir.file("in.bam"),
                      testkit::samText(genome, reads, "@RG\tID:gA\tSM:A\n@RG\tID:gB\tSM:B\n@RG\tID:gC\tSM:C\n"));
    return testkit::runDriver(dir.path(), "-r ref.fa -i in.bam --algo Genotyper " + options + " out.vcf");
}

std::vector<Record> Fixture::records() const {
    std::vector<Record> out;
    std::istringstream in(testkit::readFile(dir.file("out.vcf")));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = testkit::splitText(line, '\t');
        Record r;
        r.pos = std::stoi(f.at(1));
        r.id = f.at(2);
        r.ref = f.at(3);
        r.alt = f.at(4);
        r.qual = f.at(5);
        r.filter = f.at(6);
        r.info = f.at(7);
        if (f.size() > 8) r.format = f[8];
        for (size_t i = 9; i < f.size(); ++i) r.samples.push_back(f[i]);
        out.push_back(r);
    }
    return out;
}

std::vector<std::string> Fixture::headerSamples() const {
    std::istringstream in(testkit::readFile(dir.file("out.vcf")));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#CHROM", 0) != 0) continue;
        std::vector<std::string> f = testkit::splitText(line, '\t');
        // The min keeps the start within the line when the header has no sample columns, which
        // gives an empty list.
        return std::vector<std::string>(f.begin() + std::min<size_t>(9, f.size()), f.end());
    }
    return {};
}

}  // namespace gtfix
