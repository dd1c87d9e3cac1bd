// ReadWriter runs end to end: its output against samtools' view of the
// input, across thread counts, shard sizes, intervals, sharded runs, two
// inputs, and with the driver's read filters.
#include <gtest/gtest.h>

#include <string>

#include "e2e/E2EFixture.h"

namespace {

using e2e::DriverRun;
using e2e::Fixture;

class ReadWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = Fixture::get();
        if (!fixture) FAIL() << "samtools missing";
    }

    // Runs the driver and expects success.
    void runDriver(const std::string& args) const {
        const DriverRun run = fixture->driver(args);
        ASSERT_EQ(run.status, 0) << args << "\n" << run.err;
    }
    // The records of a BAM as SAM text (no header), summed up as their line
    // count and digest so a mismatch prints two short lines.
    std::string records(const std::string& bam, const std::string& options = "") const {
        return digest("samtools view " + options + " " + bam);
    }
    std::string sortedRecords(const std::string& bam, const std::string& options = "") const {
        return digest("samtools view " + options + " " + bam + " | LC_ALL=C sort");
    }
    std::string digest(const std::string& command) const {
        return fixture->shell("(" + command + ") > records.txt; wc -l < records.txt; md5sum < records.txt");
    }
    std::string count(const std::string& command) const { return fixture->shell(command); }

    const Fixture* fixture = nullptr;
};

TEST_F(ReadWriterTest, CopyMatchesInput) {
    runDriver("-t 8 -r ref.fa -i in.bam --algo ReadWriter copy.bam");
    EXPECT_EQ(fixture->shell("samtools quickcheck copy.bam && echo ok"), "ok\n");
    const std::string in = records("in.bam");
    EXPECT_EQ(in.substr(0, 5), "3200\n");
    EXPECT_EQ(records("copy.bam"), in);
    // idxstats reads our .bai.
    EXPECT_EQ(fixture->shell("samtools idxstats copy.bam"), fixture->shell("samtools idxstats in.bam"));
    for (const char* region : {"chr1", "chr1:1-1", "chr1:999-1001", "chr1:16384-16385", "chr2:5000-9000",
                               "chr3:4990-5000", "chr3:100-60000"}) {
        SCOPED_TRACE(region);
        const std::string in = records(std::string("in.bam ") + region);
        EXPECT_EQ(records(std::string("copy.bam ") + region), in);
        EXPECT_EQ(count(std::string("samtools view -c copy.bam ") + region),
                  count(std::string("samtools view -c in.bam ") + region));
    }
    // The program line follows the input's chain and names the command.
    const std::string pg = fixture->shell("samtools view -H --no-PG copy.bam | grep '^@PG' | tail -1");
    EXPECT_NE(pg.find("ID:brevanto-ReadWriter\t"), std::string::npos) << pg;
    EXPECT_NE(pg.find("CL:" + fixture->driverPath + " -t 8 -r ref.fa -i in.bam --algo ReadWriter copy.bam\t"),
              std::string::npos)
        << pg;
    EXPECT_NE(pg.find("VN:brevanto-genomics-202010.04"), std::string::npos) << pg;
}

