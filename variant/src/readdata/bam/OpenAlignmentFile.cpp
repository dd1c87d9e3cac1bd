/*
 * Decides between BAM and CRAM and returns a handle already opened for reading. Without a channel
 * the choice comes from the first bytes of the file, which is opened once just for that test and
 * again for the handle; with a channel the caller's format name decides. Both overloads then go
 * through the same two helpers, which attach the index only after the handle is open.
 */
#include "readdata/bam/OpenAlignmentFile.h"

#include <strings.h>

#include <cstring>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/io/IOHandleC.h"

bool isCramFile(const std::string& path) {
    IOHandle* channel = ioh_open(path.c_str(), "r");
    if (!channel) return false;
    char definition[26];
    int64_t n = ioh_read(definition, 1, sizeof definition, channel);
    (void)ioh_close(channel);
    // The length test comes first, so a file shorter than 26 bytes is no CRAM even when it begins
    // with the four letters, and the bytes are compared only when all were read.
    return n == int64_t(sizeof definition) && std::memcmp(definition, "CRAM", 4) == 0;
}

namespace {

// CRAM inputs: open "r"; with loadIndex a reference is required; bind the
// reference and, with loadIndex, the CRAM index.
std::unique_ptr<BAMHandle> openCramFile(std::unique_ptr<IOHandle> channel, const std::string& path, FAHandle* reference,
                                        bool loadIndex) {
    auto cram = channel ? std::make_unique<CRAMImpl>(std::move(channel), path) : std::make_unique<CRAMImpl>(path);
    cram->open("r");
    // Without loadIndex a null reference passes this check and goes to setReference as it is.
    if (!reference && loadIndex) throw InvalidArgument(errorFormat("cram input needs reference"));
    cram->setReference(reference);
    if (loadIndex) {
        cram->setIndex(std::make_unique<CramIndex>(path, nullptr, "0", cram->contigCount()));
        cram->checkReferenceLayout();
    }
    return cram;
}

std::unique_ptr<BAMHandle> openBam(std::unique_ptr<BAMImpl> bam, const std::string& path, bool loadIndex) {
    bam->open("r");
    if (loadIndex) {
        // The header first: a file of another kind (a VCF) is named as such,
        // not as a BAM whose index is missing.
        if (!bam->getHeader())
            throw OpenFailure(errorMessage("Failed to read %s: %s\n", path.c_str(), bam->getError()));
        bam->setIndex(std::make_unique<BamIndex>(path, "0"));
        checkIndexAgainstData(*bam);
    }
    return bam;
}

}  // namespace

std::unique_ptr<BAMHandle> openAlignmentFile(const std::string& path, FAHandle* reference, bool loadIndex) {
    if (isCramFile(path)) return openCramFile(nullptr, path, reference, loadIndex);
    return openBam(std::make_unique<BAMImpl>(path), path, loadIndex);
}

std::unique_ptr<BAMHandle> openAlignmentFile(std::unique_ptr<IOHandle> channel, const std::string& path,
                                             const std::string& formatName, FAHandle* reference, bool loadIndex) {
    // Any name other than CRAM, an empty one included, is opened as BAM; the content is not
    // consulted here.
    if (strcasecmp(formatName.c_str(), "CRAM") == 0)
        return openCramFile(std::move(channel), path, reference, loadIndex);
    return openBam(std::make_unique<BAMImpl>(std::move(channel), path), path, loadIndex);
}
