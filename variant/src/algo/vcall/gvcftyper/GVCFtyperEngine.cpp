/*
 * Builds one joint record per site from the gVCF records of all inputs. exec loads a window, and
 * processPosition takes each position through a fixed chain: pick each input's record, merge
 * breakends, unite the alleles under one REF, cut surplus ALTs, map merged alleles back to record
 * alleles, rewrite the likelihoods, call and write. The steps hand data on through members, and
 * allele texts point into the loaded events, so neither the order nor the lifetime of the window's
 * events can change freely. calledDeletions carries over between positions, and begin restores it
 * for a shard by replaying earlier sites without output.
 */
#include "algo/vcall/gvcftyper/GVCFtyperEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/vcall/annotator/AnnotatorRegistry.h"
#include "algo/vcall/core/AlleleCount.h"
#include "algo/vcall/gvcftyper/GVCFtyper.h"
#include "base/Exception.h"
#include "readdata/read/Read.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Reference bases fetched on each side of a window.
constexpr uint32_t WINDOW_MARGIN = 10;
// Longest chain of overlapping variant records followed back from a shard start.
constexpr int REPLAY_STEPS = 1000;

// The text is a slice of a longer record and need not end in a zero byte. Comparing the lengths
// first keeps memcmp inside it and stops a prefix from matching.
bool sameText(const char* text, int32_t length, const char* literal) {
    const size_t n = strlen(literal);
    return size_t(length) == n && memcmp(text, literal, n) == 0;
}

// Only an empty value or a single dot counts; a GT of "./." is not missing and still tells the
// ploidy.
bool isMissing(const char* text, int32_t length) {
    return length == 0 || sameText(text, length, ".");
}

// The leading decimal integer of a value, 0 when there is none.
int32_t leadingInt(const char* text, int32_t length) {
    // The value is capped at INT32_MAX after each digit, so a long run of digits cannot overflow
    // the 64-bit sum. "12.5" gives 12, "-3" gives -3 and "." gives 0.
    int64_t value = 0;
    int32_t i = 0;
    const bool negative = length > 0 && text[0] == '-';
    if (negative || (length > 0 && text[0] == '+')) ++i;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) value = std::min<int64_t>(value * 10 + (text[i] - '0'), INT32_MAX);
    return int32_t(negative ? -value : value);
}

// Alleles in a GT value: 1 plus its '/' and '|' separators.
int32_t ploidyOf(const char* gt, int32_t length) {
    // An input's "." gives 1 and "./." gives 2, so a no-call keeps its ploidy.
    int32_t n = 1;
    for (int32_t i = 0; i < length; ++i) n += gt[i] == '/' || gt[i] == '|';
    return n;
}

// M, I, S, = and X (codes 0, 1, 4, 7, 8 of "MIDNSHP=XB").
bool consumesQuery(uint32_t code) {
    return code == 0 || code == 1 || code == 4 || code == 7 || code == 8;
}

// Whether an event's ALT column holds an allele other than <NON_REF>.
bool isVariantEvent(const VcfEvent& e) {
    // "<NON_REF>" alone or a missing ALT is a reference record; "A,<NON_REF>", "*" and breakends
    // all count as variant. The loop runs while at <= length so that an empty item after a last
    // comma is seen too.
    const char* alt = e.column(VcfEvent::ALT);
    const int32_t length = int32_t(e.columnLength(VcfEvent::ALT));
    if (isMissing(alt, length)) return false;
    for (int32_t at = 0; at <= length;) {
        const char* comma = static_cast<const char*>(memchr(alt + at, ',', size_t(length - at)));
        const int32_t stop = comma ? int32_t(comma - alt) : length;
        if (!sameText(alt + at, stop - at, "<NON_REF>")) return true;
        at = stop + 1;
    }
    return false;
}

// The comma-separated item k of [text, text + length), empty when absent.
std::string itemAt(const char* text, int32_t length, int32_t k) {
    // For "a,b,c" item 1 is "b" and item 3 is empty, because the search runs out of commas.
    int32_t at = 0;
    for (int32_t i = 0; i < k; ++i) {
        const char* comma = static_cast<const char*>(memchr(text + at, ',', size_t(std::max(0, length - at))));
        if (!comma) return "";
        at = int32_t(comma - text) + 1;
    }
    const char* comma = static_cast<const char*>(memchr(text + at, ',', size_t(std::max(0, length - at))));
    return std::string(text + at, comma ? size_t(comma - (text + at)) : size_t(length - at));
}

}  // namespace

// Cuts a CIGAR to the query bases [lo, hi). Operations that use no query are kept only strictly
// after lo and before hi, so the result does not open with a deletion lying on the cut. For 5M2D5M
// with lo = 3 and hi = 8 the first M gives 5 - 3 = 2, the D stays and the last M gives 8 - 5 = 3:
// 2M2D3M.
std::vector<CigarOp> clipCigarToQuery(const std::vector<CigarOp>& cigar, int32_t lo, int32_t hi) {
    std::vector<CigarOp> out;
    // Joins a piece to the one before it when both have the same code, and drops pieces of length
    // 0, so the output stays in its shortest form.
    const auto keep = [&out](uint32_t length, uint32_t code) {
        if (length == 0) return;
        if (!out.empty() && cigarOpCode(out.back()) == code)
            out.back() = makeCigarOp(cigarOpLength(out.back()) + length, code);
        else
            out.push_back(makeCigarOp(length, code));
    };
    int64_t q = 0;
    for (CigarOp op : cigar) {
        if (q >= hi) break;
        const uint32_t code = cigarOpCode(op);
        const int64_t length = cigarOpLength(op);
        if (consumesQuery(code)) {
            const int64_t end = q + length;
            if (end > lo) keep(uint32_t(std::min<int64_t>(end, hi) - std::max<int64_t>(q, lo)), code);
            q = end;
        } else if (q > lo) {
            keep(uint32_t(length), code);
        }
    }
    return out;
}

// Counts the bases two breakend haplotypes share next to the junction: from the right end when
// trailing, from the left end otherwise. The trailing count includes the base at which the
// comparison stopped, if both texts still had one: "ACGT" and "TCGT" give 3 + 1 = 4. The leading
// count holds equal bases only: "ACGT" and "AGGT" give 1.
int32_t breakendOverlap(const std::string& a, const std::string& b, bool trailing) {
    if (trailing) {
        int64_t i = int64_t(a.size()) - 1, j = int64_t(b.size()) - 1;
        while (i >= 0 && j >= 0 && a[size_t(i)] == b[size_t(j)]) --i, --j;
        const bool mismatch = i >= 0 && j >= 0;
        return int32_t(int64_t(a.size()) - (i + 1) + (mismatch ? 1 : 0));
    }
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return int32_t(n);
}

