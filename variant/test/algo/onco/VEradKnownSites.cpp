/*
 * Supplies the VErad tests with known-site files, either copied from a folder named by the
 * environment or made by a script, and with small readers for folder listings and reports.
 * knownSitesOrNone() wraps makeKnownSites() for tests that can do without the files.
 */
#include "algo/onco/VEradKnownSites.h"

#include <dirent.h>

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

void makeKnownSites(const std::string& sim, const std::string& dir) {
    // CTest makes the files of a set once (SIDE_VCFS_<SET>_DIR); a run
    // outside it makes its own.
    std::string set = sim.substr(0, sim.find_last_not_of('/') + 1);
    // With trailing slashes cut, "/data/small/" gives "small" and the key SIDE_VCFS_SMALL_DIR.
    set = set.substr(set.rfind('/') + 1);
    std::string key = "SIDE_VCFS_";
    for (const char c : set) key += char(toupper(static_cast<unsigned char>(c)));
    key += "_DIR";
    const char* made = getenv(key.c_str());
    if (made && *made && testkit::pathExists(std::string(made) + "/given.vcf.gz.tbi")) {
        // -p keeps the file times, so an index doesn't look older than its VCF.
        testkit::shellIn(dir, "cp -p '" + std::string(made) + "'/*.vcf.gz* .");
        return;
    }
    testkit::shellIn(dir, std::string("/usr/bin/python3 ") + SIDE_VCFS + " " + sim + " " + dir);
}

// Returns null when the set or a needed tool is absent; otherwise the caller owns the folder,
// which goes with the pointer.
std::unique_ptr<testkit::TempDir> knownSitesOrNone(const std::string& sim) {
    if (sim.empty() || !testkit::haveTool("bcftools") || !testkit::haveTool("samtools") ||
        !testkit::havePythonModules("pysam"))
        return nullptr;
    auto dir = std::make_unique<testkit::TempDir>();
    makeKnownSites(sim, dir->path());
    return dir;
}

// A folder that cannot be opened gives an empty set.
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

// Returns the second word after `head`: for "x 12 0.5" and head "x" that is 0.5. No such line, or
// no second word, gives -1.
double reportValue(const std::string& report, const std::string& head) {
    for (const std::string& line : testkit::splitText(report, '\n'))
        if (line.rfind(head + " ", 0) == 0) {
            std::istringstream in(line.substr(head.size()));
            std::string counts;
            double value = -1;
            in >> counts >> value;
            return value;
        }
    return -1;
}
