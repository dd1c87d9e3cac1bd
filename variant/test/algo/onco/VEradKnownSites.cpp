#include "algo/onco/VEradKnownSites.h"

#include <dirent.h>

#include <sstream>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

void makeKnownSites(const std::string& sim, const std::string& dir) {
    testkit::shellIn(dir, std::string("/usr/bin/python3 ") + SIDE_VCFS + " " + sim + " " + dir);
}

std::unique_ptr<testkit::TempDir> knownSitesOrNone(const std::string& sim) {
    if (sim.empty() || !testkit::haveTool("bcftools") || !testkit::haveTool("samtools") ||
        testkit::runCommand("/usr/bin/python3 -c 'import pysam'").status != 0)
        return nullptr;
    auto dir = std::make_unique<testkit::TempDir>();
    makeKnownSites(sim, dir->path());
    return dir;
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