GVCFtyperEngine::GVCFtyperEngine(const DriverContext* context, GVCFtyper* algo)
    : VariantCallAlgo::Engine(context, algo),
      typer(algo),
      maxAltAlleles(algo->max_alt_alleles),
      bndOverlap(algo->bndOverlap),
      sampleMaps(algo->sampleMaps),
      ploidies(&algo->ploidies) {
    // advance and query move a reader along the contig, so each engine works on its own copies and
    // the algo's readers serve only as the source. events, cursor and records have one slot per
    // input, the two vectors after them one per output sample.
    for (const auto& reader : algo->readers) readers.push_back(std::make_unique<VCFCache>(*reader));
    events.resize(readers.size());
    cursor.resize(readers.size());
    records.resize(readers.size());
    sampleLikelihoods.resize(algo->samples.size());
    fields.resize(algo->samples.size());
}

GVCFtyperEngine::~GVCFtyperEngine() = default;

// Prepares the shard and rebuilds calledDeletions as it would stand at the shard start. Whether a
// site keeps its star allele depends on deletions called before it, so without the replay the
// output would change with the shard borders.
void GVCFtyperEngine::begin() {
    VariantCallAlgo::Engine::begin();
    for (auto& reader : readers) reader->setContig(context->shard.contig);
    calledDeletions.clear();
    const uint32_t shardStart = context->shard.start;
    uint32_t from = shardStart;
    std::vector<VcfEvent*> list;
    // Each step asks which variant records cover `from` and moves back to the earliest start among
    // them. With a shard at 1000, a record from 990 to 1005 moves it to 990; one from 985 to 992
    // then moves it to 985. It ends when nothing earlier covers the point, or at the step limit.
    for (int step = 0; step < REPLAY_STEPS && from > 0; ++step) {
        uint32_t earliest = from;
        for (auto& reader : readers) {
            reader->advance(from, from + 1);
            list.clear();
            reader->query(from, from + 1, list);
            for (const VcfEvent* e : list)
                if (e->pos >= 0 && uint32_t(e->pos) < earliest && isVariantEvent(*e)) earliest = uint32_t(e->pos);
        }
        if (earliest == from) break;
        from = earliest;
    }
    // With `replaying` set, sites are called but not written. exec sets `end` to its own upper
    // bound, so the shard's end is put back afterwards.
    if (from < shardStart) {
        replaying = true;
        exec(from, shardStart);
        replaying = false;
        end = context->shard.end;
    }
}

std::unique_ptr<Algo::Result> GVCFtyperEngine::result() {
    calledDeletions.clear();
    std::unique_ptr<Algo::Result> shardResult = VariantCallAlgo::Engine::result();
    // No blocks here: the empty block behind a deletion reaching past the
    // shard stands at the shard end, where the next shard's positions begin.
    auto* blocks = dynamic_cast<VariantCallAlgo::Result*>(shardResult.get());
    if (blocks && blocks->last.empty() && blocks->last.start > context->shard.end)
        blocks->last.resetAt(context->shard.end);
    return shardResult;
}

// Loads what overlaps [start, end) from every input and lists the distinct positions where a
// record starts. Cursors go back to 0 because they index the event lists just replaced.
void GVCFtyperEngine::loadWindow(uint32_t start, uint32_t end) {
    for (size_t i = 0; i < readers.size(); ++i) {
        readers[i]->advance(start, end);
        events[i].clear();
        readers[i]->query(start, end, events[i]);
        cursor[i] = 0;
    }
    starts.clear();
    // Records that began before the window stay in events, where they can cover its positions, but
    // add no start. Three inputs with a record at 120 give one entry.
    for (const auto& list : events)
        for (const VcfEvent* e : list)
            if (e->pos >= int32_t(start) && e->pos < int32_t(end)) starts.push_back(uint32_t(e->pos));
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    if (dbsnpCache) {
        dbsnpEvents.clear();
        dbsnpCache->advance(start, end);
        dbsnpCache->query(start, end, dbsnpEvents);
    }
}

// Works through one window; during a replay the window ends at the shard start. refStart and the
// bases must be set before a position is processed, because unionAlleles reads its REF base at p -
// refStart.
void GVCFtyperEngine::exec(uint32_t from, uint32_t to) {
    end = to;
    // The test keeps the unsigned subtraction from wrapping near the contig start: from = 4 gives
    // 0.
    const uint32_t fetchStart = from > WINDOW_MARGIN ? from - WINDOW_MARGIN : 0;
    refBases.resize(size_t(to + WINDOW_MARGIN - fetchStart));
    const int64_t fetched =
        context->reference->fetch(context->shard.contig, fetchStart, to + WINDOW_MARGIN, refBases.data());
    if (fetched < 1) return;
    refStart = fetchStart;
    refEnd = fetchStart + uint32_t(fetched);
    refBases.resize(size_t(fetched));
    // Near the contig end fewer bases come back than asked for, and positions without a base are
    // not processed.
    to = std::min(to, refEnd);
    if (to <= from) return;
    loadWindow(from, to);
    rawData.clear();
    // In variant mode and during a replay a site needs a record starting there, so visiting the
    // starts is enough. The other modes can also write reference records and must visit every
    // position.
    if (emit_mode == EMIT_VARIANT || replaying) {
        for (uint32_t p : starts) processPosition(p);
    } else {
        for (uint32_t p = from; p < to; ++p) processPosition(p);
    }
    rawData.clear();
}

// Finds the record of input i that speaks for p. The cursor only moves forward past records ending
// at or before p, so calls must come with rising p until the next loadWindow.
VcfEvent* GVCFtyperEngine::recordAt(size_t i, uint32_t p) {
    std::vector<VcfEvent*>& list = events[i];
    size_t& at = cursor[i];
    while (at < list.size() && list[at]->end <= int32_t(p)) ++at;
    // A record starting at p wins over one that merely covers it. With a deletion over 95 to 105
    // and another record at 100, p = 100 gets the latter and p = 101 the deletion if the other has
    // ended. Among covering records the first in the list is taken.
    VcfEvent* covering = nullptr;
    for (size_t k = at; k < list.size(); ++k) {
        VcfEvent* e = list[k];
        if (e->pos > int32_t(p)) break;
        if (e->pos == int32_t(p)) return e;
        if (!covering && e->end > int32_t(p)) covering = e;
    }
    return covering;
}

