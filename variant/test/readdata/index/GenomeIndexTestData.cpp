/*
 * Generates seeded VCF text together with a plain record list, indexes such a file, and answers
 * region queries in two ways that tests can compare. makeVcf fills text and list from the same
 * values, so expectedRegion can scan the list without any index. indexDataFile turns the file into
 * contig indexes by passing on the byte offsets around each line, and readRegion goes back from
 * the chunks of a query to lines in the file. Both share nextLine, whose buffer belongs to the
 * caller and must be freed there. Records have to be grouped by contig and sorted by start.
 */
#include "readdata/index/GenomeIndexTestData.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>

#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/vcf/VcfLineParser.h"
#include "support/SyntheticGenome.h"

namespace indextest {

namespace {

// `n` random bases, drawn from the next number of `rng`.
std::string randomBases(std::mt19937_64& rng, int n) {
    // One number is drawn whatever n is, so the length of a sequence does not shift the draws that
    // follow.
    return testkit::seededBases(rng(), size_t(n));
}

// Reads one line; false at the end. `text` is the line without its newline.
bool nextLine(IOHandle& in, std::string& text, char*& buffer, size_t& capacity) {
    // The call may replace the buffer and its capacity, which is why both are passed by reference
    // and kept from line to line.
    int64_t n = handleGetline(in, &buffer, &capacity, '\n');
    // End of data and a read error both end up here; a caller that must tell them apart asks the
    // handle for its error.
    if (n <= 0) return false;
    // A last line without a newline keeps its full length. An empty line has n = 1, becomes 0, and
    // still returns true.
    if (buffer[n - 1] == '\n') --n;
    text.assign(buffer, static_cast<size_t>(n));
    return true;
}

}  // namespace

SimVcf makeVcf(uint64_t seed, const std::vector<SimContig>& contigs) {
    std::mt19937_64 rng(seed);
    SimVcf vcf;
    std::string& t = vcf.text;
    t += "##fileformat=VCFv4.2\n";
    for (const SimContig& c : contigs) t += "##contig=<ID=" + c.name + ",length=" + std::to_string(c.length) + ">\n";
    t += "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End position\">\n";
    t += "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n";
    t += "##INFO=<ID=PAD,Number=1,Type=String,Description=\"Padding\">\n";
    t += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
    for (const SimContig& c : contigs) {
        if (c.records == 0) continue;
        // Steps are drawn from 0 to 2 * meanGap, so they average meanGap and the records spread
        // over the contig. For length 2000000 and 3000 records, meanGap is 666 and a step is at
        // most 1332.
        uint32_t meanGap = static_cast<uint32_t>(c.length / (c.records + 1));
        uint32_t pos = 1;
        for (int r = 0; r < c.records; ++r) {
            uint64_t roll = rng() % 100;
            // A roll below 6 leaves pos as it was, which gives records that share a start. The
            // first record of a contig always draws a step.
            if (roll >= 6 || r == 0) pos += static_cast<uint32_t>(rng() % (2 * meanGap + 1));
            // Leaves room for the longest REF of 61 bases before the contig end. The contig may
            // therefore get fewer records than asked for.
            if (pos > static_cast<uint32_t>(c.length) - 80) break;
            SimRecord rec;
            rec.contig = c.name;
            rec.start = pos - 1;
            std::string ref, alt, info = "DP=" + std::to_string(rng() % 60);
            if (rng() % 100 < 4) {
                ref = randomBases(rng, 1);
                alt = "<DEL>";
                uint32_t span = 1 + static_cast<uint32_t>(rng() % 300000);
                uint32_t end = std::min<uint32_t>(pos + span, static_cast<uint32_t>(c.length));
                info = "END=" + std::to_string(end) + ";" + info;
                // END is 1-based and inclusive, which is the same number as a 0-based exclusive
                // end, so no correction is needed. With pos 101 and span 50, END is 151 and the
                // record covers [100, 151).
                rec.end = end;
            } else {
                int refLength = rng() % 10 == 0 ? 2 + static_cast<int>(rng() % 60) : 1;
                ref = randomBases(rng, refLength);
                alt = randomBases(rng, 1 + static_cast<int>(rng() % 3));
                rec.end = rec.start + static_cast<uint32_t>(refLength);
            }
            // Padding of 0 to 149 characters makes line lengths uneven, so a wrong byte offset
            // cannot fit by chance of a regular layout.
            info += ";PAD=" + std::string(rng() % 150, 'x');
            rec.line = c.name + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t50\tPASS\t" + info +
                       "\tGT\t0/1";
            t += rec.line + "\n";
            vcf.records.push_back(std::move(rec));
        }
    }
    return vcf;
}

bool indexDataFile(GenomeIndex& index, const std::string& dataPath, const std::vector<Contig>& contigs) {
    auto in = openHandleAuto(dataPath, "r");
    if (!in) return false;
    index.setContigs(contigs);
    char* buffer = nullptr;
    size_t capacity = 0;
    std::string line, current;
    std::unique_ptr<GenomeIndex::ContigIndex> contigIndex;
    // seek(0, SEEK_CUR) reports the current offset without moving. Here it is where the next line
    // begins.
    int64_t before = in->seek(0, SEEK_CUR);
    while (nextLine(*in, line, buffer, capacity)) {
        int64_t after = in->seek(0, SEEK_CUR);
        if (!line.empty() && line[0] != '#') {
            VcfEvent event;
            // The parser gets a writable, NUL-ended copy, so line itself stays as it was read.
            std::vector<char> text(line.begin(), line.end());
            text.push_back('\0');
            if (parseVcfEventLine(event, text.data()) != 0) {
                free(buffer);
                return false;
            }
            // A change of name closes the running index and opens the next. If a contig came back
            // later in the file, it would get a second index, and addContigIndex ends the process
            // on that.
            if (!contigIndex || current != event.text) {
                if (contigIndex) {
                    contigIndex->finish();
                    index.addContigIndex(std::move(contigIndex));
                }
                current = event.text;
                contigIndex = index.newContigIndex(current);
                // begin takes the offset in front of the contig's first record, whereas add below
                // takes the offset behind the record.
                contigIndex->begin(before);
            }
            contigIndex->add(static_cast<uint32_t>(event.pos), static_cast<uint32_t>(event.end), after);
        }
        // Header lines move this on too, so the first record does not start at 0 when a header
        // precedes it.
        before = after;
    }
    free(buffer);
    // No further name change closes the last contig, so it is finished here. A file without
    // records has nothing to close.
    if (contigIndex) {
        contigIndex->finish();
        index.addContigIndex(std::move(contigIndex));
    }
    return in->error() == 0;
}

std::vector<std::string> readRegion(GenomeIndex& index, IOHandle& data, const std::string& contig, uint32_t start,
                                    uint32_t end) {
    std::vector<std::string> lines;
    GenomeIndex::ContigIndex* contigIndex = index.getContigIndex(contig);
    if (!contigIndex) return lines;
    ChunkList chunks;
    if (contigIndex->query(start, end, chunks)) {
        char* buffer = nullptr;
        size_t capacity = 0;
        std::string line;
        bool past = false;
        for (const Chunk& chunk : chunks) {
            if (past || data.seek(chunk.begin, SEEK_SET) < 0) break;
            // A line is read when it begins before the chunk end, so an empty chunk such as {90,
            // 90} yields nothing.
            while (data.seek(0, SEEK_CUR) < chunk.end && nextLine(data, line, buffer, capacity)) {
                std::vector<char> text(line.begin(), line.end());
                text.push_back('\0');
                VcfEvent event;
                if (parseVcfEventLine(event, text.data()) != 0 || contig != event.text) continue;
                // Records are sorted by start, so none after this one can overlap, and the
                // remaining chunks are dropped as well.
                if (static_cast<uint32_t>(event.pos) >= end) {
                    past = true;
                    break;
                }
                // A chunk may begin with records that end before the region. They are passed over
                // without stopping, because a later record can still overlap.
                if (static_cast<uint32_t>(event.end) > start) lines.push_back(line);
            }
        }
        free(buffer);
    }
    index.releaseContigIndex(contigIndex);
    return lines;
}

std::vector<std::string> expectedRegion(const std::vector<SimRecord>& records, const std::string& contig,
                                        uint32_t start, uint32_t end) {
    std::vector<std::string> lines;
    for (const SimRecord& r : records)
        if (r.contig == contig && r.start < end && r.end > start) lines.push_back(r.line);
    return lines;
}

std::string Region::text() const { return contig + ":" + std::to_string(start + 1) + "-" + std::to_string(end); }

std::vector<Region> makeRegions(uint64_t seed, int n, const std::vector<SimContig>& contigs,
                                const std::vector<SimRecord>& records) {
    std::mt19937_64 rng(seed);
    // These pointers refer into the caller's list, which must not change while regions are drawn.
    std::vector<const SimRecord*> longRecords;
    for (const SimRecord& r : records)
        if (r.end - r.start > 1000) longRecords.push_back(&r);
    std::vector<Region> regions;
    const uint32_t widths[] = {1, 50, 2000, 40000, 700000};
    while (static_cast<int>(regions.size()) < n) {
        Region region;
        if (!longRecords.empty() && rng() % 4 == 0) {
            // Strictly inside a long record, away from its ends.
            const SimRecord& r = *longRecords[rng() % longRecords.size()];
            uint32_t span = r.end - r.start;
            region.contig = r.contig;
            region.start = r.start + 1 + static_cast<uint32_t>(rng() % (span / 2));
            // The upper bound r.end - 1 keeps the region inside the record, so such a query finds
            // it only if the index looks back to a much earlier start.
            region.end = std::min(r.end - 1, region.start + 1 + static_cast<uint32_t>(rng() % 500));
            if (region.end <= region.start) continue;
        } else {
            const SimContig& c = contigs[rng() % contigs.size()];
            region.contig = c.name;
            // Contigs without records can be drawn too, which also tests regions with an empty
            // answer.
            region.start = static_cast<uint32_t>(rng() % static_cast<uint64_t>(c.length));
            // Some ranges run past the contig end.
            region.end = region.start + widths[rng() % 5];
        }
        regions.push_back(region);
    }
    return regions;
}

}  // namespace indextest
