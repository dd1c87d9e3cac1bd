// Scoring a call set against a truth VCF with bcftools: both split into
// biallelic records and normalised against the reference, then SNPs and
// indels compared separately with bcftools isec.
#pragma once

#include <algorithm>
#include <string>

namespace testkit {

// SNP or indel counts of one call set against the truth.
struct CallScore {
    double tp = 0, fp = 0, fn = 0;
    double recall() const { return tp / std::max(1.0, tp + fn); }
    double precision() const { return tp / std::max(1.0, tp + fp); }
    double f1() const { return tp == 0 ? 0 : 2 * precision() * recall() / (precision() + recall()); }
};
struct CallScores {
    CallScore snp, indel;
};

// `calls` against `truth` (paths relative to `dir` or absolute), with the
// reference `ref`; needs bcftools and tabix. Works in a scratch folder
// under `dir`, removed afterwards.
CallScores scoreCalls(const std::string& dir, const std::string& ref, const std::string& truth,
                      const std::string& calls);

}  // namespace testkit
