/*
 * Turns one engine alignment into a value that tests can compare and print, and holds the shared
 * table of scorings.
 */
#include "SWTestKit.h"

#include "readdata/read/Read.h"

namespace swtest {

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    // The flags are uint8_t, which a stream would print as characters, so they are cast to int.
    return out << "{" << o.cigar << " score " << o.score << " offset " << o.offset << " ends " << o.refEnd << ","
               << o.altEnd << " flags " << int(o.tieFlagLow) << int(o.tieFlag) << int(o.indelShiftable) << "}";
}

Outcome runEngine(SMITHWATERMAN::SWEngine& engine, const std::string& ref, const std::string& alt, int strategy,
                  const SWParameters& params) {
    std::vector<CigarOp> cigar;
    // The result gets its operations through this pointer, so cigar must outlive r.
    SWResult r(&cigar);
    engine.align(r, ref.data(), int32_t(ref.size()), alt.data(), int32_t(alt.size()), params, strategy);
    return {cigarToString(cigar), r.score,   r.alignmentOffset, r.refEnd, r.altEnd,
            r.tieFlagLow,         r.tieFlag, r.indelShiftable};
}

const std::vector<Scoring>& scorings() {
    static const std::vector<Scoring> all = {
        {"default", SWParameters(200, -150, -260, -11)},
        {"dangling", SWParameters(25, -50, -110, -6)},
        {"primer", SWParameters(1, -4, -6, -1)},
    };
    return all;
}

}  // namespace swtest
