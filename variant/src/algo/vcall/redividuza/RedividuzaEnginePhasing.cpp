// Phasing of a Redividuza region's calls: the records of the region are held
// back in the engine's record buffer, the phaser links the calls whose ALT
// alleles lie on the same assembled haplotypes, and the records leave in
// their order once the region's last call is in.
#include "algo/vcall/redividuza/RedividuzaEngine.h"

#include <string>

#include "algo/vcall/annotator/Phaser.h"
#include "algo/vcall/core/Allele.h"

namespace {

bool isNonRefBlock(const VCFRecord& rec) {
    return rec.alts.size() == 1 && isSymbolicAllele(rec.alts[0]) && rec.alts[0].text[0] == NON_REF_ALLELE.text[0];
}

}  // namespace

void Redividuza::Engine::beginPhasing(int32_t hapCount, int32_t refHap) {
    if (param.phasing == 0) return;
    recordBuffer.on = true;
    phaser = std::make_unique<BuggyPhaser>(hapCount, refHap, &recordBuffer.records);
}

void Redividuza::Engine::addPhasedSite(const std::vector<Allele>& alts,
                                       const std::vector<std::vector<int32_t>>& alleleHaps) {
    if (!phaser) return;
    std::vector<std::string> texts;
    texts.reserve(alts.size());
    for (const Allele& a : alts) texts.emplace_back(a.seq, size_t(a.len > 0 ? a.len : 0));
    phaser->add(texts, alleleHaps);
}

void Redividuza::Engine::finishPhasing() {
    if (!recordBuffer.on) return;
    if (phaser && !samples->empty()) phaser->phase(samples->front().c_str());
    phaser.reset();
    recordBuffer.on = false;
    for (VCFRecord& rec : recordBuffer.records) VariantCallAlgo::Engine::write(rec);
    recordBuffer.records.clear();
    recordBuffer.texts.clear();
}

void Redividuza::Engine::write(VCFRecord& rec) {
    const bool block = isNonRefBlock(rec);
    if (!recordBuffer.on || (block && recordBuffer.records.empty())) {
        VariantCallAlgo::Engine::write(rec);
        return;
    }
    // The buffered copy owns its allele texts; the caller's views die with
    // the caller's record.
    std::deque<std::string>& texts = recordBuffer.texts;
    const auto own = [&texts](const VCFRecord::Allele& a, uint32_t len) {
        texts.emplace_back(a.text, len);
        return VCFRecord::Allele{texts.back().data(), len};
    };
    VCFRecord copy = rec;
    copy.ref = own(rec.ref, block && rec.ref.len > 1 ? 1 : rec.ref.len);
    for (VCFRecord::Allele& a : copy.alts) a = own(a, a.len);
    recordBuffer.records.push_back(std::move(copy));
}
