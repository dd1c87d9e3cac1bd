/*
 * Turns a haplotype's CIGAR into events against a reference haplotype, prints both, and keeps a
 * collection of haplotypes with distinct bases. Events point back into the haplotype that produced
 * them instead of copying alleles, so it must outlive them. The collection stores clones that own
 * their bases and deletes them at its end, while a directly constructed haplotype only borrows its
 * buffer.
 */
#include "algo/assembler/haplotype/Haplotype.h"

#include <cmath>
#include <cstring>

#include "base/Check.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/read/Read.h"
#include "readdata/reference/BaseCode.h"

namespace {

// Codes 0 to 3 are A, C, G and T, as in codeToBase; N and D lie above. The cast keeps a negative
// char from indexing before the table.
bool realBase(char c) {
    return baseToCode[static_cast<unsigned char>(c)] < 4;
}

bool allReal(const char* s, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (!realBase(s[i])) return false;
    return true;
}

}  // namespace

const uint8_t* const baseToCode = BASE_CODES.data();
const char codeToBase[6] = {'A', 'C', 'G', 'T', 'N', 'D'};

// Zero-based half-open coordinates are printed one-based and inclusive: start 99, end 100 reads
// 100-100.
std::string GenomeLoc::toString() const {
    VARIANT_CHECK(contigName != nullptr, "GenomeLoc::toString without a contig name");
    return std::string(contigName) + ":" + std::to_string(start + 1) + "-" + std::to_string(end);
}

std::string HaplotypeEvent::alleleText() const {
    return std::string(haplotype->bases + alleleOffset, static_cast<size_t>(alleleLength));
}

// Keeps the pointer `b` without copying, so the buffer must outlive the object.
Haplotype::Haplotype(const char* b, size_t n, GenomeLoc l, bool ref, double s, std::vector<CigarOp> c)
    : bases(b), len(n), loc(l), isRef(ref), score(s), cigar(std::move(c)) {}

Haplotype::~Haplotype() {
    if (ownsBases) delete[] bases;
}

// The copy gets its own zero-terminated buffer, and the caller owns the returned object.
Haplotype* Haplotype::clone() const {
    auto* copy = new Haplotype();
    char* b = new char[len + 1];
    if (len) std::memcpy(b, bases, len);
    b[len] = '\0';
    copy->bases = b;
    copy->len = len;
    copy->loc = loc;
    copy->isRef = isRef;
    copy->ownsBases = true;
    copy->score = score;
    copy->cigar = cigar;
    return copy;
}

// Walks the CIGAR with refPos, an offset into the reference haplotype, and hapPos, an offset into
// this one. Events are appended, and those touching a base other than A, C, G or T are mostly left
// out: such a base never counts as a mismatch, though it may lie inside a merged run.
void Haplotype::getEvents(const Haplotype& refHaplotype, std::vector<HaplotypeEvent>& events,
                          int maxMnpDistance) const {
    const char* ref = refHaplotype.bases;
    const int32_t refStart = refHaplotype.loc.start;
    const char* contig = refHaplotype.loc.contigName;
    int32_t refPos = loc.start - refStart;
    int32_t hapPos = 0;
    auto emit = [&](int32_t type, int32_t s, int32_t e, int32_t off, int32_t n) {
        HaplotypeEvent ev;
        ev.type = type;
        ev.loc = GenomeLoc{s, e, contig};
        ev.haplotype = this;
        ev.alleleOffset = off;
        ev.alleleLength = n;
        events.push_back(ev);
    };
    const size_t nOps = cigar.size();
    for (size_t k = 0; k < nOps; ++k) {
        const uint32_t op = cigar[k] & 0xf;
        const int32_t n = static_cast<int32_t>(cigar[k] >> 4);
        if (op == CIGAR_MATCH || op == CIGAR_EQUAL || op == CIGAR_DIFF) {
            int32_t first = -1, last = -1;  // open run of mismatches (offsets into the operation)
            auto closeRun = [&]() {
                if (first < 0) return;
                emit(HaplotypeEvent::SUBSTITUTION, refStart + refPos + first, refStart + refPos + last + 1,
                     hapPos + first, last - first + 1);
                first = last = -1;
            };
            for (int32_t j = 0; j < n; ++j) {
                const char r = ref[refPos + j], h = bases[hapPos + j];
                if (r == h || !realBase(r) || !realBase(h)) {
                    // With maxMnpDistance 2, mismatches at 3 and 5 form one event of three bases,
                    // while those at 3 and 6 stay apart because the run closes at 5.
                    if (first >= 0 && j - last >= maxMnpDistance) closeRun();
                    continue;
                }
                if (maxMnpDistance <= 0) {
                    emit(HaplotypeEvent::SUBSTITUTION, refStart + refPos + j, refStart + refPos + j + 1, hapPos + j, 1);
                    continue;
                }
                if (first < 0) first = j;
                last = j;
            }
            // A run never crosses into the next operation.
            closeRun();
            refPos += n;
            hapPos += n;
        } else if (op == CIGAR_INS) {
            // An insertion at either end of the CIGAR has no flanking bases on one side and is not
            // reported. Others include the base before them: with refStart 100, 4M2I3M gives [103,
            // 104) and three allele bases from offset 3.
            if (k != 0 && k + 1 != nOps && refPos > 0 && realBase(ref[refPos - 1]) && allReal(bases + hapPos, n))
                emit(HaplotypeEvent::INSERTION, refStart + refPos - 1, refStart + refPos, hapPos - 1, n + 1);
            hapPos += n;
        } else if (op == CIGAR_DEL) {
            // The location includes the base before the deletion, and the allele is that one base:
            // with refStart 100, 4M2D3M gives [103, 106).
            if (refPos > 0 && realBase(ref[refPos - 1]) && allReal(ref + refPos, n))
                emit(HaplotypeEvent::DELETION, refStart + refPos - 1, refStart + refPos + n, hapPos - 1, 1);
            refPos += n;
        } else if (op == CIGAR_SOFT_CLIP) {
            const bool leading = k == 0;
            VARIANT_CHECK(leading || k + 1 == nOps, "soft clip inside a haplotype CIGAR");
            // A leading clip is anchored on the first aligned base, a trailing one on the last.
            // With refStart 100 and refPos 0, 3S5M gives [100, 101) and 5M3S gives [104, 105),
            // each with four allele bases.
            const int32_t anchor = leading ? refPos : refPos - 1;
            VARIANT_CHECK(anchor >= 0, "trailing soft clip before the reference start");
            if (realBase(ref[anchor]) && allReal(bases + hapPos, n))
                emit(HaplotypeEvent::SOFT_CLIP, refStart + anchor, refStart + anchor + 1, leading ? hapPos : hapPos - 1,
                     n + 1);
            hapPos += n;
        } else {
            if (cigarCodeConsumesReference(op)) refPos += n;
            if (cigarCodeConsumesQuery(op)) hapPos += n;
        }
    }
}

