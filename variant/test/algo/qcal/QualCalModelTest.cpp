// The recalibration model: read-group registry, cycle and context
// covariates, per-read counting with the base alignment quality, the text
// table and the partial table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/DriverContext.h"
#include "algo/qcal/BaqBatchKernels.h"
#include "algo/qcal/BaseAlignmentQuality.h"
#include "algo/qcal/PartialTable.h"
#include "algo/qcal/QualCalModel.h"
#include "algo/qcal/RecalTableWriter.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/io/Crc32.h"
#include "readdata/read/Read.h"
#include "support/TestSupport.h"

namespace {

constexpr int32_t M = 500;  // default maximum cycle

TEST(QualCalRegistry, KeysPlatformsAndLookups) {
    QualCalModel model;
    testing::internal::CaptureStderr();
    const int32_t a = model.registerReadGroup("a", "PU1", "ILLUMINA");
    const int32_t b = model.registerReadGroup("b", "PU1", "illumina");  // same PU: same id
    const int32_t pac = model.registerReadGroup("p", "PU1", "PacBio");  // keyed by its ID
    const int32_t solid = model.registerReadGroup("s", nullptr, "SOLiD");
    const int32_t odd = model.registerReadGroup("o", nullptr, "nanoball");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(pac, 1);
    EXPECT_EQ(model.readGroups()[1].key, "p");
    EXPECT_EQ(model.readGroups()[0].platform, 0);
    EXPECT_EQ(model.readGroups()[size_t(solid)].platform, -1);
    EXPECT_EQ(model.readGroups()[size_t(odd)].platform, -1);
    EXPECT_NE(err.find("Warning: Unsupported platform: SOLiD, no recalibration will be performed. \n"),
              std::string::npos);
    EXPECT_NE(err.find("Warning: Unsupported platform: nanoball"), std::string::npos);
    EXPECT_EQ(model.keyNames().at("PUPU1"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(model.keyNames().count("p"), 0u);
    // A read group without PL but with a registered PU counts under that id.
    EXPECT_EQ(model.lookupReadGroup("c", "PU1", nullptr), 0);
    EXPECT_EQ(model.lookupReadGroup("c", "PU9", nullptr), -1);
    EXPECT_EQ(model.lookupReadGroup("p", "PU1", "PacBio"), 1);
    EXPECT_EQ(model.lookupPlatform("illumina"), 0);
    EXPECT_EQ(model.lookupPlatform("LS454"), -1);  // never registered
}

// Cycle and context covariates, and the base alignment quality's edge cases.
struct CovariateCase {
    const char* name;
    const char* bases;
    int32_t platform;
    bool second, reverse;
    std::vector<int32_t> mismatchCycles;  // as cycles (index - M); 9999: no cycle
    std::vector<int32_t> indelCycles;
};

class CycleCovariate : public testing::TestWithParam<CovariateCase> {};

TEST_P(CycleCovariate, Cycles) {
    const CovariateCase& c = GetParam();
    const int32_t n = int32_t(strlen(c.bases));
    std::vector<int32_t> mm(static_cast<size_t>(n)), id(static_cast<size_t>(n));
    computeCycleCovariate(c.bases, n, c.platform, c.second, c.reverse, M, -M, M, 2 * M + 1, buildCycleTable(M, -M, M),
                          mm.data(), id.data());
    auto cycles = [](const std::vector<int32_t>& idx) {
        std::vector<int32_t> out;
        for (int32_t v : idx) out.push_back(v == 2 * M + 1 ? 9999 : v - M);
        return out;
    };
    EXPECT_EQ(cycles(mm), c.mismatchCycles);
    EXPECT_EQ(cycles(id), c.indelCycles);
}

const int32_t NC = 9999;
INSTANTIATE_TEST_SUITE_P(
    QualCal, CycleCovariate,
    testing::Values(
        CovariateCase{"ForwardFirstOfFive", "ACGTA", 0, false, false, {1, 2, 3, 4, 5}, {NC, NC, NC, NC, NC}},
        CovariateCase{"ReverseSecond", "ACG", 0, true, true, {-3, -2, -1}, {NC, NC, NC}},
        CovariateCase{"ForwardSecondNine",
                      "ACGTACGTA",
                      0,
                      true,
                      false,
                      {-1, -2, -3, -4, -5, -6, -7, -8, -9},
                      {NC, NC, NC, NC, -5, NC, NC, NC, NC}},
        CovariateCase{"ReverseUnpaired", "ACGT", 3, false, true, {4, 3, 2, 1}, {NC, NC, NC, NC}},
        CovariateCase{"FlowForward", "TTACGA", 6, false, false, {1, 1, 1, 1, 1, 2}, {1, 1, 1, 1, 1, 2}},
        CovariateCase{"FlowSecondWithN", "TNA", 7, true, false, {-1, -2, -2}, {-1, -2, -2}}),
    [](const testing::TestParamInfo<CovariateCase>& info) { return std::string(info.param.name); });

TEST(QualCalCovariates, CycleLimitsAndPlatforms) {
    std::string longRead(size_t(M + 1), 'A');
    std::vector<int32_t> mm(longRead.size()), id(longRead.size());
    const auto table = buildCycleTable(M, -M, M);
    EXPECT_THROW_MSG(computeCycleCovariate(longRead.data(), M + 1, 0, false, false, M, -M, M, 2 * M + 1, table,
                                           mm.data(), id.data()),
                     InvalidArgument,
                     "Error: cycle 501 exceeding the maximum allowed: 500, please use the --cycle_val_max argument to "
                     "increase the maximum allowed value, which will increase the memory consumption");
    // Flow platforms have no such limit.
    computeCycleCovariate(longRead.data(), M + 1, 5, false, false, M, -M, M, 2 * M + 1, table, mm.data(), id.data());
    EXPECT_THROW_MSG(computeCycleCovariate("AC", 2, 4, false, false, M, -M, M, 2 * M + 1, table, mm.data(), id.data()),
                     InvalidArgument, "Error: the specified platform index 4 is not supported");
}

TEST(QualCalCovariates, Contexts) {
    const int32_t NO = 16;
    struct Case {
        const char* bases;
        int32_t first, count;
        bool reverse;
        std::vector<int32_t> expected;
    } cases[] = {
        {"ACGT", 0, 4, false, {NO, 4, 9, 14}},
        {"ACGT", 0, 4, true, {14, 9, 4, NO}},
        {"ACNGT", 0, 5, false, {NO, 4, NO, NO, 14}},
        {"AACGTA", 2, 3, false, {NO, NO, NO, 9, 14, NO}},  // low-quality tails get none
        {"ACGT", 0, 0, false, {NO, NO, NO, NO}},
    };
    for (const Case& c : cases) {
        const int32_t n = int32_t(strlen(c.bases));
        std::vector<int32_t> out(static_cast<size_t>(n));
        computeContextCovariate(n, 2, out.data(), NO, c.bases, c.first, c.count, c.reverse);
        EXPECT_EQ(out, c.expected) << c.bases << (c.reverse ? " reverse" : "");
    }
}

// A read built field by field over strings it owns.
struct TestRead {
    std::string bases;
    std::vector<uint8_t> quals;
    std::vector<CigarOp> cigar;
    ReadGroup group;
    Read read;

    TestRead(uint32_t start, const std::string& cigarText, const std::string& seq, uint8_t q, uint16_t flag = 0)
        : bases(seq), quals(seq.size(), q) {
        uint32_t n = 0, end = start;
        for (char c : cigarText) {
            if (isdigit(static_cast<unsigned char>(c))) {
                n = n * 10 + uint32_t(c - '0');
                continue;
            }
            const uint32_t code = uint32_t(strchr("MIDNSHP=X", c) - "MIDNSHP=X");
            cigar.push_back(makeCigarOp(n, code));
            if (c == 'M' || c == 'D' || c == 'N' || c == '=' || c == 'X') end += n;
            n = 0;
        }
        group.index = 0;
        read.bases = bases.c_str();
        read.quals = quals.data();
        read.length = int32_t(bases.size());
        read.start = start;
        read.end = end;
        read.flag = flag;
        read.mapq = 60;
        read.tid = 0;
        read.cigar = cigar.data();
        read.cigarCount = int32_t(cigar.size());
        read.readGroup = &group;
    }
};

// A model with one Illumina read group and a window over `ref` from 0.
struct Counting {
    QualCalModel model;
    std::vector<int32_t> ids{0};
    std::string ref;
    std::vector<std::pair<int32_t, int32_t>> sites;

    explicit Counting(std::string reference) : ref(std::move(reference)) {
        model.registerReadGroup("rg", nullptr, "ILLUMINA");
    }
    void count(std::vector<TestRead*> reads) { countInto(model, reads); }
    void countInto(QualCalModel& into, const std::vector<TestRead*>& reads) {
        QualCalWindow w;
        w.readStart = reads.front()->read.start;
        w.refOffset = w.readStart;
        w.ref = ref.data();
        w.refLength = uint32_t(ref.size());
        w.sites = sites.data();
        w.siteCount = sites.size();
        w.contigLength = uint32_t(ref.size());
        w.readGroupIds = &ids;
        std::vector<Read*> list;
        for (TestRead* r : reads) list.push_back(&r->read);
        into.collectReads(w, list.data(), list.data() + list.size());
    }
    const QCalTable* cells() const { return model.table(0); }
    // Cell i of read group 0: observations and errors.
    std::pair<int64_t, double> cell(int64_t i) const {
        const QCalCount* c = cells()->find(i);
        return c ? std::make_pair(c->observations, double(c->errors) / QUALCAL_ERROR_SCALE)
                 : std::make_pair(int64_t(0), 0.0);
    }
    int64_t block(int event) const {
        const auto& d = model.dimensions();
        return event == 0 ? 0 : event == 1 ? d.mismatchBlock : int64_t(d.mismatchBlock) + d.insertionBlock;
    }
    // Read-group cell of an event: observations and errors.
    std::pair<int64_t, double> total(int event) const {
        if (!cells()) return {0, 0.0};
        return cell(block(event));
    }
    // Mismatch cycle cell of quality q and cycle c.
    std::pair<int64_t, double> cycleCell(int event, int q, int cycle) const {
        const int32_t k = event == 0 ? 2 : 3;
        const int64_t base = block(event) + 1 + 94 + 94 * ((1 << (2 * k)) + 1);
        return cell(base + q * (2 * M + 2) + cycle + M);
    }
};

// A random-looking reference without repeats that could shift alignments.
std::string referenceText(size_t n) {
    std::string s;
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s += "ACGT"[(x >> 16) & 3];
    }
    return s;
}

TEST(QualCalCounting, MarksMasksAndSkips) {
    const std::string ref = referenceText(400);
    {
        // Lower-case reference of the same letter: no mark; a base of
        // quality 5 is skipped for all three events.
        Counting c(ref);
        std::string lower = ref;
        for (size_t i = 100; i < 130; ++i) lower[i] = char(tolower(lower[i]));
        c.ref = lower;
        TestRead r(100, "30M", ref.substr(100, 30), 30);
        r.quals[10] = 5;
        c.count({&r});
        for (int event = 0; event < 3; ++event) EXPECT_EQ(c.total(event), std::make_pair(int64_t(29), 0.0));
    }
    {
        // Read A opposite reference N: a mismatch, counted; read N opposite
        // reference A: a mismatch mark but the base is skipped.
        Counting c(ref);
        c.ref[110] = 'N';
        std::string seq = ref.substr(100, 40);
        seq[10] = 'A';
        seq[25] = 'N';
        TestRead r(100, "40M", seq, 30);
        c.count({&r});
        EXPECT_EQ(c.total(0).first, 39);
        EXPECT_GT(c.total(0).second, 0.5);
    }
    {
        // A known site over the mismatch masks it; an interval covering a
        // deletion masks the base before it.
        Counting c(ref);
        std::string seq = ref.substr(100, 40);
        seq[10] = seq[10] == 'A' ? 'C' : 'A';
        TestRead r(100, "40M", seq, 30);
        c.sites = {{10, 11}};
        c.count({&r});
        EXPECT_EQ(c.total(0), std::make_pair(int64_t(39), 0.0));
        Counting d(ref);
        TestRead del(100, "20M2D20M", ref.substr(100, 20) + ref.substr(122, 20), 30);
        d.sites = {{20, 22}};
        d.count({&del});
        EXPECT_EQ(d.total(0).first, 39);
    }
    {
        // A confident mismatch keeps its whole error on its base: cycle 21.
        Counting c(ref);
        std::string seq = ref.substr(100, 60);
        seq[20] = seq[20] == 'G' ? 'T' : 'G';
        TestRead r(100, "60M", seq, 30);
        c.count({&r});
        EXPECT_EQ(c.total(0), std::make_pair(int64_t(60), 1.0));
        EXPECT_EQ(c.cycleCell(0, 30, 21), std::make_pair(int64_t(1), 1.0));
        EXPECT_EQ(c.total(1), std::make_pair(int64_t(60), 0.0));
    }
}

// Reads of many lengths (more than wait for a batch at once, and more of
// one length than a batch holds), each with a mismatch or an insertion.
std::vector<std::unique_ptr<TestRead>> mixedReads(const std::string& ref) {
    std::vector<std::unique_ptr<TestRead>> reads;
    for (int32_t i = 0; i < 24; ++i) {
        const int32_t length = i < 12 ? 20 + i : 40;
        const uint32_t start = uint32_t(60 + 7 * i);
        std::string seq = ref.substr(start, size_t(length));
        seq[size_t(i % length)] = seq[size_t(i % length)] == 'A' ? 'C' : 'A';
        const bool insertion = i % 5 == 4;
        const std::string cigar =
            insertion ? std::to_string(length / 2) + "M2I" + std::to_string(length - length / 2 - 2) + "M"
                      : std::to_string(length) + "M";
        auto read = std::make_unique<TestRead>(start, cigar, seq, uint8_t(20 + i), i % 3 == 0 ? 0x10 : 0);
        for (size_t x = 0; x < read->quals.size(); x += 3) read->quals[x] = uint8_t(10 + (x + size_t(i)) % 30);
        reads.push_back(std::move(read));
    }
    return reads;
}

std::vector<TestRead*> pointers(const std::vector<std::unique_ptr<TestRead>>& reads) {
    std::vector<TestRead*> list;
    for (const auto& r : reads) list.push_back(r.get());
    return list;
}

// Counted by a per-thread copy and merged, the cells are those of counting
// the mixed reads directly.
TEST(QualCalCounting, PerThreadCopyMergesToDirectCounts) {
    const std::string ref = referenceText(400);
    const auto reads = mixedReads(ref);
    Counting direct(ref), merged(ref);
    direct.count(pointers(reads));
    QualCalModel copy(merged.model);
    merged.countInto(copy, pointers(reads));
    merged.model.mergeFrom(copy);
    ASSERT_TRUE(direct.cells() && merged.cells());
    EXPECT_GT(direct.total(0).second, 20.0);
    for (int64_t i = 0; i < direct.model.cellsPerReadGroup(); ++i) ASSERT_EQ(direct.cell(i), merged.cell(i)) << i;
}

// With 1,000 read groups the tables are paged: a per-thread copy that
// counts the mixed reads in the first group and one read in each other
// group holds a few KB a group (a whole table is 4.7 MB); merged, and
// through a partial table, the first group's cells are those of a
// one-group model counting the mixed reads.
TEST(QualCalCounting, ManyReadGroupsCostTheCellsCounted) {
    constexpr int32_t GROUPS = 1000;
    const std::string ref = referenceText(400);
    const auto mixed = mixedReads(ref);
    Counting one(ref), many(ref);
    one.count(pointers(mixed));
    for (int32_t k = 1; k < GROUPS; ++k)
        ASSERT_EQ(many.model.registerReadGroup(("rg" + std::to_string(k)).c_str(), nullptr, "ILLUMINA"), k);
    many.ids.resize(GROUPS);
    for (int32_t k = 0; k < GROUPS; ++k) many.ids[size_t(k)] = k;
    std::vector<std::unique_ptr<TestRead>> others;
    for (int32_t k = 1; k < GROUPS; ++k) {
        const uint32_t start = uint32_t(60 + k % 300);
        others.push_back(std::make_unique<TestRead>(start, "30M", ref.substr(start, 30), uint8_t(10 + k % 30)));
        others.back()->group.index = k;
    }
    std::vector<TestRead*> list = pointers(mixed);
    for (TestRead* r : pointers(others)) list.push_back(r);
    QualCalModel copy(many.model);
    many.countInto(copy, list);
    for (int32_t k = 0; k < GROUPS; ++k) ASSERT_TRUE(copy.table(k)) << k;
    EXPECT_LT(copy.tableBytes(), size_t(GROUPS) * 32 * 1024);
    many.model.mergeFrom(copy);
    EXPECT_EQ(many.model.table(GROUPS - 1)->find(0)->observations, 30);
    testkit::TempDir dir;
    writePartialTable(many.model, dir.file("p"));
    PartialTable t = readPartialTable(dir.file("p"), true);
    ASSERT_EQ(t.tables.size(), size_t(GROUPS));
    for (int64_t i = 0; i < one.model.cellsPerReadGroup(); ++i) {
        ASSERT_EQ(one.cell(i), many.cell(i)) << i;
        const QCalCount* read = t.tables[0]->find(i);
        ASSERT_EQ(one.cell(i).first, read ? read->observations : 0) << i;
    }
}

TEST(QualCalCounting, IndelMarksClipsAndAdaptors) {
    const std::string ref = referenceText(400);
    const std::string ins = ref.substr(100, 10) + "TT" + ref.substr(110, 10);
    for (bool reverse : {false, true}) {
        Counting c(ref);
        TestRead r(100, "10M2I10M", ins, 30, reverse ? 0x10 : 0);
        c.count({&r});
        // One insertion error in all, spread or not; on base 9 (forward) or 12.
        EXPECT_EQ(c.total(1).first, 22);
        EXPECT_NEAR(c.total(1).second, 1.0, 1e-6);
        EXPECT_EQ(c.total(2), std::make_pair(int64_t(22), 0.0));
    }
    {
        // A leading deletion after clipping: no deletion mark, aligned start moved.
        Counting c(ref);
        TestRead r(100, "2D20M", ref.substr(102, 20), 30);
        c.count({&r});
        EXPECT_EQ(c.total(0), std::make_pair(int64_t(20), 0.0));
        EXPECT_EQ(c.total(2), std::make_pair(int64_t(20), 0.0));
    }
    {
        // Soft clips are not counted.
        Counting c(ref);
        TestRead r(100, "5S30M5S", "GGGGG" + ref.substr(100, 30) + "CCCCC", 30);
        c.count({&r});
        EXPECT_EQ(c.total(0), std::make_pair(int64_t(30), 0.0));
    }
    {
        // Paired forward read at 100, template 50, mate reverse at 120: only
        // [100, 150) is used and cycles run to 50.
        Counting c(ref);
        TestRead r(100, "100M", ref.substr(100, 100), 30, 0x1 | 0x20 | 0x40);
        r.read.insertSize = 50;
        r.read.mateStart = 120;
        c.count({&r});
        EXPECT_EQ(c.total(0).first, 50);
        EXPECT_EQ(c.cycleCell(0, 30, 50).first, 1);
        EXPECT_EQ(c.cycleCell(0, 30, 51).first, 0);
    }
    {
        // A mismatch read ending 2 bases before the contig end is not
        // counted; the same read without marks is.
        const std::string shortRef = ref.substr(0, 102);
        Counting c(shortRef);
        std::string seq = shortRef.substr(60, 40);
        seq[5] = seq[5] == 'A' ? 'C' : 'A';
        TestRead bad(60, "40M", seq, 30);
        c.count({&bad});
        EXPECT_EQ(c.total(0).first, 0);
        TestRead good(60, "40M", shortRef.substr(60, 40), 30);
        c.count({&good});
        EXPECT_EQ(c.total(0).first, 40);
    }
    {
        // Insertion quality byte 94 counts in the read-group cell only.
        Counting c(ref);
        TestRead r(100, "10M", ref.substr(100, 10), 30);
        std::string bi(10, char(94));
        struct WithBi : Read {
            const char* text;
            const char* getBaseInsertionQual() const override { return text; }
        } withBi;
        static_cast<Read&>(withBi) = r.read;
        withBi.text = bi.c_str();
        QualCalWindow w;
        w.readStart = 100;
        w.refOffset = 100;
        w.ref = c.ref.data();
        w.refLength = uint32_t(c.ref.size());
        w.contigLength = w.refLength;
        w.readGroupIds = &c.ids;
        Read* list[] = {&withBi};
        c.model.collectReads(w, list, list + 1);
        EXPECT_EQ(c.total(1).first, 10);
        int64_t qualityObservations = 0;
        for (int q = 0; q < 94; ++q) qualityObservations += c.cell(c.block(1) + 1 + q).first;
        EXPECT_EQ(qualityObservations, 0);
    }
}

TEST(QualCalBaq, FractionalErrorBlocks) {
    QualCalModel model;
    QualCalModel::Buffers work;
    // Offsets are set through the HMM; here the spreading alone is checked
    // by a read whose bases all sit in the insertion-free alignment.
    const std::string ref = referenceText(60);
    // A 2-base query with a mismatch is aligned; a 1-base query is not.
    std::string q2 = ref.substr(3, 2);
    q2[0] = q2[0] == 'A' ? 'C' : 'A';
    QualCalOp ops2[] = {{QCAL_OP_ALIGNED, 2}};
    std::vector<uint8_t> quals(20, 30);  // one per base of the 20-base query below
    work.marks = {1, 0, 0, 0, 0, 0};
    QualCalAlignment a;
    a.length = 2;
    a.quals = quals.data();
    a.bases = q2.data();
    a.ref = ref.data();
    a.refLength = 8;
    a.ops = ops2;
    a.opCount = 1;
    a.alignOffset = 3;
    a.queryStart = 0;
    a.queryEnd = 2;
    EXPECT_TRUE(computeFractionalErrors(model, work, a));
    a.length = 1;
    a.queryEnd = 1;
    work.marks = {1, 0, 0};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(computeFractionalErrors(model, work, a));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: query length is 1. Skip this read\n");
    a.length = 2;
    a.queryEnd = 2;
    a.windowCut = true;
    EXPECT_FALSE(computeFractionalErrors(model, work, a));

    // Reference n emits 1 in the match state: a query of n over any
    // reference aligns where it is put, as confidently as plain matches.
    std::vector<int32_t> states(20), baq(20);
    const std::string query = ref.substr(10, 20);
    std::string nref = ref.substr(7, 26);
    calcBAQ(model, work, nref.data(), 26, query.data(), 20, quals.data(), states.data(), baq.data());
    std::string masked = nref;
    for (char& ch : masked) ch = 'n';
    std::vector<int32_t> states2(20), baq2(20);
    calcBAQ(model, work, masked.data(), 26, query.data(), 20, quals.data(), states2.data(), baq2.data());
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(states[size_t(i)], (i + 3) * 4) << i;  // match at window position i + 3
        EXPECT_GE(baq[size_t(i)], 30) << i;
        EXPECT_GE(baq2[size_t(i)], 4) << i;
        EXPECT_LE(baq2[size_t(i)], 99) << i;
    }
}

// A read aligned in a batch gets what it gets alone, in every lane, batch
// size and kernel (and through calcBAQBatch, which cuts a batch into the
// picked kernel's runs): reads with mismatches, n bases, an insertion,
// qualities past 93, and windows shorter than the query (wider band).
TEST(QualCalBaq, BatchLanesMatchSingleReads) {
    QualCalModel model;
    QualCalModel::Buffers work;
    std::mt19937 rng(59);
    const std::string genome = referenceText(400);
    struct Shape {
        int32_t lq, lr;
    } shapes[] = {{150, 156}, {20, 26}, {40, 30}, {2, 8}, {60, 60}};
    std::vector<BaqBatchKernelInfo> kernels = baqBatchKernels();
    kernels.push_back({calcBAQBatch, BAQ_BATCH, "calcBAQBatch"});
    for (const Shape& shape : shapes) {
        struct Lane {
            std::string ref, query;
            std::vector<uint8_t> quals;
            std::vector<int32_t> states, baq;
        } lanes[BAQ_BATCH];
        for (int32_t l = 0; l < BAQ_BATCH; ++l) {
            Lane& lane = lanes[l];
            lane.ref = genome.substr(size_t(rng() % 200), size_t(shape.lr));
            lane.query = genome.substr(size_t(rng() % 200), size_t(shape.lq));
            if (l % 2 == 0) lane.query = (lane.ref + lane.ref).substr(3, size_t(shape.lq));  // aligned
            for (char& base : lane.query) {
                const uint32_t roll = rng() % 20;
                if (roll == 0) base = "ACGT"[rng() % 4];
                if (roll == 1) base = 'N';
            }
            if (l == 1 && shape.lq > 10) {
                lane.query.insert(size_t(shape.lq / 2), "AC");
                lane.query.resize(size_t(shape.lq));
            }
            if (l == 2) lane.ref[size_t(shape.lr / 2)] = 'n';
            for (int32_t i = 0; i < shape.lq; ++i) lane.quals.push_back(uint8_t(rng() % 100));
            lane.states.assign(size_t(shape.lq), -2);
            lane.baq.assign(size_t(shape.lq), -2);
            calcBAQ(model, work, lane.ref.data(), shape.lr, lane.query.data(), shape.lq, lane.quals.data(),
                    lane.states.data(), lane.baq.data());
        }
        for (const BaqBatchKernelInfo& kernel : kernels) {
            for (int32_t count = 1; count <= kernel.lanes; ++count) {
                std::vector<std::vector<int32_t>> states(static_cast<size_t>(count)), baq(static_cast<size_t>(count));
                std::vector<BaqProblem> problems;
                for (int32_t l = 0; l < count; ++l) {
                    // Lanes in reverse order: the last read goes first.
                    const Lane& lane = lanes[BAQ_BATCH - 1 - l];
                    states[size_t(l)].assign(size_t(shape.lq), -2);
                    baq[size_t(l)].assign(size_t(shape.lq), -2);
                    problems.push_back({lane.ref.data(), shape.lr, lane.query.data(), shape.lq, lane.quals.data(),
                                        states[size_t(l)].data(), baq[size_t(l)].data()});
                }
                kernel.run(model, work, problems.data(), count);
                for (int32_t l = 0; l < count; ++l) {
                    const Lane& lane = lanes[BAQ_BATCH - 1 - l];
                    EXPECT_EQ(states[size_t(l)], lane.states)
                        << "lq " << shape.lq << " kernel " << kernel.name << " count " << count << " lane " << l;
                    EXPECT_EQ(baq[size_t(l)], lane.baq)
                        << "lq " << shape.lq << " kernel " << kernel.name << " count " << count << " lane " << l;
                }
            }
        }
    }
}

// The alignment quality skips the logarithm where it can only give 99: the
// values across that boundary are those of the full formula.
TEST(QualCalBaq, AlignmentQualityAcrossTheShortcut) {
    for (double miss = 1e-14; miss < 1; miss *= 1.07) {
        const double sum = 3.0, best = sum * (1 - miss);
        const double m = 1.0 - best / sum;
        const double value = m > 0 ? -4.343 * std::log(m) + 0.499 : 1e9;
        int32_t q = value > 1000 ? 1000 : int32_t(value);
        if (q > 100) q = 99;
        if (q < 4) q = 4;
        EXPECT_EQ(baqAlignmentQuality(best, sum), q) << miss;
    }
    EXPECT_EQ(baqAlignmentQuality(3.0, 3.0), 99);
    EXPECT_EQ(baqAlignmentQuality(0.0, 3.0), 4);
}

TEST(QualCalBaq, SpreadOverUncertainRuns) {
    struct Case {
        const char* name;
        std::vector<int32_t> offsets, marks;
        std::vector<double> expected;
    } cases[] = {
        {"ConfidentKeepsMarks", {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 0, 1}},
        // Three uncertain bases 2-4: bases 1 to 5 share the two marks.
        {"MiddleRun", {0, 0, 3, 3, 3, 0, 0}, {1, 0, 1, 0, 0, 1, 0}, {1, 0.4, 0.4, 0.4, 0.4, 0.4, 0}},
        {"RunAtStart", {2, 2, 0, 0}, {1, 0, 0, 1}, {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}},
        {"RunToEnd", {0, 0, 5, 5}, {1, 0, 0, 1}, {1, 1.0 / 3, 1.0 / 3, 1.0 / 3}},
    };
    for (const Case& c : cases) {
        std::vector<double> errors(c.marks.size());
        spreadFractionalErrors(c.offsets.data(), c.marks.data(), int32_t(c.marks.size()), errors.data());
        for (size_t i = 0; i < errors.size(); ++i) EXPECT_DOUBLE_EQ(errors[i], c.expected[i]) << c.name << " " << i;
    }
}

TEST(QualCalTable, EmptyModelTable) {
    QualCalModel model;
    model.registerReadGroup("rg", nullptr, "ILLUMINA");
    std::string expected =
        "#:BREVANTO_QCAL_TABLE.V1:5\n"
        "#:BREVANTO_QCAL_TABLE:2:17;\n"
        "#:BREVANTO_QCAL_TABLE:Arguments:Recalibration argument collection values used in this run\n"
        "Argument\tValue\n"
        "binary_tag_name\tnull\n"
        "covariate\tReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate\n"
        "default_platform\tnull\n"
        "deletions_default_quality\t45\n"
        "force_platform\tnull\n"
        "indels_context_size\t3\n"
        "insertions_default_quality\t45\n"
        "low_quality_tail\t2\n"
        "maximum_cycle_value\t500\n"
        "mismatches_context_size\t2\n"
        "mismatches_default_quality\t-1\n"
        "no_standard_covs\tfalse\n"
        "quantizing_levels\t16\n"
        "recalibration_report\tnull\n"
        "run_without_dbsnp\tfalse\n"
        "solid_nocall_strategy\tTHROW_EXCEPTION\n"
        "solid_recal_mode\tSET_Q_ZERO\n"
        "\n"
        "#:BREVANTO_QCAL_TABLE:3:94\n"
        "#:BREVANTO_QCAL_TABLE:Quantized:Quality quantization map\n"
        "QualityScore\tCount\tQuantizedScore\n";
    for (int q = 0; q <= 93; ++q) expected += std::to_string(q) + "\t0\t" + std::to_string(q <= 78 ? 93 : q) + "\n";
    expected +=
        "\n"
        "#:BREVANTO_QCAL_TABLE:6:0\n#:BREVANTO_QCAL_TABLE:RecalTable0:\n"
        "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors\n\n"
        "#:BREVANTO_QCAL_TABLE:6:0\n#:BREVANTO_QCAL_TABLE:RecalTable1:\n"
        "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors\n\n"
        "#:BREVANTO_QCAL_TABLE:8:0\n#:BREVANTO_QCAL_TABLE:RecalTable2:\n"
        "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservations\tErrors\n\n";
    EXPECT_EQ(recalTableText(model), expected);
    testkit::TempDir dir;
    RecalTableWriter(model, "", false);  // an empty path writes nothing
    RecalTableWriter(model, dir.file("t.txt"), false);
    EXPECT_EQ(testkit::readFile(dir.file("t.txt")), expected);
}

TEST(QualCalTable, EmpiricalQualityAndQuantization) {
    QCalDataUnit cell;
    cell.observations = 1000000;
    cell.errors = 0;
    EXPECT_EQ(estimateEmpiricalQuality(cell, 93, 60), 60.0);  // never above 60
    EXPECT_EQ(cell.empiricalQuality, 60.0);
    EXPECT_EQ(estimateEmpiricalQuality(cell, 40, 60), 40.0);  // nor above the maximum
    cell.errors = uint64_t(10000 * QUALCAL_ERROR_SCALE);      // 1 %
    EXPECT_EQ(estimateEmpiricalQuality(cell, 93, 20), 20.0);
    // 16 levels from data spread over qualities: quality 0, unmerged, keeps 0.
    std::vector<uint64_t> h(94, 0);
    for (int q = 10; q < 40; ++q) h[size_t(q)] = 1000;
    const auto scores = quantizeQualities(h, 16, 93, 6);
    EXPECT_EQ(scores[39] >= 1 && scores[39] <= 93, true);
    std::vector<int32_t> distinct(scores.begin(), scores.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_LE(distinct.size(), 16u);
    EXPECT_EQ(quantizeQualities(h, 94, 93, 6)[0], 0);
}

TEST(QualCalWindows, EveryReadCountsInOneWindow) {
    // Intervals [0, 500) and [1000, 2000) of one contig as two base regions.
    GenomeRegion regions[2] = {{"c", 0, 500}, {"c", 1000, 2000}};
    Shard first, second;
    first.contig = second.contig = "c";
    first.source = &regions[0];
    second.source = &regions[1];
    second.group = 1;
    EXPECT_EQ(readStartThreshold(first, 0), 0u);
    EXPECT_EQ(readStartThreshold(second, 1000), 500u);  // a read 800-1050 counts here, one at 400 does not
    EXPECT_EQ(readStartThreshold(second, 1500), 1500u);
}

// A model with counts in two read groups (one key shared by two names).
void fillModel(QualCalModel& model) {
    model.registerReadGroup("a1", "PU1", "ILLUMINA");
    model.registerReadGroup("a2", "PU1", "ILLUMINA");
    model.registerReadGroup("b", "PU2", "ILLUMINA");
    for (int32_t id : {0, 1}) {
        QCalTable& cells = model.ensureTable(id);
        for (int64_t i = 0; i < model.cellsPerReadGroup(); i += 997) {
            cells.at(i).observations = 100 + i % 50;
            cells.at(i).errors = uint64_t(i % 7) << 22;
        }
    }
}

TEST(QualCalPartialTable, RoundTripAndMerge) {
    testkit::TempDir dir;
    QualCalModel direct;
    fillModel(direct);
    QualCalModel shard;
    fillModel(shard);
    writePartialTable(shard, dir.file("p1"));
    writePartialTable(shard, dir.file("p2"));
    QualCalModel merged;
    for (const char* name : {"p1", "p2"}) {
        PartialTable t = readPartialTable(dir.file(name), true);
        mergePartialTable(merged, t);
    }
    // Twice the counts of one model give the table of the model merged with itself.
    QualCalModel twin;
    fillModel(twin);
    direct.mergeFrom(twin);
    EXPECT_EQ(recalTableText(merged), recalTableText(direct));
    EXPECT_NE(recalTableText(direct).find("a1\t"), std::string::npos);
    EXPECT_NE(recalTableText(direct).find("a2\t"), std::string::npos);
}

// `model` as a partial table of format version 2, which stored every cell
// of each table (with the fields a fresh cell has where nothing counted).
std::string densePartialTable(const QualCalModel& model) {
    std::string out;
    auto bytes = [&](const void* data, size_t n) { out.append(static_cast<const char*>(data), n); };
    auto value = [&](auto v) { bytes(&v, sizeof v); };
    auto text = [&](const std::string& t) {
        value(int32_t(t.size()));
        bytes(t.data(), t.size());
    };
    out = "QCALPART";
    value(uint32_t(2));
    value(uint64_t(0));  // the length, set below
    const RecalArguments& a = model.arguments();
    value(a.maxQualityScore);
    text(a.binary_tag_name);
    value(int32_t(0));
    text(a.default_platform);
    value(a.deletions_default_quality);
    text(a.force_platform);
    value(a.indels_context_size);
    value(a.insertions_default_quality);
    value(a.low_quality_tail);
    value(a.maximum_cycle_value);
    value(a.mismatches_context_size);
    value(a.mismatches_default_quality);
    value(uint8_t(a.no_standard_covs));
    value(a.quantizing_levels);
    value(a.globalPrior);
    value(uint8_t(a.run_without_dbsnp));
    value(a.minQual);
    value(a.useTableQuantization);
    value(a.contextTailQuality);
    const QualCalDimensions& d = model.dimensions();
    for (int32_t v : {d.qualities, d.mismatchBlock, d.insertionBlock, d.deletionBlock, d.minCountedQuality,
                      d.mismatchContextCells, d.indelContextCells, d.minCycle, d.maxCycle})
        value(v);
    value(int32_t(model.readGroups().size()));
    for (size_t id = 0; id < model.readGroups().size(); ++id) {
        text(model.readGroups()[id].key);
        const QCalTable* table = model.table(int32_t(id));
        value(int32_t(table ? model.cellsPerReadGroup() : 0));
        for (int64_t i = 0; table && i < model.cellsPerReadGroup(); ++i) {
            QCalDataUnit cell;
            if (const QCalCount* count = table->find(i)) {
                cell.observations = count->observations;
                cell.errors = count->errors;
            }
            value(cell);
        }
    }
    value(int32_t(model.keyNames().size()));
    for (const auto& [key, names] : model.keyNames()) {
        text(key);
        value(int32_t(names.size()));
        for (const std::string& name : names) text(name);
    }
    value(int32_t(0));  // no covered stretches
    const uint64_t length = out.size() + sizeof(uint32_t);
    memcpy(&out[12], &length, sizeof length);
    value(crc32Fast(0, out.data(), out.size()));
    return out;
}

// A table of format version 2 still merges: its counts come back as a
// table of the current version gives them.
TEST(QualCalPartialTable, DenseVersionStillMerges) {
    testkit::TempDir dir;
    QualCalModel model;
    model.setMaximumCycle(20);
    fillModel(model);
    testkit::writeFile(dir.file("v2"), densePartialTable(model));
    writePartialTable(model, dir.file("v3"));
    QualCalModel fromDense, fromRuns;
    for (auto [into, name] : {std::pair{&fromDense, "v2"}, std::pair{&fromRuns, "v3"}}) {
        PartialTable t = readPartialTable(dir.file(name), true);
        mergePartialTable(*into, t);
    }
    EXPECT_EQ(recalTableText(fromDense), recalTableText(fromRuns));
    EXPECT_EQ(recalTableText(fromDense), recalTableText(model));
}

// A partial table holds the cells counted, not every cell of the layout:
// two read-group keys of a few hundred counted cells each take far less
// than one key's whole cell array, and the cells come back in place.
TEST(QualCalPartialTable, SizeFollowsTheCountedCells) {
    testkit::TempDir dir;
    QualCalModel model;
    fillModel(model);
    writePartialTable(model, dir.file("p"));
    const int64_t oneGroup = model.cellsPerReadGroup() * int64_t(sizeof(QCalDataUnit));
    EXPECT_LT(int64_t(testkit::readFile(dir.file("p")).size()), oneGroup / 10);
    PartialTable t = readPartialTable(dir.file("p"), true);
    ASSERT_EQ(t.tables.size(), 2u);
    ASSERT_TRUE(t.tables[1]);
    for (int64_t i = 0; i < model.cellsPerReadGroup(); ++i) {
        const QCalCount* read = t.tables[1]->find(i);
        const QCalCount* kept = model.table(1)->find(i);
        ASSERT_EQ(read ? read->observations : 0, kept ? kept->observations : 0) << i;
        ASSERT_EQ(read ? read->errors : 0, kept ? kept->errors : 0) << i;
    }
}

}  // namespace
