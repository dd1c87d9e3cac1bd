/*
 * Builds, joins, stores and emits reference blocks that hold one GQ, DP and base per position plus
 * one PL minimum per genotype. Blocks enter through readFGQB or parseGQBlock, are joined pairwise
 * by mergeGQBlock, and leave through writeFGQB while unfinished or through recordFromGQBlock when
 * complete. The per-position vectors must stay as long as end - start, because the trimming and
 * joining steps index them by position. recordFromGQBlock has to come last, since it sorts two of
 * those vectors.
 */
#include "readdata/vcf/GQBlock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFRecord.h"

void GQBlock::reset() {
    bandLow = bandHigh = -1;
    // Collapses onto the old end, so an emptied block still marks how far positions are covered;
    // mergeGQBlock compares against it.
    start = end;
    minPL.clear();
    GQs.clear();
    DPs.clear();
    bases.clear();
}

void GQBlock::resetAt(uint32_t position) {
    // Must precede reset(), which copies `end` into `start`.
    end = position;
    reset();
}

namespace {

// Runs of values: "v" once, "vxn" for n repeats, joined by '+'.
void appendRuns(std::string& line, const std::vector<int32_t>& values) {
    // Writes 30, 30, 30, 12 as "30x3+12" and a tab; no values give just the tab.
    char number[48];
    for (size_t i = 0; i < values.size();) {
        size_t j = i + 1;
        while (j < values.size() && values[j] == values[i]) ++j;
        if (i) line.push_back('+');
        if (j - i == 1)
            snprintf(number, sizeof number, "%d", values[i]);
        else
            snprintf(number, sizeof number, "%dx%zu", values[i], j - i);
        line += number;
        i = j;
    }
    line.push_back('\t');
}

// Signed decimal at p (leading '+' or '-' allowed); false when none.
bool parseLong(const char*& p, long long& value) {
    // strtoll starts from here to see the sign again. The digit test beforehand matters because
    // strtoll skips white space and could otherwise run through a tab into the next field. A
    // number out of range sets errno and fails.
    const char* begin = p;
    if (*p == '+' || *p == '-') ++p;
    if (*p < '0' || *p > '9') return false;
    errno = 0;
    value = strtoll(begin, const_cast<char**>(&p), 10);
    return errno == 0;
}

bool expectTab(const char*& p) {
    if (*p != '\t') return false;
    ++p;
    return true;
}

// Decodes a value-run field up to its tab into exactly `n` values.
bool decodeRuns(const char*& p, std::vector<int32_t>& values, size_t n) {
    values.clear();
    while (*p != '\t') {
        long long value = 0, count = 1;
        if (!parseLong(p, value)) return false;
        if (*p == 'x') {
            ++p;
            if (!parseLong(p, count) || count < 1) return false;
        }
        // Tested before inserting, so an oversized count is refused without allocating for it. It
        // also keeps values.size() at or below `n`, so the subtraction cannot wrap.
        if (static_cast<unsigned long long>(count) > n - values.size()) return false;
        values.insert(values.end(), static_cast<size_t>(count), static_cast<int32_t>(value));
        if (*p == '+') {
            ++p;
            // A '+' must be followed by another run, so "5x2+" fails while "5x2+7" gives 5, 5, 7.
            if (*p == '\t') return false;
        } else if (*p != '\t') {
            return false;
        }
    }
    ++p;
    return values.size() == n;
}

}  // namespace

bool GQBlock::writeFGQB(IOHandle& out, const std::string& contig) const {
    std::string line = "#FGQB\t";
    char number[96];
    // Length and 1-based start are written in place of the end: [99, 102) gives length 3 and start
    // 100, from which readFGQB rebuilds both bounds.
    snprintf(number, sizeof number, "%lld\t%d\t%d\t", static_cast<long long>(end) - static_cast<long long>(start),
             bandLow, bandHigh);
    line += number;
    line += contig;
    snprintf(number, sizeof number, "\t%lld\t", static_cast<long long>(start) + 1);
    line += number;
    for (size_t i = 0; i < bases.size();) {
        size_t j = i + 1;
        while (j < bases.size() && bases[j] == bases[i]) ++j;
        line.push_back(bases[i]);
        // Bases carry the number of further repeats, unlike the totals in appendRuns: AAAC becomes
        // "A2C". readFGQB adds the one back.
        if (j - i > 1) line += std::to_string(j - i - 1);
        i = j;
    }
    line.push_back('\t');
    appendRuns(line, DPs);
    appendRuns(line, GQs);
    for (size_t i = 0; i < minPL.size(); ++i) {
        if (i) line.push_back(',');
        line += std::to_string(minPL[i]);
    }
    line.push_back('\n');
    int64_t written = out.write(line.data(), static_cast<int64_t>(line.size()));
    return written == static_cast<int64_t>(line.size()) && !out.error();
}

