/*
 * Decides whether two path strings name the same file and builds the text a message uses for an
 * input. An identity is tried as URL text, then as device and inode, then as a normalised path,
 * and two identities match only within one kind. Nothing is cached, so an answer holds for the
 * file system at the moment of the call.
 */
#include "base/RunFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

RunFile inputFile(const std::string& path, const std::string& owner, const std::string& noun) {
    return {path, noun + " " + path + (owner.empty() ? "" : " of " + owner)};
}

bool isRemotePath(const std::string& path) {
    return path.find("://") != std::string::npos;
}

namespace {

// `path` made absolute with "." and ".." resolved by text.
std::string lexicalPath(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        absolute = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + path;
    }
    std::vector<std::string> parts;
    // Using <= gives text that ends in "/" one last, empty part, which is skipped: "/a/../b/"
    // becomes "/b".
    for (size_t at = 0; at <= absolute.size();) {
        size_t slash = absolute.find('/', at);
        if (slash == std::string::npos) slash = absolute.size();
        const std::string part = absolute.substr(at, slash - at);
        if (part == "..") {
            // ".." at the root has nothing to remove and is dropped.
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
    // Without a real last name, or with a folder that realpath cannot resolve, only the text is
    // left to go by.
    if (last.empty() || last == "." || last == ".." || !realpath(folder.c_str(), resolved)) return lexicalPath(path);
    return lexicalPath(std::string(resolved) + "/" + last);
}

}  // namespace

bool RunFileIdentity::operator==(const RunFileIdentity& other) const {
    // NONE does not even equal itself, so sameRunFile("/dev/null", "/dev/null") is false.
    if (kind == NONE || kind != other.kind) return false;
    return kind == INODE ? device == other.device && inode == other.inode : name == other.name;
}

RunFileIdentity identifyRunFile(const std::string& path) {
    RunFileIdentity id;
    if (isRemotePath(path)) {
        id.kind = RunFileIdentity::NAME;
        id.name = path;
        return id;
    }
    struct stat st;
    // stat follows links, so a link and its target get one identity, as do two hard links.
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            id.kind = RunFileIdentity::INODE;
            id.device = st.st_dev;
            id.inode = st.st_ino;
        }
        return id;
    }
    id.kind = RunFileIdentity::NAME;
    id.name = normalisedPath(path);
    return id;
}

bool sameRunFile(const std::string& a, const std::string& b) {
    return identifyRunFile(a) == identifyRunFile(b);
}