TEST_F(ReadWriterTest, RecordsIdenticalAcrossThreadsAndShardSizes) {
    runDriver("-t 1 -r ref.fa -i in.bam --algo ReadWriter t1.bam");
    runDriver("-t 8 -r ref.fa -i in.bam --algo ReadWriter t8.bam");
    // Small shards and windows: reads span many windows and shards.
    runDriver("-t 8 --traverse_param 700/90 -r ref.fa -i in.bam --algo ReadWriter small.bam");
    // Without reference the contigs come from the header.
    runDriver("-t 3 -i in.bam --algo ReadWriter noref.bam");
    // The scheduler's grouping at its extremes: one shard a contig in one
    // group, every shard its own group, all shards of the run in one group.
    runDriver("-t 8 --traverse_param 4294967295/1000 --traverse_group_ref_len 2147483647 -r ref.fa -i in.bam "
              "--algo ReadWriter whole.bam");
    runDriver("-t 8 --traverse_param 700/90 --traverse_group_ref_gap -2147483648 -r ref.fa -i in.bam "
              "--algo ReadWriter apart.bam");
    runDriver("-t 8 --traverse_param 700/90 --traverse_group_ref_len 2147483647 --traverse_group_ref_gap 2147483647 "
              "-r ref.fa -i in.bam --algo ReadWriter joined.bam");
    const std::string one = records("t1.bam");
    EXPECT_EQ(records("t8.bam"), one);
    EXPECT_EQ(records("small.bam"), one);
    EXPECT_EQ(records("noref.bam"), one);
    for (const char* name : {"whole.bam", "apart.bam", "joined.bam"}) EXPECT_EQ(records(name), one) << name;
    // Into a pipe the parts go through the buffered writer (the kernel copies
    // parts only between files).
    const std::string piped =
        fixture->shell("rm -f p.bam && mkfifo p.bam && { timeout 120 cat p.bam > piped.bam & timeout 120 '" +
                       fixture->driverPath +
                       "' -t 8 --traverse_param 700/90 -r ref.fa -i in.bam --algo ReadWriter p.bam 2>/dev/null;"
                       " s=$?; wait; echo $s; }");
    EXPECT_EQ(piped, "0\n");
    EXPECT_EQ(records("piped.bam"), one);
}

TEST_F(ReadWriterTest, IntervalWritesEachOverlappingReadOnce) {
    runDriver("-t 4 --traverse_param 500/100 -r ref.fa -i in.bam --interval targets.bed --algo ReadWriter bed.bam");
    EXPECT_EQ(count("samtools view -c bed.bam"), count("samtools view -c -L targets.bed in.bam"));
    EXPECT_EQ(sortedRecords("bed.bam"), sortedRecords("in.bam", "-L targets.bed"));
    EXPECT_EQ(fixture->shell("samtools view bed.bam | LC_ALL=C sort | uniq -d | wc -l"), "0\n");
    // Interval strings and padding give the same as the padded file.
    runDriver("-t 2 -i in.bam --interval chr2:1001-2000 --interval_padding 100 --algo ReadWriter pad.bam");
    EXPECT_EQ(count("samtools view -c pad.bam"), count("samtools view -c in.bam chr2:901-2100"));
}

TEST_F(ReadWriterTest, ShardedRunsJoinToTheFullRun) {
    runDriver("-t 2 -r ref.fa -i in.bam --algo ReadWriter full.bam");
    runDriver("-t 2 --shard chr1:1-7000 -r ref.fa -i in.bam --algo ReadWriter part1.bam");
    runDriver("-t 2 --shard chr1:7001-20000,chr2:1-100 -r ref.fa -i in.bam --algo ReadWriter part2.bam");
    runDriver(
        "-t 2 --shard chr2:101-15000 --shard chr3 --shard NO_COOR -r ref.fa -i in.bam --algo ReadWriter "
        "part3.bam");
    EXPECT_EQ(digest("samtools view part1.bam; samtools view part2.bam; samtools view part3.bam"), records("full.bam"));
    const std::string pg = fixture->shell("samtools view -H --no-PG part2.bam | grep brevanto-ReadWriter");
    EXPECT_NE(pg.find("-i in.bam --algo ReadWriter BREVANTO_SHARDED_BAM_OUTPUT\t"), std::string::npos) << pg;
    EXPECT_EQ(pg.find("--shard"), std::string::npos) << pg;
}

TEST_F(ReadWriterTest, TwoInputsGiveTheMergedMultiset) {
    runDriver("-t 4 -r ref.fa -i in.bam -i in2.bam --algo ReadWriter two.bam");
    ASSERT_EQ(fixture->shell("samtools merge -f merged.bam in.bam in2.bam && echo ok"), "ok\n");
    // samtools merge moves the RG tag last: compare with RG moved last on both sides.
    const std::string rgLast =
        " | awk 'BEGIN{OFS=\"\\t\"} {rg=\"\"; out=$1; for (i = 2; i <= NF; i++) if ($i ~ /^RG:Z:/) rg=$i; "
        "else out = out OFS $i; print out, rg}' | LC_ALL=C sort";
    EXPECT_EQ(digest("samtools view two.bam" + rgLast), digest("samtools view merged.bam" + rgLast));
    EXPECT_EQ(count("samtools view -c two.bam"), count("samtools view -c merged.bam"));
    EXPECT_EQ(fixture->shell("samtools view -H two.bam | grep -c '^@RG'"), "2\n");
    // Coordinate order holds across the inputs.
    EXPECT_EQ(fixture->shell("samtools view two.bam | awk '$3!=\"*\"' | cut -f3,4 > pos.txt; "
                             "samtools view -H two.bam | grep '^@SQ' | cut -f2 | sed 's/SN://' | "
                             "awk '{o[$1]=NR} END{while((getline l < \"pos.txt\")>0){split(l,a,\"\\t\");"
                             "k=o[a[1]]*100000+a[2]; if(k<p) bad++; p=k} print bad+0}'"),
              "0\n");
}

