// Log10-scale numerics shared by every likelihood computation: powers of ten,
// the table-driven log10 of a sum of two powers of ten, sums and normalisation
// of ranges, log10 of integers, factorials and binomial coefficients, the
// log10 binomial probability and the z-score of the rank-sum test.
//
// Every function here may be called from any thread at once; the tables are
// read without locks. They are written only before main and by
// growLog10Tables, which must not run while other threads read them.
#pragma once

#include <array>
#include <limits>
#include <span>
#include <utility>
#include <vector>

// log10(e): a natural log times this is its log10.
inline constexpr double LOG10_E = 0.4342944819032518;
// ln(10): a log10 times this is its natural log.
inline constexpr double LN_10 = 2.302585092994046;

// One set of log10 tables. The addition table holds log10(10^(-i/10000) + 1)
// for i = 0 .. 80000, covering differences 0 to 8 in steps of 0.0001.
// qualToErrorProb[q] = 10^(-q/10) for phred values 0..127. matchToMatchProb
// is a triangle over phred pairs lo <= hi <= 254: the entry at
// hi * (hi + 1) / 2 + lo holds 1 - (10^(-lo/10) + 10^(-hi/10)), 0 when the two
// error probabilities sum to 1 or more.
struct Log10Tables {
    static constexpr int ADD_TABLE_SIZE = 80001;
    static constexpr int INITIAL_SIZE = 201;
    static constexpr int QUAL_TABLE_SIZE = 128;
    static constexpr int MATCH_TABLE_SIZE = 255 * 256 / 2;

    std::vector<double> log10Int;        // entry i = log10(i); entry 0 is -inf
    std::vector<double> log10Factorial;  // entry i = log10(i!), as long as log10Int
    std::array<double, ADD_TABLE_SIZE> log10Add;
    std::array<double, QUAL_TABLE_SIZE> qualToErrorProb;
    std::array<double, MATCH_TABLE_SIZE> matchToMatchProb;
};

// The single-precision twin: entries computed in double and stored as float;
// the factorial running sum is accumulated in float, qualToErrorProb uses the
// single-precision power. Only log10Add and the pair-HMM tables are read.
struct Log10TablesF {
    std::vector<float> log10Int;
    std::vector<float> log10Factorial;
    std::array<float, Log10Tables::ADD_TABLE_SIZE> log10Add;
    std::array<float, Log10Tables::QUAL_TABLE_SIZE> qualToErrorProb;
    std::array<float, Log10Tables::MATCH_TABLE_SIZE> matchToMatchProb;
};

// The process-wide sets, built before any other static initialiser runs.
extern Log10Tables log10Tables;
extern Log10TablesF log10TablesF;

// 10^x exactly as the C library's pow(10.0, x) computes it.
double tenToThe(double x);
// 10^x exactly as the C library's powf(10.0f, x) computes it.
float tenToThef(float x);

// Approximately log10(10^a + 10^b): the larger value plus a table correction
// for the difference rounded to 0.0001; exactly the larger value when the
// difference is 8 or more or either value is -inf. Error at most 2.5e-5.
// a and b are numbers or -inf, never NaN.
inline double tableLog10Add(double a, double b) {
    const double hi = a > b ? a : b;
    const double lo = a > b ? b : a;
    constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
    if (lo <= NEG_INF || hi <= NEG_INF || hi - lo >= 8.0) return hi;
    const int index = static_cast<int>((hi - lo) * 10000.0 + 0.5);
    return hi + log10Tables.log10Add[index];
}

// tableLog10Add in single precision; the difference is scaled and rounded in
// double precision, the final sum is a float addition.
inline float tableLog10AddF(float a, float b) {
    const float hi = a > b ? a : b;
    const float lo = a > b ? b : a;
    constexpr float NEG_INF = -std::numeric_limits<float>::infinity();
    if (lo <= NEG_INF || hi <= NEG_INF || hi - lo >= 8.0f) return hi;
    const int index = static_cast<int>(static_cast<double>(hi - lo) * 10000.0 + 0.5);
    return hi + log10TablesF.log10Add[index];
}

// log10 of the sum of 10^v over [begin, end), computed relative to the largest
// value; -inf when the largest value is -inf. The range must not be empty.
double sumInLog10(const double* begin, const double* end);

// Normalises [begin, end) in place. maxOnly: subtract the largest value.
// keepLog10: subtract log10 of the sum of 10^v (log10 probabilities).
// Neither: replace each v by its probability 10^v / sum. An empty range is left
// alone; a range whose values are all -inf is treated as all equal (0 each,
// -log10(n) each, or 1/n each).
void log10ToProbabilities(double* begin, double* end, bool keepLog10, bool maxOnly);

// log10(i) from the table, computed directly beyond it; -inf for 0, NaN for i < 0.
double log10OfInt(int i);
// log10(i!) from the table, via lgamma beyond it; NaN for i < 0.
double log10OfFactorial(int i);
// log10 of C(n, k); NaN when k > n or either is negative.
double log10Choose(int n, int k);
// log10 of the binomial probability of k successes in n trials, x = log10 p.
// NaN when x > 1e-18; for x in (0, 1e-18] p is taken as 1. k = n with p = 1
// and k = 0 with p = 0 give 0 (the terms whose count is 0 are left out).
double log10BinomialPmf(int n, int k, double x);

// Extends the integer and factorial tables of the double set to n entries.
// Call only before worker threads read the tables (algo construction).
void growLog10Tables(int n);

// z-score of the Mann-Whitney rank-sum test of sample 1 (size m) against
// sample 2 (size n), positive when sample 1 ranks higher. `counts` lists, per
// distinct value in ascending order, {count in sample 1, count in sample 2};
// their sums must be m and n. NaN when m or n is 0; exact distribution when
// both are at most 9, else the tie-corrected normal approximation with a
// continuity correction of one half: toward zero, or, when direction is given
// and *direction is not 0, against the sign of *direction. 0 when every value
// is tied. Both paths use only the counts; the values themselves do not matter.
double rankSumZScore(const int* direction, int m, int n, std::span<const std::pair<int, int>> counts);