bool GQBlock::readFGQB(IOHandle& in, char* contig, size_t capacity) {
    // Remembered so that a line of another kind can be handed back unread; the input therefore has
    // to be seekable.
    int64_t at = in.seek(0, SEEK_CUR);
    if (at < 0) return false;
    char head[6];
    int64_t n = in.read(head, 6);
    if (n < 0) return false;
    if (n < 6 || memcmp(head, "#FGQB\t", 6) != 0) {
        if (in.seek(at, SEEK_SET) < 0) return false;
        reset();
        // Both outcomes return true, so an empty `contig` is how a caller learns that no FGQB line
        // was there.
        if (capacity) contig[0] = 0;
        return true;
    }
    std::string line;
    char piece[4096];
    for (;;) {
        // A line can be longer than the buffer, so pieces are appended until the newline; input
        // that ends before one is rejected below.
        int64_t got = in.read_until(piece, sizeof piece, '\n');
        if (got < 0) return false;
        if (got == 0) break;
        line.append(piece, static_cast<size_t>(got));
        if (piece[got - 1] == '\n') break;
    }
    if (line.empty() || line.back() != '\n') return false;
    const char* p = line.c_str();
    long long length = 0, low = 0, high = 0, pos = 0;
    if (!parseLong(p, length) || !expectTab(p) || !parseLong(p, low) || !expectTab(p) || !parseLong(p, high) ||
        !expectTab(p)) {
        return false;
    }
    const char* tab = strchr(p, '\t');
    // `>=` leaves room for the terminating NUL.
    if (!tab || static_cast<size_t>(tab - p) >= capacity) return false;
    memcpy(contig, p, static_cast<size_t>(tab - p));
    contig[tab - p] = 0;
    p = tab + 1;
    if (!parseLong(p, pos) || !expectTab(p) || pos < 1 || length < 0 || pos - 1 + length > UINT32_MAX) return false;
    // The block is filled while parsing goes on, so after a later failure it holds partial content
    // and must not be used.
    bandLow = static_cast<int32_t>(low);
    bandHigh = static_cast<int32_t>(high);
    start = static_cast<uint32_t>(pos - 1);
    end = static_cast<uint32_t>(pos - 1 + length);
    size_t count = static_cast<size_t>(length);
    bases.clear();
    while (*p != '\t') {
        if (*p == '\n' || *p == 0) return false;
        char base = *p++;
        long long repeats = 0;
        if (*p >= '0' && *p <= '9' && !parseLong(p, repeats)) return false;
        if (static_cast<unsigned long long>(repeats) + 1 > count - bases.size()) return false;
        bases.insert(bases.end(), static_cast<size_t>(repeats) + 1, base);
    }
    ++p;
    // The order of the calls follows the field order, as each one moves `p` past its own tab.
    if (bases.size() != count || !decodeRuns(p, DPs, count) || !decodeRuns(p, GQs, count)) return false;
    minPL.clear();
    while (*p != '\n') {
        long long value = 0;
        if (!parseLong(p, value)) return false;
        minPL.push_back(static_cast<int32_t>(value));
        if (*p == ',') {
            ++p;
            if (*p == '\n') return false;
        } else if (*p != '\n') {
            return false;
        }
    }
    return p + 1 == line.c_str() + line.size();
}

namespace {

std::vector<std::string> splitAll(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t from = 0;
    for (;;) {
        size_t at = text.find(separator, from);
        // Empty pieces are kept, and an empty text gives one empty piece, so keys and values stay
        // paired by position.
        pieces.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return pieces;
        from = at + 1;
    }
}

}  // namespace

void parseGQBlock(GQBlock& block, const std::string& format, const std::string& sample) {
    std::vector<std::string> keys = splitAll(format, ':');
    std::vector<std::string> values = splitAll(sample, ':');
    if (keys.size() != values.size()) {
        throw RuntimeError(errorMessage("block record has %zu FORMAT keys but %zu values\n", keys.size(),
                                        values.size()));
    }
    // Start and end must span at least one position: with n = 0 the assignments leave DPs and GQs
    // empty and the check below throws.
    size_t n = block.end - block.start;
    block.DPs.clear();
    block.GQs.clear();
    block.minPL.clear();
    for (size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] == "DP") {
            // The record has one value for the whole block, so it is repeated: DP 30 over 3
            // positions becomes 30, 30, 30.
            block.DPs.assign(n, static_cast<int32_t>(strtol(values[k].c_str(), nullptr, 10)));
        } else if (keys[k] == "GQ") {
            block.GQs.assign(n, static_cast<int32_t>(strtol(values[k].c_str(), nullptr, 10)));
        } else if (keys[k] == "PL") {
            for (const std::string& v : splitAll(values[k], ','))
                block.minPL.push_back(static_cast<int32_t>(strtol(v.c_str(), nullptr, 10)));
        }
    }
    if (block.DPs.empty() || block.GQs.empty()) {
        throw RuntimeError(errorMessage("block record without DP or GQ values\n"));
    }
    block.bases.assign(n, '.');
    // The record does not carry the band, so its GQ fills both bounds. mergeGQBlock compares
    // bandLow alone, hence such blocks join only on equal values.
    block.bandLow = block.bandHigh = block.GQs[0];
}

