/*
 * Finds the loci where realignment may pay off and joins them into targets. For a window [a, b),
 * scanWanted() checks it against the intervals, markKnownSites() and then markReads() fill one
 * LocusMark per base, and collectEvents() turns the marks into TargetEvents, merging those that
 * overlap. The marks are indexed by locus - a, so the caller must size them to b - a beforehand.
 * The pending list outlives the window, which lets a target grow across window borders.
 */
#include "algo/realign/TargetEvent.h"

#include <algorithm>
#include <cstring>

#include "readdata/read/Read.h"

TargetEvent::TargetEvent(const char* contigName, uint32_t locus, uint32_t stopLocus, int farest, int eventType,
                         bool isKnown)
    : contig(contigName), start(locus), stop(stopLocus), farestPos(farest), type(eventType), known(isKnown) {
    // A point event alone leaves eventStart and eventStop unset; merge() can fill them later, when
    // an indel or a close second point joins.
    if (type & TYPE_INDEL) {
        eventStart = int(start);
        eventStop = int(stop);
    }
    if (type & TYPE_POINT) pointEvents.push_back(int(locus));
}

// Expects events in rising locus order, as collectEvents() supplies them. The indel part runs
// first so that the point part can widen its result: a target with a point at 100 that takes an
// indel and point at 105 gets eventStart 105, then 100.
void TargetEvent::merge(const TargetEvent& other) {
    known = known || other.known;
    if (other.type & TYPE_INDEL) {
        if (eventStart == -1) eventStart = other.eventStart;
        eventStop = other.eventStop;
        farestPos = other.farestPos;
    }
    if ((other.type & TYPE_POINT) && !other.pointEvents.empty()) {
        // The distance is taken to the latest point alone. Points at 100 and 109 give an event 100
        // to 109; with 100 and 110 the second is merely recorded, and farestPos stays as it was.
        const int p = other.pointEvents.front();
        // Known point variants close together make a target of their own.
        if (!pointEvents.empty() && p - pointEvents.back() <= 9) {
            const int last = pointEvents.back();
            eventStop = std::max(eventStop, p);
            farestPos = other.farestPos;
            eventStart = eventStart == -1 ? last : std::min(eventStart, last);
        }
        pointEvents.push_back(p);
    }
}

// Symbolic alleles, breakends, a lone control character and a dot at either end are sorted out
// before lengths are compared, since their text length says nothing about the variant. After that,
// reference length 1 with "AT" is an indel, and length 2 with "GT" is an MNP.
int classifyAllele(int refLength, const std::string& alt) {
    const size_t n = alt.size();
    if ((n >= 3 && alt.front() == '<' && alt.back() == '>') || (n == 1 && uint8_t(alt[0]) < 0x20) ||
        (n > 0 && (alt.front() == '.' || alt.back() == '.')) || alt.find_first_of("[]") != std::string::npos)
        return ALLELE_UNUSABLE;
    if (int(n) != refLength) return ALLELE_INDEL;
    return refLength == 1 ? ALLELE_SNP : ALLELE_MNP;
}

// Gives the class shared by all alleles, 0 for an empty list, or ALLELE_MIXED at the first that
// differs: reference length 1 with "T" and "TA" is a SNP and an indel, hence mixed.
int classifyAlleles(int refLength, const std::vector<std::string>& alleles) {
    int common = 0;
    for (const std::string& alt : alleles) {
        const int type = classifyAllele(refLength, alt);
        if (common == 0)
            common = type;
        else if (common != type)
            return ALLELE_MIXED;
    }
    return common;
}

namespace {

bool insideShard(const TargetScan& scan, uint32_t locus) {
    return locus >= scan.shardStart && locus < scan.shardEnd;
}

// Marks whose trace line has no farestPos.
constexpr int NO_FAREST_POS = -2;

// A 0x10 trace line for a marking of `locus`.
void traceMark(const TargetScan& scan, uint32_t locus, const char* what, const char* by, int farestPos) {
    if (!(scan.traceLevel & 0x10) || !insideShard(scan, locus)) return;
    if (farestPos == NO_FAREST_POS)
        fprintf(scan.trace, "locus:%u %s %s\n", locus + 1, what, by);
    else
        fprintf(scan.trace, "locus:%u %s %s farestPos=%d\n", locus + 1, what, by, farestPos);
}

std::vector<std::string> splitAlts(const char* text) {
    std::vector<std::string> alleles;
    const char* p = text;
    for (;;) {
        const char* comma = std::strchr(p, ',');
        if (!comma) {
            alleles.emplace_back(p);
            break;
        }
        alleles.emplace_back(p, size_t(comma - p));
        p = comma + 1;
    }
    return alleles;
}

}  // namespace

