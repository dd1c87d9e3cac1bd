/*
 * Splits worker records into a sites output and one genotype output per sample group while the
 * merge runs. open() checks the groups and turns them into a per-sample table, and writeHeader()
 * gives each output its share of the samples. copy() feeds a worker range to a RecordSplitter,
 * which sends each column to the outputs that need it and reports the span of each finished
 * record; copy() indexes that span in the sites output and the group outputs before the next
 * record adds bytes. recId runs on across copy() calls, so ranges must arrive in output order.
 */
#include "readdata/vcf/VCFSplitWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

constexpr int64_t BUFFER_SIZE = 65536;

// Column numbers of a data line; sample k is column SAMPLE0 + k.
enum : int { CHROM = 0, POS = 1, ID = 2, REF = 3, INFO = 7, FORMAT = 8, SAMPLE0 = 9 };

// Routes the bytes of worker records, column by column, to the sites output
// and the group outputs. Pieces of a line may come in several reads; the
// state carries over. One line at most ends per fed piece (reads stop at the
// newline), so the caller checks `corrupt` and `recordDone` after each feed.
class RecordSplitter {
public:
    enum Fault { NONE, NO_POS, BAD_POS, OTHER_CONTIG };

    // smgrps and contig are kept as references and must outlive the splitter. The open flags are
    // sized from the member, because the parameter "groups" has been moved from by then.
    RecordSplitter(IOHandle& sites, std::vector<IOHandle*> groups, const std::vector<int32_t>& smgrps,
                   const std::string& contig)
        : sites(sites), groups(std::move(groups)), smgrps(smgrps), contig(contig), open(this->groups.size(), 0) {}

    void feed(const char* p, const char* end, uint32_t recId);

    // Inside a line (the range must end at a line end).
    bool inLine() const { return !lineStart; }

    // Cleared by the next feed, so a bad record is reported once even if its rest takes more
    // reads.
    Fault corrupt = NONE;
    bool recordDone = false;
    // [start, end) of the record just done.
    int32_t start = 0;
    int32_t stop = 0;

private:
    void beginLine(char first);
    void piece(const char* p, size_t n);
    void separator(char c);
    void infoBytes(const char* p, size_t n);
    void scanEnd(char c);
    void endInfo(char c);
    void toGroups(const char* p, size_t n);
    void toGroup(size_t g, const char* p, size_t n);
    // Group of sample column k, or -1; `last` tells whether it ends the line.
    int32_t groupOf(int k, bool& last) const;

    IOHandle& sites;
    std::vector<IOHandle*> groups;
    const std::vector<int32_t>& smgrps;
    const std::string& contig;
    // Per group: its line was begun and not yet ended.
    std::vector<char> open;

    bool lineStart = true;
    bool comment = false;
    bool skip = false;
    int column = 0;
    std::string chrom;
    std::string posText;
    int64_t pos = 0;
    int64_t refLength = 0;
    // "RECID=", ten digits and the terminator need 17 bytes.
    char recIdText[24] = {};

    // INFO: bytes seen, a '.' not yet written, and the END scan.
    int64_t infoLength = 0;
    bool heldDot = false;
    int endMatched = 0;  // characters of "END=" matched in this item; -1: not END
    bool inEndValue = false;
    // Keeps an item "END=" without digits from counting as END=0.
    int endDigits = 0;
    int64_t endValue = 0;
    int64_t endFound = -1;
};

void RecordSplitter::beginLine(char first) {
    lineStart = false;
    comment = first == '#';
    skip = false;
    column = CHROM;
    chrom.clear();
    posText.clear();
    refLength = 0;
    infoLength = 0;
    heldDot = false;
    endMatched = 0;
    inEndValue = false;
    endDigits = 0;
    endValue = 0;
    endFound = -1;
}

// The range may start or stop anywhere in a line; a field cut in two is passed on as two pieces,
// and the column changes only when its separator arrives.
void RecordSplitter::feed(const char* p, const char* end, uint32_t recId) {
    corrupt = NONE;
    recordDone = false;
    snprintf(recIdText, sizeof recIdText, "RECID=%u", recId);
    while (p < end) {
        if (lineStart) beginLine(*p);
        // '#' lines go whole to the sites output and the rest of corrupt lines to none. Neither
        // sets recordDone, so they use up no RECID.
        if (comment || skip) {
            const char* newline = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
            const char* to = newline ? newline + 1 : end;
            if (comment) (void)sites.write(p, to - p);
            if (newline) lineStart = true;
            p = to;
            continue;
        }
        const char* to = p;
        while (to < end && *to != '\t' && *to != '\n') ++to;
        piece(p, static_cast<size_t>(to - p));
        p = to;
        if (p < end) separator(*p++);
    }
}

