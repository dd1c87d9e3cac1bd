// testkit::vcfProblems for a VErad VCF: its three ratio FORMAT
// Descriptions end in a blank, which vcf-validator discourages, so the
// check reads a copy (`scratch`) without those blanks.
#pragma once

#include <string>

std::string veradVcfProblems(const std::string& path, const std::string& scratch);

