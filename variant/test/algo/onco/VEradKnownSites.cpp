#include "algo/onco/VEradKnownSites.h"

#include <dirent.h>

#include "support/DriverRun.h"

void makeKnownSites(const std::string& sim, const std::string& dir) {
    testkit::shellIn(dir, std::string("/usr/bin/python3 ") + SIDE_VCFS + " " + sim + " " + dir);
}

std::set<std::string> folderEntries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name != "err.txt") names.insert(name);
        }
        closedir(d);
    }
    return names;
}
