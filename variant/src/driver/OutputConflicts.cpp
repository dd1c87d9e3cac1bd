/*
 * Finds the first output that would land on a file the run reads or on an earlier output.
 * withCompanions widens the list of files read, and findOutputConflict then compares identities
 * from identifyRunFile rather than the path strings, using the descriptions only for the message.
 */
#include "driver/OutputConflicts.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "base/ErrorMessage.h"

namespace {

// stat follows symbolic links, so a dangling link counts as absent, as does a path that cannot be
// examined.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// `path` without the first of `suffixes` it ends in (any letter case), or
// "" when it ends in none.
std::string stemOf(const std::string& path, std::initializer_list<const char*> suffixes) {
    for (const char* suffix : suffixes) {
        const size_t n = strlen(suffix);
        // Strictly longer: a path that is nothing but the suffix has no stem and counts as no
        // match.
        if (path.size() > n && strcasecmp(path.c_str() + path.size() - n, suffix) == 0)
            return path.substr(0, path.size() - n);
    }
    return "";
}

}  // namespace

std::vector<RunFile> withCompanions(const std::vector<RunFile>& files) {
    static const char* const INDEX_SUFFIXES[] = {".bai", ".crai", ".csi", ".tbi", ".idx", ".fai", ".gzi"};
    std::vector<RunFile> all;
    for (const RunFile& file : files) {
        all.push_back(file);
        const std::string& path = file.path;
        std::vector<std::pair<std::string, const char*>> companions;
        // Appended to the whole path, "x.bam" gives "x.bam.bai"; the stem form below gives
        // "x.bai".
        for (const char* suffix : INDEX_SUFFIXES) companions.emplace_back(path + suffix, "index ");
        if (const std::string stem = stemOf(path, {".bam"}); !stem.empty())
            companions.emplace_back(stem + ".bai", "index ");
        if (const std::string stem = stemOf(path, {".cram"}); !stem.empty())
            companions.emplace_back(stem + ".crai", "index ");
        // "ref.fa.gz" does not end in ".fa", so the gzipped forms need their own entries; its stem
        // "ref" leads to "ref.fa.gz.dict" and "ref.dict".
        const std::string fasta = stemOf(path, {".fa", ".fasta", ".fna", ".fa.gz", ".fasta.gz", ".fna.gz"});
        if (!fasta.empty()) {
            companions.emplace_back(path + ".dict", "dictionary ");
            companions.emplace_back(fasta + ".dict", "dictionary ");
        }
        for (const auto& [companion, kind] : companions)
            if (isRemotePath(path) || exists(companion))
                all.push_back({companion, kind + companion + " of " + file.description});
    }
    return all;
}

std::string findOutputConflict(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs) {
    std::vector<RunFileIdentity> inputIds;
    for (const RunFile& input : inputs) inputIds.push_back(identifyRunFile(input.path));
    std::vector<RunFileIdentity> outputIds;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const RunFileIdentity id = identifyRunFile(outputs[i].path);
        const RunFile* other = nullptr;
        // Inputs are searched before outputs, and `!other` keeps the first match. Output i is
        // compared only with outputs 0 to i-1, so a duplicate pair is reported at its second
        // member.
        for (size_t k = 0; k < inputs.size() && !other; ++k)
            if (id == inputIds[k]) other = &inputs[k];
        for (size_t k = 0; k < i && !other; ++k)
            if (id == outputIds[k]) other = &outputs[k];
        if (other)
            return errorMessage("%s is the same file as %s\n", outputs[i].description.c_str(),
                                other->description.c_str());
        // Reached only without a conflict, which keeps outputIds[k] in step with outputs[k].
        outputIds.push_back(id);
    }
    return "";
}
