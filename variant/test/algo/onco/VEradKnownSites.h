// Helpers of the somatic callers' driver tests: the known-site files made
// from a simulation set by side_vcfs.py, the names a run leaves and the
// values of a score report.
#pragma once

#include <memory>
#include <set>
#include <string>

namespace testkit {
class TempDir;
}

// The known-site files of a run on the simulation set `sim`, made in `dir`:
// dbsnp.vcf.gz (a seeded 60 % of the germline sites), cosmic.vcf.gz (a
// seeded 30 % of the somatic ones) and pon.vcf.gz (calls on the four panel
// BAMs with AC), each with its index, and the further files side_vcfs.py
// lists; copied from the folder the CTest fixture side_vcfs.SET made, when
// there is one.
void makeKnownSites(const std::string& sim, const std::string& dir);

// makeKnownSites in a new folder, or none when `sim` is "" or bcftools,
// samtools or python3's pysam is missing.
std::unique_ptr<testkit::TempDir> knownSitesOrNone(const std::string& sim);

// The names in `dir`, err.txt (the driver runs' standard error) aside.
std::set<std::string> folderEntries(const std::string& dir);

// The value of the line of a score report (score_somatic.py,
// compare_counts.py) that starts with `head`: "HEAD COUNTS VALUE"; -1 when
// there is no such line.
double reportValue(const std::string& report, const std::string& head);
