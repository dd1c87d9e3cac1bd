/*
 * Supplies the GVCFtyper tests with small inputs and parsed results. SetUp() writes the reference,
 * line() and block() compose records from it, and gvcf() wraps them in a header and leaves an
 * indexed file in `dir`. typer() runs the driver on such files, and sites() reads an output back
 * into Site values that at() and infoValue() search. File names passed between these methods are
 * relative to `dir`.
 */
#include "GVCFtyperFixture.h"

#include "readdata/vcf/VcfCopyIndex.h"

namespace gvcftyper_test {

using testkit::splitText;

// Matches the whole key, so "DP" does not find "MIN_DP=3". A flag without '=' gives "1"; an absent
// key gives "", the same as a key with an empty value.
std::string Site::infoValue(const std::string& key) const {
    for (const std::string& item : splitText(info, ';')) {
        const size_t eq = item.find('=');
        if (item.substr(0, eq) == key) return eq == std::string::npos ? "1" : item.substr(eq + 1);
    }
    return "";
}

// gtest calls this before each test, so every test has its own genome. The contig names and
// lengths are repeated in the header that gvcf() writes and must be changed together.
void GVCFtyperTest::SetUp() {
    genome = std::make_unique<testkit::SyntheticGenome>(testkit::SyntheticGenome::Lengths{{"c1", 3000}, {"c2", 2000}},
                                                        46);
    genome->writeFasta(dir.file("ref.fa"));
}

// Picks the k-th base, in ACGT order, that differs from the reference: at a C the choices are A,
// G, T, so k = 1 gives G. With three choices k runs from 0 to 2.
std::string GVCFtyperTest::altBase(long pos, int k) const {
    std::string others;
    for (char b : std::string("ACGT"))
        if (b != base(pos)[0]) others += b;
    return others.substr(size_t(k), 1);
}

// Builds a record on c1 for a single sample, with ID, QUAL and FILTER left as ".".
std::string GVCFtyperTest::line(long pos, const std::string& ref, const std::string& alt, const std::string& info,
                                const std::string& format, const std::string& sample) {
    std::string text = "c1\t";
    text += std::to_string(pos);
    text += "\t.\t";
    text += ref;
    text += "\t";
    text += alt;
    text += "\t.\t.\t";
    text += info;
    text += "\t";
    text += format;
    text += "\t";
    text += sample;
    return text;
}

// Makes a reference block covering `from` to `to`, both included: POS and REF describe its first
// base, and END carries the last, so 100 to 199 gives END=199.
std::string GVCFtyperTest::block(long from, long to, const std::string& format, const std::string& sample) const {
    return line(from, base(from), "<NON_REF>", "END=" + std::to_string(to), format, sample);
}

std::string GVCFtyperTest::gvcf(const std::string& name, const std::string& sample,
                                const std::vector<std::string>& lines, bool gvcfHeader) const {
    std::string text = "##fileformat=VCFv4.2\n";
    // Without these lines the file has no NON_REF allele, block bands or END declared, which lets
    // a test offer an ordinary VCF header.
    if (gvcfHeader) {
        text += "##ALT=<ID=NON_REF,Description=\"Any other allele\">\n";
        text += "##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)\n";
        text += "##GVCFBlock20-99=minGQ=20(inclusive),maxGQ=99(exclusive)\n";
        text += "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Block end\">\n";
    }
    text += "##FILTER=<ID=LowQual,Description=\"Low quality\">\n";
    text += "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n";
    text += "##INFO=<ID=RAW_MQ,Number=1,Type=Float,Description=\"Raw MQ\">\n";
    text += "##INFO=<ID=AS_RAW_MQ,Number=1,Type=String,Description=\"Allele-specific raw MQ\">\n";
    text += "##INFO=<ID=BNDHAP,Number=A,Type=String,Description=\"Breakend haplotype\">\n";
    text += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
    text += "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allele depths\">\n";
    text += "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n";
    text += "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">\n";
    text += "##FORMAT=<ID=MIN_DP,Number=1,Type=Integer,Description=\"Block minimum depth\">\n";
    text += "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Phred likelihoods\">\n";
    text += "##FORMAT=<ID=SB,Number=4,Type=Integer,Description=\"Strand counts\">\n";
    text += "##FORMAT=<ID=SAC,Number=.,Type=Integer,Description=\"Allele strand counts\">\n";
    text += "##FORMAT=<ID=PGT,Number=1,Type=String,Description=\"Phased genotype\">\n";
    text += "##contig=<ID=c1,length=3000>\n##contig=<ID=c2,length=2000>\n";
    text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + sample + "\n";
    // Records are written in the order given; nothing here sorts them.
    for (const std::string& l : lines) text += l + "\n";
    const std::string plain = dir.file(name + ".txt");
    testkit::writeFile(plain, text);
    const std::string path = name + ".g.vcf.gz";
    // The text goes to a plain file first, since the copy step reads from a path and makes the
    // compressed, indexed file. The temporary string behind c_str() lives until the call returns.
    copyAndIndexVcf({"test", nullptr}, plain, dir.file(path).c_str());
    return path;
}

// For runs that must succeed. EXPECT is used because gtest's fatal ASSERT cannot stand in a
// function that returns a value; after a failure the caller still receives the run.
testkit::DriverRun GVCFtyperTest::typer(const std::string& algoArgs, const std::string& driverOptions) const {
    testkit::DriverRun run = driver("-r ref.fa " + driverOptions + " --algo GVCFtyper " + algoArgs);
    EXPECT_EQ(run.status, 0) << algoArgs << "\n" << run.err;
    return run;
}

std::vector<Site> GVCFtyperTest::sites(const std::string& name) const {
    // With -f, gzip passes uncompressed data through unchanged, so plain and compressed outputs
    // are both readable.
    const std::string text = testkit::runCommand("gzip -dcf " + dir.file(name)).output;
    std::vector<Site> all;
    for (const std::string& l : splitText(text, '\n')) {
        if (l.empty() || l[0] == '#') continue;
        const std::vector<std::string> f = splitText(l, '\t');
        // Lines without an INFO column are skipped, so a test that depends on the number of
        // records should check the size of the result.
        if (f.size() < 8) continue;
        Site s;
        s.chrom = f[0];
        s.pos = std::stol(f[1]);
        s.ref = f[3];
        s.alt = f[4];
        s.qual = f[5];
        s.info = f[7];
        if (f.size() > 9) {
            const std::vector<std::string> keys = splitText(f[8], ':');
            for (size_t c = 9; c < f.size(); ++c) {
                const std::vector<std::string> values = splitText(f[c], ':');
                std::map<std::string, std::string> sample;
                // Values dropped from the end of a sample column leave their keys out of the map,
                // so an absent key differs from one with an empty value.
                for (size_t k = 0; k < keys.size() && k < values.size(); ++k) sample[keys[k]] = values[k];
                s.samples.push_back(sample);
            }
        }
        all.push_back(s);
    }
    return all;
}

// Drops the header line that records the command line, so outputs of runs with different arguments
// can be compared as text.
std::string GVCFtyperTest::withoutCommandLine(const std::string& name) const {
    const std::string text = testkit::runCommand("gzip -dcf " + dir.file(name)).output;
    std::string kept;
    for (const std::string& l : splitText(text, '\n'))
        if (l.rfind("##BrevantoCommandLine", 0) != 0) kept += l + "\n";
    return kept;
}

// Returns the first match, so a second record at the same position is not seen. The pointer refers
// into `all`, which must outlive it and stay unmodified; do not pass a temporary vector and keep
// the result. If nothing matches, the test is marked failed but goes on, so callers must check for
// null before using it.
const Site* GVCFtyperTest::at(const std::vector<Site>& all, long pos, const std::string& chrom) {
    for (const Site& s : all)
        if (s.pos == pos && s.chrom == chrom) return &s;
    ADD_FAILURE() << "no site at " << chrom << ":" << pos;
    return nullptr;
}

}  // namespace gvcftyper_test