// Moves scan.intervalIndex forward for good, so windows must come in rising order within a shard;
// begin() sets it back to 0. Ends are exclusive: an interval ending at a is passed over.
bool scanWanted(TargetScan& scan, uint32_t a, uint32_t b) {
    if (b < a + 1) return false;
    if (!scan.hasIntervals) return true;
    if (!scan.intervals) return false;
    const auto& list = *scan.intervals;
    while (scan.intervalIndex < list.size() && list[scan.intervalIndex].end <= a) ++scan.intervalIndex;
    return scan.intervalIndex < list.size() && list[scan.intervalIndex].start < b;
}

void markKnownSites(TargetScan& scan, uint32_t a, uint32_t b, const std::vector<VcfEvent*>& records) {
    auto& marks = scan.marks;
    for (const VcfEvent* record : records) {
        if (record->pos < 0) continue;
        const uint32_t pos = uint32_t(record->pos);
        if (pos >= b || record->end <= int32_t(a)) continue;
        const int r = int(record->columnLength(VcfEvent::REF));
        const char* altText = record->column(VcfEvent::ALT);
        const char* id = record->column(VcfEvent::ID);
        if (r == 1 && std::strlen(altText) == 1) {
            if (pos < a) continue;
            LocusMark& m = marks[pos - a];
            m.flags |= LocusMark::POINT;
            // A point by itself does not set farestPos. Unless a read covers the locus and raises
            // it from -1, collectEvents() drops the mark.
            if (m.flags & LocusMark::INDEL) m.farestPos = int(pos) + 1;
            traceMark(scan, pos, "set point event by event", id, NO_FAREST_POS);
            continue;
        }
        const std::vector<std::string> alleles = splitAlts(altText);
        const int c = classifyAlleles(r, alleles);
        if (c == ALLELE_UNUSABLE || c == 0 || r < 1) continue;
        const int end = int(pos) + r;
        // An MNP creates no event of its own; it just sets the reach of loci that are already
        // marked as indels.
        if (c == ALLELE_MNP) {
            for (int i = 0; i < r; ++i) {
                const uint32_t locus = pos + uint32_t(i);
                if (locus < a) continue;
                if (locus >= b) break;
                LocusMark& m = marks[locus - a];
                if (!(m.flags & LocusMark::INDEL)) continue;
                m.farestPos = end;
                traceMark(scan, locus, "set by event", id, m.farestPos);
            }
            continue;
        }
        // A one-base reference with a single longer allele is an insertion behind that base. For
        // pos 99 the mark sits on 99, and the event built from it stops at 100.
        if (c == ALLELE_INDEL && r == 1 && alleles.size() == 1 && pos >= a) {
            LocusMark& m = marks[pos - a];
            m.flags |= LocusMark::INDEL | LocusMark::INSERTION | LocusMark::KNOWN;
            m.farestPos = int(pos) + 1;
            traceMark(scan, pos, "set insert by event", id, m.farestPos);
            continue;
        }
        // Marks each reference base of the record that falls inside the window. A four-base
        // deletion record at 100 marks 100 to 103, all with farestPos 104; a part before a is
        // skipped, as it has no slot in marks.
        for (int i = 0; i < r; ++i) {
            const uint32_t locus = pos + uint32_t(i);
            if (locus < a) continue;
            if (locus >= b) break;
            LocusMark& m = marks[locus - a];
            if (c == ALLELE_SNP || c == ALLELE_MIXED) m.flags |= LocusMark::POINT;
            if (c == ALLELE_SNP) {
                if (m.flags & LocusMark::INDEL) m.farestPos = int(locus) + 1;
                traceMark(scan, locus, "set point event by event", id, NO_FAREST_POS);
                continue;
            }
            m.flags |= LocusMark::INDEL | LocusMark::KNOWN;
            m.farestPos = end;
            traceMark(scan, locus, "set indel by event", id, m.farestPos);
        }
    }
}

