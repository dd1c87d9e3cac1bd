// VariantPhaser's outputs: the input records with or without phase, the
// events of the phase blocks and the bed lines. Merge thread and finish.
#include "algo/phaser/VariantPhaser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algo/TextOutputFile.h"
#include "algo/phaser/engine/VcfEvents.h"
#include "base/Check.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfLineParser.h"

using namespace PHASER;

namespace {

// An unphased stretch is read from the input this many bases at a time, so
// that a long one never holds a whole contig's records.
constexpr int32_t UNPHASED_READ_CHUNK = 1000000;

bool isKey(const VcfFieldIterator& it, const char* key) {
    return size_t(it.keyLength) == strlen(key) && memcmp(it.key, key, size_t(it.keyLength)) == 0;
}

// Appends the FORMAT column, a tab and the first sample's column of `record`
// with its GT and PS rewritten: with `ps` empty GT loses its phase ('|'
// becomes '/') and PS goes with its value; otherwise GT becomes `alleles`
// joined by '|' and PS becomes `ps` (appended after the last key when the
// record had none). False, with nothing appended, for a record without GT or
// whose sample has another number of fields than its FORMAT.
bool appendSampleColumns(const VcfEvent& record, const std::string& ps, const std::vector<int32_t>& alleles,
                         std::string& line) {
    if (!record.has(VcfEvent::SAMPLES)) return false;
    const char* format = record.column(VcfEvent::FORMAT);
    const char* sample = record.column(VcfEvent::SAMPLES);
    const char* sampleEnd = sample + strcspn(sample, "\t");
    if (std::count(format, format + strlen(format), ':') != std::count(sample, sampleEnd, ':')) return false;
    const bool phased = !ps.empty();
    std::string keys, values;
    bool sawGt = false, sawPs = false, first = true;
    for (VcfFieldIterator it(record, 0); it.valid(); it.next()) {
        const bool gt = !sawGt && isKey(it, "GT");
        const bool psKey = !sawPs && isKey(it, "PS");
        sawGt = sawGt || gt;
        sawPs = sawPs || psKey;
        if (psKey && !phased) continue;
        if (!first) {
            keys += ':';
            values += ':';
        }
        first = false;
        keys.append(it.key, size_t(it.keyLength));
        if (gt && phased) {
            for (size_t a = 0; a < alleles.size(); ++a) {
                if (a) values += '|';
                values += std::to_string(alleles[a]);
            }
        } else if (gt) {
            for (int32_t k = 0; k < it.valueLength; ++k) values += it.value[k] == '|' ? '/' : it.value[k];
        } else if (psKey) {
            values += ps;
        } else {
            values.append(it.value, size_t(it.valueLength));
        }
    }
    if (!sawGt) return false;
    if (!sawPs && phased) {
        keys += ":PS";
        values += ":" + ps;
    }
    line += keys;
    line += '\t';
    line += values;
    return true;
}

// Whether `record` takes the block's phase at `variant`: a variant that is
// not poor, a single-base record with the variant's ALT letters, and alleles
// that name one of them each and differ.
// The phase of a block rewrites the record's GT, so only a passing call with
// two or more different alleles takes it: a homozygous, no-call or filtered
// record keeps the genotype the caller gave it, whatever the reads say.
bool heterozygousPassingCall(const VcfEvent& record, const VcfEvt& evt) {
    const char* filter = record.column(VcfEvent::FILTER);
    if (strcmp(filter, ".") != 0 && strcmp(filter, "PASS") != 0) return false;
    const std::string gt = getGtText(evt);
    std::vector<long> numbers;
    for (size_t from = 0; from <= gt.size();) {
        const size_t end = std::min(gt.find_first_of("/|", from), gt.size());
        if (end == from) return false;
        for (size_t i = from; i < end; ++i)
            if (gt[i] < '0' || gt[i] > '9') return false;
        numbers.push_back(atol(gt.c_str() + from));
        from = end + 1;
    }
    return numbers.size() >= 2 &&
           std::any_of(numbers.begin(), numbers.end(), [&](long n) { return n != numbers.front(); });
}

bool takesPhase(const VcfEvent& record, const PhaseEvent& variant, uint8_t tag, const std::vector<int32_t>& alleles) {
    if (tag & TAG_POOR) return false;
    VcfEvt evt;
    if (!loadVcfEvt(evt, &record) || evt.alts != variant.alts) return false;
    if (!heterozygousPassingCall(record, evt)) return false;
    bool allEqual = true;
    for (int32_t allele : alleles) {
        // A haplotype without an allele here leaves the record unphased.
        if (allele < 0 || allele > int32_t(evt.alts.size())) return false;
        allEqual = allEqual && allele == alleles.front();
    }
    return !allEqual;
}

}  // namespace

void VariantPhaser::switchOutputContig(const char* contig) {
    if (outputContig_ == contig) return;
    // beginContig finishes the open contig into the writer's index.
    writer_->beginContig(contig);
    if (extWriter_) extWriter_->beginContig(contig);
    outputContig_ = contig;
}

std::vector<VcfEvent*>& VariantPhaser::queryRecords(const char* contig, int32_t s, int32_t e) {
    vcfcache_->setContig(contig);
    vcfcache_->advance(uint32_t(s), uint32_t(e));
    records_.clear();
    vcfcache_->query(uint32_t(s), uint32_t(e), records_);
    return records_;
}