int32_t RecordSplitter::groupOf(int k, bool& last) const {
    // -1 must be sorted out first, since it has the GROUP_END bit set as well. With groups {0,2}
    // and {1} the table is 0, 1|GROUP_END, 0|GROUP_END: sample 0 is followed by a tab in group 0,
    // samples 1 and 2 by a newline in theirs.
    if (k < 0 || static_cast<size_t>(k) >= smgrps.size() || smgrps[static_cast<size_t>(k)] == -1) return -1;
    int32_t entry = smgrps[static_cast<size_t>(k)];
    last = (entry & VCFSplitWriter::GROUP_END) != 0;
    return entry & ~VCFSplitWriter::GROUP_END;
}

void RecordSplitter::toGroups(const char* p, size_t n) {
    for (size_t g = 0; g < groups.size(); ++g) toGroup(g, p, n);
}

void RecordSplitter::toGroup(size_t g, const char* p, size_t n) {
    // A group whose line has ended takes no more bytes, so the closing newline that separator()
    // sends to all groups has no effect on complete lines.
    if (!open[g]) return;
    (void)groups[g]->write(p, static_cast<int64_t>(n));
    if (n && p[n - 1] == '\n') open[g] = 0;
}

void RecordSplitter::piece(const char* p, size_t n) {
    if (column == CHROM) {
        chrom.append(p, n);
    } else if (column == POS) {
        // CHROM and POS are held back until separator() has checked them. A piece cut at 32 bytes
        // is still over the 10 characters allowed there, so an overlong field is refused and not
        // misread.
        posText.append(p, std::min<size_t>(n, 32));
    } else if (column < INFO) {
        (void)sites.write(p, static_cast<int64_t>(n));
        if (column == REF) refLength += static_cast<int64_t>(n);
    } else if (column == INFO) {
        infoBytes(p, n);
    } else if (column == FORMAT) {
        toGroups(p, n);
    } else {
        bool last = false;
        int32_t g = groupOf(column - SAMPLE0, last);
        if (g >= 0) toGroup(static_cast<size_t>(g), p, n);
    }
}

void RecordSplitter::infoBytes(const char* p, size_t n) {
    if (!n) return;
    for (size_t i = 0; i < n; ++i) scanEnd(p[i]);
    // RECID goes in front of the worker's INFO: with record number 7, "DP=5" becomes
    // "RECID=7;DP=5", "." becomes "RECID=7" and ".x" becomes "RECID=7;.x".
    if (infoLength == 0) {
        (void)sites.write(recIdText, static_cast<int64_t>(strlen(recIdText)));
        if (p[0] == '.') {
            // "." alone becomes "RECID=n"; decided by the next byte.
            heldDot = true;
            ++p;
            --n;
            infoLength = 1;
            if (!n) return;
        } else {
            (void)sites.write(";", 1);
        }
    }
    if (heldDot) {
        (void)sites.write(";.", 2);
        heldDot = false;
    }
    (void)sites.write(p, static_cast<int64_t>(n));
    infoLength += static_cast<int64_t>(n);
}

void RecordSplitter::scanEnd(char c) {
    if (c == ';') {
        if (inEndValue && endDigits > 0 && endFound < 0) endFound = endValue;
        endMatched = 0;
        inEndValue = false;
        endDigits = 0;
        endValue = 0;
        return;
    }
    if (inEndValue) {
        // The bound keeps the multiplication far from int64 overflow. An item with digits left
        // after passing 2^40, or with a non-digit in its value, is ignored as a whole.
        if (c >= '0' && c <= '9' && endValue < (int64_t{1} << 40)) {
            endValue = endValue * 10 + (c - '0');
            ++endDigits;
        } else {
            inEndValue = false;
            endMatched = -1;
        }
    } else if (endMatched >= 0) {
        // Matching starts anew after each ';', so "CIEND=5" fails at its first character and is
        // not taken for END.
        if (c == "END="[endMatched]) {
            if (++endMatched == 4) inEndValue = true;
        } else {
            endMatched = -1;
        }
    }
}

void RecordSplitter::endInfo(char c) {
    // The last item has no ';' after it, so its value is taken over here. As in scanEnd(), the
    // first END with digits wins.
    if (inEndValue && endDigits > 0 && endFound < 0) endFound = endValue;
    // An empty INFO column never reached the write in infoBytes(). The sites line ends here
    // whatever follows, while the groups get RECID as their whole INFO, with the source's
    // separator.
    if (infoLength == 0) (void)sites.write(recIdText, static_cast<int64_t>(strlen(recIdText)));
    (void)sites.write("\n", 1);
    std::string text = recIdText;
    text.push_back(c);
    toGroups(text.data(), text.size());
}

