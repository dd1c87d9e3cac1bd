/*
 * Runs a bcftools script in the given directory and parses the "kind tp fp fn" lines it prints
 * into SNP and indel counts.
 */
#include "support/CallScore.h"

#include <sstream>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace testkit {

namespace {

// f1.sh REF TRUTH CALLS: both split and normalised, then per kind (snps,
// indels) "kind tp fp fn" from bcftools isec.
constexpr const char* F1_SCRIPT = R"(set -e
ref=$1; truth=$2; calls=$3; d=$(mktemp -d -p .)
bcftools norm -m -both -f $ref $truth -Oz -o $d/t.vcf.gz 2>/dev/null && tabix $d/t.vcf.gz
bcftools norm -m -both -f $ref $calls -Oz -o $d/c.vcf.gz 2>/dev/null && tabix $d/c.vcf.gz
for kind in snps indels; do
  for s in t c; do bcftools view -v $kind $d/$s.vcf.gz -Oz -o $d/$s.$kind.vcf.gz && tabix $d/$s.$kind.vcf.gz; done
  bcftools isec -p $d/$kind $d/t.$kind.vcf.gz $d/c.$kind.vcf.gz
  echo $kind $(grep -vc '^#' $d/$kind/0002.vcf || true) $(grep -vc '^#' $d/$kind/0001.vcf || true) $(grep -vc '^#' $d/$kind/0000.vcf || true)
done
rm -rf $d
)";

}  // namespace

CallScores scoreCalls(const std::string& dir, const std::string& ref, const std::string& truth,
                      const std::string& calls) {
    writeFile(dir + "/f1.sh", F1_SCRIPT);
    // The paths go into the shell command unquoted, so they must not contain spaces. With truth
    // given first to isec, 0002 holds the shared records (tp), 0001 those only in the calls (fp)
    // and 0000 those only in the truth (fn).
    std::istringstream in(shellIn(dir, "bash f1.sh " + ref + " " + truth + " " + calls));
    // A kind that the output lacks keeps its zero counts.
    CallScores s;
    std::string kind;
    CallScore one;
    while (in >> kind >> one.tp >> one.fp >> one.fn) (kind == "snps" ? s.snp : s.indel) = one;
    return s;
}

}  // namespace testkit
