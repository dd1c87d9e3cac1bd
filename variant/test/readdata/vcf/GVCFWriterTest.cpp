#include "readdata/vcf/GVCFWriter.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "support/TestSupport.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

using testkit::haveTool;
using testkit::readFile;
using testkit::runCommand;
using testkit::TempDir;
using testkit::writeFile;

namespace {

constexpr uint32_t LENGTH = 48;
const char* const GVCF_CONTIGS[] = {"c1", "c2"};
const int BANDS[] = {0, 10, 20, 99, 100};

// The header of every output: the gVCF lines, both contigs, one sample.
VCFHeader gvcfHeader() {
    VCFHeader header;
    addGVCFHeaderLines(header);
    header.addContigs({{"c1", 0, LENGTH}, {"c2", 0, LENGTH}}, nullptr);
    header.addSample("NA1");
    return header;
}

// One position of the synthetic genome: a SNV or a reference position.
struct Site {
    bool variant = false;
    int band = 0;
    int gq = 0;
    int dp = 0;
    char base = 'A';
};

struct Genome {
    std::vector<std::vector<Site>> contigs;
    // Start of the reference run (same band, no variant between) of each position.
    std::vector<std::vector<uint32_t>> runStart, runEnd;
};

Genome makeGenome(unsigned seed) {
    std::mt19937 rng(seed);
    Genome g;
    for (int c = 0; c < 2; ++c) {
        std::vector<Site> sites(LENGTH);
        int band = 0;
        for (Site& s : sites) {
            s.variant = rng() % 9 == 0;
            if (rng() % 4 == 0) band = static_cast<int>(rng() % 4);
            s.band = BANDS[band];
            s.gq = BANDS[band] + static_cast<int>(rng() % static_cast<unsigned>(BANDS[band + 1] - BANDS[band]));
            s.dp = 20 + static_cast<int>(rng() % 4);
            s.base = "ACGT"[rng() % 4];
        }
        std::vector<uint32_t> rs(LENGTH), re(LENGTH);
        for (uint32_t p = 0; p < LENGTH; ++p)
            rs[p] = (p > 0 && !sites[p].variant && !sites[p - 1].variant && sites[p - 1].band == sites[p].band)
                        ? rs[p - 1] : p;
        for (uint32_t p = LENGTH; p-- > 0;)
            re[p] = (p + 1 < LENGTH && !sites[p].variant && !sites[p + 1].variant && sites[p + 1].band == sites[p].band)
                        ? re[p + 1] : p + 1;
        g.contigs.push_back(std::move(sites));
        g.runStart.push_back(std::move(rs));
        g.runEnd.push_back(std::move(re));
    }
    return g;
}

void addSite(GQBlock& b, const Site& s, uint32_t p) {
    if (b.bandLow < 0) {
        b.start = b.end = p;
        b.bandLow = s.band;
        b.bandHigh = s.band + 1;
        b.minPL = {0, s.gq, 10 * s.gq};
    }
    b.end = p + 1;
    b.GQs.push_back(s.gq);
    b.DPs.push_back(s.dp);
    b.bases.push_back(s.base);
    b.minPL[1] = std::min(b.minPL[1], s.gq);
    b.minPL[2] = std::min(b.minPL[2], 10 * s.gq);
}

// A worker engine over [r0, r1) of contig c; the first block may begin up to
// `before` positions early and the last end up to `after` positions late
// (inside their reference run), as overlapping worker ranges do.
std::unique_ptr<GVCFWriter::Result> runWorker(GVCFWriter& owner, const Genome& g, int c, uint32_t r0, uint32_t r1,
                                              uint32_t before, uint32_t after, const std::string& tempPath) {
    const std::vector<Site>& sites = g.contigs[c];
    std::unique_ptr<VCFWriter> worker = owner.clone();
    worker->open(tempPath);
    worker->beginContig(GVCF_CONTIGS[c]);
    auto result = std::make_unique<GVCFWriter::Result>();
    result->first.resetAt(r0);
    bool emitted = false;
    GQBlock cur;
    cur.resetAt(r0);
    auto emit = [&]() {
        if (cur.empty()) return;
        if (!emitted) {
            result->first = cur;
        } else {
            VCFRecord record;
            int32_t start = static_cast<int32_t>(cur.start), end = static_cast<int32_t>(cur.end);
            recordFromGQBlock(record, cur, GVCF_CONTIGS[c], "samples");
            worker->writeRecord(record, {"samples"}, start, end);
        }
        emitted = true;
    };
    for (uint32_t p = r0; p < r1; ++p) {
        const Site& s = sites[p];
        if (s.variant) {
            emit();
            if (!emitted) result->first.resetAt(p);
            emitted = true;
            char line[128];
            int n = snprintf(line, sizeof line, "%s\t%u\t.\t%c\tT\t50.00\t.\t.\tGT:PL\t0/1:50,0,%d\n", GVCF_CONTIGS[c],
                             p + 1, s.base, s.dp);
            worker->writeLine(line, static_cast<size_t>(n), static_cast<int32_t>(p), static_cast<int32_t>(p + 1));
            cur.resetAt(p + 1);
            continue;
        }
        if (!cur.empty() && cur.bandLow != s.band) {
            emit();
            cur.resetAt(p);
        }
        if (cur.empty() && p == r0) {
            uint32_t from = std::max(g.runStart[c][p], r0 - std::min(r0, before));
            for (uint32_t q = from; q < p; ++q) addSite(cur, sites[q], q);
        }
        addSite(cur, s, p);
    }
    if (!cur.empty() && cur.end == r1 && r1 > 0 && !sites[r1 - 1].variant) {
        uint32_t to = std::min(g.runEnd[c][r1 - 1], r1 + after);
        for (uint32_t q = r1; q < to; ++q) addSite(cur, sites[q], q);
    }
    result->last = cur;
    worker->endContig(*result);
    worker->close();
    return result;
}

struct Range {
    int contig;
    uint32_t r0, r1, before, after;
};

// Merges the worker ranges in order into `path` (sharded: a partial file).
void writeRanges(const Genome& g, const std::vector<Range>& ranges, const std::string& path, const std::string& tmp,
                 bool sharded) {
    GenomeIndex::Param param;
    param.type = "vcf";
    param.sharded = sharded;
    param.gvcf = true;
    GVCFWriter writer("gvcf", param);
    writer.open(path);
    writer.genomeIndex()->setContigs({{"c1", 0, LENGTH}, {"c2", 0, LENGTH}});
    VCFHeader header = gvcfHeader();
    writer.writeHeader(header);
    for (const Range& r : ranges) {
        auto result = runWorker(writer, g, r.contig, r.r0, r.r1, r.before, r.after, tmp);
        writer.mergeTempFile(result.get(), tmp);
    }
    writer.close();
}

// Writes the worker ranges into sharded partial files, a new file starting at
// each range index in `fileStarts` (0 first), then merges the files in order.
void writePartials(const Genome& g, const std::vector<Range>& ranges, const std::vector<size_t>& fileStarts,
                   const TempDir& dir, const std::string& path) {
    std::vector<std::string> parts;
    for (size_t f = 0; f < fileStarts.size(); ++f) {
        size_t to = f + 1 < fileStarts.size() ? fileStarts[f + 1] : ranges.size();
        std::vector<Range> group(ranges.begin() + static_cast<std::ptrdiff_t>(fileStarts[f]),
                                 ranges.begin() + static_cast<std::ptrdiff_t>(to));
        parts.push_back(dir.file("part" + std::to_string(f) + ".vcf"));
        writeRanges(g, group, parts.back(), dir.file("worker.vcf"), true);
    }
    GenomeIndex::Param param;
    param.type = "vcf";
    param.gvcf = true;
    GVCFWriter writer("gvcf", param);
    writer.open(path);
    for (const std::string& part : parts) writer.mergeFile(part);
    writer.close();
}

std::vector<Range> wholeGenome() { return {{0, 0, LENGTH, 0, 0}, {1, 0, LENGTH, 0, 0}}; }

// Cuts both contigs at `cuts` (sorted positions inside (0, LENGTH)).
std::vector<Range> cutAt(const std::vector<std::vector<uint32_t>>& cuts, std::mt19937* rng) {
    std::vector<Range> ranges;
    for (int c = 0; c < 2; ++c) {
        uint32_t from = 0;
        std::vector<uint32_t> points = cuts[c];
        points.push_back(LENGTH);
        for (uint32_t to : points) {
            uint32_t before = rng ? (*rng)() % 4 : 0, after = rng ? (*rng)() % 4 : 0;
            ranges.push_back({c, from, to, before, after});
            from = to;
        }
    }
    return ranges;
}

class GVCFMerge : public ::testing::TestWithParam<unsigned> {};

TEST_P(GVCFMerge, SplitWorkerRangesGiveTheUnsplitBytes) {
    TempDir dir;
    Genome g = makeGenome(GetParam());
    std::string tmp = dir.file("worker.vcf");
    writeRanges(g, wholeGenome(), dir.file("whole.vcf"), tmp, false);
    const std::string whole = readFile(dir.file("whole.vcf"));
    ASSERT_NE(whole.find("<NON_REF>"), std::string::npos);

    for (uint32_t k = 1; k < LENGTH; ++k) {
        SCOPED_TRACE("cut at " + std::to_string(k));
        std::vector<Range> ranges = cutAt({{k}, {LENGTH - k}}, nullptr);
        writeRanges(g, ranges, dir.file("cut.vcf"), tmp, false);
        ASSERT_EQ(readFile(dir.file("cut.vcf")), whole);
        // Partial files cut at the worker cuts: one file per range, and one
        // file that holds the end of c1 and the start of c2.
        for (const std::vector<size_t>& fileStarts : {std::vector<size_t>{0, 1, 2, 3}, std::vector<size_t>{0, 1, 3}}) {
            writePartials(g, ranges, fileStarts, dir, dir.file("merged.vcf"));
            ASSERT_EQ(readFile(dir.file("merged.vcf")), whole) << fileStarts.size() << " partial files";
        }
    }
    std::mt19937 rng(GetParam() * 31 + 7);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("random round " + std::to_string(round));
        std::vector<std::vector<uint32_t>> cuts(2);
        for (auto& list : cuts) {
            for (uint32_t p = 1; p < LENGTH; ++p)
                if (rng() % 6 == 0) list.push_back(p);
        }
        std::vector<Range> ranges = cutAt(cuts, &rng);
        writeRanges(g, ranges, dir.file("cut.vcf"), tmp, false);
        ASSERT_EQ(readFile(dir.file("cut.vcf")), whole);

        std::vector<size_t> fileStarts{0};
        for (size_t r = 1; r < ranges.size(); ++r)
            if (rng() % 3 == 0) fileStarts.push_back(r);
        writePartials(g, ranges, fileStarts, dir, dir.file("merged.vcf"));
        ASSERT_EQ(readFile(dir.file("merged.vcf")), whole);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, GVCFMerge, ::testing::Values(1u, 2u, 3u, 4u, 5u));

// Merge order of partial files, each one sharded run: c1 cut in three (the
// middle file lies inside one reference run, so it holds FGQB lines and no
// records, and its block joins both neighbours), c2 whole, a run that wrote
// no contig at all (file 4), and c1 cut in two runs that overlap from the
// reference run on (files 5 and 6, as a caller's runs whose records and
// open blocks reach past their shard's edges). `refused`: position in
// `order` of the file that fails, -1 when the merge gives the unsharded
// bytes.
struct GvcfOrderCase {
    const char* name;
    std::vector<int> order;
    int refused;
};

class GVCFMergeOrder : public ::testing::TestWithParam<GvcfOrderCase> {};

TEST_P(GVCFMergeOrder, SameContigFilesMustComeInPositionOrder) {
    // A genome whose c1 has a reference run of 6 or more positions inside it.
    Genome g;
    uint32_t a = 0, b = 0;
    for (unsigned seed = 1; b == 0; ++seed) {
        g = makeGenome(seed);
        for (uint32_t p = 4; p + 4 < LENGTH && b == 0; ++p) {
            uint32_t from = g.runStart[0][p], to = g.runEnd[0][p];
            if (!g.contigs[0][p].variant && from > 0 && to < LENGTH && to - from >= 6) {
                a = from + 1;
                b = to - 1;
            }
        }
    }
    TempDir dir;
    const std::string tmp = dir.file("worker.vcf");
    const std::vector<std::vector<Range>> files = {
        {{0, 0, a, 0, 0}}, {{0, a, b, 0, 0}}, {{0, b, LENGTH, 0, 0}}, {{1, 0, LENGTH, 0, 0}}, {},
        {{0, 0, std::min(b + 3, LENGTH), 0, 0}}, {{0, a - std::min(a, 3u), LENGTH, 0, 0}}};
    std::vector<std::string> paths;
    for (size_t f = 0; f < files.size(); ++f) {
        paths.push_back(dir.file("part" + std::to_string(f) + ".vcf"));
        writeRanges(g, files[f], paths.back(), tmp, true);
    }
    std::istringstream blocksOnly(readFile(paths[1]));
    for (std::string line; std::getline(blocksOnly, line);) ASSERT_EQ(line[0], '#') << "record in the middle file";
    writeRanges(g, wholeGenome(), dir.file("whole.vcf"), tmp, false);

    const GvcfOrderCase& c = GetParam();
    GenomeIndex::Param param;
    param.type = "vcf";
    param.gvcf = true;
    GVCFWriter writer("gvcf", param);
    const std::string out = dir.file("merged.vcf");
    writer.open(out);
    for (size_t k = 0; k < c.order.size(); ++k) {
        const std::string& part = paths[static_cast<size_t>(c.order[k])];
        if (static_cast<int>(k) != c.refused) {
            writer.mergeFile(part);
            continue;
        }
        // Refused before anything of the file reaches the output.
        int64_t before = writer.output()->seek(0, SEEK_CUR);
        EXPECT_THROW_MSG(writer.mergeFile(part), RuntimeError, "Error: gvcf: Input file " + part + " out of order\n");
        EXPECT_EQ(writer.output()->seek(0, SEEK_CUR), before);
        return;
    }
    ASSERT_EQ(c.refused, -1);
    writer.close();
    EXPECT_EQ(readFile(out), readFile(dir.file("whole.vcf")));
}

INSTANTIATE_TEST_SUITE_P(Orders, GVCFMergeOrder,
                         ::testing::Values(GvcfOrderCase{"InOrder", {0, 1, 2, 3}, -1},
                                           GvcfOrderCase{"EmptyRunsAnywhere", {4, 0, 4, 1, 2, 4, 3}, -1},
                                           GvcfOrderCase{"SameContigReversed", {0, 2, 1, 3}, 2},
                                           GvcfOrderCase{"BlocksOnlyFileFirst", {1, 0, 2, 3}, 1},
                                           GvcfOrderCase{"RecordsBehindRecords", {2, 0}, 1},
                                           GvcfOrderCase{"SameFileTwice", {0, 0}, 1},
                                           GvcfOrderCase{"ContigReversed", {0, 1, 3, 2}, 3},
                                           GvcfOrderCase{"OverlappingRuns", {5, 6, 3}, -1},
                                           GvcfOrderCase{"OverlappingRunsReversed", {6, 5}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A partial file whose head line's counts do not match, or whose trailing
// line lacks its newline, is refused naming the file (the corruptions keep
// the file size, which the index checks).
TEST(GVCFMergeFile, MalformedFgqbLinesAreRefused) {
    TempDir dir;
    Genome g = makeGenome(1);
    const std::string part = dir.file("part.vcf");
    writeRanges(g, {{0, 0, LENGTH, 0, 0}, {1, 0, 20, 0, 0}}, part, dir.file("worker.vcf"), true);
    const std::string text = readFile(part);
    size_t head = text.find("#FGQB\t");
    ASSERT_NE(head, std::string::npos);
    ASSERT_EQ(text.back(), '\n');
    std::string badCount = text;
    size_t lengthEnd = badCount.find('\t', head + 6) - 1;
    badCount[lengthEnd] = badCount[lengthEnd] == '9' ? '8' : static_cast<char>(badCount[lengthEnd] + 1);
    const std::pair<const char*, std::string> cases[] = {
        {"head line counts", badCount},
        {"trailing line without newline", text.substr(0, text.size() - 1) + text[text.size() - 2]},
    };
    for (const auto& [what, corrupt] : cases) {
        SCOPED_TRACE(what);
        writeFile(part, corrupt);
        GenomeIndex::Param param;
        param.type = "vcf";
        param.gvcf = true;
        GVCFWriter writer("gvcf", param);
        writer.open(dir.file("merged.vcf"));
        EXPECT_THROW_MSG(writer.mergeFile(part), RuntimeError,
                         "Error: gvcf: Invalid FGQB line format in file " + part + "\n");
    }
}

// bcftools reads the merged output without a warning, and its blocks and
// variants tile both contigs with no gap and no overlap.
TEST(GVCFInterop, BcftoolsSeesBlocksTilingTheGenome) {
    if (!haveTool("bcftools")) FAIL() << "bcftools not installed";
    TempDir dir;
    Genome g = makeGenome(3);
    std::mt19937 rng(11);
    std::vector<std::vector<uint32_t>> cuts(2);
    for (auto& list : cuts)
        for (uint32_t p = 1; p < LENGTH; ++p)
            if (rng() % 5 == 0) list.push_back(p);
    std::vector<Range> ranges = cutAt(cuts, &rng);
    std::vector<size_t> fileStarts{0};
    for (size_t r = 2; r < ranges.size(); r += 3) fileStarts.push_back(r);
    const std::string path = dir.file("merged.vcf");
    writePartials(g, ranges, fileStarts, dir, path);

    testkit::CommandResult view = runCommand("bcftools view '" + path + "' 2>&1 >/dev/null");
    ASSERT_EQ(view.status, 0) << view.output;
    EXPECT_EQ(view.output, "");
    testkit::CommandResult query = runCommand("bcftools query -f '%CHROM\\t%POS\\t%INFO/END\\n' '" + path + "'");
    ASSERT_EQ(query.status, 0);
    std::map<std::string, std::vector<std::pair<long, long>>> spans;
    std::istringstream lines(query.output);
    std::string chrom, pos, end;
    while (std::getline(lines, chrom, '\t') && std::getline(lines, pos, '\t') && std::getline(lines, end)) {
        long from = std::stol(pos);
        spans[chrom].push_back({from, end == "." ? from : std::stol(end)});
    }
    ASSERT_EQ(spans.size(), 2u) << query.output;
    for (const auto& [contig, list] : spans) {
        SCOPED_TRACE(contig);
        long next = 1;
        for (const auto& [from, to] : list) {
            ASSERT_EQ(from, next) << "gap or overlap";
            ASSERT_GE(to, from);
            next = to + 1;
        }
        EXPECT_EQ(next, static_cast<long>(LENGTH) + 1);
    }
}


}  // namespace
