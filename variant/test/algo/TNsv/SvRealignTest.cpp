// The realignment of the SV calling run in-process: read names that keep
// every contig, the RS queries' thresholds, the SAM reader's rules (strand
// and contig of DS and IS, unmapped records, the RS slot, DD pairs with and
// without coverage files, malformed lines), the calls from RS hits, the
// whole step against a scripted mapper (query order, one run on empty
// lists, the failure table, nothing left behind) and a spawned child
// stopped by SIGTERM while the parent blocks and ignores it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/TNsv/evidence/SvEvidenceParams.h"
#include "algo/TNsv/evidence/SvRunState.h"
#include "algo/TNsv/output/SvVcfWriter.h"
#include "algo/TNsv/realign/MapperProcess.h"
#include "algo/TNsv/realign/RealignHits.h"
#include "algo/TNsv/realign/Realignment.h"
#include "algo/TextOutputFile.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

using testkit::TempDir;

std::vector<std::string> lines(const std::string& text, char separator = '\n') {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string f; std::getline(in, f, separator);) out.push_back(f);
    return out;
}

// A clip point of `reads` reads with mean mapping quality `mapq`.
PointMtStruct clipPoint(char side, uint32_t position, const std::string& clipped, const std::string& anchored,
                        SeqBlockPool& pool, uint32_t reads = 10, uint32_t mapq = 30) {
    PointMtStruct p;
    p.side = side;
    p.position = position;
    p.endPosition = position + 1;
    p.readCount = reads;
    p.mapqSum = reads * mapq;
    BreakendSeq::pack(p, clipped, anchored, pool);
    return p;
}

// One SAM record of a query.
std::string sam(const std::string& name, int flag, const std::string& rname, int64_t pos, int mapq = 60) {
    return name + "\t" + std::to_string(flag) + "\t" + rname + "\t" + std::to_string(pos) + "\t" +
           std::to_string(mapq) + "\t50M\t*\t0\t0\tACGT\tACGT\n";
}

// The reader's surroundings: unexplained points of chr1, hit slots, lists,
// and coverage readers with or without the two prefixes.
struct Reader {
    TempDir dir;
    SeqBlockPool pool;
    std::vector<PointMtStruct> storage;
    UnexplainedPointMap points;
    RealignHitMap hits;
    SvCandidateLists lists;
    std::vector<SvCoverageCache> caches;
    std::vector<std::string> prefixes;

    void addPoint(const std::string& contig, uint32_t position) {
        storage.reserve(16);
        storage.push_back(clipPoint('R', position, std::string(50, 'A'), std::string(60, 'C'), pool));
        points[contig].push_back(&storage.back());
        hits[contig].push_back(RealignHit{});
    }
    int read(const std::string& text) {
        testkit::writeFile(dir.file("in.sam"), text);
        RealignHitInputs in{points, SvCoverageReaders{caches, prefixes}, hits, lists, 1000000, true};
        return ReadRealignHits(dir.file("in.sam"), in);
    }
    // Coverage files of chr1 (normal, then tumor), one count per position.
    void coverage(const std::vector<uint32_t>& normal, const std::vector<uint32_t>& tumor) {
        prefixes = {dir.file("sv_normal_pileup"), dir.file("sv_tumor_pileup")};
        caches.resize(2);
        for (int k = 0; k < 2; ++k) {
            const std::vector<uint32_t>& v = k == 0 ? normal : tumor;
            testkit::writeFile(prefixes[k] + "_chr1.bpu",
                               std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(uint32_t)));
        }
    }
};

SvCandidate candidate(int32_t pos1, int32_t pos2, const std::string& contig = "chr1") {
    SvCandidate c;
    c.contig = contig;
    c.sequence1 = std::string(40, 'A');
    c.sequence2 = std::string(30, 'C');
    c.position1 = pos1;
    c.position2 = pos2;
    c.direction = 1;
    return c;
}

