// Block compression of the CRAM writer: method trials, the remembered
// method, trial periods, dropped methods, and raw blocks.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <htscodecs/rANS_static.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "readdata/io/IOHandle.h"
#include "readdata/cram/CramInternal.h"

namespace {

// Trial order and method numbers as stored in the metrics.
constexpr int METHODS[CRAM_TRIAL_METHODS] = {11, 1, 4, 10, 2, 3};

// Errors come back as text in place of the data, so the caller's comparison with the input fails
// and prints the reason. A stream that holds more than rawSize bytes cannot reach its end in `out`
// and counts as an error; a shorter one is cut to the bytes it gave.
std::string inflateGzip(const std::string& in, size_t rawSize) {
    std::string out(rawSize, '\0');
    z_stream z{};
    // 31 is 15 + 16: the largest window, with a gzip header and trailer instead of zlib's.
    if (inflateInit2(&z, 31) != Z_OK) return "inflate init failed";
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END ? out : "inflate failed";
}

// The bytes a block of `method` holds, decoded by the codec libraries.
std::string decode(int method, const std::string& in, size_t rawSize) {
    // Methods 1 and 11 both hold gzip streams, and 4 and 10 both hold rANS streams that name their
    // own order, so each pair shares a decoder.
    switch (method) {
        case 1:
        case 11: return inflateGzip(in, rawSize);
        case 4:
        case 10: {
            // The length comes out of the stream, not from rawSize, so a block that records a
            // wrong length shows up as a mismatch.
            unsigned int size = 0;
            unsigned char* out = rans_uncompress(reinterpret_cast<unsigned char*>(const_cast<char*>(in.data())),
                                                 static_cast<unsigned int>(in.size()), &size);
            if (!out) return "rans failed";
            std::string s(reinterpret_cast<char*>(out), size);
            // The library allocates its result with malloc, so it is released with free after the
            // copy.
            free(out);
            return s;
        }
        case 2: {
            std::string out(rawSize, '\0');
            // Goes in as the room in `out` and comes back as the decoded length.
            unsigned int size = static_cast<unsigned int>(rawSize);
            if (BZ2_bzBuffToBuffDecompress(out.data(), &size, const_cast<char*>(in.data()),
                                           static_cast<unsigned int>(in.size()), 0, 0) != BZ_OK)
                return "bzip2 failed";
            out.resize(size);
            return out;
        }
        case 3: {
            std::string out(rawSize, '\0');
            // The largest value switches the decoder's memory limit off.
            uint64_t limit = UINT64_MAX;
            size_t inPos = 0, outPos = 0;
            if (lzma_stream_buffer_decode(&limit, 0, nullptr, reinterpret_cast<const uint8_t*>(in.data()), &inPos,
                                          in.size(), reinterpret_cast<uint8_t*>(out.data()), &outPos,
                                          out.size()) != LZMA_OK)
                return "lzma failed";
            out.resize(outPos);
            return out;
        }
        default: return "unknown method";
    }
}

// Kinds of block content: runs, a small alphabet at random, repeated text.
std::string content(int kind, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        switch (kind) {
            case 0: s.append(1 + rng() % 40, "ACGT"[rng() % 4]); break;
            case 1: s.push_back("#+5?AEI"[rng() % 7]); break;
            default: s += "read_" + std::to_string(rng() % 50) + ":"; break;
        }
    }
    // The last run or word may overshoot n, so the surplus is cut off.
    s.resize(n);
    return s;
}

// A CramFile set up by hand for compression only: no file is opened. The rANS flag follows the
// version, on from 3.0 (0x300) and off for 2.1 (0x201).
struct Writer {
    CramFile file;
    explicit Writer(int version = 0x300, int level = 5) {
        file.mode = 'w';
        file.version = version;
        file.useRans = version >= 0x300 ? 1 : 0;
        file.compressionLevel = level;
    }
    // Returns the method number, 0 for raw. The metrics are passed in rather than kept here, so a
    // test can carry them from block to block or from one writer to another.
    int compress(CramMetrics& m, const std::string& in, std::string& out) {
        return cramCompressBlockData(&file, m, reinterpret_cast<const uint8_t*>(in.data()), in.size(), out);
    }
};

TEST(CramCompress, FirstBlockKeepsTheSmallestOfEveryAllowedMethod) {
    struct Case {
        int version;
        bool bzip2;
        bool lzma;
        uint32_t allowed;  // 1 << method number
    };
    const Case cases[] = {
        {0x300, false, false, 1u << 11 | 1u << 1 | 1u << 4 | 1u << 10},
        {0x201, false, false, 1u << 11 | 1u << 1},
        {0x300, true, true, 1u << 11 | 1u << 1 | 1u << 4 | 1u << 10 | 1u << 2 | 1u << 3},
    };
    for (const Case& c : cases) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << "version " << std::hex << c.version << std::dec << " kind " << kind);
            Writer w(c.version);
            w.file.useBzip2 = c.bzip2;
            w.file.useLzma = c.lzma;
            const std::string in = content(kind, 20000, 11 + kind);
            CramMetrics m;
            std::string out;
            const int method = w.compress(m, in, out);
            // Has to hold before the shift below; 0 would mean that the block stayed raw.
            ASSERT_GT(method, 0);
            EXPECT_NE(c.allowed & 1u << method, 0u);
            EXPECT_EQ(decode(method, out, in.size()), in);
            EXPECT_EQ(m.methods, c.allowed);
            // Fresh metrics hold one trial. This block used it up, and 50 is the countdown to the
            // next period.
            EXPECT_EQ(m.trial, 0);
            EXPECT_EQ(m.nextTrial, 50);
            // Every allowed method was tried and the block kept the smallest.
            int64_t smallest = INT64_MAX;
            // `sizes` is indexed by position in METHODS, not by method number: sizes[2] belongs to
            // method 4.
            for (int i = 0; i < CRAM_TRIAL_METHODS; ++i) {
                const bool allowed = (c.allowed & 1u << METHODS[i]) != 0;
                EXPECT_EQ(m.sizes[i] > 0, allowed) << "method " << METHODS[i];
                if (allowed) smallest = std::min(smallest, m.sizes[i]);
            }
            // After a single trial each total is the size of this one block, so it can be compared
            // with the output directly.
            EXPECT_EQ(int64_t(out.size()), smallest);
            // The remembered method is a tried one; the next block uses it.
            EXPECT_NE(c.allowed & 1u << m.method, 0u);
            // Copied because the next call may change the metrics. It is not required to equal
            // `method`, the winner of the first block.
            const int remembered = m.method;
            std::string next;
            EXPECT_EQ(w.compress(m, in, next), remembered);
            EXPECT_EQ(decode(remembered, next, in.size()), in);
        }
    }
}