void VariantPhaser::writeOutEventWithPhase(const VcfEvent& record, const std::string& ps,
                                           const std::vector<int32_t>& alleles) {
    std::string& line = line_;
    line.clear();
    line += record.text;
    line += '\t';
    line += std::to_string(record.pos + 1);
    for (int column = VcfEvent::ID; column <= VcfEvent::INFO && record.has(column); ++column) {
        line += '\t';
        line += record.column(column);
    }
    if (record.has(VcfEvent::FORMAT)) {
        const char* sample = record.column(VcfEvent::SAMPLES);
        line += '\t';
        if (!appendSampleColumns(record, ps, alleles, line)) {
            // Nothing to phase: both columns as they are.
            line += record.column(VcfEvent::FORMAT);
            if (record.has(VcfEvent::SAMPLES)) {
                line += '\t';
                line += sample;
            }
        } else {
            // Columns of further samples, which a single-sample header has not.
            line += sample + strcspn(sample, "\t");
        }
    }
    line += '\n';
    VCFWriter::RecordScope scope(*writer_, record.pos, record.end);
    scope.printf("%s", line.c_str());
}

void VariantPhaser::writeUnphasedRange(const char* contig, int32_t s, int32_t e) {
    if (!contig || s >= e) return;
    switchOutputContig(contig);
    for (int32_t from = s; from < e;) {
        const int32_t to = e - from > UNPHASED_READ_CHUNK ? from + UNPHASED_READ_CHUNK : e;
        // A record that starts before the piece was written with the one before
        // (or belongs to the stretch before s).
        for (const VcfEvent* record : queryRecords(contig, from, to))
            if (record->pos >= from) writeOutEventWithPhase(*record, "", {});
        from = to;
    }
}

void VariantPhaser::writeOutPhaseBlock(const PhaseBlock& pb) {
    while (!unphasedRegions_.empty()) {
        UnphasedRegion& region = unphasedRegions_.front();
        VARIANT_CHECK(region.contig != nullptr, "unphasedRegion.contig != NULL");
        VARIANT_CHECK(strcmp(region.contig, pb.chr) == 0, "strcmp(unphasedRegion.contig, pb.chr) == 0");
        if (pb.ext_s < region.e) {
            if (region.s < pb.ext_s) {
                writeUnphasedRange(region.contig, region.s, pb.ext_s);
                region.s = pb.ext_s;
            }
            break;
        }
        writeUnphasedRange(region.contig, region.s, region.e);
        unphasedRegions_.pop_front();
    }

    const std::vector<VcfEvent*> records = queryRecords(pb.chr, pb.ext_s, pb.ext_e);
    const std::string ps = pb.variants.empty() ? std::string() : std::to_string(pb.s + 1);
    std::vector<int32_t> alleles(pb.haps.size());
    size_t v = 0, r = 0;
    while (v < pb.variants.size() || r < records.size()) {
        const bool variantDue =
            v < pb.variants.size() && (r >= records.size() || pb.variants[v].pos <= records[r]->pos);
        const bool recordDue = r < records.size() && (v >= pb.variants.size() || records[r]->pos <= pb.variants[v].pos);
        if (variantDue) {
            for (size_t h = 0; h < pb.haps.size(); ++h) alleles[h] = pb.haps[h][v];
            const PhaseEvent& variant = pb.variants[v];
            if (extWriter_ && variant.pos >= pb.ext_s && variant.pos < pb.ext_e && !(pb.variant_tags[v] & TAG_POOR))
                writeExtEvent(variant, ps, alleles);
        }
        if (recordDue && records[r]->pos >= pb.ext_s) {
            if (variantDue && takesPhase(*records[r], pb.variants[v], pb.variant_tags[v], alleles))
                writeOutEventWithPhase(*records[r], ps, alleles);
            else
                writeOutEventWithPhase(*records[r], "", {});
        }
        if (variantDue) ++v;
        if (recordDue) ++r;
    }

    while (!unphasedRegions_.empty()) {
        UnphasedRegion& region = unphasedRegions_.front();
        if (pb.ext_e < region.e) {
            region.s = std::max(region.s, pb.ext_e);
            break;
        }
        unphasedRegions_.pop_front();
    }
}

void VariantPhaser::writeExtEvent(const PhaseEvent& event, const std::string& ps, const std::vector<int32_t>& alleles) {
    if (ps.empty() || alleles.size() < 2) return;
    int32_t h0 = alleles[0], h1 = alleles[1];
    if (h0 < 0 && h1 < 0) {
        h0 = h1 = 0;
    } else if (h0 < 0) {
        h0 = h1;
    } else if (h1 < 0) {
        h1 = h0;
    }
    std::string alts;
    for (char alt : event.alts) {
        if (!alts.empty()) alts += ',';
        alts += alt;
    }
    if (alts.empty()) alts = event.ref;
    VCFWriter::RecordScope scope(*extWriter_, event.pos, event.pos + 1);
    scope.printf("%s\t%d\t.\t%c\t%s\t.\t.\t.\tGT:PS\t%d%c%d:%s\n", event.chr.c_str(), event.pos + 1, event.ref,
                 alts.c_str(), h0, h0 == h1 ? '/' : '|', h1, ps.c_str());
}

void VariantPhaser::printBedEntry(const PhaseBedEntry& entry) {
    if (!bedFile_) return;
    if (!options_.output_bed_tag) {
        if (entry.flags == BED_PHASED) bedFile_->printf("%s\t%d\t%d\n", entry.contig, entry.s + 1, entry.e + 1);
        return;
    }
    std::string tags = entry.flags & BED_PHASED ? "PHASED" : "UNPHASED";
    if (entry.flags & BED_LOWCOV) tags += ",LOWCOV";
    if (entry.flags & BED_PHASEBIAS) tags += ",PHASEBIAS";
    if (entry.flags & BED_POOR) tags += ",POOR";
    if (entry.flags & BED_EXT_LOWCOV) tags += ",EXT_LOWCOV";
    bedFile_->printf("%s\t%d\t%d\t%s\n", entry.contig, entry.s + 1, entry.e + 1, tags.c_str());
}
