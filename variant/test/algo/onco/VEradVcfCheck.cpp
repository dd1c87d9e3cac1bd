/*
 * Unpacks the VCF, writes it to `scratch` without the blank before a closing `">` and returns
 * vcfProblems' answer; an unreadable file gives a message instead.
 */
#include "algo/onco/VEradVcfCheck.h"

#include "support/TestSupport.h"

std::string veradVcfProblems(const std::string& path, const std::string& scratch) {
    const testkit::CommandResult text = testkit::runCommand("gzip -dcf '" + path + "'");
    if (text.status != 0) return "cannot read " + path;
    std::string copy = text.output;
    for (size_t at = copy.find(" \">"); at != std::string::npos; at = copy.find(" \">", at)) copy.erase(at, 1);
    testkit::writeFile(scratch, copy);
    return testkit::vcfProblems(scratch);
}
