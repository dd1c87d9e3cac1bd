#include "readdata/read/PileupWindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "readdata/bam/BamTestRecords.h"
#include "readdata/read/BAMRead.h"

using namespace bamtest;

namespace {

struct PileupCase {
    const char* name;
    std::string cigar;
    std::string bases;
    uint16_t flag;
    int32_t insertSize;           // mate at position 100 when nonzero
    uint32_t from, to;            // the window
    std::vector<uint32_t> sites;  // empty: every position
    bool clip;
    // Per entry "position:offset:base/quality" (D for a deleted position),
    // then "<kind" / ">kind" at block edges (M, I, D, S, 0 for none) and
    // "#length" of the operation after, where set (none at the read's ends).
    std::string expected;
};

char kindLetter(uint32_t kind) {
    switch (kind) {
        case ALIGN_BLOCK_MATCH:
            return 'M';
        case ALIGN_BLOCK_INS:
            return 'I';
        case ALIGN_BLOCK_DEL:
            return 'D';
        case ALIGN_BLOCK_SOFT_CLIP:
            return 'S';
        default:
            return '0';
    }
}

std::string describe(const PileupEntry& e) {
    std::string s = std::to_string(e.position) + ":" + std::to_string(e.offset) + ":";
    s += e.deletion ? std::string("D") + std::to_string(e.opLength)
                    : std::string(1, e.base) + "/" + std::to_string(e.quality);
    if (e.before) s += std::string("<") + kindLetter(e.before);
    if (e.after) s += std::string(">") + kindLetter(e.after) + "#" + std::to_string(e.afterLength);
    if (e.reverse) s += "r";
    return s + " ";
}

class PileupWindowTest : public testing::TestWithParam<PileupCase> {};

TEST_P(PileupWindowTest, GivesEntriesInReferenceOrder) {
    const PileupCase& c = GetParam();
    const BamRecord record = makeRecord([&](RecordFields& f) {
        f.cigar = c.cigar;
        f.bases = c.bases;
        for (size_t i = 0; i < c.bases.size(); ++i) f.quals.push_back(uint8_t(10 + i));
        f.flag = c.flag;
        if (c.insertSize) {
            f.mateTid = 0;
            f.matePos = 100;
            f.insertSize = c.insertSize;
        }
    });
    const BAMRead read(record, nullptr, false);
    PileupWindow window;
    window.reset(c.from, c.to);
    window.setClipShortFragments(c.clip);
    std::string got;
    if (c.sites.empty()) {
        window.forEachEntry(read, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL,
                            [&](const PileupEntry& e) { got += describe(e); });
    } else {
        window.setSites(c.sites);
        window.forEachSiteEntry(read, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL, [&](size_t k, const PileupEntry& e) {
            EXPECT_EQ(window.site(k), e.position);
            got += describe(e);
        });
    }
    EXPECT_EQ(c.expected, got);
}

const uint16_t SHORT_FORWARD = BAM_FPAIRED | BAM_FMREVERSE;

INSTANTIATE_TEST_SUITE_P(
    Cases, PileupWindowTest,
    testing::Values(
        // Clips and an insertion give no entry, but mark the edges of the
        // blocks beside them; a deletion gives one entry per position with
        // the offset of the base after it.
        PileupCase{"EdgesAndDeletion",
                   "2S2M2D1M1I1M",
                   "ttACGaT",
                   0,
                   0,
                   0,
                   200,
                   {},
                   true,
                   "100:2:A/12<S 101:3:C/13>D#2 102:4:D2<M 103:4:D2>M#1 104:4:G/14<D>I#1 105:6:T/16<I "},
        // A block cut by the window has its own kind at the cut.
        PileupCase{
            "WindowCutsBlock", "4M", "ACGT", BAM_FREVERSE, 0, 101, 103, {}, true, "101:1:C/11<Mr 102:2:G/12>M#0r "},
        // Sites only, the end marker at the window end left out.
        PileupCase{"SitesOnly",
                   "2M1D2M",
                   "ACGT",
                   0,
                   0,
                   100,
                   110,
                   {101, 102, 104, 110},
                   true,
                   "101:1:C/11>D#1 102:2:D1<M>M#2 104:3:T/13 "},
        // A short fragment's forward read stops where its mate's ends...
        PileupCase{"ShortFragmentClipped",
                   "6M",
                   "ACGTAC",
                   SHORT_FORWARD,
                   3,
                   0,
                   200,
                   {},
                   true,
                   "100:0:A/10 101:1:C/11 102:2:G/12>M#0 "},
        // ... unless the caller counts the whole read.
        PileupCase{"ShortFragmentKept",
                   "3M",
                   "ACG",
                   SHORT_FORWARD,
                   2,
                   0,
                   200,
                   {},
                   false,
                   "100:0:A/10 101:1:C/11 102:2:G/12 "}),
    [](const testing::TestParamInfo<PileupCase>& info) { return std::string(info.param.name); });

TEST(PileupWindowSitesTest, CountsSitesBelowEachPosition) {
    PileupWindow window;
    window.reset(100, 110);
    window.setSites(std::vector<uint32_t>{100, 103, 109});
    const uint32_t expected[] = {0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3};
    for (uint32_t p = 100; p <= 110; ++p) EXPECT_EQ(expected[p - 100], window.sitesBefore(p)) << p;
}

TEST(PileupWindowSitesTest, TouchesOnlyReadsOverASite) {
    PileupWindow window;
    window.reset(100, 120);
    // Positions outside the window (the end marker among them) are no sites.
    window.setSites(std::vector<int32_t>{95, 105, 119, 120});
    ASSERT_EQ(2u, window.siteCount());
    Read read;
    for (const auto& [start, end, touches] : std::vector<std::tuple<uint32_t, uint32_t, bool>>{
             {90, 105, false}, {90, 106, true}, {106, 119, false}, {119, 200, true}, {120, 200, false}}) {
        read.start = start;
        read.end = end;
        EXPECT_EQ(touches, window.touchesSite(read)) << start << "-" << end;
    }
}

}  // namespace
