/*
 * The tests cover the events read from a haplotype's CIGAR against its reference, the text forms,
 * the result set that drops repeated bases, and the base code tables. Window owns two strings and
 * sets up a reference and a haplotype that point into them; its events method turns the event list
 * into one string for comparison. Locations in the code are zero-based and half-open, while
 * printed ones count from 1 and include the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "readdata/read/Read.h"

namespace {

const char* const CONTIG = "chr1";

// Reference window starting at `start`, haplotype over it with a CIGAR.
struct Window {
    // The haplotypes hold raw pointers into these strings, so the strings are declared first, and
    // a Window has to stay where it was built.
    std::string refBases, hapBases;
    Haplotype ref, hap;
    Window(std::string r, std::string h, const char* cigar, int32_t start = 0)
        : refBases(std::move(r)), hapBases(std::move(h)) {
        const GenomeLoc loc{start, start + static_cast<int32_t>(refBases.size()), CONTIG};
        ref.bases = refBases.c_str();
        ref.len = refBases.size();
        ref.loc = loc;
        ref.isRef = true;
        ref.cigar = parseCigar(std::to_string(refBases.size()) + "M");
        hap.bases = hapBases.c_str();
        hap.len = hapBases.size();
        // The haplotype takes the whole window as its location, whatever its CIGAR consumes.
        hap.loc = loc;
        hap.cigar = parseCigar(cigar);
    }
    // "type:start-end:allele;" per event.
    std::string events(int maxMnp) const {
        std::vector<HaplotypeEvent> ev;
        hap.getEvents(ref, ev, maxMnp);
        std::string s;
        for (const auto& e : ev)
            s += std::to_string(e.type) + ":" + std::to_string(e.loc.start) + "-" + std::to_string(e.loc.end) + ":" +
                 e.alleleText() + ";";
        return s;
    }
};

struct EventCase {
    const char* name;
    const char* ref;
    const char* hap;
    const char* cigar;
    // Largest distance between two mismatches that still join into one event. Mismatches at 104
    // and 105 stay apart with 0 and join with 1; those at 104 and 106 need 2, and the joined
    // allele TCA then includes the matching base between them.
    int maxMnp;
    const char* events;
};

class GetEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(GetEvents, ListsEventsInCigarOrder) {
    const EventCase& c = GetParam();
    // The window starts at 100, so index 4 of the bases is reported as 104.
    Window w(c.ref, c.hap, c.cigar, 100);
    EXPECT_EQ(w.events(c.maxMnp), c.events);
}

// Insertions and deletions are anchored on the base before them: 5M2I5M gives 104-105 with allele
// AGG, and 3M3D4M gives 102-106 with allele G. At the very start or end of the CIGAR they give no
// event, and neither does an insertion holding N. Clips do give events there, joined with the
// nearest aligned base: GGA at 100, CTT at 109. A run of mismatches also ends with its CIGAR
// operation, so 5M5= splits two neighbours despite a limit of 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetEvents,
    ::testing::Values(EventCase{"identical", "ACGTACGTAC", "ACGTACGTAC", "10M", 0, ""},
                      EventCase{"adjacent_mnp0", "ACGTACGTAC", "ACGTTGGTAC", "10M", 0, "0:104-105:T;0:105-106:G;"},
                      EventCase{"adjacent_mnp1", "ACGTACGTAC", "ACGTTGGTAC", "10M", 1, "0:104-106:TG;"},
                      EventCase{"gap1_mnp1", "ACGTACGTAC", "ACGTTCATAC", "10M", 1, "0:104-105:T;0:106-107:A;"},
                      EventCase{"gap1_mnp2", "ACGTACGTAC", "ACGTTCATAC", "10M", 2, "0:104-107:TCA;"},
                      EventCase{"run_closed_at_op_end", "ACGTACGTAC", "ACGTTGGTAC", "5M5=", 3,
                                "0:104-105:T;0:105-106:G;"},
                      EventCase{"n_never_mismatches", "ACGTNCGTAC", "ACGTAGGTNC", "10M", 0, "0:105-106:G;"},
                      EventCase{"lowercase_mismatches", "ACGTACGTAC", "ACGTaCGTAC", "10M", 0, "0:104-105:a;"},
                      EventCase{"insertion", "ACGTACGTAC", "ACGTAGGCGTAC", "5M2I5M", 0, "1:104-105:AGG;"},
                      EventCase{"insertion_first_op", "ACGTACGTAC", "GGACGTACGTAC", "2I10M", 0, ""},
                      EventCase{"insertion_last_op", "ACGTACGTAC", "ACGTACGTACGG", "10M2I", 0, ""},
                      EventCase{"insertion_of_n", "ACGTACGTAC", "ACGTANCGTAC", "5M1I5M", 0, ""},
                      EventCase{"deletion", "ACGTACGTAC", "ACGGTAC", "3M3D4M", 0, "2:102-106:G;"},
                      EventCase{"deletion_at_start", "ACGTACGTAC", "TACGTAC", "3D7M", 0, ""},
                      EventCase{"leading_clip", "ACGTACGTAC", "GGACGTACGTAC", "2S10M", 0, "3:100-101:GGA;"},
                      EventCase{"trailing_clip", "ACGTACGTAC", "ACGTACGTACTT", "10M2S", 0, "3:109-110:CTT;"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetEvents, DeletionOfCoordinates100To102) {
    // Window from 90: the deleted bases sit at 100..102, the anchor at 99.
    Window w("ACGTACGTACGTTACGTACG", "ACGTACGTACACGTACG", "10M3D7M", 90);
    std::vector<HaplotypeEvent> ev;
    w.hap.getEvents(w.ref, ev, 0);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, HaplotypeEvent::DELETION);
    // 10M covers 90 to 99 and 3D covers 100 to 102, so the event runs from the anchor at 99 to the
    // exclusive end 103.
    EXPECT_EQ(ev[0].loc.start, 99);
    EXPECT_EQ(ev[0].loc.end, 103);
    EXPECT_EQ(ev[0].alleleText(), "C");
    EXPECT_STREQ(ev[0].loc.contigName, CONTIG);
}

TEST(GetEvents, AppendsAndSubWindowStartsAtItsOffset) {
    Window w("ACGTACGTAC", "ACGTACGTAC", "10M", 100);
    // A haplotype over [103, 106) of the window.
    const std::string sub = "TTC";
    // The haplotype is compared with the window from offset 3: TTC against TAC differs at its
    // index 1, which is position 104.
    Haplotype h(sub.c_str(), sub.size(), GenomeLoc{103, 106, CONTIG}, false, 0, parseCigar("3M"));
    // The one existing entry must survive, because getEvents appends; the new event is therefore
    // at index 1.
    std::vector<HaplotypeEvent> ev(1);
    h.getEvents(w.ref, ev, 0);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].loc.start, 104);
    EXPECT_EQ(ev[1].alleleText(), "T");
}

TEST(HaplotypeText, FormatsAndEventListing) {
    Window w(std::string(100, 'C') + "G", std::string(100, 'C') + "A", "101M", 0);
    w.hap.score = -1.2346;
    EXPECT_EQ(GenomeLoc({100, 101, CONTIG}).toString(), "chr1:101-101");
    const std::string text = w.hap.toString(true);
    // The score prints in thousandths, rounded: -1.2346 becomes -1235.
    EXPECT_EQ(text, "bases=" + w.hapBases + ",len=101,GenomeLoc=chr1:1-101,isRef=f,score=-1235*.001,cigar=101M");
    // With the flag false the score prints as 0, although it is still set.
    EXPECT_NE(w.hap.toString(false).find(",score=0*.001,"), std::string::npos);

    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    w.hap.printEvents(f, w.ref, false);
    // The buffer and size of open_memstream are only dependable after a flush or close, so the
    // stream is closed before buf is read. The buffer then belongs to the caller, hence the free.
    std::fclose(f);
    const std::string printed(buf, size);
    free(buf);
    EXPECT_EQ(printed, w.hap.toString(false) + ",events=EventMap{chr1:101-101/A,}");
}

TEST(HaplotypeText, LongTextIsNotCut) {
    const std::string bases(3000, 'A');
    Haplotype h(bases.c_str(), bases.size(), GenomeLoc{0, 3000, CONTIG}, true, 0, parseCigar("3000M"));
    // The 6 stands for "bases=". Comparing the full length shows that no fixed buffer shortens the
    // 3000 bases.
    EXPECT_EQ(h.toString(false).size(),
              6 + 3000 + std::string(",len=3000,GenomeLoc=chr1:1-3000,isRef=t,score=0*.001,cigar=3000M").size());
}

TEST(AssemblyResultSet, KeepsFirstOfEqualBasesAndFirstReference) {
    const std::string refBases = "ACGTACGT", other = "ACGAACGT", shorter = "ACG";
    Haplotype ref(refBases.c_str(), refBases.size(), GenomeLoc{0, 8, CONTIG}, true, 0, parseCigar("8M"));
    // Only the bases decide equality: this one differs from the first in CIGAR, score and
    // reference flag and is still refused.
    Haplotype sameBases(refBases.c_str(), refBases.size(), GenomeLoc{0, 8, CONTIG}, false, 5, parseCigar("4M1I3M"));
    Haplotype secondRef(other.c_str(), other.size(), GenomeLoc{0, 8, CONTIG}, true, 0, parseCigar("8M"));
    Haplotype shortHap(shorter.c_str(), shorter.size(), GenomeLoc{0, 8, CONTIG}, false, 1, parseCigar("3M5D"));

    AssemblyResultSet set;
    EXPECT_TRUE(set.add(&ref));
    EXPECT_FALSE(set.add(&sameBases));
    // Being flagged as reference does not replace the earlier one; it joins as an ordinary entry
    // because its bases are new.
    EXPECT_TRUE(set.add(&secondRef));
    EXPECT_TRUE(set.add(&shortHap));
    EXPECT_FALSE(set.add(&ref));

    ASSERT_EQ(set.haplotypes.size(), 3u);
    ASSERT_NE(set.refHaplotype, nullptr);
    // The pointer refers to the set's own copy, not to the local ref.
    EXPECT_EQ(set.refHaplotype, set.haplotypes[0]);
    EXPECT_EQ(cigarToString(set.refHaplotype->cigar), "8M");
    // Copies own NUL-terminated bases of their own.
    EXPECT_NE(set.haplotypes[0]->bases, ref.bases);
    EXPECT_TRUE(set.haplotypes[0]->ownsBases);
    EXPECT_STREQ(set.haplotypes[2]->bases, "ACG");
    EXPECT_EQ(set.haplotypes[2]->score, 1);
    // The set orders shorter first, then bytewise.
    std::vector<std::string> ordered;
    for (const Haplotype* h : set.distinct) ordered.emplace_back(h->bases, h->len);
    EXPECT_EQ(ordered, (std::vector<std::string>{"ACG", "ACGAACGT", "ACGTACGT"}));
}

TEST(BaseCodes, Tables) {
    for (int b = 0; b < 256; ++b) {
        const char* letters = "ACGTacgt";
        // Zero needs its own case because strchr would find the terminator at index 8, and 8 % 4
        // would wrongly expect the code of A.
        const char* at = b ? std::strchr(letters, b) : nullptr;
        // Upper and lower case lie four apart, so the remainder gives both the same code, 0 to 3;
        // every other byte expects 4.
        const int32_t want = at ? static_cast<int32_t>((at - letters) % 4) : 4;
        EXPECT_EQ(baseToCode[b], want) << b;
    }
    // The explicit length reads six entries without relying on a terminator.
    EXPECT_EQ(std::string(codeToBase, 6), "ACGTND");
}

}  // namespace
