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

bool isRemote(const std::string& path) {
    return path.find("://") != std::string::npos;
}

// What makes two names the same file.
struct Identity {
    enum Kind { NONE, INODE, NAME } kind = NONE;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;

    bool operator==(const Identity& other) const {
        if (kind == NONE || kind != other.kind) return false;
        return kind == INODE ? device == other.device && inode == other.inode : name == other.name;
    }
};

// `path` made absolute with "." and ".." resolved by text.
std::string lexicalPath(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        absolute = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + path;
    }
    std::vector<std::string> parts;
    for (size_t at = 0; at <= absolute.size();) {
        size_t slash = absolute.find('/', at);
        if (slash == std::string::npos) slash = absolute.size();
        const std::string part = absolute.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string joined;
    for (const std::string& part : parts) joined += "/" + part;
    return joined.empty() ? "/" : joined;
}

// A name that does not exist: its folder's real path and its last part.
std::string normalisedPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (last.empty() || last == "." || last == ".." || !realpath(folder.c_str(), resolved)) return lexicalPath(path);
    return lexicalPath(std::string(resolved) + "/" + last);
}

Identity identify(const std::string& path) {
    Identity id;
    if (isRemote(path)) {
        id.kind = Identity::NAME;
        id.name = path;
        return id;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            id.kind = Identity::INODE;
            id.device = st.st_dev;
            id.inode = st.st_ino;
        }
        return id;
    }
    id.kind = Identity::NAME;
    id.name = normalisedPath(path);
    return id;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// `path` without the first of `suffixes` it ends in (any letter case), or
// "" when it ends in none.
std::string stemOf(const std::string& path, std::initializer_list<const char*> suffixes) {
    for (const char* suffix : suffixes) {
        const size_t n = strlen(suffix);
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
        for (const char* suffix : INDEX_SUFFIXES) companions.emplace_back(path + suffix, "index ");
        if (const std::string stem = stemOf(path, {".bam"}); !stem.empty())
            companions.emplace_back(stem + ".bai", "index ");
        if (const std::string stem = stemOf(path, {".cram"}); !stem.empty())
            companions.emplace_back(stem + ".crai", "index ");
        const std::string fasta = stemOf(path, {".fa", ".fasta", ".fna", ".fa.gz", ".fasta.gz", ".fna.gz"});
        if (!fasta.empty()) {
            companions.emplace_back(path + ".dict", "dictionary ");
            companions.emplace_back(fasta + ".dict", "dictionary ");
        }
        for (const auto& [companion, kind] : companions)
            if (isRemote(path) || exists(companion))
                all.push_back({companion, kind + companion + " of " + file.description});
    }
    return all;
}

std::string findOutputConflict(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs) {
    std::vector<Identity> inputIds;
    for (const RunFile& input : inputs) inputIds.push_back(identify(input.path));
    std::vector<Identity> outputIds;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const Identity id = identify(outputs[i].path);
        const RunFile* other = nullptr;
        for (size_t k = 0; k < inputs.size() && !other; ++k)
            if (id == inputIds[k]) other = &inputs[k];
        for (size_t k = 0; k < i && !other; ++k)
            if (id == outputIds[k]) other = &outputs[k];
        if (other)
            return errorMessage("%s is the same file as %s\n", outputs[i].description.c_str(),
                                other->description.c_str());
        outputIds.push_back(id);
    }
    return "";
}
