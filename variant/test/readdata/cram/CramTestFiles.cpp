/*
 * Generates the reads and reference of the CRAM tests and turns alignment files into comparable
 * text. A Fixture draws both from fixed seeds, writes them as FASTA and BAM, and has samtools
 * convert that BAM to CRAM on request. Records then take one of two paths, straight through
 * samtools view or through our handle and a rewritten BAM, and both end in normalize, so their
 * lines can be compared directly.
 */
#include "readdata/cram/CramTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/OpenAlignmentFile.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/bam/ReadWriterFactory.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/cram/CramRef.h"
#include "support/SyntheticGenome.h"

namespace cramtest {

using testkit::runCommand;

// Nothing inside the text is escaped, so it must not hold a single quote itself.
std::string quote(const std::string& s) {
    return "'" + s + "'";
}

std::string samtools(const std::string& args) {
    return "REF_PATH=/nonexistent REF_CACHE=/nonexistent samtools " + args;
}

Fixture::Fixture(bool unplaced) {
    std::vector<std::pair<std::string, uint32_t>> lengths;
    for (const auto& [name, length] : contigs) lengths.emplace_back(name, uint32_t(length));
    const testkit::SyntheticGenome genome(lengths, 11);
    genome.writeFasta(ref);
    testkit::ReadDrawer drawer(genome, 11);
    testkit::ReadPlan plan;
    plan.reads = 1800;
    // Each length adds ten shapes, seven of them plain matches, so gaps and clips stay the
    // minority.
    for (int l : {50, 75, 100}) {
        // The half rounds down and the second part takes the remainder, so odd lengths still add
        // up: 75 gives 37M3D38M, 5S70M and 37M2I36M, each using 75 read bases.
        const std::string half = std::to_string(l / 2);
        plan.cigars.insert(plan.cigars.end(), 7, std::to_string(l) + "M");
        plan.cigars.push_back(half + "M3D" + std::to_string(l - l / 2) + "M");
        plan.cigars.push_back("5S" + std::to_string(l - 5) + "M");
        plan.cigars.push_back(half + "M2I" + std::to_string(l - l / 2 - 2) + "M");
    }
    plan.unplaced = unplaced ? 40 : 0;
    plan.unplacedLength = 60;
    plan.tags = {"RG:Z:g1"};
    plan.decorate = [&drawer](testkit::SyntheticRead& r) {
        if (r.tid < 0) return;
        r.tags.push_back("XS:i:" + std::to_string(drawer.below(100)));
        if (drawer.below(3) == 0) r.tags.push_back("XA:Z:alt");
    };
    const std::vector<testkit::SyntheticRead> reads = drawer.draw(plan);
    records = reads.size();
    testkit::writeBam(bam, testkit::samText(genome, reads, "@RG\tID:g1\tSM:s1\n"));
}

Fixture* Fixture::shared() {
    // A null result is kept too, so samtools is looked for only once per process.
    static const std::unique_ptr<Fixture> fixture =
        testkit::haveTool("samtools") ? std::make_unique<Fixture>() : nullptr;
    return fixture.get();
}

std::string Fixture::cram(const std::string& version, int perSlice, const std::string& extra) {
    // The counter gives each call its own file name, so an earlier CRAM is not overwritten.
    std::string out = dir.file("r" + std::to_string(++made) + ".cram");
    runCommand(samtools("view -C -T " + quote(ref) + " --output-fmt-option version=" + version +
                        " --output-fmt-option seqs_per_slice=" + std::to_string(perSlice) + " " + extra + " -o " +
                        quote(out) + " " + quote(bam)));
    return out;
}

// The body runs before handle_ is destroyed, so the cache is released while its reference still
// exists.
OpenReference::~OpenReference() {
    releaseCramRef(&handle_);
}

std::vector<std::string> normalize(const std::string& samText) {
    std::vector<std::string> out;
    std::istringstream in(samText);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '@') continue;
        std::vector<std::string> fields;
        std::istringstream cols(line);
        std::string f;
        while (std::getline(cols, f, '\t')) fields.push_back(f);
        std::vector<std::string> tags;
        // Tags start at the twelfth column, index 11. MD and NM can be regenerated from the
        // reference when CRAM is decoded, so their presence says nothing about the stored record.
        for (size_t i = 11; i < fields.size(); ++i)
            if (fields[i].compare(0, 3, "MD:") != 0 && fields[i].compare(0, 3, "NM:") != 0) tags.push_back(fields[i]);
        std::sort(tags.begin(), tags.end());
        std::string text;
        for (size_t i = 0; i < std::min<size_t>(11, fields.size()); ++i) text += fields[i] + "\t";
        for (const auto& t : tags) text += t + "\t";
        out.push_back(text);
    }
    return out;
}

std::vector<std::string> viewRecords(const std::string& path, const std::string& ref, const std::string& region) {
    return normalize(
        runCommand(samtools("view -T " + quote(ref) + " " + quote(path) + (region.empty() ? "" : " " + quote(region))))
            .output);
}

std::vector<std::unique_ptr<BamRecord>> readRecords(const std::string& path, const std::string& ref,
                                                    BamRawHeaderPtr* header) {
    FAHandle reference(ref);
    std::vector<std::unique_ptr<BamRecord>> records;
    {
        // The inner block ends the handle before the cache and the reference it was opened with go
        // away; the header is duplicated because it has to outlive the handle.
        auto handle = openAlignmentFile(path, &reference, false);
        if (header) header->reset(duplicateBamRawHeader(handle->getHeader()));
        for (;;) {
            std::unique_ptr<BamRecord> r;
            // Negative is an error, zero the end of the file, and anything else a record.
            int n = handle->readRecord(r);
            if (n < 0) throw RuntimeError(handle->getError());
            if (n == 0) break;
            records.push_back(std::move(r));
        }
    }
    releaseCramRef(&reference);
    return records;
}

std::vector<std::string> readThroughHandle(const std::string& path, const std::string& ref,
                                           const testkit::TempDir& work) {
    BamRawHeaderPtr header;
    auto records = readRecords(path, ref, &header);
    const std::string out = work.file("through.bam");
    auto writer = ReadWriter::create(out, nullptr, {}, "bam");
    writer->open(nullptr, header.get(), 1, 0);
    for (const auto& r : records) EXPECT_EQ(writer->write(*r), 0);
    // Closing comes before the view, so samtools reads a finished file.
    EXPECT_EQ(writer->close(), 0);
    return normalize(runCommand(samtools("view " + quote(out))).output);
}

}  // namespace cramtest
