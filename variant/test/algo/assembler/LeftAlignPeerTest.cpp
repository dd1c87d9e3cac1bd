// Left alignment of haplotype CIGARs agrees with bcftools norm: haplotypes
// with one indel inside a homopolymer or short tandem repeat give events
// that, written as VCF, `bcftools norm` leaves unchanged and whose REF
// `--check-ref e` accepts.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "readdata/read/Read.h"
#include "support/TestSupport.h"

namespace {

std::string randomRepeatBases(std::mt19937& rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "ACGT"[rng() % 4];
    return s;
}

// Keeps just the records, because bcftools adds header lines of its own to its output.
std::string dataLines(const std::string& vcf) {
    std::istringstream in(vcf);
    std::string line, out;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') out += line + "\n";
    return out;
}

TEST(LeftAlignPeer, IndelsInRepeatsAreNormalised) {
    // A missing tool fails the test instead of skipping it.
    if (!testkit::haveTool("bcftools")) FAIL() << "bcftools not installed";
    // The fixed seed makes the 500 cases repeatable. Adding, dropping or reordering a draw changes
    // the cases that follow.
    std::mt19937 rng(17);
    std::string fasta, header = "##fileformat=VCFv4.2\n", records;
    for (int i = 0; i < 500; ++i) {
        const std::string contig = "c" + std::to_string(i);
        const int unitLength = 1 + int(rng() % 4);
        const std::string unit = randomRepeatBases(rng, unitLength);
        // Homopolymers get 4 to 10 copies and longer units 3 to 6. The repeat therefore always
        // exceeds the two units that can be removed.
        const int copies = unitLength == 1 ? 4 + int(rng() % 7) : 3 + int(rng() % 4);
        std::string repeat;
        for (int k = 0; k < copies; ++k) repeat += unit;
        const std::string left = randomRepeatBases(rng, 30), right = randomRepeatBases(rng, 30);
        const std::string ref = left + repeat + right;
        // Delete or insert whole units at any phase inside the repeat.
        const int units = 1 + int(rng() % 2);
        const int length = units * unitLength;
        const bool deletion = rng() % 2;
        // The changed stretch stays within the repeat. With unit ACG and phase 1 it is CGA, and
        // removing or doubling it still shifts the repeat by one whole unit. The haplotype is thus
        // the same at any phase, and one leftmost placement must come out.
        const size_t at = left.size() + rng() % (repeat.size() - size_t(length) + 1);
        std::string hap = ref;
        if (deletion)
            hap.erase(at, size_t(length));
        else
            hap.insert(at, ref.substr(at, size_t(length)));

        std::vector<CigarOp> cigar;
        ASSERT_TRUE(computeHaplotypeCigar(ref.data(), int32_t(ref.size()), hap.data(), int32_t(hap.size()), cigar))
            << ref << " " << hap;
        const GenomeLoc loc{0, int32_t(ref.size()), contig.c_str()};
        Haplotype refHap(ref.c_str(), ref.size(), loc, true, 0, parseCigar(std::to_string(ref.size()) + "M"));
        Haplotype h(hap.c_str(), hap.size(), loc, false, 0, cigar);
        std::vector<HaplotypeEvent> events;
        h.getEvents(refHap, events, 0);
        // One indel must give one event; a gap split in two or mismatches around it would show up
        // here.
        ASSERT_EQ(events.size(), 1u) << ref << " " << hap << " " << cigarToString(cigar);
        const HaplotypeEvent& e = events[0];
        ASSERT_EQ(e.type, deletion ? HaplotypeEvent::DELETION : HaplotypeEvent::INSERTION);
        // The location is half-open and counts from 0, while a VCF POS counts from 1, hence the +
        // 1 below.
        const std::string refAllele = ref.substr(size_t(e.loc.start), size_t(e.loc.end - e.loc.start));
        records += contig + "\t" + std::to_string(e.loc.start + 1) + "\t.\t" + refAllele + "\t" + e.alleleText() +
                   "\t.\t.\t.\n";
        fasta += ">" + contig + "\n" + ref + "\n";
        header += "##contig=<ID=" + contig + ",length=" + std::to_string(ref.size()) + ">\n";
    }
    // The column line must close the header, so it is added after the loop has collected the
    // contig lines.
    header += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    testkit::TempDir dir;
    testkit::writeFile(dir.file("ref.fa"), fasta);
    testkit::writeFile(dir.file("in.vcf"), header + records);
    // A REF allele that differs from the FASTA makes bcftools stop with an error, which the status
    // check catches; its messages go to a file for the failure text.
    const auto run = testkit::runCommand("bcftools norm --check-ref e -f " + dir.file("ref.fa") + " -Ov -o " +
                                         dir.file("out.vcf") + " " + dir.file("in.vcf") + " 2>" + dir.file("err"));
    ASSERT_EQ(run.status, 0) << testkit::readFile(dir.file("err"));
    // Norm rewrites any indel that could move further left, so unchanged records show that the
    // alignment was already leftmost.
    EXPECT_EQ(dataLines(testkit::readFile(dir.file("out.vcf"))), records);
}

}  // namespace
