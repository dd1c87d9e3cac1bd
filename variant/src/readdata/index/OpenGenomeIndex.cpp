/*
 * Chooses the index class for a data file by probing for index files beside it, without opening
 * them.
 */
#include "readdata/index/OpenGenomeIndex.h"

#include <sys/stat.h>

#include "readdata/index/LinearIndex.h"
#include "readdata/index/Tabix.h"
#include "readdata/io/OpenHandle.h"

namespace {

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::unique_ptr<GenomeIndex> openGenomeIndex(const std::string& dataPath, const GenomeIndex::Param& param) {
    if (fileExists(dataPath + ".idx")) return std::make_unique<LinearIndex>(param);
    // The .gz test covers an index still to be built, when neither file exists.
    if (fileExists(dataPath + ".tbi") || lastComponentEndsInGz(dataPath)) return std::make_unique<Tabix>(param);
    return std::make_unique<LinearIndex>(param);
}
