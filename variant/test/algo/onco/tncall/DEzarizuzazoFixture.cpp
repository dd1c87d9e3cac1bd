#include "DEzarizuzazoFixture.h"

#include <getopt.h>

namespace tncall_test {

std::string contigBases(unsigned seed) {
    std::string bases;
    for (uint32_t i = 0; i < CONTIG_LENGTH; ++i) bases += "ACGT"[(i * 7 + i / 3 + seed) % 4];
    return bases;
}

Fixture::Fixture()
    : genome({testkit::FastaContig{"chr1", contigBases(0)}, testkit::FastaContig{"chr2", contigBases(1)}}) {
    genome.writeFasta(dir.file("ref.fa"));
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

Fixture::~Fixture() {
    engine.reset();
    algo.reset();
}

DEzarizuzazo& Fixture::start(const std::vector<std::string>& options, bool init) {
    words_ = {"DEzarizuzazo", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
    words_.insert(words_.end(), options.begin(), options.end());
    words_.push_back(dir.file("out.vcf"));
    argv_.clear();
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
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
    if (!engine) engine = algo->createEngine(&worker);
    engine->begin();
    return static_cast<DEzarizuzazo::Engine&>(*engine);
}

}  // namespace tncall_test
