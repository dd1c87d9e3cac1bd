// RefSeqTable: a gene annotation read from a refGene table (one transcript
// per line, 16 tab-separated columns), answering which genes have an exon
// overlapping a region. Filled once by load() on one thread, then read-only:
// any number of threads may query it without locking.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct RefSeqGene;

// The cds status words "none", "unk", "incmpl", "cmpl", in this order.
enum class CdsStat : int32_t { NONE = 0, UNK = 1, INCMPL = 2, CMPL = 3 };

struct RefSeqTranscript {
    int32_t bin = 0;
    std::string name;
    const std::string* contig = nullptr;  // the table's key of the contig
    std::string strand;
    int32_t txStart = 0, txEnd = 0, cdsStart = 0, cdsEnd = 0;
    int32_t exonCount = 0;
    std::vector<int32_t> exonStarts, exonEnds, exonFrames;  // exactly exonCount entries each
    int32_t score = 0;
    CdsStat cdsStartStat = CdsStat::NONE, cdsEndStat = CdsStat::NONE;
    RefSeqGene* gene = nullptr;

    // True when an exon overlaps [start, end) (0-based, end exclusive).
    bool overlapsExon(int32_t start, int32_t end) const;
};

struct RefSeqGene {
    int32_t index = 0;  // genes are numbered by the first kept transcript of each in the file
    std::string name;   // the name2 column
    std::vector<const RefSeqTranscript*> transcripts;  // file order, possibly on several contigs
};

class RefSeqTable {
public:
    RefSeqTable();
    ~RefSeqTable();
    RefSeqTable(const RefSeqTable&) = delete;
    RefSeqTable& operator=(const RefSeqTable&) = delete;

    // Fills the empty table from `path`. False after printing the reason to
    // standard error (the file cannot be opened, a line has fewer than 16
    // columns, an unknown cds status word, exon lists shorter than
    // exonCount, a negative exonCount or txStart above txEnd). Transcripts
    // that are not coding (a cds status other than incmpl or cmpl, or
    // cdsStart == cdsEnd) are dropped silently.
    [[nodiscard]] bool load(const std::string& path);

    // The transcripts of `contig` with an exon overlapping [start, end), in
    // file order, into `out` (cleared first); true when there is one.
    bool transcriptsInRegion(const std::string& contig, int32_t start, int32_t end,
                             std::vector<const RefSeqTranscript*>& out) const;
    // The genes of those transcripts into `out` (cleared first): one entry
    // per transcript with `perTranscript`, else each gene once at the place
    // of its first transcript. True when `out` is not empty.
    bool findTranscripts(const std::string& contig, int32_t start, int32_t end, std::vector<const RefSeqGene*>& out,
                         bool perTranscript) const;

    // Genes by index (built at the end of a successful load).
    const std::vector<const RefSeqGene*>& genes() const { return geneList_; }
    // The file load read.
    const std::string& path() const { return path_; }
    // The first contig named by a line of the file (coding or not) that is
    // not a key of `known`; "" when there is none.
    std::string contigNotIn(const std::map<std::string, int32_t>& known) const;

private:
    std::string path_;
    std::set<std::string> namedContigs_;
    std::map<std::string, std::vector<std::unique_ptr<RefSeqTranscript>>> contigs_;
    std::map<std::string, std::unique_ptr<RefSeqGene>> genesByName_;
    std::vector<const RefSeqGene*> geneList_;
};