TEST(SvRealignNames, EveryContigComesBack) {
    struct Row {
        std::string name, prefix, middle;
        int64_t index;
    };
    for (const Row& r : {Row{"RS_chr1_3", "RS", "chr1", 3}, Row{"RS_chrUn_x1_0", "RS", "chrUn_x1", 0},
                         Row{"IS_chr1_KI270706v1_random_12", "IS", "chr1_KI270706v1_random", 12},
                         Row{"ID_L_7", "ID", "L", 7}, Row{"DD__4", "DD", "", 4}}) {
        QueryName q;
        ASSERT_TRUE(parseQueryName(r.name, q)) << r.name;
        EXPECT_EQ(q.prefix + "|" + q.middle + "|" + std::to_string(q.index),
                  r.prefix + "|" + r.middle + "|" + std::to_string(r.index));
    }
    for (const char* bad : {"RS_3", "RS", "RS_chr1_x", "RS_chr1_", "RS_chr1_-2"}) {
        QueryName q;
        EXPECT_FALSE(parseQueryName(bad, q)) << bad;
    }
}

// Which clip points get an RS query, and what their slots record.
struct QueryCase {
    std::string name;
    uint32_t reads, mapq, clipped;
    ClipQueryThresholds t;
    bool used;
    bool written;
};

class SvRealignQueries : public testing::TestWithParam<QueryCase> {};

TEST_P(SvRealignQueries, Thresholds) {
    const QueryCase& c = GetParam();
    TempDir dir;
    SeqBlockPool pool;
    BreakendMap map;
    map["chrUn_x1"].push_back(
        clipPoint('L', 500, std::string(c.clipped, 'G'), std::string(50, 'T'), pool, c.reads, c.mapq));
    map["chrUn_x1"].push_back(clipPoint('L', 900, std::string(80, 'A'), std::string(50, 'T'), pool, 0, 0));
    if (c.used) map["chrUn_x1"][0].available = 0;
    std::vector<PointMtStruct*> points = {&map["chrUn_x1"][0], &map["chrUn_x1"][1]};
    std::vector<PMUGroup> groups;
    std::vector<RealignHit> hits(5);
    hits[0].position = 7;
    TextOutputFile fq(dir.file("q.fq"));
    WriteClipQueries(points, "chrUn_x1", groups, map, hits, fq, c.t);
    ASSERT_TRUE(fq.finish());
    fq.keepAtOnce();
    ASSERT_EQ(hits.size(), 2u);
    for (const RealignHit& h : hits) EXPECT_EQ(h.position, RealignHit::NO_HIT);
    const std::string clip(c.clipped, 'G');
    EXPECT_EQ(testkit::readFile(dir.file("q.fq")), c.written ? "@RS_chrUn_x1_0\n" + clip + "\n+\n" + clip + "\n" : "");
    EXPECT_EQ(hits[0].support, c.written ? static_cast<int32_t>(c.reads) : 0);
    EXPECT_EQ(hits[0].meanMapq, c.written ? c.mapq : 0.0);
}

