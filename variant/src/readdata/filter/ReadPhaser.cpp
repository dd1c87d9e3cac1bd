/*
 * Decides the haplotype of a read by comparing its bases with the phased sites under it, then
 * filters or retags the read. phaseRead first has loadEvents slide a window of sites along the
 * contig, then has getReadEvtThread choose a phase set and weigh both haplotypes. events_ and
 * totLocus_ describe the same sites in the same order, so a change to one must be made to the
 * other. A new contig empties the window.
 */
#include "readdata/filter/ReadPhaser.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/read/BAMRead.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadFlagWord.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// How far the window reaches before the earliest and after the latest read.
constexpr int64_t WINDOW_MARGIN = 1000;
// A haplotype is called when the two mismatch sums differ by this much.
constexpr double MIN_MISMATCH_DIFFERENCE = 100;
// Sites whose read base has a lower quality do not count.
constexpr uint16_t MIN_SITE_QUAL = 10;
// A read is poor when its smaller mismatch sum reaches both twice its length
// and this share of the largest possible sum (10000 a site).
constexpr double POOR_SHARE = 0.3;
constexpr double MAX_SITE_WEIGHT = 10000;

}  // namespace

ReadPhaser::ReadPhaser(uint32_t hapMask, const char* hapTag, FAHandle* reference, VCFCache* vcf, bool debug)
    : hapMask_(hapMask), hapTag_{hapTag[0], hapTag[1], 0}, reference_(reference), vcf_(vcf), debug_(debug) {}

void ReadPhaser::eventFromRecord(const VcfEvent& record, PhasedEvent& ev) {
    ev.pos = record.pos;
    ev.gt.clear();
    ev.alleles.clear();
    ev.psId = -1;
    const char* gt = nullptr;
    int32_t gtLength = 0;
    bool havePs = false;
    for (VcfFieldIterator it(record, 0); it.valid(); it.next()) {
        if (!havePs && it.keyIs("PS") && it.value) {
            ev.psId = atoi(it.value);
            havePs = true;
        } else if (!gt && it.keyIs("GT") && it.value) {
            gt = it.value;
            gtLength = it.valueLength;
        }
    }
    if (ev.psId == -1) return;
    // Only first letters are kept, in GT number order: REF "AT" with ALT "G,TC" gives A, G, T. ALT
    // "." adds nothing.
    ev.alleles.push_back(record.column(VcfEvent::REF)[0]);
    const char* alt = record.column(VcfEvent::ALT);
    if (strcmp(alt, ".") != 0) {
        ev.alleles.push_back(alt[0]);
        for (const char* c = strchr(alt, ','); c; c = strchr(c + 1, ',')) ev.alleles.push_back(c[1]);
    }
    if (!gt) return;
    // atoi stops at the separator, so each piece reads on its own.
    const char* piece = gt;
    for (int32_t i = 0; i <= gtLength; ++i) {
        if (i == gtLength || gt[i] == '|' || gt[i] == '/') {
            ev.gt.push_back(atoi(piece));
            piece = gt + i + 1;
        }
    }
}

void ReadPhaser::clear() {
    events_.clear();
    totLocus_.clear();
    winStart_ = winEnd_ = 0;
}

void ReadPhaser::takeRecords(int64_t from, int64_t to, bool front) {
    if (from >= to) return;
    std::vector<VcfEvent*> records;
    vcf_->query(uint32_t(from), uint32_t(to), records);
    // The cache gives every record overlapping the range: a record that
    // starts before it is already held, or lies before the window.
    std::vector<PhasedEvent> taken;
    for (const VcfEvent* record : records) {
        if (record->pos < from || record->pos >= to) continue;
        PhasedEvent ev;
        eventFromRecord(*record, ev);
        if (ev.psId != -1) taken.push_back(std::move(ev));
    }
    if (front) {
        // Pushing in reverse keeps positions ascending: 5 and 9 are pushed as 9, then 5.
        for (auto ev = taken.rbegin(); ev != taken.rend(); ++ev) {
            totLocus_.push_front(ev->pos);
            events_.push_front(std::move(*ev));
        }
    } else {
        for (PhasedEvent& ev : taken) {
            totLocus_.push_back(ev.pos);
            events_.push_back(std::move(ev));
        }
    }
}

void ReadPhaser::loadEvents(const Read& read) {
    const char* contig = read.contigName();
    if (!contig) return;
    if (!haveContig_ || contig_ != contig) {
        vcf_->setContig(contig);
        contig_ = contig;
        haveContig_ = true;
        clear();
    }
    const int64_t start = read.start, end = read.end;
    // The start moves back to a read that begins earlier, stays for one up to 1000 past it, and
    // otherwise trails the read by 1000. With winStart_ 5000, starts 4800, 5600 and 7000 give
    // 4800, 5000 and 6000.
    int64_t ns = start < winStart_ ? start : start <= winStart_ + WINDOW_MARGIN ? winStart_ : start - WINDOW_MARGIN;
    int64_t ne = end < winEnd_ ? winEnd_ : end + WINDOW_MARGIN;
    vcf_->advance(uint32_t(ns), uint32_t(ne));
    if (winStart_ < ns) {
        while (!events_.empty() && events_.front().pos < ns) {
            events_.pop_front();
            totLocus_.pop_front();
        }
    }
    // Only the new parts are read: a record crossing the old window's end was
    // taken with the window before.
    if (ns < winStart_) takeRecords(ns, std::min<int64_t>(winStart_, ne), true);
    // After a jump past the old window, reading starts at ns, not at winEnd_: window [1000, 4000)
    // and read [9000, 9100) take [8000, 10100).
    if (winEnd_ < ne) takeRecords(std::max<int64_t>(winEnd_, ns), ne, false);
    winStart_ = int32_t(ns);
    winEnd_ = int32_t(ne);
}