namespace {

// Drops the first n positions of a block.
void dropFront(GQBlock& b, uint32_t n) {
    b.GQs.erase(b.GQs.begin(), b.GQs.begin() + n);
    b.DPs.erase(b.DPs.begin(), b.DPs.begin() + n);
    b.bases.erase(b.bases.begin(), b.bases.begin() + n);
    b.start += n;
}

void truncateTo(GQBlock& b, uint32_t newEnd) {
    // `newEnd` must lie within [start, end]; below the start the unsigned difference would wrap
    // into a huge size.
    size_t keep = newEnd - b.start;
    b.GQs.resize(keep);
    b.DPs.resize(keep);
    b.bases.resize(keep);
    b.end = newEnd;
}

// `a` stays pending: its content moves to `b`, `a` is left empty.
void keepPending(GQBlock& a, GQBlock& b) {
    std::swap(a, b);
    a.reset();
}

}  // namespace

void mergeGQBlock(GQBlock& a, GQBlock& b) {
    // `b` adds nothing behind the start of `a`, so its content is dropped and `a` goes on pending.
    if (b.end <= a.start) {
        keepPending(a, b);
        return;
    }
    if (b.end > a.end) {
        // A gap separates the two, so both stand unchanged and `a` is complete.
        if (b.start > a.end) return;
        if (b.bandLow != a.bandLow) {
            // Positions covered twice stay with `a`: for [100, 150) and [140, 200) in different
            // bands, `b` loses 10 positions and becomes [150, 200).
            dropFront(b, a.end - b.start);
            return;
        }
        // Same band: only the part of `b` behind `a` is appended. With [100, 150) and [140, 200)
        // that skips 10 entries and gives [100, 200); for touching blocks it is 0.
        uint32_t from = a.end - b.start;
        a.GQs.insert(a.GQs.end(), b.GQs.begin() + from, b.GQs.end());
        a.DPs.insert(a.DPs.end(), b.DPs.begin() + from, b.DPs.end());
        a.bases.insert(a.bases.end(), b.bases.begin() + from, b.bases.end());
        if (a.minPL.size() != b.minPL.size()) {
            throw RuntimeError(errorMessage("reference blocks with %zu and %zu PL values cannot be joined\n",
                                            a.minPL.size(), b.minPL.size()));
        }
        // Keeps the minimum per genotype: {0, 30, 400} and {0, 27, 410} give {0, 27, 400}.
        for (size_t i = 0; i < a.minPL.size(); ++i) a.minPL[i] = std::min(a.minPL[i], b.minPL[i]);
        a.end = b.end;
        keepPending(a, b);
        return;
    }
    // `b` ends inside `a` or level with it, so `a` is cut back to that end and the values of `b`
    // are dropped: [100, 200) with [120, 150) leaves [100, 150) pending.
    truncateTo(a, b.end);
    keepPending(a, b);
}

void recordFromGQBlock(VCFRecord& record, GQBlock& block, const std::string& contig, const std::string& sample) {
    // Static, so that the allele in the record stays valid after this function returns.
    static const char NON_REF_CODE[] = "\x0e";
    record.clear();
    record.chrom = contig;
    record.pos = static_cast<int32_t>(block.start);
    record.end = static_cast<int32_t>(block.end);
    record.ref = VCFRecord::Allele{block.bases.data(), 1};
    record.alts.push_back(VCFRecord::Allele{NON_REF_CODE, 1});
    // The exclusive 0-based end equals the inclusive 1-based last position, so it needs no
    // adjustment: [99, 102) has END 102.
    record.setInfoLong("END", static_cast<int64_t>(block.end));
    // Position order is lost from here on, so the block may no longer be merged or written as an
    // FGQB line. DPs must not be empty, as front() is read below.
    std::sort(block.DPs.begin(), block.DPs.end());
    std::sort(block.GQs.begin(), block.GQs.end());
    const char* s = sample.c_str();
    record.setFormatInt(s, "MIN_DP", block.DPs.front());
    record.setFormatInt(s, "DP", block.DPs[block.DPs.size() / 2]);
    VCFRecord::Values& pl = record.format[sample]["PL"];
    for (int32_t v : block.minPL) pl.push_back(std::to_string(v));
    std::string gt;
    // With REF and one ALT there is one more PL than there are allele copies: 3 PLs give "0/0", 2
    // give "0".
    for (size_t i = 1; i < block.minPL.size(); ++i) gt += i == 1 ? "0" : "/0";
    record.format[sample]["GT"].push_back(gt);
    int32_t gq = 0;
    if (block.minPL.size() == 1) {
        gq = 99;
    } else if (block.minPL.size() > 1) {
        std::vector<int32_t> sorted = block.minPL;
        std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end());
        // GQ comes from the block's smallest PLs, not from its GQs: {0, 27, 400} gives 27, capped
        // at 99. The partial sort needs two values, hence the separate case for one.
        gq = std::min(99, sorted[1] - sorted[0]);
    }
    record.setFormatInt(s, "GQ", gq);
}
