// The tract scan and the walk of a read over a tract.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "algo/vcall/helicarohp/RepeatTracts.h"
#include "readdata/read/Read.h"

namespace {

// a + b + c, built step by step.
std::string joined(const std::string& a, const std::string& b, const std::string& c = "") {
    std::string text = a;
    text += b;
    text += c;
    return text;
}

std::vector<std::string> tractsOf(const std::string& ref, uint32_t s, uint32_t e, int32_t maxUnit, int32_t minCount) {
    std::vector<RepeatTract> tracts;
    RepeatWindow::findTracts(ref.data(), 0, uint32_t(ref.size()), s, e, maxUnit, minCount, tracts);
    std::vector<std::string> out;
    for (size_t i = 0; i < tracts.size(); ++i)
        if (!tracts[i].unit.empty())
            out.push_back(std::to_string(s + i) + ":" + tracts[i].unit + ":" + std::to_string(tracts[i].count));
    return out;
}

TEST(FindTracts, StoresRepeatsAtTheirAnchor) {
    // Padding without repeats of one or two bases.
    const auto padded = [](size_t before, const std::string& middle, size_t after) {
        std::string text;
        for (size_t i = 0; i < before; ++i) text += "GACT"[(i + 4 - before % 4) % 4];
        text += middle;
        for (size_t i = 0; i < after; ++i) text += "GATC"[i % 4];
        return text;
    };
    // A gives one copy, AC four, stored at the anchor (the base before).
    EXPECT_EQ(tractsOf(padded(20, "ACACACACAGT", 20), 10, 40, 2, 4), std::vector<std::string>{"19:AC:4"});
    // A homopolymer starting at the window start is not stored, nor inside it.
    EXPECT_EQ(tractsOf(padded(10, joined(std::string(30, 'T'), "CGCGAG"), 0), 10, 40, 2, 4), std::vector<std::string>{});
    // Three copies are below min_repeat_count 4.
    EXPECT_EQ(tractsOf(padded(20, "ATATATCG", 20), 10, 40, 2, 4), std::vector<std::string>{});
}

// A window over `ref` from 0 with one tract of `unit` x `count` at anchor
// `anchor`, and reads built from CIGARs.
class TractWalk : public testing::Test {
protected:
    void SetUp() override {
        ref.assign(20, 'G');
        ref += "TACACACACACGTCTGTCTGAAG";
        ref.append(40, 'G');
        window.start = 0;
        window.end = uint32_t(ref.size());
        window.fetchStart = 0;
        window.fetchEnd = uint32_t(ref.size());
        window.ref.assign(ref.begin(), ref.end());
        window.tracts.assign(ref.size(), RepeatTract());
        window.tracts[20] = RepeatTract{"AC", 5};  // AC x 5 at 21..31
        window.eventDepth.assign(ref.size(), 0);
    }
    // A read at `pos` with `bases` and `cigar` (pairs of length and code).
    Read& read(uint32_t pos, const std::string& bases, std::vector<CigarOp> cigar) {
        cigars_.push_back(std::move(cigar));
        bases_.push_back(bases);
        quals_.emplace_back(bases.size(), 30);
        Read& r = reads_.emplace_back();
        r.bases = bases_.back().data();
        r.quals = reinterpret_cast<const uint8_t*>(quals_.back().data());
        r.length = int32_t(bases.size());
        r.mapq = 60;
        r.start = pos;
        r.cigar = cigars_.back().data();
        r.cigarCount = int32_t(cigars_.back().size());
        uint32_t span = 0;
        for (CigarOp op : cigars_.back())
            if (cigarOpCode(op) == 0 || cigarOpCode(op) == 2) span += cigarOpLength(op);
        r.end = pos + span;
        return r;
    }
    std::string ref;
    RepeatWindow window;

private:
    std::vector<std::vector<CigarOp>> cigars_;
    std::deque<std::string> bases_, quals_;
    std::deque<Read> reads_;
};

constexpr uint32_t M = 0, I = 1, D = 2;

TEST_F(TractWalk, MeasuresInsertionsAndDeletionsAtTheTractStart) {
    const std::string before = ref.substr(10, 11), after = ref.substr(21, 30);
    // The insertion AC at the first tract base follows the unit: accepted, +2.
    const Read& ins = read(10, joined(before, "AC", after), {makeCigarOp(11, M), makeCigarOp(2, I), makeCigarOp(30, M)});
    ASSERT_TRUE(window.spans(ins, 20));
    TractMeasure m = window.measure(ins, 20);
    EXPECT_TRUE(m.accepted);
    EXPECT_EQ(m.net, 2);
    EXPECT_EQ(m.observedLength, 12);
    // CA does not follow the unit from its first base: rejected.
    const Read& wrong = read(10, joined(before, "CA", after), {makeCigarOp(11, M), makeCigarOp(2, I), makeCigarOp(30, M)});
    EXPECT_FALSE(window.measure(wrong, 20).accepted);
    // A 4-base deletion at the tract start: accepted whatever its length.
    const Read& del = read(10, joined(before, ref.substr(25, 26)), {makeCigarOp(11, M), makeCigarOp(4, D), makeCigarOp(26, M)});
    m = window.measure(del, 20);
    EXPECT_TRUE(m.accepted);
    EXPECT_EQ(m.observedLength, 6);
    // A deletion that began before the tract is rejected.
    const Read& early = read(10, joined(ref.substr(10, 10), ref.substr(23, 28)),
                             {makeCigarOp(10, M), makeCigarOp(3, D), makeCigarOp(28, M)});
    ASSERT_TRUE(window.spans(early, 20));
    EXPECT_FALSE(window.measure(early, 20).accepted);
}

TEST_F(TractWalk, ReadsThatDoNotSpanTheTractTakeNoPart) {
    // Starts after the first tract base, or ends before the tract end.
    EXPECT_FALSE(window.spans(read(22, ref.substr(22, 30), {makeCigarOp(30, M)}), 20));
    EXPECT_FALSE(window.spans(read(5, ref.substr(5, 25), {makeCigarOp(25, M)}), 20));
    Read& lowMapq = read(10, ref.substr(10, 40), {makeCigarOp(40, M)});
    lowMapq.mapq = 5;
    EXPECT_FALSE(window.spans(lowMapq, 20));
    const Read& plain = read(10, ref.substr(10, 40), {makeCigarOp(40, M)});
    const TractMeasure m = window.measure(plain, 20);
    EXPECT_TRUE(m.accepted);
    EXPECT_EQ(m.observedLength, 10);
    EXPECT_EQ(m.readStart, 11);
    EXPECT_EQ(m.readEnd, 21);
}

TEST_F(TractWalk, MismatchesWhereSeveralReadsDisagreeReject) {
    std::string bases = ref.substr(10, 40);
    bases[14] = 'T';  // reference 24 (C) read as T
    const Read& r = read(10, bases, {makeCigarOp(40, M)});
    EXPECT_TRUE(window.measure(r, 20).accepted);  // a lone mismatch is tolerated
    window.eventDepth[24] = 2;
    EXPECT_FALSE(window.measure(r, 20).accepted);
}

}  // namespace