void RecordSplitter::separator(char c) {
    const bool lineEnd = c == '\n';
    if (column == CHROM) {
        if (lineEnd) {
            // Nothing of this line has been written yet, so no output is left with a partial
            // record. The same holds for the POS and contig faults below.
            corrupt = NO_POS;
            lineStart = true;
            return;
        }
        column = POS;
        return;
    }
    if (column == POS) {
        // Ten digits hold INT32_MAX (2147483647), and the digit test refuses signs and blanks that
        // strtoll would accept.
        bool digits = !posText.empty() && posText.size() <= 10 &&
                      std::all_of(posText.begin(), posText.end(), [](char d) { return d >= '0' && d <= '9'; });
        pos = digits ? strtoll(posText.c_str(), nullptr, 10) : 0;
        if (lineEnd || pos < 1 || pos > INT32_MAX) {
            corrupt = BAD_POS;
        } else if (chrom != contig) {
            corrupt = OTHER_CONTIG;
        }
        if (corrupt != NONE) {
            skip = !lineEnd;
            lineStart = lineEnd;
            return;
        }
        std::string head = chrom + "\t" + posText + "\t";
        (void)sites.write(head.data(), static_cast<int64_t>(head.size()));
        std::fill(open.begin(), open.end(), 1);
        toGroups(head.data(), head.size());
        column = ID;
        return;
    }
    if (column < INFO) {
        (void)sites.write(&c, 1);
        // Groups get '.' for ID, REF, ALT, QUAL and FILTER; the real values go to the sites
        // output.
        const char dot[2] = {'.', c};
        toGroups(dot, 2);
    } else if (column == INFO) {
        endInfo(c);
    } else if (column == FORMAT) {
        toGroups(&c, 1);
    } else {
        bool last = false;
        int32_t g = groupOf(column - SAMPLE0, last);
        // The group's highest sample is followed by a newline in place of the tab, even when the
        // source line goes on with samples of other groups.
        if (g >= 0) toGroup(static_cast<size_t>(g), last ? "\n" : &c, 1);
    }
    ++column;
    if (!lineEnd) return;
    // A line shorter than a group's samples still ends that group's line.
    for (size_t g = 0; g < groups.size(); ++g) toGroup(g, "\n", 1);
    lineStart = true;
    recordDone = true;
    start = static_cast<int32_t>(pos - 1);
    // END is 1-based inclusive and thus already the 0-based exclusive end. POS 101 with REF ACG
    // gives 100 to 103; with END=150 it gives 100 to 150.
    int64_t to = endFound >= 0 ? endFound : pos - 1 + refLength;
    stop = static_cast<int32_t>(std::min<int64_t>(to, INT32_MAX));
}

}  // namespace

// Call it before writeHeader(): the headers of all outputs are made from this one, and their
// records carry RECID.
void addSplitHeaderLines(VCFHeader& header) {
    header.addInfo("RECID", "1", "Integer", "\"ID to link records split by sample\"");
}

VCFSplitWriter::VCFSplitWriter(std::string writerName, const GenomeIndex::Param& parameters)
    : GVCFWriter(std::move(writerName), parameters) {}

VCFSplitWriter::~VCFSplitWriter() = default;

void VCFSplitWriter::open(const std::string& outputPath, const Groups& groups) {
    // Every group is checked before any file is created.
    std::vector<int32_t> entries;
    int32_t number = 0;
    for (const auto& [groupPath, samples] : groups) {
        if (samples.empty()) {
            throw InvalidArgument(
                errorMessage("%s: Sample group of output %s has no sample\n", name.c_str(), groupPath.c_str()));
        }
        for (int32_t sample : samples) {
            // A slot other than -1 is taken, by another group or by the same one, so a sample
            // repeated within its group is refused too.
            if (sample < 0 || (static_cast<size_t>(sample) < entries.size() && entries[static_cast<size_t>(sample)] != -1)) {
                throw InvalidArgument(errorMessage("%s: Sample %d of output %s is not in exactly one group\n",
                                                   name.c_str(), sample, groupPath.c_str()));
            }
            if (entries.size() <= static_cast<size_t>(sample)) entries.resize(static_cast<size_t>(sample) + 1, -1);
            entries[static_cast<size_t>(sample)] = number;
        }
        // The highest sample is the last of its group to appear in a line, whatever order the
        // caller listed them in.
        entries[static_cast<size_t>(*std::max_element(samples.begin(), samples.end()))] |= GROUP_END;
        ++number;
    }
    VCFWriter::open(outputPath);
    parts.clear();
    groupPaths.clear();
    for (const auto& entry : groups) {
        auto part = std::make_unique<VCFWriter>(name);
        // param has to be in place before open(), which hands it to openGenomeIndex(). With
        // sharded off, contigs without records in this output are left out of its index.
        part->param = param;
        part->param.sharded = false;
        part->open(entry.first);
        parts.push_back(std::move(part));
        groupPaths.push_back(entry.first);
    }
    smgrps = std::move(entries);
    recId = 0;
    splitContig.clear();
}

