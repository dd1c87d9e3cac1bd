// The caller's output writer, split groups and the merge of partial outputs.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algo/vcall/caller/VariantCallAlgo.h"
#include "base/Exception.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/TextTableReader.h"
#include "readdata/vcf/VCFSplitWriter.h"

// Each row appends its non-empty fields after the first to the group it names, so a group name
// that comes back further down extends its list instead of replacing it. Rows "a, s1, s2" and then
// "(empty), s3" give a = s1, s2, s3. A group named without members is kept as an empty entry,
// which createWriter() reports later.
void VariantCallAlgo::loadSplitGroups(const std::string& path) {
    TextTableReader table(path);
    if (!table.isOpen())
        throw InvalidArgument(name() + ": failed to open split config file " + path + ", " +
                              strerror(table.openError()));
    std::vector<std::string>* current = nullptr;
    while (table.next()) {
        // A line with an empty first field continues the group above it.
        const std::vector<std::string>& fields = table.fields();
        if (!fields[0].empty()) {
            current = &splitGroups[fields[0]];
        } else if (!current) {
            fprintf(stderr, "%s: Missing split group name at line %zu in file %s\n", name().c_str(),
                    table.lineNumber(), path.c_str());
            throw InvalidArgument(name() + ": failed to load split config file " + path);
        }
        for (size_t f = 1; f < fields.size(); ++f)
            if (!fields[f].empty()) current->push_back(fields[f]);
    }
}

std::unique_ptr<VCFWriter> VariantCallAlgo::createWriter(const std::string& writerName, const std::string& output,
                                                         const std::map<std::string, std::vector<std::string>>& groups,
                                                         VCFHeader& vcfHeader, const GenomeIndex::Param& param) {
    // A sharded run writes one plain file even when groups are set; outputFiles() draws the same
    // line when it lists what a run produces.
    if (groups.empty() || param.sharded) {
        auto single = std::make_unique<GVCFWriter>(writerName, param);
        single->open(output);
        return single;
    }
    // Changes the caller's header in place, so the header must be written after this function
    // returns; both openWriter() with writeHeader() and setupMerge() keep that order.
    addSplitHeaderLines(vcfHeader);
    std::map<std::string, int32_t> position;
    const std::vector<std::string>& headerSamples = vcfHeader.samples();
    // Maps a sample name to its column in the header; emplace keeps the first column if a name
    // occurs twice.
    for (size_t i = 0; i < headerSamples.size(); ++i) position.emplace(headerSamples[i], static_cast<int32_t>(i));
    std::map<std::string, std::string> placedIn;
    VCFSplitWriter::Groups indexes;
    // Faults are counted rather than thrown at once, so one run prints all of them; no split file
    // is opened until the count is known to be zero.
    int errors = 0;
    const char* algo = writerName.c_str();
    for (const auto& [group, members] : groups) {
        if (members.empty()) {
            fprintf(stderr, "%s: empty split group '%s'\n", algo, group.c_str());
            ++errors;
            continue;
        }
        // Keyed by the file path of the group, not by its name. The columns in the list follow the
        // order of the group's members, not the order of the header.
        std::vector<int32_t>& list = indexes[splitGroupPath(output, group)];
        for (const std::string& sample : members) {
            auto known = position.find(sample);
            if (known == position.end()) {
                fprintf(stderr, "%s: unknown sample name '%s' in split group '%s'\n", algo, sample.c_str(),
                        group.c_str());
                ++errors;
                continue;
            }
            // A sample may be placed once only. Naming it twice inside one group is refused too,
            // and the message then shows that group on both sides.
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
    // Together with the check above, this makes the groups a partition of the header's samples:
    // with columns A, B, C and groups x = A and y = C, B the lists are {0} and {2, 1}, and leaving
    // out B is an error.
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

// Only checks and records the merge: the first positional argument is not a part, and the rest are
// copied into mergeStep, which startInit() runs later. The copy is needed because the local list
// is gone by then.
void VariantCallAlgo::bindMergeRun(const std::vector<std::string>& positional) {
    if (context()->mode != MODE_NON_TRAVERSAL)
        throw InvalidArgument(name() + ": --merge must not have input reference or bam files");
    if (positional.size() < 2) throw InvalidArgument(name() + ": no partial files for merge");
    std::vector<std::string> parts(positional.begin() + 1, positional.end());
    for (const std::string& part : parts) readsFile(part);
    mergeStep = [this, parts]() { setupMerge(parts); };
}

void VariantCallAlgo::setupMerge(const std::vector<std::string>& paths) {
    GenomeIndex::Param param;
    param.type = "vcf";
    // Set whatever emit_mode says, unlike in traversalParam().
    param.gvcf = true;
    // Only a grouped merge needs the header up front, since createWriter() resolves the group
    // members against its sample names. It is taken from the first part alone.
    if (!paths.empty() && !splitGroups.empty()) {
        std::unique_ptr<IOHandle> in = openHandleAuto(paths.front(), "r");
        if (!in) throw InvalidArgument(name() + ": failed to open file " + paths.front() + ", " + strerror(errno));
        if (!header.read(*in))
            throw InvalidArgument(name() + ": failed to read the VCF header of file " + paths.front());
        (void)in->close();
    }
    writer = createWriter(name(), outputPath, splitGroups, header, param);
    if (asyncPool(context())) (void)writer->setAsync(context()->pool);
    // Has to follow createWriter(), which adds the split lines to the header, and precede the
    // parts, which are then merged in the order they were given.
    if (!splitGroups.empty()) writer->writeHeader(header);
    for (const std::string& path : paths) writer->mergeFile(path);
    writer->close();
    writer.reset();
}
