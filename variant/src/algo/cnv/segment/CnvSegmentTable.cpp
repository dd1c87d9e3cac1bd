// The calls of a segmentation and the CNV segment file: neutral calls, the
// join of neutral neighbours, the CnvSegmentTable writer and reader.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "algo/TextOutputFile.h"
#include "algo/cnv/matrix/OrderStatistics.h"
#include "algo/cnv/segment/Segments.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/io/TextTableReader.h"

namespace {

constexpr int SEGMENT_FIELDS = 7;

const char* callText(int32_t call) {
    return call > 0 ? "+" : call < 0 ? "-" : "0";
}

[[noreturn]] void locusMismatch() {
    throw RuntimeError("Interval list contig/start/end locus does not match those in the CNV result file.");
}

}  // namespace

void Segments::callNeutral(double outlierCutoff, double neutralThreshold) {
    std::vector<double> pool;
    for (const auto& segment : segments)
        if (std::log2(segment->mean) < outlierCutoff)
            pool.insert(pool.end(), sourceValues + segment->start, sourceValues + segment->end);
    double mu = 0;
    for (double v : pool) mu += v;
    mu /= double(pool.size());
    const double sigma = sampleStdDev(pool.data(), int64_t(pool.size()));
    std::vector<double> kept;
    for (double v : pool)
        if (std::fabs(v - mu) < neutralThreshold * sigma) kept.push_back(v);
    const double theta = kept.empty() ? 0.0 : sampleStdDev(kept.data(), int64_t(kept.size()));
    if (segmentationDebugLevel() >= 2)
        fprintf(stderr, "Neutral count %d with mean %g and variance %g.\n", int(kept.size()), mu, sigma);
    if (segmentationDebugLevel()) fprintf(stderr, "Filtering threshold to call variant: %g.\n", theta);
    for (auto& segment : segments) {
        const double level = std::log2(segment->mean);
        segment->call = level < -theta ? -1 : level > theta ? 1 : 0;
    }
}

void Segments::mergeNeutralSegments() {
    for (size_t k = 0; k + 1 < segments.size();) {
        CnvSegment& left = *segments[k];
        const CnvSegment& right = *segments[k + 1];
        if (left.contig != right.contig || left.call != 0 || right.call != 0) {
            ++k;
            continue;
        }
        left.values.insert(left.values.end(), right.values.begin(), right.values.end());
        left.end = right.end;
        left.count = left.end - left.start;
        segments.erase(segments.begin() + long(k) + 1);
    }
}

std::unique_ptr<TextOutputFile> Segments::write(const std::string& path, const std::string& sample,
                                                const std::vector<std::string>& contigNames) const {
    auto file = std::make_unique<TextOutputFile>(path);
    if (!file->isOpen())
        throw RuntimeError(errorMessage("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
    file->printf("Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n");
    std::map<std::string, size_t> firstOfContig;
    for (size_t k = 0; k < segments.size(); ++k) firstOfContig.emplace(segments[k]->contig, k);
    for (const std::string& contig : contigNames) {
        const auto found = firstOfContig.find(contig);
        if (found == firstOfContig.end()) continue;
        for (size_t k = found->second; k < segments.size() && segments[k]->contig == contig; ++k) {
            const CnvSegment& s = *segments[k];
            const CnvTarget& first = *targets[size_t(s.start)];
            const CnvTarget& last = *targets[size_t(s.end) - 1];
            file->printf("%s\t%s\t%d\t%d\t%d\t%f\t%s\n", sample.c_str(), first.contig, int(first.start) + 1,
                         int(last.end), s.count, s.mean, callText(s.call));
        }
    }
    if (!file->finish())
        throw RuntimeError(
            errorMessage("%s: Failed to close file %s: %s\n", sampleName.c_str(), path.c_str(), strerror(errno)));
    return file;
}

std::unique_ptr<Segments> readCnvSegmentTable(const std::string& sampleName, const std::string& path,
                                              const std::vector<CnvTarget*>& targets, const double* values) {
    auto result = std::make_unique<Segments>(targets, values);
    TextTableFormat format;
    format.headerPrefixes = {"Sample"};
    format.trimLine = true;
    format.keepEmpty = true;  // a blank line is ill-formed
    TextTableReader table(path, format);
    if (!table.isOpen()) throw InvalidArgument("Failed to open file segment file.");
    size_t p = 0;
    while (table.next()) {
        const std::vector<std::string>& fields = table.fields();
        if (fields.size() != SEGMENT_FIELDS) throw RuntimeError("CNV result file  is ill-formed.");
        if (fields[0] != sampleName) throw RuntimeError("Sample name of the CNV result file does not match.");
        const unsigned long start = strtoul(fields[2].c_str(), nullptr, 0);
        const unsigned long end = strtoul(fields[3].c_str(), nullptr, 0);
        const int probes = atoi(fields[4].c_str());
        const double mean = float(atof(fields[5].c_str()));
        if (probes < 1 || p + size_t(probes) > targets.size()) locusMismatch();
        const CnvTarget& first = *targets[p];
        const CnvTarget& last = *targets[p + size_t(probes) - 1];
        if (fields[1] != first.contig || start != first.start + 1UL || end != last.end) locusMismatch();
        auto segment = std::make_unique<CnvSegment>(result.get());
        segment->contig = fields[1];
        segment->start = int32_t(p);
        segment->end = int32_t(p) + probes;
        segment->count = probes;
        segment->mean = mean;
        segment->call = fields[6] == "+" ? 1 : fields[6] == "-" ? -1 : 0;
        segment->values.assign(result->values.begin() + long(p), result->values.begin() + long(p) + probes);
        result->segments.push_back(std::move(segment));
        p += size_t(probes);
    }
    table.closeOrThrow();
    if (p != targets.size()) locusMismatch();  // the file must cover every target
    return result;
}