// Splits an event's ALT column into typed alleles. Only event, alts, spanning and nonRef are reset
// when there is no event, so the other fields may be stale and callers test event first. nonRef is
// the allele number of <NON_REF>, 0 when the record has none.
void GVCFtyperEngine::buildRecord(size_t i, VcfEvent* event, uint32_t p) {
    InputRecord& rec = records[i];
    rec.event = event;
    rec.alts.clear();
    rec.spanning.clear();
    rec.nonRef = 0;
    if (!event) return;
    rec.startsHere = event->pos == int32_t(p);
    rec.ref = event->column(VcfEvent::REF);
    rec.refLen = int32_t(event->columnLength(VcfEvent::REF));
    const char* alt = event->column(VcfEvent::ALT);
    const int32_t length = int32_t(event->columnLength(VcfEvent::ALT));
    if (isMissing(alt, length)) return;
    for (int32_t at = 0; at <= length;) {
        const char* comma = static_cast<const char*>(memchr(alt + at, ',', size_t(length - at)));
        const int32_t stop = comma ? int32_t(comma - alt) : length;
        InputAllele a;
        a.text = alt + at;
        a.len = stop - at;
        if (sameText(a.text, a.len, "<NON_REF>")) {
            a.kind = KIND_NON_REF;
            rec.nonRef = int32_t(rec.alts.size()) + 1;
        } else if (sameText(a.text, a.len, "<*:DEL>") || sameText(a.text, a.len, "*")) {
            a.kind = KIND_STAR;
            a.text = STAR_ALLELE.text;
            a.len = 1;
        } else if (a.len >= 2 && a.text[0] == '<' && a.text[a.len - 1] == '>') {
            a.kind = KIND_SKIPPED;
            typer->warnOnce(i, "symbolic",
                            "symbolic ALT alleles other than <*:DEL> and <NON_REF> in " + typer->inputs[i] +
                                " are left out");
        } else if (a.len > 0 && (a.text[0] == '.' || a.text[a.len - 1] == '.')) {
            a.kind = KIND_BND;
        } else if (a.len == 0) {
            a.kind = KIND_SKIPPED;
        }
        // Skipped alleles are stored too. The place in alts plus one is the allele number that the
        // record's PL, AD and SAC refer to, and leaving a gap out would shift them all.
        rec.alts.push_back(a);
        at = stop + 1;
    }
}

// Unites the single breakends of all records starting here. Each breakend allele ends up with the
// 0-based index of its entry in breakends, or is marked skipped.
void GVCFtyperEngine::mergeBreakends() {
    struct Collected {
        size_t input;
        int32_t allele;  // 0-based ALT index
        int32_t order;   // collection order
    };
    std::vector<Collected> collected;
    for (size_t i = 0; i < records.size(); ++i) {
        const InputRecord& rec = records[i];
        if (!rec.event || !rec.startsHere) continue;
        for (size_t k = 0; k < rec.alts.size(); ++k)
            if (rec.alts[k].kind == KIND_BND) collected.push_back({i, int32_t(k), int32_t(collected.size())});
    }
    breakends.clear();
    if (collected.empty()) return;
    // Longer texts go first so that a shorter one can join a longer one already stored. Equal
    // lengths are ordered by collection, the later first, which leaves no ties and makes the
    // result repeatable.
    std::sort(collected.begin(), collected.end(), [this](const Collected& x, const Collected& y) {
        const int32_t lx = records[x.input].alts[size_t(x.allele)].len, ly = records[y.input].alts[size_t(y.allele)].len;
        return lx != ly ? lx > ly : x.order > y.order;
    });
    for (const Collected& c : collected) {
        InputRecord& rec = records[c.input];
        InputAllele& b = rec.alts[size_t(c.allele)];
        std::string hap;
        for (VcfFieldIterator it(*rec.event, -1); it.valid(); it.next())
            if (sameText(it.key, it.keyLength, "BNDHAP") && it.value) hap = itemAt(it.value, it.valueLength, c.allele);
        const std::string bSeq = hap.substr(0, hap.find('|'));
        bool joined = false;
        for (size_t m = 0; m < breakends.size() && !joined; ++m) {
            MergedBreakend& a = breakends[m];
            // The BNDHAP item is a sequence, a bar and a CIGAR. It is cut apart afresh for each
            // comparison because an earlier join may have shortened it.
            const size_t bar = a.hap.find('|');
            const std::string aSeq = a.hap.substr(0, bar);
            // The length without the dot. Trailing "AC." fits "ACGT." since "AC" is its beginning,
            // and leading ".GT" fits ".ACGT" since "GT" is its end. Fitting texts still need
            // haplotypes that overlap by at least bndOverlap bases.
            const int32_t bases = b.len - 1;
            const bool trailing = b.text[b.len - 1] == '.' && a.text[a.len - 1] == '.' && bases <= a.len &&
                                  memcmp(b.text, a.text, size_t(bases)) == 0;
            const bool leading = !trailing && b.text[0] == '.' && a.text[0] == '.' && bases <= a.len &&
                                 memcmp(b.text + 1, a.text + a.len - bases, size_t(bases)) == 0;
            if (!trailing && !leading) continue;
            const int32_t overlap = breakendOverlap(aSeq, bSeq, trailing);
            if (overlap < bndOverlap) continue;
            // The stored haplotype shrinks to the part both sides support. With 100 bases, an
            // overlap of 60 and a.len = 5, a trailing one keeps its last 60 bases and query range
            // [40, 103), a leading one its first 60 and [0, 63). Both ranges span 60 + 5 - 2
            // bases.
            if (overlap < int32_t(aSeq.size())) {
                const std::vector<CigarOp> cigar =
                    parseCigar(bar == std::string::npos ? std::string() : a.hap.substr(bar + 1));
                const int32_t oldLength = int32_t(aSeq.size());
                std::string seq;
                std::vector<CigarOp> clipped;
                if (trailing) {
                    const int32_t dropped = oldLength - overlap;
                    seq = aSeq.substr(size_t(dropped));
                    clipped = clipCigarToQuery(cigar, dropped, oldLength + a.len - 2);
                } else {
                    seq = aSeq.substr(0, size_t(overlap));
                    clipped = clipCigarToQuery(cigar, 0, overlap + a.len - 2);
                }
                a.hap = seq + "|" + cigarToString(clipped);
            }
            // The joined allele takes over the stored text, so every input shows the same ALT
            // whatever length its own had.
            b.text = a.text;
            b.len = a.len;
            b.num = int32_t(m);
            joined = true;
        }
        if (joined) continue;
        // A breakend that joined nothing needs its own haplotype to found an entry; without one it
        // is warned about and skipped.
        if (hap.empty()) {
            typer->warnOnce(c.input, "BNDHAP",
                            "breakend ALT alleles without a BNDHAP item in " + typer->inputs[c.input] + " are left out");
            b.kind = KIND_SKIPPED;
            continue;
        }
        b.num = int32_t(breakends.size());
        breakends.push_back({b.text, b.len, hap});
    }
}

