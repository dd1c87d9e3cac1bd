#include "algo/onco/VEradKnownSites.h"

#include "support/DriverRun.h"

void makeKnownSites(const std::string& sim, const std::string& dir) {
    testkit::shellIn(dir, std::string("/usr/bin/python3 ") + SIDE_VCFS + " " + sim + " " + dir);
}