INSTANTIATE_TEST_SUITE_P(Points, SvRealignQueries,
                         testing::Values(QueryCase{"Qualifies", 8, 30, 41, {}, false, true},
                                         QueryCase{"ClippedNotAboveMinMutLen", 8, 30, 40, {}, false, false},
                                         QueryCase{"InitialThresholds", 5, 30, 71, {}, false, true},
                                         QueryCase{"LowMeanMapq", 8, 4, 41, {}, false, false},
                                         QueryCase{"NoSupport", 0, 30, 80, {}, false, false},
                                         QueryCase{"Used", 8, 30, 41, {}, true, false},
                                         QueryCase{"TenClippedInitSupport4", 3, 30, 10, {10, 3, 9, 4}, false, false},
                                         QueryCase{"TenClippedInitSupport3", 3, 30, 10, {10, 3, 9, 3}, false, true}),
                         [](const testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

TEST(SvRealignReader, SingleSequenceKindsOnTheirOwnContigForwards) {
    Reader r;
    r.lists.DS = {candidate(1000, 3000), candidate(1000, 3000), candidate(1000, 3000), candidate(1000, 3000)};
    r.lists.IS = {candidate(1000, 3000)};
    r.lists.IS[0].offset1 = 5;
    const std::string text = "@HD\tVN:1.6\n" + sam("DS_chr1_0", 16, "chr1", 2000) + sam("DS_chr1_1", 0, "chr2", 2000) +
                             sam("DS_chr1_2", 4, "chr1", 2000) + sam("DS_chr1_3", 0, "chr1", 1500) +
                             sam("DS_chr1_3", 0, "chr1", 2500) + sam("IS_chr1_0", 16, "chr1", 3500) +
                             sam("IS_chr1_0", 0, "chr2", 3500) + sam("XX_chr1_0", 0, "chr1", 5);
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.read(text), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unrecognized SV prefix: XX\n");
    for (int i : {0, 1, 2}) EXPECT_EQ(r.lists.DS[i].position2, 3000) << i;
    EXPECT_EQ(r.lists.DS[3].position2, 1500);
    EXPECT_EQ(r.lists.IS[0].position1, 1000);
    // Forward on chr1: p = 3505 lies after position 2 and within the size,
    // and d = 505 is below offset + position 1 - position 2 only when that
    // is above 505: not here, so position 1 stays; one at 3002 moves it.
    EXPECT_EQ(r.read(sam("IS_chr1_0", 0, "chr1", 3500)), 0);
    EXPECT_EQ(r.lists.IS[0].position1, 1000);
    r.lists.IS[0].position1 = 3600;
    EXPECT_EQ(r.read(sam("IS_chr1_0", 0, "chr1", 3002)), 0);
    EXPECT_EQ(r.lists.IS[0].position1, 3007);
}

TEST(SvRealignReader, RsSlotKeepsTheNearerHitOnItsOwnContig) {
    Reader r;
    r.addPoint("chr1_alt", 10000);
    r.addPoint("chr1_alt", 20000);
    r.addPoint("chr1_alt", 30000);
    const std::string text = sam("RS_chr1_alt_0", 0, "chr1_alt", 12000) + sam("RS_chr1_alt_0", 16, "chr1_alt", 9000) +
                             sam("RS_chr1_alt_0", 0, "chr1_alt", 7000) + sam("RS_chr1_alt_0", 0, "chr3", 10001) +
                             sam("RS_chr1_alt_1", 0, "chr3", 500, 17) + sam("RS_chr1_alt_1", 16, "chr1_alt", 40000, 3) +
                             sam("RS_chr1_alt_1", 0, "chr1_alt", 20001) + sam("RS_chr1_alt_2", 0, "chr3", 500, 9) +
                             sam("RS_chr1_alt_2", 0, "chr4", 30000) + sam("RS_chr1_alt_9", 0, "chr1", 1);
    EXPECT_EQ(r.read(text), 0);
    const std::vector<RealignHit>& h = r.hits["chr1_alt"];
    EXPECT_EQ(h[0].contig + ":" + std::to_string(h[0].position), "chr1_alt:9000");
    EXPECT_EQ(h[1].contig + ":" + std::to_string(h[1].position) + " " + std::to_string(h[1].mapq), "chr1_alt:20001 60");
    EXPECT_EQ(h[2].contig + ":" + std::to_string(h[2].position) + " " + std::to_string(h[2].mapq), "chr3:500 9");
}

TEST(SvRealignReader, DdPairsOfOneCandidateTheFirstOfEqualDistanceWins) {
    Reader r;
    r.lists.DD = {candidate(1000, 9000), candidate(1000, 9000)};
    // L ends (POS + 40 forwards): 2040 and 3040; R at 2540: both 500 away.
    const std::string text = sam("DD_L_0", 0, "chr1", 2000) + sam("DD_L_0", 0, "chr1", 3000) +
                             sam("DD_L_0", 16, "chr1", 2500) + sam("DD_R_0", 0, "chr1", 2540) +
                             // Candidate 1: its L unmapped, so candidate 0's L ends are no partner.
                             sam("DD_L_1", 4, "chr1", 2000) + sam("DD_R_1", 0, "chr1", 2541);
    EXPECT_EQ(r.read(text), 0);
    EXPECT_EQ(r.lists.DD[0].position1, 2040);
    EXPECT_EQ(r.lists.DD[0].position2, 2540);
    EXPECT_EQ(r.lists.DD[1].position1, 1000);
    EXPECT_EQ(r.lists.DD[1].position2, 9000);
    // Reverse strand: L at POS, R at POS + 30, ends (b, d).
    r.lists.DD[0] = candidate(1000, 9000);
    EXPECT_EQ(r.read(sam("DD_L_0", 16, "chr2", 5000) + sam("DD_R_0", 16, "chr2", 4000)), 0);
    EXPECT_EQ(r.lists.DD[0].contig + ":" + std::to_string(r.lists.DD[0].position1) + "-" +
                  std::to_string(r.lists.DD[0].position2),
              "chr2:4030-5000");
}

// A DD pair between two ends against the coverage ratio (tumor over normal)
// between them: a deletion (below 1) and a ratio of exactly 1 accepted in
// increasing order, a duplication (above 1) refused.
TEST(SvRealignReader, DdPairsAgainstCoverage) {
    struct Row {
        const char* name;
        uint32_t tumor;
        bool accepted;
    };
    for (const Row& row : {Row{"deletion", 10, true}, Row{"duplication", 40, false}, Row{"flat", 20, true}}) {
        SCOPED_TRACE(row.name);
        Reader r;
        std::vector<uint32_t> normal(4000, 20), tumor(4000, 20);
        for (size_t i = 2040; i < 2540; ++i) tumor[i - 1] = row.tumor;
        r.coverage(normal, tumor);
        r.lists.DD = {candidate(1000, 3900)};
        EXPECT_EQ(r.read(sam("DD_L_0", 0, "chr1", 2000) + sam("DD_R_0", 0, "chr1", 2540)), 0);
        EXPECT_EQ(r.lists.DD[0].position1, row.accepted ? 2040 : 1000);
        EXPECT_EQ(r.lists.DD[0].position2, row.accepted ? 2540 : 3900);
    }
    // Decreasing order (R before L): a duplication's ratio above 1 passes.
    Reader r;
    std::vector<uint32_t> normal(4000, 20), tumor(4000, 40);
    r.coverage(normal, tumor);
    r.lists.DD = {candidate(1000, 3900)};
    EXPECT_EQ(r.read(sam("DD_L_0", 0, "chr1", 2960) + sam("DD_R_0", 0, "chr1", 2500)), 0);
    EXPECT_EQ(r.lists.DD[0].position1, 3000);
    EXPECT_EQ(r.lists.DD[0].position2, 2500);
}

// ID with coverage: the L hit of lowest ratio, then an R hit below the
// candidate's second ratio on the proper side sets the ends and direction.
TEST(SvRealignReader, IdPartnerByCoverage) {
    Reader r;
    std::vector<uint32_t> normal(6000, 20), tumor(6000, 20);
    for (size_t i = 1900; i < 2100; ++i) tumor[i] = 10;
    for (size_t i = 3900; i < 4100; ++i) tumor[i] = 12;
    r.coverage(normal, tumor);
    SvCandidate c = candidate(1000, 5000);
    c.direction = 0;
    c.coverage1 = {20, 20};
    c.ratio1 = 1;
    c.ratio2 = 1;
    r.lists.ID = {c};
    EXPECT_EQ(r.read(sam("ID_L_0", 0, "chr1", 1500) + sam("ID_L_0", 0, "chr1", 2000) + sam("ID_R_0", 0, "chr1", 1200) +
                     sam("ID_R_0", 0, "chr1", 4000)),
              0);
    const SvCandidate& got = r.lists.ID[0];
    EXPECT_EQ(got.position1, 2000);
    EXPECT_EQ(got.position2, 4000);
    EXPECT_EQ(got.direction, 1);
    ASSERT_EQ(got.coverage2.size(), 2u);
    EXPECT_FLOAT_EQ(got.coverage2[1] / got.coverage2[0], 0.6f);
}

TEST(SvRealignReader, MalformedInputEndsTheReading) {
    Reader r;
    r.lists.DS = {candidate(1000, 3000), candidate(1000, 3000)};
    std::string ten = sam("DS_chr1_1", 0, "chr1", 2000);
    ten = ten.substr(0, ten.rfind('\t')) + "\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.read(sam("DS_chr1_0", 0, "chr1", 2000) + ten + sam("DS_chr1_1", 0, "chr1", 2000)), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Wrong line from: " + r.dir.file("in.sam") + ": DS_chr1_1 0 chr1 2000 60 50M * 0 0 ACGT\n");
    EXPECT_EQ(r.lists.DS[0].position2, 2000);
    EXPECT_EQ(r.lists.DS[1].position2, 3000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.read(sam("DSchr1_1", 0, "chr1", 2000)), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wrong Qname: DSchr1 1\n");
    testing::internal::CaptureStderr();
    RealignHitInputs in{r.points, SvCoverageReaders{r.caches, r.prefixes}, r.hits, r.lists, 1000, true};
    EXPECT_EQ(ReadRealignHits(r.dir.file("none.sam"), in), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: cannot open the mapper's output " +
                                                          r.dir.file("none.sam") +
                                                          ": No such file or directory; no realignment calls\n");
}

// The calls from RS hits: DEL and DUP on the own contig's forward strand,
// FUS elsewhere (on standard error, counted) only with FUS on; every point
// with a hit is marked used and its junction recorded.
TEST(SvRealignCalls, FromClipHits) {
    for (bool fus : {false, true}) {
        SCOPED_TRACE(fus);
        TempDir dir;
        SeqBlockPool pool;
        BreakendMap map;
        std::vector<PointMtStruct>& v = map["chr1"];
        v.push_back(clipPoint('R', 1000, "GATTACA", "CCCC", pool));
        v.push_back(clipPoint('L', 5000, "TTAG", "ACGTAC", pool));
        v.push_back(clipPoint('R', 8000, "AAAA", "CCCC", pool));
        v.push_back(clipPoint('R', 9000, "AAAA", "CCCC", pool));
        UnexplainedPointMap points{{"chr1", {&v[0], &v[1], &v[2], &v[3]}}, {"chr9", {}}};
        RealignHitMap hits;
        hits["chr1"].resize(4);
        hits["chr1"][0] = RealignHit{"chr1", 3000, 60, 5, 30, false};
        hits["chr1"][1] = RealignHit{"chr1", 6000, 60, 5, 30, false};
        hits["chr1"][2] = RealignHit{"chr2", 700, 60, 5, 30, true};
        hits["chr1"][3] = RealignHit{"chr1", 12000, 60, 5, 30, true};  // reversed: no DEL or DUP
        SomaticSvVcf out(dir.file("sv.vcf.gz"));
        out.writeHeader(1, "tumor", "normal");
        int count = 0;
        std::vector<PMUGroup> groups;
        std::vector<std::pair<std::string, int32_t>> junctions;
        ClipCallInputs in{out, count, groups, map, junctions, fus, 150, 1000000};
        testing::internal::CaptureStderr();
        CallFromClipHits(points, hits, in);
        const std::string err = testing::internal::GetCapturedStderr();
        out.close();
        std::vector<std::string> body;
        for (const std::string& line : lines(testkit::readFile(out.workPath())))
            if (line[0] != '#') body.push_back(line.substr(0, line.find(";SOMATIC")));
        EXPECT_EQ(body, (std::vector<std::string>{
                            "chr1\t1000\t.\tG\t<DEL>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=DEL;SVLEN=2000",
                            "chr1\t5000\t.\tT\t<DUP>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=DUP;SVLEN=1004"}));
        EXPECT_EQ(count, fus ? 3 : 2);
        EXPECT_EQ(err.find("chr2\tchr1\t700\t.\tA\t<FUS>") == 0, fus) << err;
        EXPECT_NE(err.find("Unable to find hit record for chr9\n"), std::string::npos);
        for (int i : {0, 1, 2, 3}) EXPECT_FALSE(breakendUsable(v[i], groups)) << i;
        ASSERT_EQ(junctions.size(), 4u);
        EXPECT_EQ(junctions[1], std::make_pair(std::string("ACGTACTTAG"), 6));
    }
}

// The whole step against a scripted mapper that logs its queries and its
// arguments and answers with a prepared SAM text.
struct Step {
    TempDir dir;
    SvRunState run;
    SvEvidenceParams param;
    std::unique_ptr<SomaticSvVcf> out;
    std::vector<std::string> prefixes;

    Step() {
        run.maxSvSize = 1000000;
        run.kindMask = SV_TYPE_DEL | SV_TYPE_DUP | SV_TYPE_INV;
        out = std::make_unique<SomaticSvVcf>(dir.file("sv.vcf.gz"));
        out->writeHeader(1, "tumor", "normal");
        testkit::writeFile(dir.file("reply.sam"), "");
    }
    std::string mapper(const std::string& tail) {
        const std::string path = dir.file("mapper.sh");
        testkit::writeFile(path, "#!/bin/sh\ncat > '" + dir.file("seen.fq") + "'\necho \"$@\" >> '" + dir.file("runs") +
                                     "'\n" + tail + "\n");
        chmod(path.c_str(), 0755);
        return path;
    }
    void realign(const std::string& command, const std::string& prefix = "") {
        realignCandidates(run, RealignInputs{param, *out, prefixes, command, "/ref/genome.fa",
                                             prefix.empty() ? dir.file("map_tmp") : prefix, false});
    }
    std::vector<std::string> records() {
        out->close();
        std::vector<std::string> body;
        for (const std::string& line : lines(testkit::readFile(out->workPath())))
            if (line[0] != '#') body.push_back(line.substr(0, line.find("\tCIPOS")));
        return body;
    }
    // What the step left in its folder besides the test's own files.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        DIR* d = opendir(dir.path().c_str());
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != ".." && n != "mapper.sh" && n != "seen.fq" && n != "runs" && n != "reply.sam" &&
                n.find("sv.vcf.gz") == std::string::npos)
                names.push_back(n);
        }
        closedir(d);
        return names;
    }
};

