"""The two call scores of the SV core, written out from their definition.

Reads lines "B flag a b c d e f g h l" (breakend pair) or
"I p0 p1 q0 q1 r0 r1 a b c d e" (insertion) from standard input and prints
one score per line with repr precision.
"""
import sys

# (low, high, weight) of the ten terms.
WEIGHTS = [(6, 40, 11 / 34), (20, 40, 0.1), (10, 20, 1.4), (0, 2, -15), (0, 10, 3.2),
           (-600, 0, 1 / 60), (-1000, -500, 0.02), (5, 10, 0.2), (0, 20, -1.5), (20, 50, 1 / 3)]


def term(t, x):
    low, high, weight = WEIGHTS[t - 1]
    return 0.0 if x <= low else (min(x, high) - low) * weight


def breakend(flag, a, b, c, d, e, f, g, h, l):
    divisor = 1 if flag != 0 else 10
    s = (term(1, a) + term(2, b) + term(3, c) + term(4, d) + term(5, e) + term(6, -f) + term(7, -g)
         + term(8, h) + term(9, l) / divisor)
    return max(0.0, s)


def insertion(p0, p1, q0, q1, r0, r1, a, b, c, d, e):
    side1 = max(term(6, -float(r1)), term(5, float(q1 // 10)))
    side0 = max(term(6, -float(r0)), term(5, float(q0 // 10)))
    s = (term(1, a) + term(2, b) + term(10, c) + term(4, float(p0)) + term(4, float(p1)) + min(side1, side0)
         + term(8, d) + term(9, e) / 10)
    return max(0.0, s)


def main():
    for line in sys.stdin:
        f = line.split()
        if f[0] == "B":
            print(repr(breakend(int(f[1]), *map(float, f[2:]))))
        else:
            ints = list(map(int, f[1:7]))
            print(repr(insertion(*ints, *map(float, f[7:]))))


main()