void markReads(TargetScan& scan, uint32_t a, uint32_t b, const std::vector<Read*>& reads) {
    auto& marks = scan.marks;
    for (const Read* read : reads) {
        uint32_t ws = std::max(a, read->start);
        uint32_t we = std::min(b, read->end);
        // Short fragments: the part of a read past its mate's end is adapter.
        const bool reverse = read->flag & 0x10;
        const bool mateReverse = read->flag & 0x20;
        // Flag bits 0xD equal to 0x1 mean paired with both ends mapped. A forward read [1000,
        // 1100) with insert size 80 is cut to end at 1080; a reverse read [980, 1080) whose mate
        // starts at 1000 is cut to begin there. Mismatched adapter bases would otherwise raise
        // false indels.
        if (read->insertSize != 0 && read->insertSize <= 100 && (read->flag & 0xD) == 0x1 && reverse != mateReverse) {
            if (reverse && read->end > read->mateStart + 1)
                ws = std::max(ws, read->mateStart);
            else if (!reverse && int64_t(read->mateStart) + read->insertSize >= int64_t(read->start))
                we = std::min<uint32_t>(we, read->start + uint32_t(std::abs(int64_t(read->insertSize))));
        }
        if (we <= ws) continue;
        const int readEnd = int(read->end);
        // The reach is the read's full end, not the trimmed one, and the largest over all reads
        // wins. Matches call this with no bits: they create no event but extend the reach of one
        // marked by others.
        auto raise = [&](uint32_t locus, int bits, const char* what) {
            LocusMark& m = marks[locus - a];
            m.flags |= bits;
            if (readEnd > m.farestPos) m.farestPos = readEnd;
            traceMark(scan, locus, what, read->name, m.farestPos);
        };
        AlignmentBlockIterator it;
        AlignmentBlockIterator::init(*read, it, ws, we, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_INS | ALIGN_BLOCK_DEL);
        while (AlignmentBlockIterator::next(*read, it)) {
            const uint32_t s = it.refStart;
            const uint32_t e = it.refEnd;
            if (s >= b || e <= a) continue;
            if (it.opBit == ALIGN_BLOCK_MATCH) {
                for (uint32_t l = std::max(s, a); l < std::min(e, b); ++l) raise(l, 0, "update farestPos by read");
            } else if (it.opBit == ALIGN_BLOCK_DEL) {
                for (uint32_t l = std::max(s, a); l < std::min(e, b); ++l)
                    raise(l, LocusMark::INDEL, "set del by read");
            }
            // An insertion has no reference base, so it is put on the last base of the block
            // before it. A block ending at 500 marks 499, which belongs to window [400, 500) and
            // fails e >= a + 1 in the window starting at 500.
            if (it.opBit != ALIGN_BLOCK_INS && it.nextBit == ALIGN_BLOCK_INS && e <= b && e >= a + 1)
                raise(e - 1, LocusMark::INDEL | LocusMark::INSERTION, "set insertion by read");
        }
    }
}

void collectEvents(TargetScan& scan, uint32_t a, uint32_t b) {
    // Works on a copy of the index, leaving the scan's own position to scanWanted(). The null
    // check on scan.intervals is made there too, so it has to come first.
    size_t interval = scan.intervalIndex;
    for (uint32_t locus = a; locus < b; ++locus) {
        if (scan.hasIntervals) {
            const auto& list = *scan.intervals;
            while (interval < list.size() && list[interval].end <= locus) ++interval;
            if (interval >= list.size()) break;
            if (locus < list[interval].start) continue;
        }
        const LocusMark& m = scan.marks[locus - a];
        if (!(m.flags & (LocusMark::INDEL | LocusMark::POINT)) || m.farestPos == -1) continue;
        const bool indel = m.flags & LocusMark::INDEL;
        const bool point = m.flags & LocusMark::POINT;
        const bool insertion = m.flags & LocusMark::INSERTION;
        const int type =
            indel ? (TargetEvent::TYPE_INDEL | (point ? TargetEvent::TYPE_POINT : 0)) : TargetEvent::TYPE_POINT;
        TargetEvent event(scan.contig, locus, insertion ? locus + 1 : locus, m.farestPos, type,
                          m.flags & LocusMark::KNOWN);
        if ((scan.traceLevel & 0x8) && insideShard(scan, locus)) {
            fprintf(scan.trace, "locus:%s:%u-%u indel:%c point:%c insertion:%c farestPos:%d\n", scan.contig,
                    event.start + 1, event.stop + 1, indel ? 't' : 'f', point ? 't' : 'f', insertion ? 't' : 'f',
                    m.farestPos);
            fprintf(scan.trace, "Event: start=%d stop=%d farestPos:%d\n",
                    event.eventStart < 0 ? -1 : event.eventStart + 1, event.eventStop < 0 ? -1 : event.eventStop + 1,
                    event.farestPos);
        }
        // farestPos is exclusive: with a reach of 1100, an event at 1099 joins the target and one
        // at 1100 opens a new one. The back entry may be a target that exec() held over from the
        // previous window.
        if (!scan.pending.empty() && scan.pending.back().farestPos > 0 &&
            uint32_t(scan.pending.back().farestPos) > event.start)
            scan.pending.back().merge(event);
        else
            scan.pending.push_back(std::move(event));
    }
}
