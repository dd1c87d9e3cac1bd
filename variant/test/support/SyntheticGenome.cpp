/*
 * Builds genomes and reads from seeds and renders them as FASTA, SAM and BAM. ReadDrawer walks a
 * CIGAR along a contig to make one read, and draw() repeats that over all contigs, then sorts,
 * names and decorates the result. samText() turns reads into lines, which writeBam() parses back
 * into records. Random numbers come straight from mt19937_64, whose output the standard fixes, and
 * not from library distributions, which may differ between platforms; adding or reordering a draw
 * therefore changes everything drawn after it.
 */
#include "support/SyntheticGenome.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>

#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestFiles.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bam/ReadWriterFactory.h"
#include "support/TestSupport.h"

namespace testkit {

namespace {

struct CigarPiece {
    int32_t length;
    char op;
};

std::vector<CigarPiece> cigarPieces(const std::string& cigar) {
    std::vector<CigarPiece> pieces;
    if (cigar == "*") return pieces;
    int32_t length = 0;
    for (char c : cigar) {
        if (c >= '0' && c <= '9') {
            // Digits gather until an operation letter ends the piece: "100M2I" gives {100, M} and
            // {2, I}. Nothing is validated, so any other character counts as an operation.
            length = length * 10 + (c - '0');
        } else {
            pieces.push_back({length, c});
            length = 0;
        }
    }
    return pieces;
}

bool consumesReference(char op) {
    return op == 'M' || op == 'D' || op == 'N' || op == '=' || op == 'X';
}

bool consumesQuery(char op) {
    return op == 'M' || op == 'I' || op == 'S' || op == '=' || op == 'X';
}

// Bases a read with this CIGAR holds: "5S50M2I10D43M" gives 5 + 50 + 2 + 43 = 100. Hard clips and
// deletions add nothing.
int32_t queryLength(const std::string& cigar) {
    int32_t length = 0;
    for (const CigarPiece& p : cigarPieces(cigar))
        if (consumesQuery(p.op)) length += p.length;
    return length;
}

// By contig, reads without one last, then by position; equal places keep
// their order.
void sortByCoordinate(std::vector<SyntheticRead>& reads) {
    std::stable_sort(reads.begin(), reads.end(), [](const SyntheticRead& a, const SyntheticRead& b) {
        // A tid of -1 would sort first as it stands; INT_MAX moves it behind every contig.
        const int ta = a.tid < 0 ? INT_MAX : a.tid, tb = b.tid < 0 ? INT_MAX : b.tid;
        return ta != tb ? ta < tb : a.pos < b.pos;
    });
}

}  // namespace

std::string seededBases(uint64_t seed, size_t length) {
    std::mt19937_64 rng(seed);
    std::string bases(length, 'A');
    uint64_t bits = 0;
    for (size_t i = 0; i < length; ++i, bits >>= 2) {
        // One 64-bit draw serves 32 bases, two bits each from the low end: a draw ending in binary
        // 0110 starts with G (10), then C (01). A longer sequence from the same seed begins with
        // the shorter one.
        if (i % 32 == 0) bits = rng();
        bases[i] = "ACGT"[bits & 3];
    }
    return bases;
}

std::string maskedBases(uint64_t seed, size_t length) {
    std::string bases = seededBases(seed, length);
    // A second stream, so masking and Ns leave the underlying letters equal to seededBases(seed,
    // length).
    std::mt19937_64 rng(~seed);
    bool masked = false;
    for (char& c : bases) {
        // A switch with a chance of 1 in 50 at each base makes runs that average 50 bases, masked
        // and unmasked alike.
        if (rng() % 50 == 0) masked = !masked;
        if (rng() % 200 == 0) c = 'N';
        // Comes after the N is placed, so an N in a masked run becomes "n".
        if (masked) c = char(c + ('a' - 'A'));
    }
    return bases;
}

FastaText fastaText(const std::vector<FastaContig>& contigs, const std::string& lineEnd,
                    const std::string& description) {
    FastaText out;
    for (const FastaContig& c : contigs) {
        out.fasta += ">" + c.name + (description.empty() ? "" : " " + description) + lineEnd;
        // The index wants the offset of the first base, so it is taken after the header line. For
        // "chr1" with 130 bases, 60 per line and "\n", the header takes 6 bytes and the entry
        // reads chr1, 130, 6, 60, 61; with "\r\n" the offset is 7 and the line width 62.
        const size_t offset = out.fasta.size();
        for (size_t i = 0; i < c.bases.size(); i += c.lineBases) out.fasta += c.bases.substr(i, c.lineBases) + lineEnd;
        out.fai += c.name + "\t" + std::to_string(c.bases.size()) + "\t" + std::to_string(offset) + "\t" +
                   std::to_string(c.lineBases) + "\t" + std::to_string(c.lineBases + lineEnd.size()) + "\n";
    }
    return out;
}

void writeFasta(const std::string& path, const std::vector<FastaContig>& contigs) {
    const FastaText text = fastaText(contigs);
    writeFile(path, text.fasta);
    writeFile(path + ".fai", text.fai);
}

SyntheticGenome::SyntheticGenome(const Lengths& lengths, uint64_t seed, size_t lineBases) {
    // Each contig has a seed of its own, so changing the length of one leaves the bases of the
    // others alone. The multiplier keeps neighbouring seeds apart: seed 1 gives 1000003, 1000004
    // and so on, seed 2 starts at 2000006.
    for (size_t i = 0; i < lengths.size(); ++i)
        contigs_.push_back({lengths[i].first, seededBases(seed * 1000003 + i, lengths[i].second), lineBases});
}

SyntheticGenome::SyntheticGenome(std::vector<FastaContig> contigs) : contigs_(std::move(contigs)) {}

std::string SyntheticGenome::samHeader(const std::string& extra, const std::string& sortOrder) const {
    std::string text = "@HD\tVN:1.6\tSO:" + sortOrder + "\n";
    for (const FastaContig& c : contigs_) text += "@SQ\tSN:" + c.name + "\tLN:" + std::to_string(c.bases.size()) + "\n";
    return text + extra;
}

void SyntheticGenome::writeFasta(const std::string& path) const {
    // The qualifier is needed: inside the class the member's name hides the free function.
    testkit::writeFasta(path, contigs_);
}

std::string samLine(const SyntheticGenome& genome, const SyntheticRead& read) {
    // The test for no mate comes first, so a read with neither contig nor mate gets "*" and not
    // "=".
    const std::string mate = read.mateTid < 0 ? "*" : read.mateTid == read.tid ? "=" : genome.name(read.mateTid);
    // SAM positions are 1-based, with 0 for none; adding 1 maps both, as -1 becomes 0.
    std::string line = read.name + "\t" + std::to_string(read.flag) + "\t" +
                       (read.tid < 0 ? "*" : genome.name(read.tid)) + "\t" + std::to_string(read.pos + 1) + "\t" +
                       std::to_string(read.mapq) + "\t" + read.cigar + "\t" + mate + "\t" +
                       std::to_string(read.matePos + 1) + "\t" + std::to_string(read.insertSize) + "\t" +
                       (read.bases.empty() ? "*" : read.bases) + "\t" + (read.quals.empty() ? "*" : read.quals);
    for (const std::string& tag : read.tags) line += "\t" + tag;
    return line + "\n";
}

std::string samText(const SyntheticGenome& genome, const std::vector<SyntheticRead>& reads,
                    const std::string& headerExtra) {
    std::string text = genome.samHeader(headerExtra);
    for (const SyntheticRead& r : reads) text += samLine(genome, r);
    return text;
}

// For "5S50M2I10D43M" this is 50 + 10 + 43 = 103; "*" gives 0.
int32_t referenceSpan(const std::string& cigar) {
    int32_t span = 0;
    for (const CigarPiece& p : cigarPieces(cigar))
        if (consumesReference(p.op)) span += p.length;
    return span;
}

ReadDrawer::ReadDrawer(const SyntheticGenome& genome, uint64_t seed) : genome_(genome), rng_(seed) {}

std::string ReadDrawer::randomBases(size_t n) {
    std::string s(n, 'A');
    for (char& c : s) c = "ACGT"[below(4)];
    return s;
}

std::string ReadDrawer::randomQuals(size_t n) {
    std::string s(n, 'I');
    for (char& c : s) c = char('#' + below(40));
    return s;
}

SyntheticRead ReadDrawer::mapped(int tid, int32_t pos, const std::string& cigar) {
    SyntheticRead r;
    r.flag = 0;
    r.tid = tid;
    r.pos = pos;
    r.mapq = 60;
    r.cigar = cigar;
    const std::string& ref = genome_.bases(tid);
    size_t at = size_t(pos);
    // `at` moves over the reference while r.bases grows. At pos 100, "5S10M2D10M" takes 5 random
    // bases, reference bases 100-109, skips 110 and 111, then takes 112-121. Hard clips and
    // padding match no branch and change neither.
    for (const CigarPiece& p : cigarPieces(cigar)) {
        if (p.op == 'I' || p.op == 'S') {
            r.bases += randomBases(size_t(p.length));
            // Inserted and deleted bases count towards the edit distance; soft clips and skipped
            // regions (N) do not.
            if (p.op == 'I') r.editDistance += p.length;
        } else if (p.op == 'D' || p.op == 'N') {
            at += size_t(p.length);
            if (p.op == 'D') r.editDistance += p.length;
        } else if (consumesQuery(p.op)) {
            for (int32_t k = 0; k < p.length; ++k, ++at) {
                char base = at < ref.size() ? ref[at] : "ACGT"[below(4)];
                // The zero test guards the modulo in below() and also draws no number, so
                // switching nEvery on shifts the random sequence of later bases.
                if (nEvery && below(nEvery) == 0) {
                    base = 'N';
                    ++r.editDistance;
                } else if (substitutionEvery && below(substitutionEvery) == 0) {
                    // "CGTA" is "ACGT" turned by one, so an offset of 0 to 2 never returns the
                    // same base: G has index 2 and gives T, A or C. For a letter outside ACGT,
                    // find() returns npos and the sum wraps round to A, C or G.
                    base = "CGTA"[(std::string("ACGT").find(base) + below(3)) % 4];
                    ++r.editDistance;
                }
                r.bases += base;
            }
        }
    }
    r.quals = randomQuals(r.bases.size());
    return r;
}

SyntheticRead ReadDrawer::placedUnmapped(int tid, int32_t pos, size_t length) {
    SyntheticRead r;
    // Paired, unmapped, first in pair. Sharing tid and pos with the mate makes the read sort next
    // to it, and the CIGAR stays "*".
    r.flag = 0x1 | 0x4 | 0x40;
    r.tid = r.mateTid = tid;
    r.pos = r.matePos = pos;
    r.bases = randomBases(length);
    r.quals = randomQuals(length);
    return r;
}

SyntheticRead ReadDrawer::unplaced(size_t length) {
    SyntheticRead r;
    r.flag = 0x4;
    r.bases = randomBases(length);
    r.quals = randomQuals(length);
    return r;
}

std::vector<SyntheticRead> ReadDrawer::draw(const ReadPlan& plan) {
    if (plan.cigars.empty()) throw std::invalid_argument("a read plan needs CIGAR shapes");
    int64_t total = 0;
    for (const FastaContig& c : genome_.contigs()) total += int64_t(c.bases.size());
    std::vector<SyntheticRead> reads;
    for (int tid = 0; tid < int(genome_.contigs().size()); ++tid) {
        const int32_t length = genome_.length(tid);
        // Rounded down for each contig: 1000 reads over lengths 3000 and 1000 give 750 and 250,
        // but over three equal contigs 333 each, 999 in all.
        const int64_t wanted = total ? plan.reads * int64_t(length) / total : 0;
        for (int64_t n = 0; n < wanted;) {
            const std::string& cigar = plan.cigars[below(uint32_t(plan.cigars.size()))];
            const int32_t span = referenceSpan(cigar);
            // The span must be strictly shorter, as below() cannot take 0. With length 1000 and
            // span 100, starts run from 0 to 899.
            if (span >= length) throw std::invalid_argument("CIGAR " + cigar + " is longer than its contig");
            const int32_t pos = int32_t(below(uint32_t(length - span)));
            bool inGap = false;
            // Both ranges are half-open: for a gap of 100-200 and a span of 50, starts 50 and 200
            // are kept and 51 to 199 are refused.
            for (const ReadPlan::Gap& g : plan.gaps)
                inGap = inGap || (g.tid == tid && pos < g.end && pos + span > g.begin);
            // Drawn again without counting, so gaps do not lower the number of reads. The gaps
            // must leave some start free on each contig that gets reads, or the loop does not end.
            if (inGap) continue;
            if (plan.placedUnmappedEvery && below(uint32_t(plan.placedUnmappedEvery)) == 0) {
                reads.push_back(placedUnmapped(tid, pos, size_t(queryLength(cigar))));
            } else {
                reads.push_back(mapped(tid, pos, cigar));
                // SAM keeps bases in reference orientation, so a reverse read needs only the flag,
                // with no complementing.
                reads.back().flag = below(2) ? 0x10 : 0;
                reads.back().mapq = int(below(61));
            }
            ++n;
        }
    }
    sortByCoordinate(reads);
    // Named after sorting, so the numbers follow the coordinates. Unplaced reads are appended
    // later, which keeps the whole list in coordinate order.
    for (size_t i = 0; i < reads.size(); ++i) reads[i].name = "r" + std::to_string(i);
    for (int i = 0; i < plan.unplaced; ++i) {
        reads.push_back(unplaced(plan.unplacedLength));
        reads.back().name = "u" + std::to_string(i);
    }
    for (SyntheticRead& r : reads) {
        // Plan tags go on first, so decorate sees them and may change them.
        r.tags.insert(r.tags.end(), plan.tags.begin(), plan.tags.end());
        if (plan.decorate) plan.decorate(r);
    }
    return reads;
}

void writeBam(const std::string& path, const std::string& samText) {
    std::string headerText;
    std::vector<std::string> lines;
    for (size_t from = 0; from < samText.size();) {
        size_t end = samText.find('\n', from);
        // A last line without a line end still counts; empty lines are dropped below.
        if (end == std::string::npos) end = samText.size();
        const std::string line = samText.substr(from, end - from);
        if (!line.empty() && line[0] == '@')
            headerText += line + "\n";
        else if (!line.empty())
            lines.push_back(line);
        from = end + 1;
    }
    BamRawHeaderPtr header = bamtest::makeRawHeader(headerText);
    // Records refer to contigs by index, so the names are taken from the parsed header, in its
    // order.
    const std::vector<std::string> contigs(header->targetNames, header->targetNames + header->targetCount);
    std::unique_ptr<ReadWriter> writer = ReadWriter::create(path, nullptr, {}, "bam");
    writer->open(nullptr, header.get(), 1, 1);
    for (const std::string& line : lines)
        if (writer->write(bamtest::recordFromSam(line, contigs)) < 0)
            throw std::runtime_error("cannot write " + path + ": " + writer->getError());
    if (writer->close() < 0) throw std::runtime_error("cannot write " + path + ": " + writer->getError());
}

}  // namespace testkit