TEST_F(ReadWriterTest, ReplaceRgRenamesTheReadGroupOfTheNextInput) {
    runDriver("-t 2 --replace_rg 'rg1=ID:rgA\tSM:sA' -i in.bam --algo ReadWriter rg.bam");
    EXPECT_EQ(fixture->shell("samtools view -H rg.bam | grep '^@RG'"), "@RG\tID:rgA\tSM:sA\n");
    EXPECT_EQ(count("samtools view -c -r rgA rg.bam"), count("samtools view -c in.bam"));
}

TEST_F(ReadWriterTest, OutputFiltersAreTestsOnEveryWrittenRead) {
    runDriver(
        "-t 2 -i in.bam --algo ReadWriter --output_mapq_filter min_map_qual=20 --output_mapq_filter "
        "max_map_qual=30 mq.bam");
    EXPECT_EQ(records("mq.bam"), records("in.bam", "-e 'mapq>=20 && mapq<=30'"));
    runDriver("-t 2 -i in.bam --algo ReadWriter --output_flag_filter 0x4:0x4 unmapped.bam");
    EXPECT_EQ(records("unmapped.bam"), records("in.bam", "-f 4"));
}

// The driver's read filters against the samtools expression that keeps the
// same reads.
struct FilterCase {
    const char* name;
    const char* filter;
    const char* samtoolsOptions;
};

class ReadFilterTest : public ReadWriterTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ReadFilterTest, KeepsWhatSamtoolsKeeps) {
    const FilterCase& c = GetParam();
    const std::string out = std::string("filter_") + c.name + ".bam";
    runDriver(std::string("-t 4 -r ref.fa -i in.bam --read_filter '") + c.filter + "' --algo ReadWriter " + out);
    const std::string expected = records("in.bam", c.samtoolsOptions);
    EXPECT_NE(expected.substr(0, 2), "0\n");
    EXPECT_EQ(records(out), expected);
}

const FilterCase FILTER_CASES[] = {
    {"MapQual30", "MapQualFilter,min_map_qual=30", "-q 30"},
    {"MapQualRange", "MapQualFilter,min_map_qual=5,max_map_qual=29", "-e 'mapq>=5 && mapq<=29'"},
    {"FlagRequiredAndForbidden", "ReadFlagFilter,0x401:0x1", "-f 0x1 -F 0x400"},
    {"FlagForbidden", "ReadFlagFilter,0x314:0", "-F 0x314"},
    {"ReadLength", "ReadLengthFilter,min_read_len=60,max_read_len=80", "-e 'length(seq)>=60 && length(seq)<=80'"},
    {"TagNm0", "ReadTagFilter,NM:i:0", "-e '[NM]==0'"},
};

INSTANTIATE_TEST_SUITE_P(Filters, ReadFilterTest, ::testing::ValuesIn(FILTER_CASES),
                         [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// Two read filters in a row, with an interval, as the demo runs them.
TEST_F(ReadWriterTest, FiltersAndIntervalTogether) {
    runDriver(
        "-t 3 -r ref.fa -i in.bam --interval chr1:2001-9000 --read_filter MapQualFilter,min_map_qual=30 "
        "--read_filter 'ReadFlagFilter,0x400:0' --algo ReadWriter both.bam");
    EXPECT_EQ(records("both.bam"), records("in.bam chr1:2001-9000", "-q 30 -F 0x400"));
}

}  // namespace
