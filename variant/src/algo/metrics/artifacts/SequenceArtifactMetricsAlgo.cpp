/*
 * Counts, for each library, how often read bases match or differ from the reference in each
 * context of neighbouring bases, and writes six artifact tables at the end. The constructor parses
 * options, opens the output files and numbers the libraries from the read groups. An engine fills
 * its own tables for a shard: begin() allocates them, exec() counts one window, result() moves
 * them out, and merge() adds them to the owner's totals. finish() turns the totals into rows.
 * exec() writes the same cell layout that appendArtifactRows reads, so the two must change
 * together.
 */
#include "algo/metrics/artifacts/SequenceArtifactMetricsAlgo.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "algo/AlgoOption.h"
#include "algo/metrics/common/MetricsTextFile.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/BaseCode.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

const AlgoOption ARTIFACT_OPTIONS[] = {
    {"dbsnp", required_argument, 0, "Exclude regions around known polymorphisms"},
    {"min_base_qual", required_argument, 0, "Minimum base quality score for a base to be included\n(default: 20)"},
    {"min_map_qual", required_argument, 0, "Minimum mapping quality to include a read\n(default: 30)"},
    {"min_insert_size", required_argument, 0, "Minimum insert size to include a read (default: 60)"},
    {"max_insert_size", required_argument, 0, "Maximum insert size to include a read (default: 600)"},
    {"include_unpaired", required_argument, 0, "Include unpaired reads (default: false)"},
    {"include_duplicates", required_argument, 0, "Include duplicate reads (default: false)"},
    {"include_non_pf_reads", required_argument, 0, "Include non-PF reads (default: false)"},
    {"tandem_reads", required_argument, 0, "If mate pairs are being sequenced from the same strand\n(default: false)"},
    {"context_size", required_argument, 0, "Number of context bases to include on each side\n(default: 1)"},
    {nullptr, 0, 0, nullptr},
};

const char* const ARTIFACT_USAGE =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s  "
    "artifact_metrics\n\n";

// At 5 a library's table already has 12 * 16^5 = 12,582,912 cells of 64 bytes, about 805 MB, and
// the owner and each working engine hold one per library.
constexpr int MAX_CONTEXT_SIZE = 5;
// Unmapped and secondary reads are never counted.
constexpr uint32_t FETCH_MASK = 0x104;
constexpr size_t WRITE_CHUNK = 1 << 16;

// A, C, G, T to 0-3; every other byte (lower case too) 255.
constexpr BaseTable ARTIFACT_BASE_INDEX = makeBaseCodeTable(BASE_CODE_LETTERS, LetterCase::UPPER, 255);

}  // namespace