// Follows one set of metrics through 53 identical blocks. Since the input never changes, each
// trial of a method must give the same size again, which makes the totals predictable.
TEST(CramCompress, TrialPeriodsComeBackEveryFiftyBlocks) {
    Writer w;
    CramMetrics m;
    const std::string in = content(1, 5000, 3);
    std::string out;
    ASSERT_GT(w.compress(m, in, out), 0);
    int64_t sizes[CRAM_TRIAL_METHODS];
    std::copy(std::begin(m.sizes), std::end(m.sizes), sizes);
    // Blocks 2 to 50 use the remembered method and add nothing to the trials.
    for (int block = 2; block <= 50; ++block) {
        ASSERT_EQ(w.compress(m, in, out), m.method);
        ASSERT_EQ(m.trial, 0);
        // Block 2 leaves 49 and block 50 leaves 1, so block 51 brings the countdown to its end.
        ASSERT_EQ(m.nextTrial, 51 - block);
    }
    for (int i = 0; i < CRAM_TRIAL_METHODS; ++i) EXPECT_EQ(m.sizes[i], sizes[i]);
    // Block 51 opens a period of two trials over halved totals.
    ASSERT_GT(w.compress(m, in, out), 0);
    EXPECT_EQ(m.trial, 1);
    EXPECT_EQ(m.nextTrial, 50);
    for (int i = 0; i < CRAM_TRIAL_METHODS; ++i) {
        if (sizes[i] > 0) {
            // The old total is halved in integers before the new size is added: 1001 becomes 500 +
            // 1001 = 1501. Methods that were not tried have no size and are skipped.
            EXPECT_EQ(m.sizes[i], sizes[i] / 2 + sizes[i]) << "method " << METHODS[i];
        }
    }
    ASSERT_GT(w.compress(m, in, out), 0);
    EXPECT_EQ(m.trial, 0);
    EXPECT_EQ(m.nextTrial, 50);
    // Block 53 is the first after the period; the countdown stood still at 50 during both trials.
    ASSERT_GT(w.compress(m, in, out), 0);
    EXPECT_EQ(m.nextTrial, 49);
}

TEST(CramCompress, MethodsThatKeepLosingByMuchAreDropped) {
    // Repeated text: gzip beats an order-0 entropy coder by far.
    Writer w;
    // The preset mask below is kept by the writer, so only methods 1 and 4 compete. The indexes of
    // `lost` and `lossSum` are positions in METHODS: 1 is method 1, 2 is method 4.
    const std::string in = content(2, 20000, 5);
    CramMetrics m;
    m.methods = 1u << 1 | 1u << 4;
    m.lost[2] = 3;     // RANS0 lost three periods already
    m.lost[1] = 2;     // GZIP's count goes when it wins
    m.lossSum[1] = 0.1;
    std::string out;
    EXPECT_EQ(w.compress(m, in, out), 1);
    EXPECT_EQ(m.method, 1);
    EXPECT_EQ(m.methods, 1u << 1);
    EXPECT_EQ(m.lost[2], 4);
    // The sum started at zero, so this one loss reached 0.2 by itself. Together with the fourth
    // lost period it clears the method's bit.
    EXPECT_GE(m.lossSum[2], 0.2);
    EXPECT_EQ(m.lost[1], 0);
    EXPECT_EQ(m.lossSum[1], 0.0);
    // Three losses are not enough to start counting the size of the loss.
    CramMetrics fresh;
    fresh.methods = 1u << 1 | 1u << 4;
    EXPECT_EQ(w.compress(fresh, in, out), 1);
    EXPECT_EQ(fresh.lost[2], 1);
    EXPECT_EQ(fresh.lossSum[2], 0.0);
    EXPECT_EQ(fresh.methods, 1u << 1 | 1u << 4);
}

TEST(CramCompress, LevelZeroAndEmptyBlocksStayRaw) {
    const std::string in = content(0, 1000, 1);
    // A marker: for a raw block the output string is not written, so the caller has to store the
    // input itself.
    std::string out = "untouched";
    Writer raw(0x300, 0);
    CramMetrics m;
    EXPECT_EQ(raw.compress(m, in, out), 0);
    EXPECT_EQ(out, "untouched");
    // A raw block spends no trial and leaves the method mask unset.
    EXPECT_EQ(m.trial, 1);
    EXPECT_EQ(m.methods, 0u);
    Writer w;
    // The same metrics with a writer that does compress: the empty input alone keeps the block
    // raw, and the trial is still there afterwards.
    EXPECT_EQ(w.compress(m, std::string(), out), 0);
    EXPECT_EQ(m.trial, 1);
}

}  // namespace
