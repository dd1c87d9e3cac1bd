// The code of a base letter shared by the per-base counters: 0 to 3 for A, C,
// G, T in either case, 4 for anything else (N, IUPAC codes, gaps).
#pragma once

// The letters of codes 0 to 3.
inline constexpr char BASE_CODE_LETTERS[] = "ACGT";

inline int baseCode(char letter) {
    switch (letter) {
        case 'A':
        case 'a':
            return 0;
        case 'C':
        case 'c':
            return 1;
        case 'G':
        case 'g':
            return 2;
        case 'T':
        case 't':
            return 3;
        default:
            return 4;
    }
}
