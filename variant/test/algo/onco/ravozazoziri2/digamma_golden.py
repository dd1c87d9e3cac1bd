#!/usr/bin/env python3
"""Golden values of the digamma function for SomaticLikelihoodModelTest.cpp.

Prints one C++ table row per point, 40 points spread evenly in log scale over
[1e-3, 100], with psi(x) from mpmath at 30 digits (the test allows 1e-8).
Run: python3 digamma_golden.py > rows.txt
"""
import mpmath

mpmath.mp.dps = 30
POINTS = 40
for k in range(POINTS):
    x = mpmath.mpf(10) ** (-3 + 5 * mpmath.mpf(k) / (POINTS - 1))
    print("    {%s, %s}," % (mpmath.nstr(x, 17), mpmath.nstr(mpmath.digamma(x), 17)))
