/*
 * Formats query sequences as FASTQ text and writes them to an open file, one write per record. The
 * singles and pairs writers build the names and pass the sequence a second time as the quality,
 * which keeps both lines equally long as FASTQ requires. The first failed write throws and leaves
 * earlier records in place.
 */
#include "algo/TNsv/output/SvFastq.h"

#include <cerrno>
#include <cstring>

#include "algo/TextOutputFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"

void writeFastqRecord(TextOutputFile& file, const std::string& sequence, const std::string& quality,
                      const std::string& name) {
    if (!file.write("@" + name + "\n" + sequence + "\n+\n" + quality + "\n"))
        throw RuntimeError(errorMessage("Failed to write to %s: %s\n", file.path().c_str(), strerror(errno)));
}

void writeFastqSingles(const std::vector<SvFastqEntry>& entries, TextOutputFile& file, const std::string& prefix) {
    for (size_t i = 0; i < entries.size(); ++i)
        writeFastqRecord(file, entries[i].first, entries[i].first,
                         formatText("%s_%s_%d", prefix.c_str(), entries[i].label.c_str(), static_cast<int>(i)));
}

void writeFastqPairs(const std::vector<SvFastqEntry>& entries, TextOutputFile& file, const std::string& prefix) {
    for (size_t i = 0; i < entries.size(); ++i) {
        // Both mates carry the same index, so entry 3 with prefix x gives x_L_3 and x_R_3. The
        // entry's label is not used.
        writeFastqRecord(file, entries[i].first, entries[i].first,
                         formatText("%s_%s_%d", prefix.c_str(), "L", static_cast<int>(i)));
        writeFastqRecord(file, entries[i].second, entries[i].second,
                         formatText("%s_%s_%d", prefix.c_str(), "R", static_cast<int>(i)));
    }
}
