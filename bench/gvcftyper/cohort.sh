#!/usr/bin/env bash
# Cohort report: 8 single-sample gVCFs from the test caller _ScriptCaller
# (likelihoods drawn around planted genotypes, simulate.py), joint-called by
# GVCFtyper and by `bcftools merge --gvcf ref.fa | bcftools call -m`; prints
# each one's agreement with the planted genotypes (all sample-site pairs, the
# planted non-REF pairs, planted sites present).
# Usage: bench/gvcftyper/cohort.sh [build-dir] [length] [samples]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
length=${2:-1000000}
samples=${3:-8}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/inputs.sh"
make_inputs "$build" "$samples" "$length"
cd "$data"
"$build/bin/driver" -t 8 -r ref.fa --algo GVCFtyper "$data/joint.vcf.gz" $(cat list.txt) 2>"$data/joint.err"
# bcftools call -m reads the allele quality sums QS that only its mpileup
# writes; add_qs.py adds them from AD.
bcftools merge --gvcf ref.fa $(cat list.txt) 2>/dev/null | python3 "$here/add_qs.py" |
  bcftools call -m -Oz -o "$data/peer.vcf.gz" 2>/dev/null
read -r oa op os <<<"$(python3 "$here/compare.py" truth.tsv joint.vcf.gz)"
read -r pa pp ps <<<"$(python3 "$here/compare.py" truth.tsv peer.vcf.gz)"
printf 'cohort of %d samples over %d bases, %s planted sites\n' "$samples" "$length" "${os#*/}"
printf '%-34s %10s %14s %8s\n' "" "all pairs" "planted non-REF" "sites"
printf '%-34s %10s %14s %8s\n' "GVCFtyper" "$oa" "$op" "${os%/*}"
printf '%-34s %10s %14s %8s\n' "bcftools merge --gvcf | call -m" "$pa" "$pp" "${ps%/*}"