void VCFSplitWriter::writeHeader(VCFHeader& header) {
    VCFHeader sites(header);
    sites.setSamples({});
    VCFWriter::writeHeader(sites);
    for (size_t g = 0; g < parts.size(); ++g) {
        // smgrps may be shorter than the header's sample list; samples past its end, like those
        // marked -1, get no column in any group.
        std::vector<std::string> names;
        for (size_t k = 0; k < header.samples().size() && k < smgrps.size(); ++k)
            if (smgrps[k] != -1 && static_cast<size_t>(smgrps[k] & ~GROUP_END) == g) names.push_back(header.samples()[k]);
        VCFHeader group(header);
        group.setSamples(std::move(names));
        parts[g]->writeHeader(group);
    }
}

int VCFSplitWriter::setAsync(thread_coop* pool) {
    for (auto& part : parts) (void)part->setAsync(pool);
    return VCFWriter::setAsync(pool);
}

void VCFSplitWriter::copy(IOHandle& source, const GenomeIndex::ContigIndex& workerIndex) {
    // merge() has begun the contig for the sites output before it calls here. The group outputs
    // are begun here instead, once per contig, however many ranges it has.
    if (splitContig != workerIndex.name) {
        for (auto& part : parts) part->beginContig(workerIndex.name);
        splitContig = workerIndex.name;
    }
    std::vector<IOHandle*> groupOutputs;
    for (auto& part : parts) groupOutputs.push_back(part->output());
    RecordSplitter splitter(*out, std::move(groupOutputs), smgrps, workerIndex.name);

    bool failed = false;
    bool readFailed = source.seek(workerIndex.firstOffset, SEEK_SET) < 0;
    // Virtual offsets of a BGZF source cannot be subtracted to get a byte count, so the range end
    // limits the reads of a plain source only. Otherwise the stop at each newline keeps reads
    // inside the range.
    const bool plain = source.voffset() < 0;
    std::vector<char> buffer(BUFFER_SIZE);
    int64_t at = workerIndex.firstOffset;
    while (!readFailed && at < workerIndex.lastOffset) {
        int64_t room = BUFFER_SIZE - 1;
        if (plain) room = std::min(room, workerIndex.lastOffset - at);
        int64_t n = source.read_until(buffer.data(), room, '\n');
        if (n <= 0) {
            readFailed = true;
            break;
        }
        splitter.feed(buffer.data(), buffer.data() + n, recId);
        // Faults are printed and the loop goes on, so that one run can list several corrupt
        // records; the exception follows after the range.
        if (splitter.corrupt == RecordSplitter::NO_POS) {
            fputs(errorMessage("%s: corrupted temp file, no POS column at record %d\n", name.c_str(),
                               static_cast<int>(recId)),
                  stderr);
            failed = true;
        } else if (splitter.corrupt == RecordSplitter::BAD_POS) {
            fputs(errorMessage("%s: corrupted temp file, invalid POS column at record %d\n", name.c_str(),
                               static_cast<int>(recId)),
                  stderr);
            failed = true;
        } else if (splitter.corrupt == RecordSplitter::OTHER_CONTIG) {
            fputs(errorMessage("%s: corrupted temp file, contig other than %s at record %d\n", name.c_str(),
                               workerIndex.name.c_str(), static_cast<int>(recId)),
                  stderr);
            failed = true;
        }
        if (splitter.recordDone) {
            indexRecord(splitter.start, splitter.stop);
            for (auto& part : parts) VCFWriter::RecordScope indexed(*part, splitter.start, splitter.stop);
            ++recId;
        }
        at = source.seek(0, SEEK_CUR);
        if (at < 0) readFailed = true;
    }
    if (readFailed || splitter.inLine()) {
        fputs(errorMessage("%s: Failed to read from temp file, %s\n", name.c_str(),
                           source.error() ? source.error_text() : "truncated"),
              stderr);
        failed = true;
    }
    // The splitter ignores the results of its writes; a failure shows up here at the latest,
    // through each handle's error state.
    for (size_t g = 0; g < parts.size(); ++g) {
        IOHandle* groupOut = parts[g]->output();
        if (groupOut->error()) {
            fputs(errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), groupPaths[g].c_str(),
                               groupOut->error_text()),
                  stderr);
            failed = true;
        }
    }
    if (out->error()) {
        fputs(errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(), out->error_text()),
              stderr);
        failed = true;
    }
    if (failed) throw RuntimeError(errorMessage("%s: Error splitting output", name.c_str()));
}

void VCFSplitWriter::close() {
    // Each part is a full writer with its own index, so its close() finishes its last contig and
    // saves that index.
    VCFWriter::close();
    for (auto& part : parts) part->close();
    parts.clear();
    groupPaths.clear();
    smgrps.clear();
}