// Gives all alleles at p one REF and one numbering, 0 for REF and then the position in mergedAlts
// plus one. Returns the SNP flag that calcVariantQual receives. mergeBreakends must have run,
// because the breakend entries are taken over here.
bool GVCFtyperEngine::unionAlleles(uint32_t p) {
    // Step 1: the longest REF among the records starting here, and its text.
    int32_t longest = 1;
    const char* refText = refBases.data() + (p - refStart);
    for (const InputRecord& rec : records)
        if (rec.event && rec.startsHere && rec.refLen > longest) longest = rec.refLen;
    const char* supplier = nullptr;
    const char* anyLongest = nullptr;
    size_t extension = 0;
    // First pass: decides which alleles take part. A deletion from a record that started earlier,
    // or a star in one starting here, becomes spanning; the other alleles of earlier records get
    // length 0, which means out of use.
    for (InputRecord& rec : records) {
        if (!rec.event) continue;
        for (InputAllele& a : rec.alts) {
            a.spanning = false;
            if (a.kind == KIND_SKIPPED) {
                a.len = 0;
                continue;
            }
            if (rec.startsHere) {
                if (a.kind == KIND_STAR) {
                    a.spanning = true;
                } else if (a.kind == KIND_PLAIN) {
                    // Adds up the bytes that lengthened alleles will need. The buffer is then
                    // sized once, since growing it later would break the pointers already stored
                    // in alleles.
                    if (rec.refLen < longest) extension += size_t(a.len + longest - rec.refLen);
                    if (rec.refLen == longest) supplier = rec.ref;
                }
            } else if (a.kind == KIND_PLAIN && a.len < rec.refLen) {
                a.spanning = true;
            } else {
                a.len = 0;
            }
        }
        if (rec.startsHere && rec.refLen == longest) anyLongest = rec.ref;
    }
    // A single base comes from the reference. A longer REF is taken from a record with a plain ALT
    // if there is one, otherwise from any record of that length.
    if (longest > 1) refText = supplier ? supplier : anyLongest;
    mergedRef = {refText, longest, 0};

    // Step 3: numbers; plain alleles extended to the merged REF and deduplicated.
    mergedAlts.clear();
    // Breakends go in first, so breakends[m] and mergedAlts[m] describe the same allele.
    // selectAlts, trimAlleles and the BNDHAP output rely on this.
    for (const MergedBreakend& b : breakends) mergedAlts.push_back({b.text, b.len, KIND_BND});
    extended.resize(extension);
    size_t used = 0;
    bool snp = false;
    bool spanningSeen = false;
    for (InputRecord& rec : records) {
        if (!rec.event) continue;
        for (size_t k = 0; k < rec.alts.size(); ++k) {
            InputAllele& a = rec.alts[k];
            if (a.spanning && a.len > 0) {
                spanningSeen = true;
                rec.spanning.push_back(int32_t(k) + 1);
            }
            if (a.kind == KIND_NON_REF) {
                a.num = 0;
            } else if (rec.startsHere && a.kind == KIND_PLAIN && a.len > 0) {
                // A shorter REF means the allele lacks the tail of the merged one. With merged REF
                // "ATC", "A" to "G" becomes "GTC" and "AT" to "A" becomes "AC". Only after this
                // can alleles of different records be compared as text.
                if (rec.refLen < longest) {
                    char* text = extended.data() + used;
                    memcpy(text, a.text, size_t(a.len));
                    memcpy(text + a.len, mergedRef.seq + rec.refLen, size_t(longest - rec.refLen));
                    a.text = text;
                    a.len += longest - rec.refLen;
                    used += size_t(a.len);
                }
                int32_t found = -1;
                for (size_t m = 0; m < mergedAlts.size() && found < 0; ++m)
                    if (mergedAlts[m].tag == KIND_PLAIN && mergedAlts[m].len == a.len &&
                        memcmp(mergedAlts[m].seq, a.text, size_t(a.len)) == 0)
                        found = int32_t(m);
                if (found < 0) {
                    found = int32_t(mergedAlts.size());
                    mergedAlts.push_back({a.text, a.len, KIND_PLAIN});
                    // An ALT as long as the merged REF sets the flag, whatever that length is.
                    snp = snp || a.len == longest;
                }
                a.num = found + 1;
            } else if (rec.startsHere && a.kind == KIND_BND && a.len > 0) {
                // mergeBreakends counted from 0; the shift makes room for REF.
                a.num += 1;
            } else {
                a.num = -1;
            }
        }
    }
    // One star stands for all spanning alleles and goes last. Later steps recognise it by looking
    // at mergedAlts.back(), so nothing may be appended after it.
    if (spanningSeen) {
        mergedAlts.push_back({STAR_ALLELE.text, 1, KIND_STAR});
        snp = snp || longest == 1;
    }
    return snp;
}

void GVCFtyperEngine::malformed(const char* key, size_t input, uint32_t p) const {
    throw RuntimeError(typer->name() + ": malformed " + key + " in " + typer->inputs[input] + " at " +
                       context->shard.contig + ":" + std::to_string(p + 1));
}

// Reads a comma list that must hold exactly `count` numbers and throws otherwise. A dot inside the
// list reads as 0, so "10,.,3" gives 10, 0, 3, but a value that is missing as a whole is a fault;
// callers that allow it test first.
void GVCFtyperEngine::readCounts(const char* text, int32_t length, size_t count, const char* key, size_t input,
                                 uint32_t p, std::vector<int32_t>& out) const {
    out.clear();
    if (isMissing(text, length)) malformed(key, input, p);
    for (int32_t at = 0; at <= length;) {
        const char* comma = static_cast<const char*>(memchr(text + at, ',', size_t(length - at)));
        const int32_t stop = comma ? int32_t(comma - text) : length;
        out.push_back(leadingInt(text + at, stop - at));
        at = stop + 1;
    }
    if (out.size() != count) malformed(key, input, p);
}

