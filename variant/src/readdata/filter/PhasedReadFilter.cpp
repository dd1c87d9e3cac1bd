/*
 * Turns the option text into settings and an open phased VCF, then lets a ReadPhaser decide what
 * becomes of each read. The calls have an order: setParams opens the VCF, init checks its contigs
 * and builds the phaser, and after that apply can run. A clone takes a shorter path, since it
 * copies the settings and the VCF reader and builds its own phaser at once. The phaser borrows the
 * VCF reader held by the same object, so the two are created and released together.
 */
#include "readdata/filter/PhasedReadFilter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "base/Check.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/filter/ReadPhaser.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Reads are assigned to haplotype 0 (none), 1 or 2: a larger bit would
// select no read at all.
constexpr long MAX_PHASE = 2;

}  // namespace

PhasedReadFilter::PhasedReadFilter(std::string name) : ReadFilter(std::move(name)) {}

// The phaser goes before the reader it borrows.
PhasedReadFilter::~PhasedReadFilter() {
    phaser_.reset();
    vcf_.reset();
}

// Takes either the tag form or a '+' list of haplotypes. The tag form leaves hapMask at 0, which
// is what selects tag mode. A list sets one bit per number: "1+2" gives 2 | 4 = 6, and "0+1" gives
// 1 | 2 = 3.
bool PhasedReadFilter::parsePhaseSelect(const std::string& value) {
    const char* name = this->name().c_str();
    if (value.compare(0, 3, "tag") == 0) {
        if (value.size() > 3) {
            if (value.size() != 6 || value[3] != ':') {
                fprintf(stderr, "%s: wrong format for phase_select=tag:TAG (default : HP)\n", name);
                return false;
            }
            hapTag[0] = value[4];
            hapTag[1] = value[5];
        }
        return true;
    }
    const char* p = value.c_str();
    while (true) {
        char* end = nullptr;
        errno = 0;
        // Base 0 also accepts hexadecimal and octal spellings, such as "0x1" or "01".
        const long k = strtol(p, &end, 0);
        // No digits read means an empty item, so an empty value and a trailing '+' as in "1+" both
        // end here.
        if (end == p || (*end != '+' && *end != 0)) {
            fprintf(stderr, "%s: Invalid phase_select %s\n", name, value.c_str());
            return false;
        }
        // A number too large for long comes back from strtol as LONG_MAX or LONG_MIN and fails
        // this test too, so the shift below stays within 0 to 2.
        if (k < 0 || k > MAX_PHASE) {
            fprintf(stderr, "%s: Invalid phase %d\n", name, int(k));
            return false;
        }
        hapMask |= 1u << k;
        if (*end == 0) return true;
        p = end + 1;
    }
}

// Mask and tag go back to their defaults first, so a new text does not inherit them. Null text
// leaves the map empty and fails for want of phased_vcf.
bool PhasedReadFilter::setParams(const char* text) {
    hapMask = 0;
    hapTag[0] = 'H';
    hapTag[1] = 'P';
    std::map<std::string, std::string> params;
    if (text) splitKeyValues(text, ",", "=", params);
    int faults = 0;
    for (const auto& [key, value] : params) {
        if (key == "phased_vcf") {
            // An unreadable file is a parameter fault like the others.
            try {
                vcf_ = std::make_unique<VCFCache>(value, GenomeIndex::Param{});
                readsFile(value);
            } catch (const RuntimeError& e) {
                const std::string text = e.what();
                // Adds a line end only when the message has none.
                fprintf(stderr, "%s%s", text.c_str(), text.empty() || text.back() != '\n' ? "\n" : "");
                ++faults;
            }
        } else if (key == "phase_select") {
            faults += !parsePhaseSelect(value);
        } else if (key == "dbg") {
            debug = true;
        } else {
            fprintf(stderr, "%s: Unknown option %s\n", name().c_str(), key.c_str());
            ++faults;
        }
    }
    // Tests for the key, not for an open reader, so an unreadable file is counted once, above, and
    // not also reported as missing.
    if (!params.count("phased_vcf")) {
        fprintf(stderr, "%s: missing option phased_vcf\n", name().c_str());
        ++faults;
    }
    return faults == 0;
}

// Runs once per object, after hapMask, hapTag and reference_ have their final values. The phaser
// gets a bare pointer to the VCF reader, so vcf_ must not be replaced while the phaser exists.
void PhasedReadFilter::makePhaser() {
    VARIANT_CHECK(!phaser_, "!phaser");
    VARIANT_CHECK(vcf_, "vcfcache");
    phaser_ = std::make_unique<ReadPhaser>(hapMask, hapTag, reference_, vcf_.get(), debug);
}

// Needs a successful setParams before it, because vcf_ is used without a test. A null header is
// checked as one without contigs.
bool PhasedReadFilter::init(const BAMHeader* header, FAHandle* reference, thread_coop*) {
    const std::vector<Contig> none;
    const std::map<std::string, int32_t> noIndex;
    if (!vcf_->checkContigs(header ? header->contigs : none, header ? header->contigIndex : noIndex, false)) {
        fprintf(stderr, "%s: contigs in phased vcf are not compatible with the bam/cram input\n", name().c_str());
        return false;
    }
    if (reference) reference_ = reference;
    makePhaser();
    return true;
}

// Needs an open VCF in this object. The result is ready for apply; calling init on it would fail
// the !phaser check in makePhaser.
std::unique_ptr<ReadFilter> PhasedReadFilter::clone(FAHandle* fah) const {
    auto copy = std::make_unique<PhasedReadFilter>(name());
    copy->hapMask = hapMask;
    copy->hapTag[0] = hapTag[0];
    copy->hapTag[1] = hapTag[1];
    copy->debug = debug;
    copy->reference_ = fah;
    copy->vcf_ = std::make_unique<VCFCache>(*vcf_);
    copy->makePhaser();
    return copy;
}

Read* PhasedReadFilter::apply(Read* read) {
    return phaser_->phaseRead(read);
}

void PhasedReadFilter::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,phased_vcf=STRING,phase_select=INT\n", name);
    fprintf(stderr, "\n");
}
