// The join on the kit's small tumor-normal set: its planted SVs written by
// the SV VCF writers (symbolic IMPRECISE records, insertions and breakend
// pairs, some of them failing their threshold) and sorted, joined with its
// somatic small-variant truth plus calls planted around every SV end, at
// three mask margins; the output against join_oracle.py, a transcription of
// the rule.
#include <getopt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/AlgoRegistry.h"
#include "algo/TNsv/output/SvVcfWriter.h"
#include "algo/TempFile.h"
#include "algo/onco/kelvano/Kelvano.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VcfSorter.h"
#include "support/TestSupport.h"

namespace {

// Empty fields between separators are kept, but a trailing separator adds none: "a;;b;" gives "a",
// "" and "b", and an empty text gives an empty list. Column numbers into a VCF line rely on the
// kept ones.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string f; std::getline(in, f, separator);) out.push_back(f);
    return out;
}

// The key is compared together with its '=' from the start of an item, so asking for END does not
// stop at CIEND=. A missing key and a flag without a value both give the empty string.
std::string infoValue(const std::string& info, const std::string& key) {
    for (const std::string& item : split(info, ';'))
        if (item.compare(0, key.size() + 1, key + "=") == 0) return item.substr(key.size() + 1);
    return "";
}

// A kept line gets its newline back, which lineCount() relies on to count records.
std::string dataLines(const std::string& text) {
    std::string out;
    for (const std::string& line : split(text, '\n'))
        if (!line.empty() && line[0] != '#') out += line + "\n";
    return out;
}