// Cuts FORMAT and the sample columns of input i into keys and values. The values point into the
// event text, and `columns` is shared by all inputs, so its contents hold only until the next
// call.
void GVCFtyperEngine::cutColumns(size_t i, std::vector<std::string>& keys) {
    const VcfEvent& e = *records[i].event;
    keys.clear();
    const char* format = e.column(VcfEvent::FORMAT);
    const int32_t formatLength = int32_t(e.columnLength(VcfEvent::FORMAT));
    for (int32_t at = 0; at <= formatLength && formatLength > 0;) {
        const char* colon = static_cast<const char*>(memchr(format + at, ':', size_t(formatLength - at)));
        const int32_t stop = colon ? int32_t(colon - format) : formatLength;
        keys.emplace_back(format + at, size_t(stop - at));
        at = stop + 1;
    }
    const size_t count = sampleMaps[i].size();
    columns.resize(count);
    const char* text = e.has(VcfEvent::SAMPLES) ? e.column(VcfEvent::SAMPLES) : nullptr;
    for (size_t k = 0; k < count; ++k) {
        Column& column = columns[k];
        column.values.clear();
        // When the text runs out of columns the remaining samples get no values. A column may also
        // have fewer values than there are keys, which is why callers check the index.
        if (!text) continue;
        const char* tab = strchr(text, '\t');
        const char* stop = tab ? tab : text + strlen(text);
        for (const char* v = text;;) {
            const char* colon = static_cast<const char*>(memchr(v, ':', size_t(stop - v)));
            const char* valueEnd = colon ? colon : stop;
            column.values.emplace_back(v, int32_t(valueEnd - v));
            if (!colon) break;
            v = colon + 1;
        }
        text = tab ? tab + 1 : nullptr;
    }
}

// Picks which of several spanning alleles speaks for the merged star in one sample: the one whose
// homozygous genotype has the lowest PL. For diploid alleles 1 and 3 these are entries 2 and 9 of
// the PL list. Ties and samples without PL take the first. rec.spanning must not be empty.
int32_t GVCFtyperEngine::spanningFor(const InputRecord& rec, const std::vector<int32_t>& pl, int32_t ploidy) const {
    if (rec.spanning.size() == 1 || pl.empty() || ploidy <= 0) return rec.spanning.front();
    int32_t best = rec.spanning.front(), bestPl = INT32_MAX;
    AlleleCount g(int(rec.alts.size()), ploidy);
    for (int32_t k : rec.spanning) {
        std::fill(g.counts.begin(), g.counts.end(), 0);
        g.counts[size_t(k)] = ploidy;
        g.recalc();
        if (size_t(g.index) < pl.size() && pl[size_t(g.index)] < bestPl) {
            bestPl = pl[size_t(g.index)];
            best = k;
        }
    }
    return best;
}

// Cuts mergedAlts down to maxAltAlleles, keeping the ALTs the samples support most. Needs more
// merged ALTs than a limit above zero, as processPosition checks. Scores are sums of PL
// differences and never positive; the lower, the better.
void GVCFtyperEngine::selectAlts(uint32_t p) {
    const size_t merged = mergedAlts.size();
    const bool hasStar = merged > 0 && mergedAlts.back().tag == KIND_STAR;
    std::vector<int64_t> score(merged, 0);
    std::vector<std::string> keys;
    std::vector<int32_t> pl;
    for (size_t i = 0; i < records.size(); ++i) {
        InputRecord& rec = records[i];
        if (!rec.event) continue;
        std::vector<bool> present(merged + 1, false);
        for (const InputAllele& a : rec.alts)
            if (a.num > 0) present[size_t(a.num)] = true;
        // The first merged ALT that this record does not list. The record's <NON_REF> counts
        // towards it, and genotypes with <NON_REF> are skipped when there is no such ALT.
        int32_t substitute = -1;
        for (size_t m = 1; m <= merged && substitute < 0; ++m)
            if (!present[m]) substitute = int32_t(m);
        cutColumns(i, keys);
        const auto gtAt = std::find(keys.begin(), keys.end(), "GT"), plAt = std::find(keys.begin(), keys.end(), "PL");
        if (gtAt == keys.end() || plAt == keys.end()) continue;
        const size_t gtIndex = size_t(gtAt - keys.begin()), plIndex = size_t(plAt - keys.begin());
        const int recAlts = int(rec.alts.size());
        for (size_t k = 0; k < sampleMaps[i].size(); ++k) {
            const Column& column = columns[k];
            if (gtIndex >= column.values.size() || plIndex >= column.values.size()) continue;
            const auto [gt, gtLength] = column.values[gtIndex];
            const auto [plText, plLength] = column.values[plIndex];
            if (isMissing(gt, gtLength)) continue;
            const int32_t ploidy = ploidyOf(gt, gtLength);
            readCounts(plText, plLength, size_t(genotypeCount(recAlts, ploidy)), "PL", i, p, pl);
            const int32_t usedSpanning = rec.spanning.empty() || !hasStar ? -1 : spanningFor(rec, pl, ploidy);
            // Merged ALT (0-based) of record allele j, -1 for none, -2 for a skipped genotype.
            const auto mergedOf = [&](int32_t j) -> int32_t {
                const InputAllele& a = rec.alts[size_t(j - 1)];
                if (a.num > 0) return a.num - 1;
                if (a.kind == KIND_NON_REF) return substitute > 0 ? substitute - 1 : -2;
                if (j == usedSpanning) return int32_t(merged) - 1;
                return -1;
            };
            // Looks for a genotype with a usable ALT whose PL is strictly below that of homozygous
            // REF. PL 30,0,40 gives best = 1 and lowest = 0, so ALT 1 gains -30. A sample that
            // favours REF adds nothing.
            int32_t best = 0, lowest = pl[0];
            AlleleCount g(recAlts, ploidy);
            for (g.advance(); g.index >= 0; g.advance()) {
                bool counts = false, skipped = false;
                for (int32_t j = 1; j <= recAlts; ++j) {
                    if (g.counts[size_t(j)] == 0) continue;
                    const int32_t m = mergedOf(j);
                    skipped = skipped || m == -2;
                    counts = counts || m >= 0;
                }
                if (skipped || !counts) continue;
                if (pl[size_t(g.index)] < lowest) {
                    lowest = pl[size_t(g.index)];
                    best = g.index;
                }
            }
            if (best == 0) continue;
            // Only the index was kept, so the genotype is walked to again for its allele counts.
            // An ALT carried twice is still scored once.
            AlleleCount walk(recAlts, ploidy);
            while (walk.index != best) walk.advance();
            for (int32_t j = 1; j <= recAlts; ++j) {
                if (walk.counts[size_t(j)] == 0) continue;
                const int32_t m = mergedOf(j);
                if (m >= 0) score[size_t(m)] += int64_t(lowest) - pl[0];
            }
        }
    }
    std::vector<int64_t> sorted = score;
    std::sort(sorted.begin(), sorted.end());
    // The threshold is the score of the last ALT that fits. For -50, -30, -30, 0 and a limit of 2
    // it is -30; one score is lower, which leaves room for one equal score, and the first -30 in
    // merged order gets it.
    const int64_t threshold = sorted[size_t(maxAltAlleles) - 1];
    int32_t lower = 0;
    for (int64_t s : score) lower += s < threshold;
    std::vector<int32_t> renumber(merged + 1, -1);
    std::vector<Allele> kept;
    std::vector<MergedBreakend> keptBreakends;
    int32_t equalRoom = maxAltAlleles - lower;
    for (size_t m = 0; m < merged; ++m) {
        // equalRoom goes down only for scores equal to the threshold, because the second test is
        // not reached for lower ones.
        const bool keep = score[m] < threshold || (score[m] == threshold && equalRoom-- > 0);
        if (!keep) continue;
        renumber[m + 1] = int32_t(kept.size()) + 1;
        kept.push_back(mergedAlts[m]);
        // Filtered together with the ALTs so that equal indices still mean the same breakend.
        if (m < breakends.size()) keptBreakends.push_back(breakends[m]);
    }
    const bool starKept = hasStar && renumber[merged] > 0;
    mergedAlts = std::move(kept);
    breakends = std::move(keptBreakends);
    // Moves the records to the new numbers. An allele whose ALT was cut gets number -1 and length
    // 0, and without the star the spanning lists are emptied, so the later steps pass over both.
    for (InputRecord& rec : records) {
        if (!rec.event) continue;
        for (InputAllele& a : rec.alts) {
            if (a.num > 0) {
                a.num = renumber[size_t(a.num)];
                if (a.num < 0) a.len = 0;
            }
            if (a.spanning && !starKept) a.len = 0;
        }
        if (!starKept) rec.spanning.clear();
    }
}

