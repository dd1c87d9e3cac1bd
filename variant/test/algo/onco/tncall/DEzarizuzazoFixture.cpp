/*
 * Runs the algo inside the test process on a tiny made-up genome, and builds regions by hand for
 * tests of the site step. Fixture writes the reference and a one-read BAM and puts them in a
 * driver context; start() then makes the algo from a command line and beginShard() its engine.
 * SiteRegion adds a region over the first contig, to which tests add events and reads. The objects
 * refer to each other by raw pointers into members, so the fixture has to outlive what it hands
 * out.
 */
#include "DEzarizuzazoFixture.h"

#include <getopt.h>

#include "readdata/index/GenomeIndex.h"
#include "readdata/vcf/VcfCopyIndex.h"

namespace tncall_test {

// Fixed text that needs no random numbers. The i / 3 term shifts the pattern every three bases:
// seed 0 starts ATGGCA. Seed 1 moves each base one step on in ACGT and starts CATTGC, so two
// contigs with these seeds differ at each position.
std::string contigBases(unsigned seed) {
    std::string bases;
    for (uint32_t i = 0; i < CONTIG_LENGTH; ++i) bases += "ACGT"[(i * 7 + i / 3 + seed) % 4];
    return bases;
}

Fixture::Fixture()
    : genome({testkit::FastaContig{"chr1", contigBases(0)}, testkit::FastaContig{"chr2", contigBases(1)}}) {
    genome.writeFasta(dir.file("ref.fa"));
    // SAM counts from 1 and substr from 0, so position 11 takes the bases from offset 10 and the
    // read matches the reference. NORMAL has a read group but no read.
    const std::string sam = genome.samHeader("@RG\tID:t\tSM:TUMOR\n@RG\tID:n\tSM:NORMAL\n@PG\tID:bwa\tPN:bwa\n") +
                            "a\t0\tchr1\t11\t60\t10M\t*\t0\t0\t" + genome.bases(0).substr(10, 10) +
                            "\tIIIIIIIIII\tRG:Z:t\n";
    testkit::writeBam(dir.file("in.bam"), sam);
    bam = std::make_unique<AlgoReadTestBam>(dir.file("in.bam"));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa"));
    context.readCache = bam->cache.get();
    context.reference = reference.get();
    context.commandLine = "driver -r ref.fa -i in.bam";
    context.runDir = dir.path();
}

// The engine was made by the algo, so it goes first.
Fixture::~Fixture() {
    engine.reset();
    algo.reset();
}

DEzarizuzazo& Fixture::start(const std::vector<std::string>& options, bool init) {
    words_ = {"DEzarizuzazo", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
    words_.insert(words_.end(), options.begin(), options.end());
    words_.push_back(dir.file("out.vcf"));
    argv_.clear();
    // The pointers are taken once words_ is complete, because a push_back could move the strings.
    // Both vectors are members so that argv stays valid after the return.
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
    // getopt keeps its position in a global; without the reset a second start() would go on where
    // the last one stopped.
    optind = 1;
    algo = std::make_unique<DEzarizuzazo>(&context, int(words_.size()), argv_.data());
    if (init) algo->init();
    return *algo;
}

DriverContext& Fixture::workerOn(uint32_t start, uint32_t end, int index) {
    worker = context;
    worker.shard.contig = "chr1";
    worker.shard.start = start;
    worker.shard.end = end;
    worker.shard.index = index;
    worker.contig = &chr1;
    return worker;
}

DEzarizuzazo::Engine& Fixture::beginShard(uint32_t start, uint32_t end, int index) {
    workerOn(start, end, index);
    // The engine is made once, on the address of `worker`. Later calls change that same object, so
    // begin() meets the new shard through the old pointer.
    if (!engine) engine = algo->createEngine(&worker);
    engine->begin();
    return static_cast<DEzarizuzazo::Engine&>(*engine);
}

}  // namespace tncall_test

namespace tncall_test {

SiteRegion::SiteRegion(size_t haplotypes) : reference(f.genome.bases(0)) {
    refHap =
        std::make_unique<Haplotype>(reference.data(), reference.size(), GenomeLoc{0, int32_t(CONTIG_LENGTH), "chr1"},
                                    true, 0, std::vector<CigarOp>{makeCigarOp(CONTIG_LENGTH, CIGAR_MATCH)});
    region.contig = "chr1";
    region.callStart = 50;
    region.callEnd = 1000;
    region.refHaplotype = refHap.get();
    region.reads = &noReads;
    // Haplotype 0 plays the reference, as in normalReference(). The bases are the same for each,
    // so events and likelihood rows make the difference.
    for (size_t h = 0; h < haplotypes; ++h) region.haplotypeSeqs.push_back({reference.data(), 10, h == 0 ? 1 : 0});
}

SiteRegion::~SiteRegion() = default;

void SiteRegion::attach(VariantCallAlgo::Engine& engine, int32_t tumorId, int32_t normalId) {
    engine.begin();
    engine.refStart = 0;
    engine.refEnd = CONTIG_LENGTH;
    engine.refBases.assign(reference.begin(), reference.end());
    tumor.sampleIndex = tumorId;
    normal.sampleIndex = normalId;
}

void SiteRegion::event(uint32_t pos, int32_t hap, int32_t refLength, const std::string& alt) {
    // The event holds a bare pointer to the alt text, so a copy is kept here.
    texts.push_back(alt);
    SiteEvent e;
    e.hapIndex = hap;
    e.refBases = reference.data() + pos;
    e.refLength = refLength;
    e.altBases = texts.back().c_str();
    e.altLength = int32_t(alt.size());
    // Equal lengths give 0, as for one base against "T"; one base against "AT" sets NOT_MISMATCH.
    e.flags = refLength == int32_t(alt.size()) ? 0 : SiteEvent::NOT_MISMATCH;
    region.siteEvents[pos].push_back(e);
}

size_t SiteRegion::reads(ReadGroup& sample, uint32_t start, const std::vector<double>& row, int count, uint8_t mapq,
                         uint16_t flag) {
    // Segments, clip states, mates and likelihoods grow in step, one entry or row per read. `row`
    // needs one value per haplotype: three reads on two haplotypes append six cells. The returned
    // index is that of the first new read.
    const size_t first = region.segments.size();
    for (int i = 0; i < count; ++i) {
        names.push_back("r" + std::to_string(region.segments.size()));
        auto read = std::make_unique<Read>();
        read->name = names.back().c_str();
        read->bases = reference.data() + start;
        quals.emplace_back(60, 30);
        read->quals = quals.back().data();
        read->length = 60;
        read->mapq = mapq;
        read->flag = flag;
        read->start = start;
        read->end = start + 60;
        read->cigar = &match60;
        read->cigarCount = 1;
        read->readGroup = &sample;
        ReadSegment seg;
        seg.read = read.get();
        seg.readEnd = 60;
        seg.refStart = start;
        seg.refEnd = start + 60;
        region.segments.push_back(seg);
        region.clipstatus.push_back(CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER);
        region.mates.push_back(-1);
        for (double cell : row) region.likelihoods.push_back(cell);
        owned.push_back(std::move(read));
    }
    return first;
}

void SiteRegion::normalReference(uint32_t pos, size_t haplotypes) {
    // Ten normal reads that fit haplotype 0 best: for three haplotypes the row is 0, -10, -10.
    // They start 30 bases before `pos`, which must therefore be at least 30, and so hold it
    // mid-read.
    std::vector<double> row(haplotypes, -10);
    row[0] = 0;
    reads(normal, pos - 30, row, 10);
}

std::unique_ptr<VCFCache> SiteRegion::cache(const std::string& name, const std::string& lines) {
    testkit::writeFile(f.dir.file(name + ".plain.vcf"),
                       "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=2000>\n##contig=<ID=chr2,length=2000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" +
                           lines);
    const std::string path = f.dir.file(name + ".vcf.gz");
    copyAndIndexVcf(VcfCopyOwner{"copy", nullptr}, f.dir.file(name + ".plain.vcf"), path.c_str());
    auto c = std::make_unique<VCFCache>(path, GenomeIndex::Param{});
    // The contig is chosen before the advance, which then covers its whole length, so the returned
    // cache is ready for lookups on chr1.
    c->setContig("chr1");
    c->advance(0, CONTIG_LENGTH);
    return c;
}

}  // namespace tncall_test