SequenceArtifactMetricsAlgo::SequenceArtifactMetricsAlgo(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "SequenceArtifactMetricsAlgo") {
    AlgoOptionTable table;
    table.addTable(ARTIFACT_OPTIONS);
    table.bind("min_base_qual", options_.minBaseQual);
    table.bind("min_map_qual", options_.minMapQual);
    table.bind("min_insert_size", options_.minInsertSize);
    table.bind("max_insert_size", options_.maxInsertSize);
    // Each base of context multiplies the table by four.
    table.bind("context_size", options_.contextSize, Range{0, MAX_CONTEXT_SIZE})
        .faultText([](const OptionFault& fault) {
            if (!fault.outOfRange) return std::string();
            // strtoll saturates on overflow, so a value too long for 64 bits still gets the
            // message for its sign.
            return fault.owner + (std::strtoll(fault.value.c_str(), nullptr, 10) < 0
                                      ? ": context_size should be a positive number"
                                      : ": context_size above 5 is not supported");
        });
    bindMetricsFlag(table, "include_unpaired", options_.includeUnpaired);
    bindMetricsFlag(table, "include_duplicates", options_.includeDuplicates);
    bindMetricsFlag(table, "include_non_pf_reads", options_.includeNonPfReads);
    bindMetricsFlag(table, "tandem_reads", options_.tandemReads);
    table.setUnknownOptionText("invalid option ?");
    char usage[512];
    snprintf(usage, sizeof usage, ARTIFACT_USAGE, name().c_str(), name().c_str());
    // Help leaves the object without output name, files or libraries; outputFiles() and finish()
    // both handle that state.
    if (showHelp(table, usage)) return;

    const std::string line1 = MetricsTextFile::commandLine(context->commandLine, argc, argv, false);
    // dbsnp, the one row left: its contigs are checked as it is read.
    parseOptions(table, argc, argv, [&](const std::string&, const char* value) {
        readsFile(value);
        checkVcfOption(value, true);
        options_.dbsnp = value;
        knownSites_ = std::make_unique<VCFCache>(options_.dbsnp, GenomeIndex::Param{});
    });
    output_ = singleOutput(argc, argv, optind);
    requireReferenceAndReads();

    // Opened in suffix order, so files_[t] belongs to ArtifactTable t; finish() relies on that.
    for (const char* suffix : ARTIFACT_SUFFIXES) {
        try {
            files_.push_back(std::make_unique<MetricsTextFile>(name(), output_ + suffix));
        } catch (const InvalidArgument&) {
            // MetricsTextFile puts the error of the failed open back in errno before it throws,
            // and strerror reads it here.
            throw InvalidArgument("cannot open file " + output_ + ", " + strerror(errno));
        }
    }
    for (auto& file : files_) file->write("#BrevantoCommandLine: " + line1 + "\n");

    // Libraries in order of first appearance; one sample alias for all.
    std::map<std::string, int> libraryIndex;
    for (const ReadGroup& group : context->readCache->header->readGroups) {
        const std::string library = group.library ? group.library : "UnknownLibrary";
        // emplace leaves an existing entry alone, so a repeated library keeps its first number.
        // Libraries L1, L2, L1 give libraries_ {L1, L2} and groupLibraries_ {0, 1, 0}.
        const auto [at, added] = libraryIndex.emplace(library, int(libraries_.size()));
        if (added) libraries_.push_back(library);
        groupLibraries_.push_back(at->second);
        const std::string sample = group.sample ? group.sample : "UnknownSample";
        bool seen = false;
        for (const ReadGroup& earlier : context->readCache->header->readGroups) {
            if (&earlier == &group) break;
            seen = seen || sample == (earlier.sample ? earlier.sample : "UnknownSample");
        }
        if (!seen) sampleAlias_ += (sampleAlias_.empty() ? "" : ",") + sample;
    }
    tables_.assign(libraries_.size(), std::vector<ArtifactCounts>(cellCount()));
}

SequenceArtifactMetricsAlgo::~SequenceArtifactMetricsAlgo() = default;

std::vector<AlgoOutputFile> SequenceArtifactMetricsAlgo::outputFiles() const {
    std::vector<AlgoOutputFile> files;
    if (output_.empty()) return files;
    for (const char* suffix : ARTIFACT_SUFFIXES) files.push_back({output_ + suffix, ""});
    return files;
}

std::unique_ptr<Algo::Engine> SequenceArtifactMetricsAlgo::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

// Plain addition per cell makes the totals independent of the order in which shards arrive. A null
// result or one of another type is ignored.
void SequenceArtifactMetricsAlgo::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    const auto* own = dynamic_cast<const Result*>(result.get());
    if (!own) return;
    for (size_t l = 0; l < tables_.size() && l < own->tables.size(); ++l) {
        std::vector<ArtifactCounts>& into = tables_[l];
        const std::vector<ArtifactCounts>& from = own->tables[l];
        for (size_t j = 0; j < into.size() && j < from.size(); ++j) into[j].add(from[j]);
    }
}

// Does nothing after help or on a second call, since files_ is then empty. Rows of the six tables
// arrive interleaved, so each table has its own text buffer.
void SequenceArtifactMetricsAlgo::finish() {
    if (files_.empty()) return;
    std::string text[ARTIFACT_TABLES];
    const auto flush = [&](int table) {
        files_[size_t(table)]->write(text[table]);
        text[table].clear();
    };
    for (int t = 0; t < ARTIFACT_TABLES; ++t) text[t] = std::string(ARTIFACT_HEADERS[t]) + "\n";
    for (size_t l = 0; l < tables_.size(); ++l) {
        appendArtifactRows(tables_[l], options_.contextSize, sampleAlias_, libraries_[l],
                           [&](ArtifactTable table, const std::string& row) {
                               text[table] += row;
                               text[table] += '\n';
                               if (text[table].size() > WRITE_CHUNK) flush(table);
                           });
    }
    for (int t = 0; t < ARTIFACT_TABLES; ++t) flush(t);
    for (auto& file : files_) file->close();
    files_.clear();
}

// ---- Engine -----------------------------------------------------------------

SequenceArtifactMetricsAlgo::Engine::Engine(const DriverContext* context, SequenceArtifactMetricsAlgo* algo)
    : Algo::Engine(context, algo), owner_(algo) {
    // Each engine needs its own copy because setContig() and advance() move the cache along with
    // that engine's shard.
    if (algo->knownSites()) knownSites_ = std::make_unique<VCFCache>(*algo->knownSites());
}

