/*
 * Decides from one position's base counts whether the normal sample is heterozygous there, and
 * writes and reads the tab-separated table that holds such sites. The test returns the reference
 * and alternate counts, with a pair of zeros standing for no site, and the reader likewise drops
 * rows whose counts sum to zero. Positions are 0-based in memory and 1-based in the table, so the
 * writer adds one and the reader takes one away.
 */
#include "algo/cnv/tncnv/HetPileup.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "algo/TextOutputFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/math/SpecialFunctions.h"
#include "readdata/io/TextTableReader.h"
#include "readdata/reference/BaseCode.h"

namespace {

const Logger& hetLogger() {
    static const Logger logger("TNcnv");
    return logger;
}

}  // namespace

std::pair<int32_t, int32_t> testNormalSite(const int32_t* counts, char refBase, bool applyTest,
                                           const HetSiteTest& settings) {
    const int32_t depth = counts[0] + counts[1] + counts[2] + counts[3];
    if (depth + counts[4] < settings.minRawReads) return {0, 0};
    const int refCode = baseCode(refBase);
    // Without an A/C/G/T reference there is no reference count, and more
    // "other" reads than letters leave no minor count to test.
    if (refCode == 4 || counts[4] > depth) return {0, 0};
    const int32_t ref = counts[refCode];
    if (applyTest) {
        // The fifth counter competes for the top as well. It cannot exceed depth after the check
        // above, so minor is never negative.
        int32_t top = counts[0];
        for (int i = 1; i < 5; ++i)
            if (counts[i] > top) top = counts[i];
        if (top == 0 || top == depth) return {0, 0};
        // With 14 A and 6 C reads, twice the chance of at most 6 in 20 is about 0.115, which
        // passes a threshold of 0.05; with 15 and 5 it is about 0.041 and the position is dropped.
        const int32_t minor = depth - top;
        if (!(2.0 * binomialCdf(minor, depth, 0.5) > settings.pThresh)) return {0, 0};
    }
    // The reference count may be 0 at a site: 8 A and 9 C reads over a G give (0, 17).
    return {ref, depth - ref};
}

std::unique_ptr<TextOutputFile> writeHetPileupTable(const std::string& path, const std::vector<HetPileup>& sites,
                                                    bool header, const std::string& createFailure,
                                                    const std::string& algoName) {
    auto file = std::make_unique<TextOutputFile>(path);
    if (!file->isOpen()) throw InvalidArgument(createFailure + path);
    if (header) file->printf("CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n");
    for (const HetPileup& site : sites)
        file->printf("%s\t%u\t%d\t%d\n", site.contig.c_str(), site.position + 1, site.refCount, site.altCount);
    // The message takes its reason from errno, so a call placed between finish and the throw could
    // replace it.
    if (!file->finish())
        throw RuntimeError(
            errorMessage("%s: Failed to close file %s: %s\n", algoName.c_str(), path.c_str(), strerror(errno)));
    return file;
}

std::vector<HetPileup> readHetPileupTable(const std::string& path, const std::string& algoName) {
    // An empty line is a row of one field, so ill-formed.
    TextTableFormat format;
    format.headerPrefixes = {"CONTIG"};
    format.keepEmpty = true;
    TextTableReader table(path, format);
    if (!table.isOpen()) throw InvalidArgument("Failed to open tumor pileup file.");
    std::vector<HetPileup> sites;
    bool warned = false;
    while (table.next()) {
        if (table.size() < 4) throw RuntimeError("Ill-formed tumor pileup file.");
        const char* text = table.field(1).c_str();
        char* end = nullptr;
        // strtoull sets errno on overflow but never clears it, so a stale ERANGE would refuse a
        // good position. A leading minus is tested by hand below because strtoull negates such
        // input instead of failing.
        errno = 0;
        const unsigned long long value = strtoull(text, &end, 0);
        // Positions are 1-based and held in 32 bits: 0 and larger values are no position.
        if (end == text || *end != '\0' || errno == ERANGE || text[0] == '-' || value == 0 || value > UINT32_MAX)
            throw RuntimeError(errorMessage("%s: position %s in tumor pileup file %s is not a number.\n",
                                            algoName.c_str(), text, path.c_str()));
        HetPileup site{table.field(0), uint32_t(value - 1), atoi(table.field(2).c_str()), atoi(table.field(3).c_str())};
        if (site.refCount + site.altCount == 0) {
            if (!warned) hetLogger().warn(("Skipping sites without reads in tumor pileup file " + path + ".").c_str());
            warned = true;
            continue;
        }
        sites.push_back(std::move(site));
    }
    // The loop also ends when reading fails, so without this check a partly read table would pass
    // as a complete one.
    if (table.readError() != 0) throw RuntimeError("Ill-formed tumor pileup file.");
    return sites;
}
