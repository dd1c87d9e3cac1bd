#include "algo/onco/VEradKnownSites.h"

#include "support/DriverRun.h"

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
