/*
 * Reduces a read to one 16-bit word for each listed event position inside its span. Two binary
 * searches find the index range of those events, then a single forward walk over the match blocks
 * fills the words in the same order. Word k of the result therefore belongs to event iEvt_s + k,
 * and the closing checks guard that pairing.
 */
#include "readdata/filter/ReadEvtThread.h"

#include <algorithm>
#include <cmath>

#include "base/Check.h"
#include "readdata/read/BAMRead.h"
#include "readdata/read/Read.h"

// Index 255, BAM's mark for an absent quality, is set apart from the capped powers. Quality 20
// gives 100, and 60 gives the same 10000 as 40.
const std::array<double, 256> phredScale = [] {
    std::array<double, 256> table{};
    for (int q = 0; q < 255; ++q) table[size_t(q)] = std::pow(10.0, std::min(q, 40) / 10.0);
    table[255] = 0.0;
    return table;
}();

void getReadEvtThread(const Read& read, const std::deque<int32_t>& totLocus, ReadEvtThread& thread) {
    thread.read = &read;
    thread.name = read.name;
    thread.start = int32_t(read.start);
    thread.end = int32_t(read.end);
    thread.len = read.length;
    // Clearing lets the caller reuse one object for many reads; the early returns below then leave
    // an empty word list.
    thread.basequals.clear();
    thread.iEvt_s = thread.iEvt_e = 0;
    if (totLocus.empty()) return;
    thread.iEvt_s = uint64_t(std::lower_bound(totLocus.begin(), totLocus.end(), thread.start) - totLocus.begin());
    // Searching for end - 1 keeps out an event at the exclusive end. With events 100, 150, 200 and
    // a read over [100, 200), the range is [0, 2).
    thread.iEvt_e = uint64_t(std::upper_bound(totLocus.begin(), totLocus.end(), thread.end - 1) - totLocus.begin());
    VARIANT_CHECK(thread.iEvt_s >= thread.iEvt_e || thread.iEvt_s < totLocus.size(),
                  "(readthread.iEvt_s >= readthread.iEvt_e) || (readthread.iEvt_s < totLocus.size())");
    if (thread.iEvt_s >= thread.iEvt_e) return;

    // A BAMRead's letters come from its packed codes, without decoding the whole read.
    const uint8_t* packed = packedBases(read);
    const char* seq = packed ? nullptr : read.getSeq();
    const uint8_t* qual = read.getQual();
    thread.basequals.reserve(thread.iEvt_e - thread.iEvt_s);
    uint64_t i = thread.iEvt_s;
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, read.start, read.end, ALIGN_BLOCK_MATCH);
    while (i < thread.iEvt_e && AlignmentBlockIterator::next(read, it)) {
        const int64_t bs = it.refStart, be = it.refEnd;
        // Events before this block lie in a gap. For 10M5D10M starting at 100, event 112 is filled
        // here when the block [115, 125) arrives.
        for (; i < thread.iEvt_e && totLocus[i] < bs; ++i) thread.basequals.push_back(EVENT_WORD_UNCOVERED);
        for (; i < thread.iEvt_e && totLocus[i] < be; ++i) {
            const int64_t at = it.readStart + (totLocus[i] - bs);
            const char letter = packed ? BASE_LETTERS[bamSeqCode(packed, size_t(at))] : seq[at];
            // Quality 30 with letter 'A' gives 0x1E41. The uint8_t cast keeps a signed char from
            // spilling into the quality byte.
            thread.basequals.push_back(uint16_t(qual[at] << 8 | uint8_t(letter)));
        }
    }
    VARIANT_CHECK(i == thread.iEvt_e, "iEvt == readthread.iEvt_e");
    VARIANT_CHECK(thread.basequals.size() == thread.iEvt_e - thread.iEvt_s,
                  "readthread.basequals.size() == (readthread.iEvt_e - readthread.iEvt_s)");
}
