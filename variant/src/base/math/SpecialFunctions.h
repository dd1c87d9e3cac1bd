// Special functions shared by the statistical models: the digamma function
// DPSI with its Chebyshev helpers and error reports, the inverse complementary
// error function, and thin wrappers over the library's incomplete beta and
// gamma functions and binomial and hypergeometric distributions (callers need
// not include the library's headers).
#pragma once

// Digamma function psi(x). Thread-safe. Throws RuntimeError "Error: X is 0.0"
// at 0 and "Error: X is a negative integer" at a negative integer, after
// printing the error report on stderr; near a negative integer (or a zero of
// psi) prints a warning report and returns the value all the same.
double DPSI(double x);

// Digamma psi(x) of the assemblers' pruning and the somatic models: -1/x -
// Euler's constant up to x = 1e-5, else the recurrence up to 49 and the
// asymptotic series (error about 3e-9 at x = 1). Thread-safe. Throws
// RuntimeError "x > 0." for an x that is not positive (NaN included).
double digamma(double x);

// Natural log of |Gamma(x)|. Thread-safe: std::lgamma writes the sign to a
// process-wide variable, this does not.
double lnGamma(double x);

// Sum of the Chebyshev series cs[0] / 2 + sum cs[i] T_i(t), i < n, for t in
// [-1, 1] (Clenshaw recurrence). n < 1 reports an error and returns 0; n > 1000
// reports an error and evaluates all the same.
double DCSEVL(const double* cs, int n, double t);

// Number of terms of the series cs[0 .. n) needed for accuracy eta. Reports an
// error (and returns n) when even all n terms are not enough; n < 1 reports
// an error and returns 0.
int DINITS(const double* cs, int n, double eta);

// y with erfc(y) = p for p in (0, 2); +inf at 0, -inf at 2, NaN outside [0, 2].
double erfcInv(double p);

// The standard normal distribution function Phi(x), and its quantile
// (Phi^-1(p)): -inf at 0, +inf at 1, NaN outside [0, 1]. Thread-safe.
double normalCdf(double x);
double normalQuantile(double p);

// Regularised incomplete beta I_x(a, b). The library's exceptions
// (std::domain_error for a or b not positive or x outside [0, 1],
// std::overflow_error) propagate.
double regularizedIncompleteBeta(double a, double b, double x);
// Its inverse in x: the x in [0, 1] with I_x(a, b) = p, the quantile of the
// Beta(a, b) distribution; std::domain_error for a or b not positive or p
// outside [0, 1].
double inverseRegularizedIncompleteBeta(double a, double b, double p);
// Regularised lower and upper incomplete gamma P(a, x) and Q(a, x) = 1 - P;
// std::domain_error for a <= 0 or x < 0.
double regularizedGammaP(double a, double x);
double regularizedGammaQ(double a, double x);

// P(X <= k) for X binomial with `trials` trials and success fraction p;
// std::domain_error for trials < 0, p outside [0, 1] or k outside [0, trials].
double binomialCdf(int k, int trials, double p);

// Hypergeometric distribution of the number of successes in `draws` draws
// without replacement from `population` items of which `successes` are
// successes: P(X = k) and P(X <= k). std::domain_error for inconsistent
// arguments (negative, successes or draws above population) or k outside
// the support.
double hypergeometricPmf(int k, int successes, int draws, int population);
double hypergeometricCdf(int k, int successes, int draws, int population);

// Report routines of the numeric code, all on stderr. Levels: below -1 nothing
// is printed; 2 and above are fatal (message lines get "Error: " in front, and
// the routine that reported throws after ending the report). A terminator '.'
// ends the report after that piece; ',' means more pieces follow. Pieces after
// reportMathError use its effective level.
void reportMathError(const char* routine, long errorNumber, int level, const char* message, char terminator);
void reportMathValue(const char* label, char terminator, double value);
void reportMathInteger(const char* label, long value, char terminator);
void reportMathMore(const char* text, char terminator);
// Prints the closing line of the report under way.
void endMathReport();
