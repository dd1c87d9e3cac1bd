// Helpers of the somatic callers' driver tests: the known-site files made
// from a simulation set by side_vcfs.py, and the names a run leaves.
#pragma once

#include <set>
#include <string>

// The known-site files of a run on the simulation set `sim`, made in `dir`:
// dbsnp.vcf.gz (a seeded 60 % of the germline sites), cosmic.vcf.gz (a
// seeded 30 % of the somatic ones) and pon.vcf.gz (calls on the four panel
// BAMs with AC), each with its index, and the further files side_vcfs.py
// lists.
void makeKnownSites(const std::string& sim, const std::string& dir);

// The names in `dir`, err.txt (the driver runs' standard error) aside.
std::set<std::string> folderEntries(const std::string& dir);