// Fills, for each record, the table from merged allele to record allele through which likelihoods,
// depths and INFO values are read. An ALT unknown to the record goes to its <NON_REF>, or to REF
// when it has none. With merged G, T and record ALTs T, <NON_REF> the map is 0, 2, 1.
void GVCFtyperEngine::buildAlleleMaps() {
    const size_t merged = mergedAlts.size();
    for (InputRecord& rec : records) {
        if (!rec.event) continue;
        rec.alleleMap.assign(merged + 1, rec.nonRef);
        rec.alleleMap[0] = 0;
        for (size_t k = 0; k < rec.alts.size(); ++k)
            if (rec.alts[k].num > 0 && rec.alts[k].len > 0) rec.alleleMap[size_t(rec.alts[k].num)] = int32_t(k) + 1;
        // Only the first spanning allele is entered; mergeGenotypes replaces it per sample when
        // there are several.
        if (!rec.spanning.empty() && merged > 0 && mergedAlts.back().tag == KIND_STAR)
            rec.alleleMap[merged] = rec.spanning.front();
    }
}

// Rewrites the sample values of one record into merged allele order, filling sampleLikelihoods and
// fields of its output samples. buildAlleleMaps must have run, and both targets must have been
// cleared for this site.
void GVCFtyperEngine::mergeGenotypes(size_t i, uint32_t p) {
    InputRecord& rec = records[i];
    std::vector<std::string> keys;
    cutColumns(i, keys);
    const size_t merged = mergedAlts.size();
    const int recAlts = int(rec.alts.size());
    const bool chooseStar = rec.spanning.size() > 1 && merged > 0 && mergedAlts.back().tag == KIND_STAR;
    std::vector<int32_t> pl, values;
    std::vector<int32_t> map;
    for (size_t k = 0; k < sampleMaps[i].size(); ++k) {
        const size_t s = size_t(sampleMaps[i][k]);
        SampleLikelihoods& sample = sampleLikelihoods[s];
        SampleFields& f = fields[s];
        const Column& column = columns[k];
        int32_t ploidy = 0;
        pl.clear();
        const char *adText = nullptr, *sacText = nullptr;
        int32_t adLength = 0, sacLength = 0;
        // PL can be checked only once the ploidy is known, so GT has to come before it; otherwise
        // PL is left aside. GQ is not carried over.
        for (size_t key = 0; key < keys.size() && key < column.values.size(); ++key) {
            const auto [text, length] = column.values[key];
            const std::string& name = keys[key];
            if (name == "GT") {
                ploidy = ploidyOf(text, length);
            } else if (name == "PL") {
                if (ploidy > 0) readCounts(text, length, size_t(genotypeCount(recAlts, ploidy)), "PL", i, p, pl);
            } else if (name == "DP") {
                f.depth = isMissing(text, length) ? 0 : leadingInt(text, length);
            } else if (name == "AD") {
                adText = text;
                adLength = length;
            } else if (name == "SAC") {
                sacText = text;
                sacLength = length;
            } else if (name != "GQ") {
                // A MIN_DP after DP replaces the depth, and its own value is also passed on with
                // the other extra fields.
                if (name == "MIN_DP" && !isMissing(text, length)) f.depth = leadingInt(text, length);
                if (!isMissing(text, length)) f.extra.emplace_back(name, std::string(text, size_t(length)));
            }
        }
        // A fresh copy for each sample, since the star entry may differ between samples of one
        // record.
        map = rec.alleleMap;
        if (chooseStar) map[merged] = spanningFor(rec, pl, ploidy);
        // Without GT the sample has no likelihoods here; its no-call keeps its ploidy.
        sample.ploidy = ploidy > 0 ? ploidy : (*ploidies)[s];
        sample.gl.clear();
        if (!pl.empty()) {
            // Diploid shortcut: genotype lo/hi stands at lo + hi * (hi + 1) / 2 in PL. With map 0,
            // 2, 1 the merged 0/1 reads record 0/2 at 0 + 3 = 3, and 1/2 reads 1/2 at 1 + 3 = 4. A
            // PL of 30 becomes a log10 likelihood of -3.
            if (ploidy == 2) {
                for (AlleleCount g(int(merged), 2); g.index >= 0; g.advance()) {
                    int32_t first = -1, second = -1;
                    for (size_t e = 0; e <= merged; ++e)
                        for (int32_t c = 0; c < g.counts[e]; ++c) (first < 0 ? first : second) = int32_t(e);
                    const int32_t a = map[size_t(first)], b = map[size_t(second)];
                    const int32_t lo = std::min(a, b), hi = std::max(a, b);
                    sample.gl.push_back(-0.1 * pl[size_t(lo + hi * (hi + 1) / 2)]);
                }
            } else {
                AlleleCount target(recAlts, ploidy);
                for (AlleleCount g(int(merged), ploidy); g.index >= 0; g.advance()) {
                    std::fill(target.counts.begin(), target.counts.end(), 0);
                    // Counts are added, not assigned, because several merged ALTs can share one
                    // record allele, often <NON_REF>. recalc then finds the PL index for the
                    // summed counts.
                    for (size_t e = 0; e <= merged; ++e) target.counts[size_t(map[e])] += g.counts[e];
                    target.recalc();
                    sample.gl.push_back(-0.1 * pl[size_t(target.index)]);
                }
            }
        }
        // A missing AD becomes zeros for every allele, while an absent one stays empty, which
        // writeFormat treats differently. ALTs that share a record allele each show its full
        // count.
        if (adText && !isMissing(adText, adLength)) {
            readCounts(adText, adLength, size_t(recAlts) + 1, "AD", i, p, values);
            f.ad.assign(merged + 1, 0);
            for (size_t e = 0; e <= merged; ++e) f.ad[e] = values[size_t(map[e])];
        } else if (adText) {
            f.ad.assign(merged + 1, 0);
        }
        if (sacText && !isMissing(sacText, sacLength)) {
            readCounts(sacText, sacLength, 2 * (size_t(recAlts) + 1), "SAC", i, p, values);
            f.sac.assign(2 * (merged + 1), 0);
            // SAC has two numbers per allele, so record allele 2 is read from places 4 and 5.
            for (size_t e = 0; e <= merged; ++e) {
                f.sac[2 * e] = values[2 * size_t(map[e])];
                f.sac[2 * e + 1] = values[2 * size_t(map[e]) + 1];
            }
        } else if (sacText) {
            f.sac.assign(2 * (merged + 1), 0);
        }
    }
}

