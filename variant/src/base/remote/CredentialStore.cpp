/*
 * Finds the home directory and decides when a local profile file is due for reading, with the
 * caller's stamp as the memory between calls.
 */
#include "base/remote/CredentialStore.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

std::string homeDirectory(bool useEnvironment) {
    if (const char* value = useEnvironment ? getenv("HOME") : nullptr) return value;
    const passwd* user = getpwuid(geteuid());
    if (user && user->pw_dir) return user->pw_dir;
    return {};
}

int profileFileDue(const std::string& path, std::atomic<int64_t>& stamp) {
    // With a stamp of 1000 the file is left alone up to time 1300 and examined from 1301 on.
    if (time(nullptr) <= stamp.load() + 300) return 1;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    if (st.st_mtime <= stamp.load()) return 1;
    stamp.store(st.st_mtime);
    return 0;
}

bool readProfileFile(const std::string& path, std::string& text) {
    std::ifstream file(path);
    if (!file) return false;
    std::ostringstream whole;
    whole << file.rdbuf();
    text = whole.str();
    return true;
}