SequenceArtifactMetricsAlgo::Engine::~Engine() = default;

// Must run before exec() for each shard: result() has moved the previous tables away, and exec()
// counts nothing without them.
void SequenceArtifactMetricsAlgo::Engine::begin() {
    Algo::Engine::begin();
    tables_.assign(owner_->libraryCount(), std::vector<ArtifactCounts>(owner_->cellCount()));
    if (knownSites_) knownSites_->setContig(context->shard.contig);
}

void SequenceArtifactMetricsAlgo::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    // Set ahead of the early returns, so a window with nothing to count still moves it.
    start = windowEnd;
    if (windowEnd <= windowStart || tables_.empty()) return;
    const ArtifactOptions& o = owner_->options();
    const uint32_t k = uint32_t(o.contextSize);

    // Known positions of the window.
    bool anyKnown = false;
    if (knownSites_) {
        known_.assign(windowEnd - windowStart, 0);
        knownSites_->advance(windowStart, windowEnd);
        std::vector<VCFCache::Event*> events;
        knownSites_->query(windowStart, windowEnd, events);
        for (const VCFCache::Event* event : events) {
            // Events may reach past the window and are clipped to it: for window [100, 200) an
            // event [95, 103) marks offsets 0 to 2.
            const int64_t from = std::max<int64_t>(event->pos, windowStart);
            const int64_t to = std::min<int64_t>(event->end, windowEnd);
            for (int64_t p = from; p < to; ++p) known_[size_t(p - windowStart)] = 1;
            anyKnown = anyKnown || from < to;
        }
    }

    // The reference with k bases on each side: positions [first, last) have
    // their whole context in the buffer, byte j holding first - k + j.
    const uint32_t first = std::max(windowStart, k);
    // first is at least k, so first - k below cannot wrap round; a contig's first k bases have no
    // full context and are not counted.
    if (first >= windowEnd) return;
    reference_.assign(size_t(windowEnd + 2 * k - first), '\0');
    const int64_t n = context->reference->fetch(context->shard.contig, first - k, windowEnd + k, reference_.data());
    // Up to 2k bases hold no full context, and a negative n ends here too, before the cast. With k
    // = 1, window [0, 100) and a contig of 100 bases, first is 1, n is 100 and last is 99: the
    // final base lacks a right neighbour.
    if (n <= int64_t(2 * k)) return;
    const uint32_t last = first + uint32_t(n) - 2 * k;
    positions_.resize(last - first);
    for (uint32_t i = first; i < last; ++i) {
        const uint8_t* context = reinterpret_cast<const uint8_t*>(reference_.data()) + (i - first);
        Position& at = positions_[i - first];
        // positions_ is reused between windows, so each entry is marked unusable until its context
        // proves valid.
        at.ref = -1;
        uint32_t flank = 0, reverseFlank = 0;
        bool valid = ARTIFACT_BASE_INDEX[context[k]] < 4;
        for (uint32_t d = 0; d < 2 * k + 1 && valid; ++d) {
            if (d == k) continue;
            const uint8_t b = ARTIFACT_BASE_INDEX[context[d]];
            // reverseFlank reads the context from its far end and complements it. For ACG with k =
            // 1, flank is 0 * 4 + 2 = 2 and reverseFlank is 1 * 4 + 3 = 7, the flanks of CGT.
            const uint8_t mirrored = ARTIFACT_BASE_INDEX[context[2 * k - d]];
            valid = b < 4 && mirrored < 4;
            flank = flank * 4 + b;
            reverseFlank = reverseFlank * 4 + (3 - mirrored);
        }
        // Codes built from a 255 are dropped here; ref stays -1 and the counting loop skips the
        // position.
        if (!valid) continue;
        at.ref = ARTIFACT_BASE_INDEX[context[k]];
        at.flank = flank;
        at.reverseFlank = reverseFlank;
    }

    ReadCache::ReadList reads;
    context->readCache->fetch(first, last, FETCH_MASK, reads);
    const size_t E = size_t(1) << (4 * k);
    const std::vector<int>& groupLibraries = owner_->groupLibraries();
    for (const Read* read : reads) {
        if (!o.includeNonPfReads && (read->flag & BAM_FQCFAIL)) continue;
        if ((read->flag & BAM_FDUP) && !o.includeDuplicates) continue;
        if (read->mapq < o.minMapQual) continue;
        // The insert size limits apply only here, so include_unpaired lifts them for paired reads
        // as well. A maximum of 0 means no upper limit. An unpaired read, whose BAM insert size is
        // normally 0, fails a minimum above 0.
        if (!o.includeUnpaired) {
            const int64_t insert = std::abs(int64_t(read->insertSize));
            if (o.maxInsertSize != 0 && insert > o.maxInsertSize) continue;
            if (insert < o.minInsertSize) continue;
        }
        // groupLibraries follows the order of the header's read groups; a read without a group, or
        // with an index beyond them, is left out.
        if (!read->readGroup || size_t(read->readGroup->index) >= groupLibraries.size()) continue;
        ArtifactCounts* cells = tables_[size_t(groupLibraries[size_t(read->readGroup->index)])].data();
        const bool forward = !(read->flag & BAM_FREVERSE);
        const bool second = (read->flag & BAM_FPAIRED) && (read->flag & BAM_FREAD2);
        // 1 when the read shows the fragment's original strand: first read forward or second read
        // reverse. With tandem reads both mates share a strand, so direction alone decides.
        const int64_t pro = o.tandemReads ? forward : forward != second;
        const int64_t con = 1 - pro;
        const char* bases = read->getSeq();
        const uint8_t* quals = read->getQual();

        AlignmentBlockIterator it;
        AlignmentBlockIterator::init(*read, it, first, last, ALIGN_BLOCK_MATCH);
        while (AlignmentBlockIterator::next(*read, it)) {
            for (uint32_t i = it.refStart; i < it.refEnd; ++i) {
                const int64_t offset = int64_t(it.readStart) + (i - it.refStart);
                if (offset >= read->length) break;
                if (quals[offset] < o.minBaseQual || bases[offset] == 'N') continue;
                // known_ counts from windowStart while positions_ counts from first. It is sized
                // for this window only when known sites are in use, so anyKnown must be tested
                // first.
                if (anyKnown && known_[i - windowStart]) continue;
                const Position& at = positions_[i - first];
                if (at.ref < 0) continue;
                const uint32_t r = uint32_t(at.ref), r2 = 3 - r;
                // Each base is counted twice: for its own substitution and context, and for the
                // complementary substitution in the reverse complement context. Alt slots lie E
                // cells apart.
                ArtifactCounts* forwardGroup = cells + r * 3 * E + at.flank;
                ArtifactCounts* reverseGroup = cells + r2 * 3 * E + at.reverseFlank;
                if (uint8_t(bases[offset]) == uint8_t(reference_[i - first + k])) {
                    // A matching base belongs to the denominator of all three substitutions of its
                    // reference base.
                    for (size_t s = 0; s < 3; ++s) {
                        ArtifactCounts& f = forwardGroup[s * E];
                        f.proRef += pro, f.conRef += con, f.fwdRef += 1;
                        ArtifactCounts& b = reverseGroup[s * E];
                        // Pro and con swap because this cell describes the opposite strand.
                        b.proRef += con, b.conRef += pro, b.revRef += 1;
                    }
                    continue;
                }
                // A base other than A, C, G, T has no cell.
                const uint32_t a = ARTIFACT_BASE_INDEX[uint8_t(bases[offset])];
                if (a > 3) continue;
                const uint32_t a2 = 3 - a;
                // The slot skips the reference base; a cannot equal r, since an equal base matched
                // above. Reference C read as A is slot 0 of C, group 3 (C>A); its complement, G
                // read as T, is slot 2 of G, group 8 (G>T).
                ArtifactCounts& f = forwardGroup[(a > r ? a - 1 : a) * E];
                f.proAlt += pro, f.conAlt += con, f.fwdAlt += 1;
                ArtifactCounts& b = reverseGroup[(a2 > r2 ? a2 - 1 : a2) * E];
                b.proAlt += con, b.conAlt += pro, b.revAlt += 1;
            }
        }
    }
}

std::unique_ptr<Algo::Result> SequenceArtifactMetricsAlgo::Engine::result() {
    return std::make_unique<Result>(std::move(tables_));
}

int64_t SequenceArtifactMetricsAlgo::Result::memoryUsage() const {
    int64_t bytes = Algo::Result::memoryUsage();
    // Capacity is what the table really occupies; with k = 1 that is at least 192 cells of 64
    // bytes, 12,288 bytes a library.
    for (const auto& table : tables) bytes += int64_t(table.capacity() * sizeof(ArtifactCounts));
    return bytes;
}