// Tells whether a deletion called at an earlier site reaches over p. Spans that end at or before p
// are thrown away for good, so p must not go back. A deletion starting at p itself does not count.
bool GVCFtyperEngine::coveredByCalledDeletion(uint32_t p) {
    calledDeletions.erase(std::remove_if(calledDeletions.begin(), calledDeletions.end(),
                                         [p](const auto& span) { return span.second <= p; }),
                          calledDeletions.end());
    return std::any_of(calledDeletions.begin(), calledDeletions.end(), [p](const auto& span) { return span.first < p; });
}

// Remembers the reach of the deletions still in the call. The tail shared with REF is not deleted
// and is taken off, leaving at least one ALT base: REF "ATTC" with ALT "AC" shares the C, so the
// span runs from p to p + 3.
void GVCFtyperEngine::addCalledDeletions(uint32_t p) {
    for (const Allele& alt : mergedAlts) {
        if (alt.len <= 0 || alt.tag != KIND_PLAIN || alt.len >= mergedRef.len) continue;
        int32_t shared = 0;
        while (shared < alt.len - 1 && alt.seq[alt.len - 1 - shared] == mergedRef.seq[mergedRef.len - 1 - shared])
            ++shared;
        calledDeletions.emplace_back(p, p + uint32_t(mergedRef.len - shared));
    }
}

// Writes the carried-over FORMAT values and sums the depth per input, which mergeInfo uses for
// records without an INFO DP. Samples without likelihoods write nothing and add no depth.
void GVCFtyperEngine::writeFormat(std::vector<int32_t>& depthSums) {
    depthSums.assign(records.size(), 0);
    const std::vector<std::string>& names = *samples;
    for (size_t i = 0; i < records.size(); ++i) {
        if (!records[i].event) continue;
        for (int32_t column : sampleMaps[i]) {
            const size_t s = size_t(column);
            if (sampleLikelihoods[s].gl.empty()) continue;
            SampleFields& f = fields[s];
            const char* name = names[s].c_str();
            // Without AD in the input the whole depth is credited to REF.
            if (f.ad.empty()) {
                f.ad.assign(mergedAlts.size() + 1, 0);
                f.ad[0] = f.depth;
            }
            record.setFormatInt(name, "AD", f.ad[0]);
            // The call leaves ALTs out by setting their length to 0. They are skipped here and in
            // SAC so that the lists match the ALTs written.
            for (size_t m = 0; m < mergedAlts.size(); ++m)
                if (mergedAlts[m].len > 0) record.setFormatInt(name, "AD", f.ad[m + 1]);
            if (!f.sac.empty()) {
                for (size_t e = 0; e <= mergedAlts.size(); ++e) {
                    if (e > 0 && mergedAlts[e - 1].len <= 0) continue;
                    record.setFormatInt(name, "SAC", f.sac[2 * e]);
                    record.setFormatInt(name, "SAC", f.sac[2 * e + 1]);
                }
            }
            record.setFormatInt(name, "DP", f.depth);
            for (const auto& [key, value] : f.extra) record.setFormat(name, key.c_str(), "%s", value.c_str());
            depthSums[i] += f.depth;
        }
    }
}

// Combines the INFO values of all records key by key. Must follow writeFormat, which supplies
// depthSums.
void GVCFtyperEngine::mergeInfo(const std::vector<int32_t>& depthSums) {
    failedKeys.clear();
    std::vector<int32_t> alleleMap;
    // Accumulators are made on first use and kept in rawData for the rest of the window. A key
    // without a registered builder gets the median; a null result is stored as well, so it is not
    // asked for again.
    const auto rawOf = [this](const std::string& key) -> Annotator::RawData* {
        auto found = rawData.find(key);
        if (found != rawData.end()) return found->second.get();
        std::unique_ptr<Annotator::RawData> raw;
        if (AnnotatorBuilder* builder = AnnotatorRegistry::best(ANNOTATION_INFO, key, typer))
            raw = builder->createRawData(key);
        else
            raw = newMedianRawData(key);
        return rawData.emplace(key, std::move(raw)).first->second.get();
    };
    for (size_t i = 0; i < records.size(); ++i) {
        const InputRecord& rec = records[i];
        if (!rec.event) continue;
        bool hadDepth = false;
        for (VcfFieldIterator it(*rec.event, -1); it.valid(); it.next()) {
            const std::string key(it.key, size_t(it.keyLength));
            if (key == "DP") hadDepth = true;
            // A record starting here gives all its keys but END, DB and BNDHAP. One that only
            // covers p gives just its DP, as its other values belong to another site.
            if (rec.startsHere ? key == "END" || key == "DB" || key == "BNDHAP" : key != "DP") continue;
            if (!it.value || it.valueLength == 0) continue;
            Annotator::RawData* raw = rawOf(key);
            if (!raw) continue;
            if (!raw->accumulate(rec.alleleMap, it.value, size_t(it.valueLength))) {
                // One value that does not parse withdraws the key for this site, since a summary
                // over the remaining inputs would be incomplete. The next site starts afresh.
                failedKeys.insert(key);
                typer->warnOnce(i, "INFO " + key,
                                "INFO " + key + " values of " + typer->inputs[i] +
                                    " that do not parse are left out at their sites");
            }
        }
        if (!hadDepth) {
            const std::string depth = std::to_string(depthSums[i]);
            if (Annotator::RawData* raw = rawOf("DP")) (void)raw->accumulate(rec.alleleMap, depth.data(), depth.size());
        }
    }
    for (auto& [key, raw] : rawData) {
        if (!raw) continue;
        std::string outKey, text;
        if (!failedKeys.count(key) && raw->print(outKey, text)) record.setInfo(key.c_str(), "%s", text.c_str());
        // Resetting after the print, also for failed keys, keeps one site's values out of the
        // next.
        raw->reset();
    }
}

