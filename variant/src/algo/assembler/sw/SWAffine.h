// Shared machinery of the reference-major (RA) and alternate-major (AR)
// engines: one fill job over a row-by-column matrix of trace bytes, its
// scalar fill, the SIMD fills (SWKernel_sse2.cpp, SWKernel_sse41.cpp), the
// end-cell choice and the traceback. RA puts the reference on the rows, AR
// the alternate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algo/assembler/sw/SWParameters.h"

namespace SMITHWATERMAN::affine {

// Trace byte: bit 4 stop; bits 0-3 = base ^ (7 if the vertical gap passed to
// the next row was opened here) ^ (15 if the horizontal gap passed to the next
// column was opened here). Base: 0 diagonal, 1 the gap consuming alternate
// bases, 2 and 3 the other gap (2: the insertion had beaten the diagonal).
constexpr uint8_t TRACE_STOP = 0x10;

// Decoded trace: bits 0-1 the state H came from, bits 2-3 the next state
// while in state 1, bits 4-5 the next state while in state 2 (0 M, 1 the
// vertical gap, 2 the horizontal gap).
const uint8_t* traceDecodeRA();
const uint8_t* traceDecodeAR();

// One alignment's fill: inputs, the workspace parts and what the end-cell
// choice needs. Scores are absolute 32-bit values.
struct FillJob {
    bool alternateRows = false;  // AR layout
    const char* rowSeq = nullptr;
    int32_t rows = 0;
    const char* colSeq = nullptr;
    int32_t cols = 0;
    const SWParameters* params = nullptr;
    int strategy = 0;
    uint8_t* trace = nullptr;    // rows * cols bytes (+16 slack)
    int32_t* rowLast = nullptr;  // H of the last column, per row
    int32_t* lastRow = nullptr;  // H of the last row, per column
    // Strategy 4: the best cell (row, column), -1 for the border corner.
    int32_t bestScore = 0, bestRow = -1, bestCol = -1;
};

// Bytes the scalar fill needs besides the trace, rowLast and lastRow.
size_t scalarScratchBytes(const FillJob& job);
void fillScalar(FillJob& job, uint8_t* scratch);

// True when every value of the 16-bit SIMD fill stays inside its lanes and
// the fill equals the scalar one (otherwise the engines run the scalar form).
bool simdSafe(const SWParameters& params);
size_t simdScratchBytes(const FillJob& job);
void fillSse2(FillJob& job, uint8_t* scratch);
void fillSse41(FillJob& job, uint8_t* scratch);

// The whole alignment: lays out the workspace, fills with `fill` (scalar
// when null or when the scores are unsafe for SIMD), picks the end cell and
// traces back into `result`.
using FillFunction = void (*)(FillJob&, uint8_t*);
void alignAffine(bool alternateRows, FillFunction fill, std::vector<uint8_t>& workspace, SWResult& result,
                 const char* ref, int32_t refLen, const char* alt, int32_t altLen, const SWParameters& params,
                 int strategy);

// One alternate-major row under strategies 0 and 3 (free borders, no floor):
// the previous row's H and insertion values in, this row's out, one trace
// byte per column; the same cells as the scalar fill.
void fillAlternateRow(const int32_t* profile, const int32_t* hPrev, int32_t* hOut, const int32_t* vIn, int32_t* vOut,
                      int32_t cols, int32_t open, int32_t extend, uint8_t* trace);
// The same row from column 0 of the given arrays on, entered with the
// diagonal H and the horizontal gap of the column before.
void fillAlternateRowTail(const int32_t* profile, const int32_t* hPrev, int32_t* hOut, const int32_t* vIn,
                          int32_t* vOut, int32_t cols, int32_t diag, int32_t G, int32_t open, int32_t extend,
                          uint8_t* trace);
// fillAlternateRow by SSE4.1 (only after the processor reported it): the
// same values and trace bytes.
void fillAlternateRowSse41(const int32_t* profile, const int32_t* hPrev, int32_t* hOut, const int32_t* vIn,
                           int32_t* vOut, int32_t cols, int32_t open, int32_t extend, uint8_t* trace);
using RowFillFunction = void (*)(const int32_t*, const int32_t*, int32_t*, const int32_t*, int32_t*, int32_t, int32_t,
                                 int32_t, uint8_t*);
// The alternate's unaligned tail of `length` bases (the end of the CIGAR as
// the traceback builds it backwards): S under strategies 0 and 4, M under 3.
void appendTail(std::vector<CigarOp>& cigar, int32_t length, int strategy);
// The alternate-major traceback from cell (reference r, alternate a) in
// `state` (0 M, 1 I, 2 D) over trace bytes of `m` columns per alternate row,
// with the after-loop rules and alignmentOffset; reverses the CIGAR.
void traceAlternateMajor(const uint8_t* trace, int32_t m, int32_t r, int32_t a, int state, int strategy,
                         SWResult& result);

// Profile row of letter r: its score against each byte of `seq`.
void profileRow(const SWParameters& p, int32_t r, const char* seq, int32_t length, int32_t* out);
void profileRow(const SWParameters& p, int32_t r, const char* seq, int32_t length, int16_t* out);

// Debug traces of the alternate-major traceback (swdbg), read once.
int debugLevel();

}  // namespace SMITHWATERMAN::affine