TEST(SvRealignStep, EmptyListsOneMapperRun) {
    Step s;
    s.realign(s.mapper("cat '" + s.dir.file("reply.sam") + "'") + " -x  y");
    EXPECT_EQ(testkit::readFile(s.dir.file("seen.fq")), "");
    EXPECT_EQ(testkit::readFile(s.dir.file("runs")), "-x y /ref/genome.fa\n");
    EXPECT_TRUE(s.records().empty());
    EXPECT_TRUE(s.leftovers().empty());
}

// The queries in their order, the candidates written with their moved
// ends, and a clip point whose RS hit makes a deletion.
TEST(SvRealignStep, QueriesHitsAndCalls) {
    Step s;
    SvCandidate is = candidate(1000, 3000, "chr_2");
    is.sequence1 = "ACGTTT";
    s.run.realign.IS = {is};
    s.run.realign.ID = {candidate(1000, 3000)};
    SvCandidate ds = candidate(1000, 3000);
    ds.sequence1 = "GGGA";
    ds.refBase = 'G';
    s.run.realign.DS = {ds};
    s.run.realign.DD = {candidate(100, 100)};  // too short to write
    std::vector<PointMtStruct>& v = s.run.points["chr_2"];
    v.push_back(clipPoint('R', 10000, std::string(45, 'T'), std::string(50, 'C'), s.run.arena));
    v.push_back(clipPoint('R', 20000, std::string(45, 'G'), std::string(50, 'C'), s.run.arena));
    v[1].available = 0;
    testkit::writeFile(s.dir.file("reply.sam"), "@SQ\tSN:chr1\tLN:100000\n" + sam("DS_chr1_0", 0, "chr1", 1800) +
                                                    sam("RS_chr_2_0", 0, "chr_2", 10600));
    s.realign(s.mapper("cat '" + s.dir.file("reply.sam") + "'"));
    std::vector<std::string> names;
    for (const std::string& line : lines(testkit::readFile(s.dir.file("seen.fq"))))
        if (line[0] == '@') names.push_back(line);
    EXPECT_EQ(names, (std::vector<std::string>{"@IS_chr_2_0", "@ID_L_0", "@ID_R_0", "@DS_chr1_0", "@DD_L_0", "@DD_R_0",
                                               "@RS_chr_2_0"}));
    EXPECT_EQ(s.records(),
              (std::vector<std::string>{"chr_2\t1000\t.\tN\t<INV>\t100\tPASS", "chr1\t1000\t.\tN\t<INV>\t100\tPASS",
                                        "chr1\t1000\t.\tG\t<DEL>\t100\tPASS", "chr_2\t10000\t.\tT\t<DEL>\t100\tPASS"}));
    EXPECT_EQ(s.run.svCount, 4);
    EXPECT_FALSE(breakendUsable(v[0], s.run.groups));
    EXPECT_TRUE(s.leftovers().empty());
}

