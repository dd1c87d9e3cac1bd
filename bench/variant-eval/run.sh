#!/usr/bin/env bash
# VariantEvaluator against bcftools stats on seeded call sets: 5,000,000
# eval records (one sample) and 5,000,000 comp records over a synthetic
# reference (make_records.py). Runs `driver -t N -r ref.fa --algo
# VariantEvaluator --eval eval.vcf.gz --comp comp.vcf.gz report.txt` and
# `bcftools stats eval.vcf.gz comp.vcf.gz` (one process) in the same script
# and prints both wall times, the ratio (ours / bcftools; target at most 0.5)
# and our peak RSS.
# Usage: bench/variant-eval/run.sh [build-dir] [records] [threads]
# The data is made once in <build-dir>/bench-data/variant-eval-<records>.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
records=${2:-5000000}
threads=${3:-8}
seed=95
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
for tool in samtools bcftools bgzip tabix bc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
here=$(cd "$(dirname "$0")" && pwd)
data="$build/bench-data/variant-eval-$records"
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  rm -rf "$data.part" && mkdir -p "$data.part"
  /usr/bin/python3 "$here/make_records.py" "$data.part" "$records" "$seed"
  samtools faidx "$data.part/ref.fa"
  for f in eval comp; do
    bgzip -@ "$threads" "$data.part/$f.vcf" && tabix -p vcf "$data.part/$f.vcf.gz"
  done
  touch "$data.part/stamp"
  rm -rf "$data" && mv "$data.part" "$data"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
source "$root/bench/lib/timing.sh"
cd "$data"

timed ours "$driver" -t "$threads" -r ref.fa --algo VariantEvaluator --eval eval.vcf.gz --comp comp.vcf.gz \
  "$out/report.txt"
ours=$secs; ourmem=$mem
timed peer bcftools stats eval.vcf.gz comp.vcf.gz
peer=$secs; peermem=$mem
printf "records: %d eval, %d comp, threads %d\n" "$records" "$records" "$threads"
printf "VariantEvaluator: %.2f s wall, peak %d MB\n" "$ours" "$ourmem"
printf "bcftools stats:   %.2f s wall, peak %d MB\n" "$peer" "$peermem"
printf "ratio (ours / bcftools): %.3f (target <= 0.5)\n" "$(echo "$ours / $peer" | bc -l)"
