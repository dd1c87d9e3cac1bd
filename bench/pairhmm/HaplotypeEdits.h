// Random edits of haplotypes for the pair-HMM bench programs.
#pragma once

#include <random>
#include <string>

// One edit of h at a random place: a substitution, an insertion of 1 to 3
// copies of a base, or a deletion of 1 to 3 bases (none when h has at most
// 4 bases). `base` draws a base from rng.
template <class Base>
void editHaplotype(std::string& h, std::mt19937& rng, Base base) {
    const size_t at = rng() % h.size();
    switch (rng() % 3) {
        case 0:
            h[at] = base(rng);
            break;
        case 1:
            h.insert(at, 1 + rng() % 3, base(rng));
            break;
        default:
            if (h.size() > 4) h.erase(at, 1 + rng() % 3);
            break;
    }
}