void ReadPhaser::getReadEvtThread(const Read* read, int32_t& psId, int32_t& hap) {
    psId = -1;
    hap = 0;
    if (!read || (read->flag & BAM_FUNMAP) ||
        (read->flagWord() & (READ_FLAG_MALFORMED | READ_FLAG_BADCIGAR | READ_FLAG_NCIGAR)))
        return;
    ReadEvtThread& t = thread_;
    ::getReadEvtThread(*read, totLocus_, t);

    // The phase set vote: the longest run of one psId, the earlier on a tie.
    int32_t validEvt = 0;
    int32_t runPs = -1, runCount = 0;
    // iEvt_s and iEvt_e index totLocus_, and so events_ as well; this holds only while both deques
    // have the same sites.
    for (uint64_t i = t.iEvt_s; i < t.iEvt_e; ++i) {
        const int32_t ps = events_[i].psId;
        if (ps == -1) continue;
        // A site of another set ends a run: 7 7 9 9 9 7 has runs of 2, 3 and 1, so set 9 wins with
        // validEvt 3.
        runCount = ps == runPs ? runCount + 1 : 1;
        runPs = ps;
        if (runCount > validEvt) {
            validEvt = runCount;
            psId = ps;
        }
    }

    double m1 = 0, m2 = 0;
    if (psId != -1) {
        for (uint64_t i = t.iEvt_s; i < t.iEvt_e; ++i) {
            const PhasedEvent& ev = events_[i];
            const uint16_t word = t.basequals[i - t.iEvt_s];
            // The high byte is the quality, the low byte the base: 0x1E41 is quality 30, base A.
            const uint16_t qual = word >> 8;
            if (ev.psId != psId || qual < MIN_SITE_QUAL || ev.gt.size() < 2) continue;
            const int32_t alleles = int32_t(ev.alleles.size());
            // A GT number without an allele becomes -1 and borrows the other haplotype's allele,
            // or REF when both lack one. With REF A, ALT G and GT 0|2, both sides become A, so the
            // site adds equally to m1 and m2.
            int32_t g1 = ev.gt[0] < alleles ? ev.gt[0] : -1;
            int32_t g2 = ev.gt[1] < alleles ? ev.gt[1] : -1;
            if (g1 == -1 && g2 == -1) g1 = g2 = 0;
            const char a1 = ev.alleles[size_t(g1 == -1 ? g2 : g1)];
            const char a2 = ev.alleles[size_t(g2 == -1 ? g1 : g2)];
            const char base = char(word & 0xff);
            if (a1 != base) m1 += phredScale[qual];
            if (a2 != base) m2 += phredScale[qual];
            if (debug_)
                fprintf(stderr, "%d/%d/%c%s/%c%s ", int(i), ev.pos, a1, a1 == base ? "*" : "", a2,
                        a2 == base ? "*" : "");
        }
    }
    // Sums 50 and 900 give haplotype 1; 820 and 900 differ by only 80, so hap stays 0.
    if (std::fabs(m1 - m2) >= MIN_MISMATCH_DIFFERENCE) hap = m1 < m2 ? 1 : 2;
    const double least = std::min(m1, m2);
    // For length 150 and validEvt 3 the limits are 300 and 9000: with sums 9500 and 20000 neither
    // haplotype fits, and the read loses its call although the sums differ enough.
    const bool poor = int64_t(least) >= 2 * int64_t(read->length) && least >= validEvt * MAX_SITE_WEIGHT * POOR_SHARE;
    if (debug_)
        fprintf(stderr, "Read %s validEvt %d, mismatch %f %f, phaseId %d phase_ret %d poor_read %c\n", read->name,
                validEvt, m1, m2, psId, hap, poor ? 't' : 'f');
    if (poor) hap = 0;
}

Read* ReadPhaser::phaseRead(Read* read) {
    int32_t psId = -1, hap = 0;
    if (read) loadEvents(*read);
    getReadEvtThread(read, psId, hap);
    // Mask 6 (binary 110) keeps haplotypes 1 and 2 and drops unassigned reads.
    if (hapMask_) return (hapMask_ >> hap) & 1 ? read : nullptr;
    if (!read) return nullptr;
    auto* bam = dynamic_cast<BAMRead*>(read);
    if (!bam) return read;
    BamRecord copy;
    if (hap != 0 && psId != -1) {
        read->toBam(copy);
        if (updateAuxTag(copy, "PS", 'i', 4, &psId) < 0 || updateAuxTag(copy, hapTag_, 'i', 4, &hap) < 0)
            throw RuntimeError(errorMessage("Read %s has a damaged aux tag\n", read->name));
    } else {
        // Stripping needs both tags; a read with just one is returned as it came.
        if (!getAuxTag(bam->record, "PS") || !getAuxTag(bam->record, hapTag_)) return read;
        read->toBam(copy);
        // The tags are looked up again in copy because the pointers above belong to bam->record.
        // The second lookup runs after the first deletion, which may have moved the remaining
        // tags.
        if (deleteAuxTag(copy, getAuxTag(copy, "PS")) < 0 || deleteAuxTag(copy, getAuxTag(copy, hapTag_)) < 0)
            throw RuntimeError(errorMessage("Read %s has a damaged aux tag\n", read->name));
    }
    auto* tagged = new BAMRead(copy, read->readGroup, false);
    tagged->inputIndex = read->inputIndex;
    return tagged;
}
