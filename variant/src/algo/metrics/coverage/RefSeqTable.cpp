/*
 * Parses a gene annotation table into transcripts grouped by contig and genes keyed by name, then
 * answers region queries by scanning one contig's transcripts. contigs_ owns the transcripts and
 * genesByName_ the genes; the links between them are raw pointers that stay valid as long as the
 * table lives. load() validates each row before linking it, and numbers the genes as they first
 * appear. Queries go from findTranscripts through transcriptsInRegion to overlapsExon.
 */
#include "algo/metrics/coverage/RefSeqTable.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "readdata/io/TextTableReader.h"

namespace {

constexpr size_t COLUMNS = 16;
// The position of each word is its CdsStat value, so the order has to follow the enum.
const char* const CDS_STAT_WORDS[] = {"none", "unk", "incmpl", "cmpl"};

// As atoi: blanks, a sign, digits up to the first other character; 0
// without digits. Out-of-range values are clamped.
int32_t leadingInt(const std::string& text) {
    // strtol saturates on overflow, so digits too long even for a long still end up at the int
    // limits.
    const long value = strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int32_t(value);
}

// Every piece between commas, the one after the last comma included.
std::vector<int32_t> intList(const std::string& text) {
    // "10,20," yields {10, 20, 0}, and an empty text yields {0}. load() therefore accepts lists
    // longer than exonCount and trims them.
    std::vector<int32_t> values;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        values.push_back(leadingInt(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
        if (comma == std::string::npos) return values;
        from = comma + 1;
    }
}

// Leaves `out` untouched when the word is unknown.
bool cdsStat(const std::string& word, CdsStat& out) {
    for (int i = 0; i < 4; ++i) {
        if (word == CDS_STAT_WORDS[i]) {
            out = CdsStat(i);
            return true;
        }
    }
    return false;
}

bool coding(CdsStat stat) {
    return stat == CdsStat::INCMPL || stat == CdsStat::CMPL;
}

}  // namespace

bool RefSeqTranscript::overlapsExon(int32_t start, int32_t end) const {
    // Rejects by the transcript's whole span before looking at exons. Both tests are half-open: an
    // exon [100, 200) does not overlap the region [200, 300).
    if (txStart >= end || txEnd <= start) return false;
    // Indexing by exonCount relies on load() having cut the exon lists to exactly that size.
    for (int32_t i = 0; i < exonCount; ++i) {
        if (exonStarts[size_t(i)] < end && exonEnds[size_t(i)] > start) return true;
    }
    return false;
}

RefSeqTable::RefSeqTable() = default;
RefSeqTable::~RefSeqTable() = default;

// A failure part way leaves the rows already linked in the table, while genes() stays empty
// because geneList_ is only built at the end.
bool RefSeqTable::load(const std::string& path) {
    path_ = path;
    // An empty line is a row short of its columns.
    TextTableFormat format;
    format.keepEmpty = true;
    TextTableReader table(path, format);
    if (!table.isOpen()) {
        fprintf(stderr, "Failed to open RefSeq file %s, %s\n", path.c_str(), strerror(table.openError()));
        return false;
    }
    while (table.next()) {
        const char* shown = table.lineText();
        const std::vector<std::string>& fields = table.fields();
        // Guards the fixed indexes 0 to 15 used below; further columns are ignored.
        if (fields.size() < COLUMNS) {
            fprintf(stderr, "Failed to parse transcripts in RefSeq file %s, expecting at least 16 columns\n",
                    path.c_str());
            return false;
        }
        auto t = std::make_unique<RefSeqTranscript>();
        t->bin = leadingInt(fields[0]);
        t->name = fields[1];
        const std::string& chrom = fields[2];
        t->strand = fields[3];
        t->txStart = leadingInt(fields[4]);
        t->txEnd = leadingInt(fields[5]);
        t->cdsStart = leadingInt(fields[6]);
        t->cdsEnd = leadingInt(fields[7]);
        t->exonCount = leadingInt(fields[8]);
        t->exonStarts = intList(fields[9]);
        t->exonEnds = intList(fields[10]);
        t->score = leadingInt(fields[11]);
        const std::string& geneName = fields[12];
        // Checked for every row, so an unknown word fails the load even where the transcript would
        // have been dropped as not coding.
        if (!cdsStat(fields[13], t->cdsStartStat) || !cdsStat(fields[14], t->cdsEndStat)) {
            fprintf(stderr, "Unknown cds stat descr at line \"%s\" in RefSeq file %s\n", shown, path.c_str());
            return false;
        }
        t->exonFrames = intList(fields[15]);
        // Done ahead of the coding filter so that contigNotIn also sees contigs whose transcripts
        // are all dropped.
        namedContigs_.insert(chrom);
        if (t->txStart > t->txEnd) {
            fprintf(stderr, "txStart above txEnd at line \"%s\" in RefSeq file %s\n", shown, path.c_str());
            return false;
        }
        const auto count = size_t(t->exonCount);
        // The negative test comes first because a negative exonCount converts to a huge `count`.
        if (t->exonCount < 0 || t->exonStarts.size() < count || t->exonEnds.size() < count ||
            t->exonFrames.size() < count) {
            fprintf(stderr,
                    "Exon starts or ends or frames count does not match exonCount at line \"%s\" in RefSeq file %s\n",
                    shown, path.c_str());
            return false;
        }
        t->exonStarts.resize(count);
        t->exonEnds.resize(count);
        t->exonFrames.resize(count);
        // Leaving before the gene lookup keeps a gene with no coding transcript from being created
        // or given a number.
        if (!coding(t->cdsStartStat) || !coding(t->cdsEndStat) || t->cdsStart == t->cdsEnd) continue;

        // operator[] has already inserted the new, empty slot, so size() - 1 is the next free
        // index: 0 for the first gene, 1 for the second.
        auto& gene = genesByName_[geneName];
        if (!gene) {
            gene = std::make_unique<RefSeqGene>();
            gene->index = int32_t(genesByName_.size() - 1);
            gene->name = geneName;
        }
        // The raw pointer is taken before `t` is moved into contigs_. The move hands over
        // ownership but leaves the transcript at its address, so the pointer stays good.
        gene->transcripts.push_back(t.get());
        t->gene = gene.get();
        auto entry = contigs_.try_emplace(chrom).first;
        // Map keys keep their address as more contigs are inserted, so the transcript can point at
        // the key instead of copying the name.
        t->contig = &entry->first;
        entry->second.push_back(std::move(t));
    }
    geneList_.assign(genesByName_.size(), nullptr);
    // genesByName_ iterates by name, but the stored indexes are dense from 0, so each slot is
    // filled exactly once.
    for (const auto& [name, gene] : genesByName_) geneList_[size_t(gene->index)] = gene.get();
    return true;
}

// The set is sorted, so the result is the first unknown name in string order: with chr2 and chr10
// both unknown, it is chr10.
std::string RefSeqTable::contigNotIn(const std::map<std::string, int32_t>& known) const {
    for (const std::string& contig : namedContigs_)
        if (!known.count(contig)) return contig;
    return "";
}

bool RefSeqTable::transcriptsInRegion(const std::string& contig, int32_t start, int32_t end,
                                      std::vector<const RefSeqTranscript*>& out) const {
    out.clear();
    const auto it = contigs_.find(contig);
    if (it == contigs_.end()) return false;
    for (const auto& t : it->second) {
        if (t->overlapsExon(start, end)) out.push_back(t.get());
    }
    return !out.empty();
}

bool RefSeqTable::findTranscripts(const std::string& contig, int32_t start, int32_t end,
                                  std::vector<const RefSeqGene*>& out, bool perTranscript) const {
    out.clear();
    std::vector<const RefSeqTranscript*> transcripts;
    if (!transcriptsInRegion(contig, start, end, transcripts)) return false;
    std::set<const RefSeqGene*> seen;
    for (const RefSeqTranscript* t : transcripts) {
        // For transcripts of genes A, B, A the result is A, B, A with perTranscript and A, B
        // without. `seen` only filters, so its pointer order never shows in the output.
        if (perTranscript || seen.insert(t->gene).second) out.push_back(t->gene);
    }
    return !out.empty();
}
