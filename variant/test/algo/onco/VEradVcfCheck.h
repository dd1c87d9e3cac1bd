// testkit::vcfProblems for a VErad VCF: its three ratio FORMAT
// Descriptions end in a blank, which vcf-validator discourages, so the
// check reads a copy (`scratch`) without those blanks.
#pragma once

#include <string>

std::string veradVcfProblems(const std::string& path, const std::string& scratch);

// The known-site files of a run on the simulation set `sim`, made in `dir`:
// dbsnp.vcf.gz (a seeded 60 % of the germline sites), cosmic.vcf.gz (a
// seeded 30 % of the somatic ones) and pon.vcf.gz (calls on the four panel
// BAMs with AC), each with its index.
void makeKnownSites(const std::string& sim, const std::string& dir);
