#include "readdata/cram/CramTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/OpenAlignmentFile.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/cram/CramRef.h"

namespace cramtest {

using testkit::runCommand;
using testkit::writeFile;

std::string quote(const std::string& s) {
    return "'" + s + "'";
}

std::string samtools(const std::string& args) {
    return "REF_PATH=/nonexistent REF_CACHE=/nonexistent samtools " + args;
}

Fixture::Fixture(bool unplaced) {
    make(unplaced);
}

Fixture::Fixture(std::vector<std::pair<std::string, int>> contigList, bool unplaced) {
    contigs = std::move(contigList);
    make(unplaced);
}

void Fixture::make(bool unplaced) {
    std::mt19937 rng(11);
    std::map<std::string, std::string> seqs;
    std::string fasta;
    for (auto& [name, len] : contigs) {
        std::string s;
        for (int i = 0; i < len; ++i) s += "ACGT"[rng() % 4];
        seqs[name] = s;
        fasta += ">" + name + "\n";
        for (int i = 0; i < len; i += 60) fasta += s.substr(size_t(i), 60) + "\n";
    }
    writeFile(ref, fasta);
    std::ostringstream sam;
    sam << "@HD\tVN:1.6\tSO:coordinate\n";
    for (auto& [name, len] : contigs) sam << "@SQ\tSN:" << name << "\tLN:" << len << "\n";
    sam << "@RG\tID:g1\tSM:s1\n";
    int k = 0;
    for (auto& [name, len] : contigs) {
        std::vector<int> starts;
        for (int i = 0; i < 600; ++i) starts.push_back(int(rng() % unsigned(len - 200)));
        std::sort(starts.begin(), starts.end());
        for (int p : starts) {
            int l = 50 + 25 * int(rng() % 3);
            std::string s = seqs[name].substr(size_t(p), size_t(l));
            for (char& c : s)
                if (rng() % 50 == 0) c = "ACGT"[rng() % 4];
            std::string q(size_t(l), 'I');
            for (char& c : q) c = char(35 + rng() % 35);
            std::string cigar = std::to_string(l) + "M";
            switch (rng() % 10) {
                case 0:
                    cigar = std::to_string(l / 2) + "M3D" + std::to_string(l - l / 2) + "M";
                    break;
                case 1:
                    cigar = "5S" + std::to_string(l - 5) + "M";
                    break;
                case 2:
                    cigar = std::to_string(l / 2) + "M2I" + std::to_string(l - l / 2 - 2) + "M";
                    break;
                default:
                    break;
            }
            sam << "r" << ++k << "\t" << (rng() % 2 ? 16 : 0) << "\t" << name << "\t" << p + 1 << "\t" << rng() % 61
                << "\t" << cigar << "\t*\t0\t0\t" << s << "\t" << q << "\tRG:Z:g1\tXS:i:" << rng() % 100
                << (rng() % 3 == 0 ? "\tXA:Z:alt" : "") << "\n";
        }
    }
    if (unplaced) {
        for (int i = 0; i < 40; ++i) {
            std::string s;
            for (int j = 0; j < 60; ++j) s += "ACGT"[rng() % 4];
            sam << "u" << ++k << "\t4\t*\t0\t0\t*\t*\t0\t0\t" << s << "\t" << std::string(60, 'I') << "\tRG:Z:g1\n";
        }
    }
    writeFile(dir.file("reads.sam"), sam.str());
    runCommand(samtools("faidx " + quote(ref)));
    runCommand(samtools("view -b -o " + quote(bam) + " " + quote(dir.file("reads.sam"))));
    runCommand(samtools("index " + quote(bam)));
}

std::string Fixture::cram(const std::string& version, int perSlice, const std::string& extra) {
    std::string out = dir.file("r" + std::to_string(++made) + ".cram");
    runCommand(samtools("view -C -T " + quote(ref) + " --output-fmt-option version=" + version +
                        " --output-fmt-option seqs_per_slice=" + std::to_string(perSlice) + " " + extra + " -o " +
                        quote(out) + " " + quote(bam)));
    return out;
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
        auto handle = openAlignmentFile(path, &reference, false);
        if (header) header->reset(duplicateBamRawHeader(handle->getHeader()));
        for (;;) {
            std::unique_ptr<BamRecord> r;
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
    EXPECT_EQ(writer->close(), 0);
    return normalize(runCommand(samtools("view " + quote(out))).output);
}

}  // namespace cramtest
