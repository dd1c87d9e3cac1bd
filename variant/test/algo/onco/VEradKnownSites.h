// Known-site files for the driver tests of the somatic callers, made from a
// simulation set by side_vcfs.py.
#pragma once

#include <string>

// The known-site files of a run on the simulation set `sim`, made in `dir`:
// dbsnp.vcf.gz (a seeded 60 % of the germline sites), cosmic.vcf.gz (a
// seeded 30 % of the somatic ones) and pon.vcf.gz (calls on the four panel
// BAMs with AC), each with its index, and the further files side_vcfs.py
// lists.
void makeKnownSites(const std::string& sim, const std::string& dir);
