// The caller's output writer, split groups and the merge of partial outputs.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "algo/vcall/caller/VariantCallAlgo.h"
#include "base/Exception.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/vcf/VCFSplitWriter.h"

void VariantCallAlgo::loadSplitGroups(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw InvalidArgument(name() + ": failed to open split config file " + path + ", " + strerror(errno));
    std::string line;
    std::vector<std::string>* current = nullptr;
    size_t lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line[0] == '#') continue;
        while (!line.empty() && (line.back() == '\t' || line.back() == '\n')) line.pop_back();
        if (line.empty()) continue;
        size_t at = 0;
        bool firstField = true;
        for (;;) {
            const size_t tab = line.find('\t', at);
            const std::string field = line.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
            if (firstField) {
                if (!field.empty()) {
                    current = &splitGroups[field];
                } else if (!current) {
                    fprintf(stderr, "%s: Missing split group name at line %zu in file %s\n", name().c_str(), lineNumber,
                            path.c_str());
                    throw InvalidArgument(name() + ": failed to load split config file " + path);
                }
                firstField = false;
            } else if (!field.empty()) {
                current->push_back(field);
            }
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
    }
}

std::unique_ptr<VCFWriter> VariantCallAlgo::createWriter(const std::string& writerName, const std::string& output,
                                                         const std::map<std::string, std::vector<std::string>>& groups,
                                                         VCFHeader& vcfHeader, const GenomeIndex::Param& param) {
    if (groups.empty() || param.sharded) {
        auto single = std::make_unique<GVCFWriter>(writerName, param);
        single->open(output);
        return single;
    }
    addSplitHeaderLines(vcfHeader);
    std::map<std::string, int32_t> position;
    const std::vector<std::string>& headerSamples = vcfHeader.samples();
    for (size_t i = 0; i < headerSamples.size(); ++i) position.emplace(headerSamples[i], static_cast<int32_t>(i));
    std::map<std::string, std::string> placedIn;
    VCFSplitWriter::Groups indexes;
    int errors = 0;
    const char* algo = writerName.c_str();
    for (const auto& [group, members] : groups) {
        if (members.empty()) {
            fprintf(stderr, "%s: empty split group '%s'\n", algo, group.c_str());
            ++errors;
            continue;
        }
        std::vector<int32_t>& list = indexes[splitGroupPath(output, group)];
        for (const std::string& sample : members) {
            auto known = position.find(sample);
            if (known == position.end()) {
                fprintf(stderr, "%s: unknown sample name '%s' in split group '%s'\n", algo, sample.c_str(),
                        group.c_str());
                ++errors;
                continue;
            }
            auto [earlier, placed] = placedIn.emplace(sample, group);
            if (!placed) {
                fprintf(stderr, "%s: sample name '%s' in both split group '%s' and '%s'\n", algo, sample.c_str(),
                        group.c_str(), earlier->second.c_str());
                ++errors;
                continue;
            }
            list.push_back(known->second);
        }
    }
    for (const std::string& sample : headerSamples) {
        if (!placedIn.count(sample)) {
            fprintf(stderr, "%s: sample name '%s' not in any split group\n", algo, sample.c_str());
            ++errors;
        }
    }
    if (errors > 0) throw InvalidArgument(writerName + ": split group configuration error");
    auto split = std::make_unique<VCFSplitWriter>(writerName, param);
    split->open(output, indexes);
    return split;
}

void VariantCallAlgo::setupMerge(const std::vector<std::string>& paths) {
    GenomeIndex::Param param;
    param.type = "vcf";
    param.gvcf = true;
    if (!paths.empty() && !splitGroups.empty()) {
        std::unique_ptr<IOHandle> in = openHandleAuto(paths.front(), "r");
        if (!in) throw InvalidArgument(name() + ": failed to open file " + paths.front() + ", " + strerror(errno));
        if (!header.read(*in))
            throw InvalidArgument(name() + ": failed to read the VCF header of file " + paths.front());
        (void)in->close();
    }
    writer = createWriter(name(), outputPath, splitGroups, header, param);
    if (asyncPool(context())) (void)writer->setAsync(context()->pool);
    if (!splitGroups.empty()) writer->writeHeader(header);
    for (const std::string& path : paths) writer->mergeFile(path);
    writer->close();
    writer.reset();
}