std::string Haplotype::toString(bool withScore) const {
    // The score is printed in rounded thousandths, so 0.1234 appears as 123*.001.
    const long scaled = withScore ? std::lround(score * 1000.0) : 0;
    std::string s = "bases=";
    s.append(bases, len);
    s += ",len=" + std::to_string(len) + ",GenomeLoc=" + loc.toString() + ",isRef=" + (isRef ? "t" : "f") +
         ",score=" + std::to_string(scaled) + "*.001,cigar=" + cigarToString(cigar);
    return s;
}

void Haplotype::printEvents(FILE* file, const Haplotype& refHaplotype, bool withScore) const {
    std::vector<HaplotypeEvent> events;
    // Distance 0 reports every mismatch as its own event.
    getEvents(refHaplotype, events, 0);
    std::string text = toString(withScore) + ",events=EventMap{";
    for (const HaplotypeEvent& ev : events) text += ev.loc.toString() + "/" + ev.alleleText() + ",";
    text += "}";
    std::fputs(text.c_str(), file);
}

// Length decides first, so memcmp only sees equal lengths and TT sorts before AAA. Location, score
// and CIGAR play no part.
bool HaplotypeLess::operator()(const Haplotype* a, const Haplotype* b) const {
    if (a->len != b->len) return a->len < b->len;
    return a->len && std::memcmp(a->bases, b->bases, a->len) < 0;
}

AssemblyResultSet::~AssemblyResultSet() {
    for (Haplotype* h : haplotypes) delete h;
}

// Stores a clone; the caller keeps `h`. A duplicate is refused before isRef is looked at, so the
// first copy's data stays, and a reference must be added before any equal haplotype to become
// refHaplotype.
bool AssemblyResultSet::add(const Haplotype* h) {
    VARIANT_CHECK(h != nullptr, "AssemblyResultSet::add of a null haplotype");
    if (distinct.count(const_cast<Haplotype*>(h))) return false;
    Haplotype* copy = h->clone();
    distinct.insert(copy);
    haplotypes.push_back(copy);
    if (copy->isRef && !refHaplotype) refHaplotype = copy;
    return true;
}

bool AssemblyResultSet::holds(const char* bases, size_t n) const {
    // The probe borrows the caller's bases, so a lookup copies nothing.
    Haplotype probe(bases, n, GenomeLoc(), false, 0, {});
    return distinct.count(&probe) != 0;
}

// Accepts upper-case letters only; an empty sequence passes.
bool acgtOnly(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (s[i] != 'A' && s[i] != 'C' && s[i] != 'G' && s[i] != 'T') return false;
    return true;
}