// Cuts the bases that REF and all remaining ALTs share at the end, which happens when the allele
// that needed the long REF was dropped. REF "ATC" with only "GTC" left becomes "A" and "G". At
// least one base stays in each. Stars, <NON_REF> and breakends with a haplotype neither limit the
// cut nor get shortened.
void GVCFtyperEngine::trimAlleles() {
    std::vector<Allele*> trimmed;
    for (size_t m = 0; m < mergedAlts.size(); ++m) {
        Allele& alt = mergedAlts[m];
        if (alt.len <= 0 || alt.tag == KIND_STAR || alt.tag == KIND_NON_REF) continue;
        if (alt.tag == KIND_BND && m < breakends.size() && !breakends[m].hap.empty()) continue;
        trimmed.push_back(&alt);
    }
    int32_t t = mergedRef.len - 1;
    for (const Allele* alt : trimmed) {
        int32_t shared = 0;
        const int32_t cap = std::min(alt->len, mergedRef.len) - 1;
        while (shared < cap && alt->seq[alt->len - 1 - shared] == mergedRef.seq[mergedRef.len - 1 - shared]) ++shared;
        t = std::min(t, shared);
    }
    if (t <= 0) return;
    mergedRef.len -= t;
    for (Allele* alt : trimmed) alt->len -= t;
}

// Takes one position from records to output. It can stop at several points, and from writeFormat
// on a stop must also clear `record`, which already holds values.
void GVCFtyperEngine::processPosition(uint32_t p) {
    bool anyStart = false;
    for (size_t i = 0; i < records.size(); ++i) {
        buildRecord(i, recordAt(i, p), p);
        anyStart = anyStart || (records[i].event && records[i].startsHere);
    }
    if (!anyStart && (emit_mode == EMIT_VARIANT || replaying)) return;
    bool any = false;
    for (const InputRecord& rec : records) any = any || rec.event;
    if (!any) return;

    mergeBreakends();
    const bool snp = unionAlleles(p);
    // No usable ALT is left, so only a reference record is possible; a <NON_REF> placeholder lets
    // the genotype steps run as usual.
    referenceOnly = mergedAlts.empty();
    if (referenceOnly) {
        if (emit_mode == EMIT_VARIANT || replaying) return;
        mergedAlts.push_back({NON_REF_ALLELE.text, 1, KIND_NON_REF});
    }
    // A limit of 0 means no limit.
    if (maxAltAlleles > 0 && mergedAlts.size() > size_t(maxAltAlleles)) selectAlts(p);
    buildAlleleMaps();

    // Samples whose input has no record at p are not touched by mergeGenotypes and would otherwise
    // show the values of the last site.
    for (size_t s = 0; s < sampleLikelihoods.size(); ++s) {
        sampleLikelihoods[s].ploidy = (*ploidies)[s];
        sampleLikelihoods[s].gl.clear();
        SampleFields& f = fields[s];
        f.ad.clear();
        f.sac.clear();
        f.depth = 0;
        f.extra.clear();
    }
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].event) mergeGenotypes(i, p);

    double qual = 0;
    int32_t n = calcVariantQual(mergedRef, mergedAlts, sampleLikelihoods, qual, emit_mode, call_conf, emit_conf,
                                genotype_model, snp);
    // A positive n is the number of called ALTs, 0 means no record, and a negative n asks for a
    // reference record.
    if (n > 0) {
        // A star makes sense only under a deletion that was really called. Otherwise it is taken
        // out of the call, and if nothing else remains the site turns into a reference record or
        // none.
        if (!coveredByCalledDeletion(p)) {
            for (Allele& alt : mergedAlts) {
                if (alt.tag != KIND_STAR || alt.len <= 0) continue;
                alt.len = 0;
                --n;
            }
        }
        addCalledDeletions(p);
        if (n <= 0) n = emit_mode == EMIT_CONFIDENT || emit_mode == EMIT_ALL ? -1 : 0;
    }
    // A replay needs only the deletions noted above, so it stops before any output.
    if (replaying || n == 0) return;
    if (n > 0 && std::none_of(mergedAlts.begin(), mergedAlts.end(),
                              [](const Allele& a) { return a.len > 0 && a.tag != KIND_STAR; }))
        return;

    std::vector<int32_t> depthSums;
    writeFormat(depthSums);
    mergeInfo(depthSums);

    if (n > 0) {
        int64_t depth = 0;
        auto dp = record.info.find("DP");
        // A variant site without any depth is dropped, judged by the merged DP just written.
        if (dp != record.info.end())
            for (const std::string& v : dp->second) depth += leadingInt(v.data(), int32_t(v.size()));
        if (depth == 0) {
            record.clear();
            return;
        }
    } else if (referenceOnly) {
        bool kept = false;
        for (SampleLikelihoods& sample : sampleLikelihoods) {
            if (sample.gl.empty()) continue;
            double sum = 0;
            for (double gl : sample.gl) sum += gl;
            // Likelihoods are PL * -0.1, so the smallest nonzero PL already sums to -0.1. Only a
            // sample whose PLs are all 0 passes this test; it tells nothing about the genotype and
            // becomes a no-call.
            if (sum > -0.09)
                sample.gl.clear();
            else
                kept = true;
        }
        // No sample is informative: confident mode writes nothing, the other mode writes the site
        // with a NaN quality.
        if (!kept) {
            if (emit_mode == EMIT_CONFIDENT) {
                record.clear();
                return;
            }
            qual = std::nan("");
        }
    }
    // Once one remaining ALT has a haplotype, every remaining ALT gets an item, so that the list
    // stays in step with the ALT column.
    bool anyHap = false;
    for (size_t m = 0; m < breakends.size() && m < mergedAlts.size(); ++m)
        anyHap = anyHap || (mergedAlts[m].len > 0 && !breakends[m].hap.empty());
    if (anyHap)
        for (size_t m = 0; m < mergedAlts.size(); ++m)
            if (mergedAlts[m].len > 0)
                record.setInfo("BNDHAP", "%s", m < breakends.size() ? breakends[m].hap.c_str() : "");
    // Trimming changes only lengths, not numbers or order, so the values already written still
    // fit. It comes after the call, when it is known which ALTs remain.
    trimAlleles();
    emitRecord({.pos = p, .ref = &mergedRef, .alts = &mergedAlts, .genotypes = &sampleLikelihoods, .qual = qual});
}