size_t lineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(KelvanoSimJoin, DropsExactlyWhatTheRuleDrops) {
    const std::string sim = testkit::simSet("small");
    if (sim.empty() || !testkit::haveTool("bcftools")) FAIL() << "no simulation set or bcftools";
    testkit::TempDir dir;
    FAHandle reference(sim + "/ref.fa");
    std::vector<Contig> contigs;
    std::map<std::string, int32_t> order;
    reference.getContigs(contigs, order);

    struct Sv {
        // The tab-separated columns of one VCF line: 0 is the contig, 1 the 1-based POS, 2 the ID,
        // 3 REF, 4 ALT and 7 INFO.
        std::vector<std::string> f;
        int64_t pos() const { return std::stoll(f[1]); }
    };
    std::vector<Sv> truth;
    std::map<std::string, const Sv*> byId;
    for (const std::string& line : split(testkit::runCommand("bgzip -dc " + sim + "/sv.vcf.gz").output, '\n'))
        if (!line.empty() && line[0] != '#') truth.push_back({split(line, '\t')});
    // The map points into truth, so it is filled once that vector has stopped growing; a later
    // push_back could move the records and leave the pointers dangling.
    for (const Sv& sv : truth) byId[sv.f[2]] = &sv;
    ASSERT_GT(truth.size(), 10u);

    // The SV VCF as the calling run writes it.
    const std::string svPath = dir.file("sv.vcf.gz");
    int counter = 0, nth = 0;
    {
        SomaticSvVcf out(svPath);
        out.writeHeader(0, "tumor", "normal");
        for (const Sv& t : truth) {
            const std::string type = infoValue(t.f[7], "SVTYPE"), &chrom = t.f[0];
            // nth advances on each truth record, whichever branch it takes below, while the score
            // is handed on for insertions and breakend pairs alone.
            const double score = ++nth % 3 == 0 ? 10 : 50;  // every third call fails its threshold of 30
            if (type == "DEL" || type == "DUP" || type == "INV") {
                WriteSymbolicSV(out, type.c_str(), chrom,
                                static_cast<uint32_t>(std::stoll(infoValue(t.f[7], "END")) - 1),
                                static_cast<uint32_t>(t.pos()), counter, t.f[3][0], false, "=");
            } else if (type == "INS") {
                WriteInsertionSV(out, {chrom, static_cast<uint32_t>(t.pos()), t.f[3][0], score, 30, 5, 20}, counter);
            } else if (type == "BND" && t.f[4].find('[') != std::string::npos && t.f[4][0] != '[') {
                // A pair is written once, from the mate whose ALT reads like G[chr2:500[; its
                // partner's ALT has the ]chr1:100]T form without '[' and is passed over. at()
                // throws if MATEID names no truth record.
                const Sv& mate = *byId.at(infoValue(t.f[7], "MATEID"));
                SvBreakendPair p;
                // What stands between the leading base and '[' is the inserted sequence:
                // "GAT[chr2:500[" gives "AT", and "G[chr2:500[" gives "".
                p.inserted1 = p.inserted2 = t.f[4].substr(1, t.f[4].find('[') - 1);
                p.contig1 = chrom;
                p.position1 = static_cast<uint32_t>(t.pos());
                p.refBase1 = t.f[3][0];
                p.contig2 = mate.f[0];
                p.position2 = static_cast<uint32_t>(mate.pos());
                p.refBase2 = mate.f[3][0];
                p.score = score;
                p.threshold = 30;
                WriteBNDPair(out, p, counter);
            }
        }
        // The records must be on disk before the sorter opens the unsorted file.
        out.close();
    }
    const std::string runDir = dir.file("run");
    ASSERT_EQ(mkdir(runDir.c_str(), 0700), 0);
    sortVcfFiles("sv", contigs, {svPath + ".unsorted"}, svPath, runDir, nullptr, nullptr,
                 [](const std::string& d, const std::string& file) { return tempfile(d, file, 0).path(); });
    const std::string svLines = dataLines(testkit::runCommand("bgzip -dc " + svPath).output);
    // At least one call has to carry the failed filter, or the join's dropping of such calls would
    // go untested.
    ASSERT_NE(svLines.find("\tq30\t"), std::string::npos);

    // The small calls: the somatic truth and SNVs planted around each SV.
    std::map<std::pair<int32_t, int64_t>, std::string> small;
    // emplace() leaves an existing entry alone, so a planted SNV gives way to a truth call at the
    // same position. The key, contig index and position, also brings the records into the order
    // the file needs.
    auto addSnv = [&](const std::string& chrom, int64_t pos, const std::string& id) {
        const int32_t tid = order.at(chrom);
        if (pos < 1 || pos > contigs[tid].length) return;
        char base[2] = {0, 0};
        // The fetched range is 0-based and half-open: 1-based position 100 is read as 99 to 100.
        if (reference.fetch(chrom.c_str(), uint32_t(pos - 1), uint32_t(pos), base) <= 0) return;
        const char alt = base[0] == 'A' ? 'C' : 'A';
        small.emplace(std::make_pair(tid, pos), chrom + "\t" + std::to_string(pos) + "\t" + id + "\t" + base[0] + "\t" +
                                                    alt + "\t.\tPASS\t.\tGT\t0/1\t0/0\n");
    };
    for (const std::string& line : split(testkit::runCommand("bgzip -dc " + sim + "/somatic.vcf.gz").output, '\n')) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = split(line, '\t');
        small.emplace(std::make_pair(order.at(f[0]), std::stoll(f[1])),
                      f[0] + "\t" + f[1] + "\t" + f[2] + "\t" + f[3] + "\t" + f[4] + "\t.\tPASS\t.\tGT\t0/1\t0/0\n");
    }
    for (const Sv& t : truth) {
        const std::string end = infoValue(t.f[7], "END");
        const int64_t last = end.empty() ? t.pos() : std::stoll(end);
        int k = 0;
        // For POS 1000 and END 2000 the calls fall at 850, 940, 1030, 2050, 2150, 2900 and 3200.
        // Past the end, a margin of 100 reaches 2050, one of 1000 also 2150 and 2900, and neither
        // reaches 3200. Without an END both ends are POS.
        for (int64_t at : {t.pos() - 150, t.pos() - 60, t.pos() + 30, last + 50, last + 150, last + 900, last + 1200})
            addSnv(t.f[0], at, t.f[2] + "_" + std::to_string(k++));
    }
    std::string smallText = "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
    for (const Contig& c : contigs)
        smallText += std::string("##contig=<ID=") + c.name + ",length=" + std::to_string(c.length) + ">\n";
    smallText += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor\tnormal\n";
    for (const auto& [key, line] : small) smallText += line;
    testkit::writeFile(dir.file("small.vcf"), smallText);

    DriverContext context;
    context.reference = &reference;
    context.runDir = runDir;
    size_t previousDropped = 0;
    // The margins must ascend, since the count of dropped records is compared with that of the
    // round before.
    for (int margin : {0, 100, 1000}) {
        SCOPED_TRACE("sv_mask_ext " + std::to_string(margin));
        const std::string out = dir.file("out" + std::to_string(margin) + ".vcf.gz");
        // The temporaries are kept because the oracle and the next round read the same SV VCF
        // again.
        std::vector<std::string> words = {"Kelvano",
                                          "--sv_solver",
                                          "--pre_output",
                                          dir.file("small.vcf"),
                                          "--sv_data_tmp_output",
                                          dir.file("d.vcf.gz"),
                                          "--sv_mate_tmp_output",
                                          dir.file("m.vcf.gz"),
                                          "--keep_tmp_output",
                                          "--sv_mask_ext",
                                          std::to_string(margin),
                                          out};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        // getopt keeps its place in this global, so without the reset the second round would start
        // parsing past its options.
        optind = 1;
        std::unique_ptr<Algo> algo = AlgoRegistry::create(&context, int(words.size()), argv.data());
        Kelvano& kelvano = dynamic_cast<Kelvano&>(*algo);
        kelvano.svVcfPath = svPath;
        kelvano.joinSvCalls();

        const testkit::CommandResult expected =
            testkit::runCommand("/usr/bin/python3 " JOIN_ORACLE " " + sim + "/ref.fa.fai " + dir.file("small.vcf") +
                                " " + svPath + " " + std::to_string(margin));
        ASSERT_EQ(expected.status, 0);
        const testkit::CommandResult view = testkit::runCommand("bcftools view -H " + out);
        ASSERT_EQ(view.status, 0);
        EXPECT_EQ(view.output, expected.output);
        // Failing SV records count as dropped too, but they add the same number at each margin, so
        // growth comes from masked small calls.
        const size_t dropped = small.size() + lineCount(svLines) - lineCount(view.output);
        // Each wider margin drops more.
        if (margin > 0) {
            EXPECT_GT(dropped, previousDropped);
        }
        previousDropped = dropped;
    }
}

}  // namespace