// The mapper's failures end the step with a RuntimeError naming the mapper
// and the reason (its output is not read, no call is made from it); a SAM
// line that cannot be read skips the calls from the output. Nothing of the
// step is left behind either way.
TEST(SvRealignStep, FailureTable) {
    struct Row {
        const char* name;
        std::string tail;  // of the scripted mapper; "-" runs the command as it is
        std::string command;
        std::string message;  // of the RuntimeError; empty: none, then the first line of standard error
        std::string firstLine;
    };
    const std::string tenFields = "printf 'RS_chr1_0\\t0\\tchr1\\t5\\t60\\t4M\\t*\\t0\\t0\\tACGT\\n'";
    for (const Row& row :
         {Row{"exit", "exit 3", "", "Error in realigning: the mapper %s exited with status 3", ""},
          Row{"false", "-", "false", "Error in realigning: the mapper false exited with status 1", ""},
          Row{"signal", "kill -9 $$", "", "Error in realigning: the mapper %s was stopped by signal 9 (Killed)", ""},
          Row{"missing", "-", "/no/such/mapper -t 2",
              "Error in realigning: the mapper /no/such/mapper cannot be started: No such file or directory", ""},
          Row{"blank", "-", "   ",
              "Error in realigning: the mapper command '   ' cannot be started: No such file or directory", ""},
          Row{"tenFields", tenFields, "", "", "Wrong line from: %m.sam: RS_chr1_0 0 chr1 5 60 4M * 0 0 ACGT"}}) {
        SCOPED_TRACE(row.name);
        Step s;
        s.run.realign.DS = {candidate(1000, 3000)};
        std::string command = row.tail == "-" ? row.command : s.mapper(row.tail);
        auto fill = [&](std::string text) {
            if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, command);
            if (size_t at = text.find("%m"); at != std::string::npos) text.replace(at, 2, s.dir.file("map_tmp"));
            return text;
        };
        testing::internal::CaptureStderr();
        if (row.message.empty()) {
            s.realign(command);
        } else {
            EXPECT_THROW_MSG(s.realign(command), RuntimeError, fill(row.message));
        }
        const std::string err = testing::internal::GetCapturedStderr();
        if (row.message.empty()) {
            EXPECT_EQ(err.substr(0, err.find('\n')), fill(row.firstLine));
        }
        EXPECT_EQ(s.records().size(), 0u);
        EXPECT_TRUE(s.leftovers().empty());
    }
    Step s;
    const std::string prefix = s.dir.file("missing/map_tmp");
    EXPECT_THROW_MSG(s.realign("true", prefix), RuntimeError,
                     "Error: Failed to open file " + prefix + ".fq: No such file or directory");
    EXPECT_EQ(s.leftovers(), std::vector<std::string>{});
}

// A child spawned while the parent blocks and ignores SIGTERM still stops
// on SIGTERM: its mask is empty and its dispositions are the defaults.
TEST(SvRealignMapper, SigtermStopsTheChild) {
    TempDir dir;
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &before), 0);
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &previous);
    const pid_t pid = startMapper({"sleep"}, "30", MapperFiles{"/dev/null", dir.file("out"), false});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const MapperOutcome r = waitMapper(pid);
    sigaction(SIGTERM, &previous, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.signaled);
    EXPECT_EQ(r.code, SIGTERM);
    EXPECT_EQ(mapperWords(" bwa\tmem  -t 2 "), (std::vector<std::string>{"bwa", "mem", "-t", "2"}));
}

}  // namespace
