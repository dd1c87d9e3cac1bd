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

void makeKnownSites(const std::string& sim, const std::string& dir) {
    const std::string s = sim + "/";
    testkit::shellIn(dir, "bcftools view " + s + "germline.vcf.gz | awk 'BEGIN{srand(60)} /^#/ || rand() < 0.6' "
                          "| bgzip > dbsnp.vcf.gz && tabix -p vcf dbsnp.vcf.gz");
    testkit::shellIn(dir, "bcftools view " + s + "somatic.vcf.gz | awk 'BEGIN{srand(30)} /^#/ || rand() < 0.3' "
                          "| bgzip > cosmic.vcf.gz && tabix -p vcf cosmic.vcf.gz");
    testkit::shellIn(dir, "bcftools mpileup -Ou -f " + s + "ref.fa " + s + "pon1.bam " + s + "pon2.bam " + s +
                              "pon3.bam " + s + "pon4.bam 2>/dev/null | bcftools call -mv -Ou 2>/dev/null | "
                              "bcftools +fill-tags -Oz -o pon.vcf.gz -- -t AC && tabix -p vcf pon.vcf.gz");
}
