/*
 * Writes a small reference and BAM, then drives one VErad by hand through the steps of a run. The
 * constructor prepares the files and the context, start() builds VErad and runs init, beginShard()
 * and endShard() bracket the work of one engine, and finish() closes the run. They have to be
 * called in that order, with one shard open at a time, because the engine and its worker context
 * are single members.
 */
#include "algo/onco/VEradFixture.h"

#include <gtest/gtest.h>

VEradFixture::VEradFixture(bool withNormal, const std::string& reads)
    : genome({testkit::FastaContig{"chr1", pattern()}, testkit::FastaContig{"chr2", pattern()}}) {
    genome.writeFasta(dir.file("ref.fa"));
    std::string groups = "@RG\tID:t\tSM:tumor\n";
    if (withNormal) groups += "@RG\tID:n\tSM:normal\n";
    // SAM positions count from 1 and substr from 0: position 11 goes with offset 10, so the read
    // matches the reference without a mismatch.
    std::string sam = genome.samHeader(groups) + "a\t0\tchr1\t11\t60\t10M\t*\t0\t0\t" + bases(0).substr(10, 10) +
                      "\tIIIIIIIIII\tRG:Z:t\n";
    if (withNormal) sam += "b\t0\tchr1\t21\t60\t10M\t*\t0\t0\t" + bases(0).substr(20, 10) + "\tIIIIIIIIII\tRG:Z:n\n";
    testkit::writeBam(dir.file("in.bam"), sam + reads);
    bam = std::make_unique<AlgoReadTestBam>(dir.file("in.bam"));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa"));
    context.readCache = bam->cache.get();
    context.reference = reference.get();
    context.commandLine = "driver -r ref.fa -i in.bam";
    context.runDir = dir.path();
}

std::string VEradFixture::pattern() {
    // 40 rounds of ten bases give exactly CONTIG_LENGTH.
    std::string bases;
    while (bases.size() < CONTIG_LENGTH) bases += PATTERN;
    return bases;
}

// The engine goes before the VErad that created it.
VEradFixture::~VEradFixture() {
    engine.reset();
    verad.reset();
}

VErad& VEradFixture::start(const std::vector<std::string>& options) {
    words_ = {"VErad"};
    words_.insert(words_.end(), options.begin(), options.end());
    words_.push_back(dir.file("out.vcf"));
    argv_.clear();
    // The pointers lead into words_, so it must be complete before this loop and stay unchanged
    // afterwards.
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
    // getopt keeps its position in this global between calls; without the reset a second start()
    // would skip options.
    optind = 1;
    verad = std::make_unique<VErad>(&context, int(words_.size()), argv_.data());
    verad->init();
    return *verad;
}

VErad::Engine& VEradFixture::beginShard(const char* contig, uint32_t start, uint32_t end, int index) {
    worker = context;
    worker.shard.contig = contig;
    worker.shard.start = start;
    worker.shard.end = end;
    worker.shard.index = index;
    engine = verad->createEngine(&worker);
    engine->begin();
    return static_cast<VErad::Engine&>(*engine);
}

void VEradFixture::endShard() {
    // Needs the engine's result, so it comes before the reset.
    verad->merge(worker.shard, engine->result());
    engine.reset();
}

void VEradFixture::finish() {
    verad->finish();
}
