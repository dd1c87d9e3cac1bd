#!/usr/bin/env bash
# What the pair HMM of each caller is asked to compute over one stretch of
# the simulation kit's large tumor-normal set: Helicaro on the tumor alone,
# RAvozazoziri2, DEzarizuzazo and Kelvano (its caller core) on the pair, at
# -t 1 with dbgloc='*#8' (the region summary lines "+contig:start-end RxH"
# and the pair dump's haplotype line before every computed read-haplotype
# pair). Per caller: regions, read segments and haplotypes (sums over the
# regions), matrix cells (reads x haplotypes), pairs computed (cells less
# the masked reads), the mean haplotype length of a pair and the kernel work
# in read-haplotype base products (pairs x mean haplotype length x read
# length 150), with each caller's work over Helicaro's and RAvozazoziri2's.
# Usage: bench/dezarizuzazo/workload.sh [build-dir] [set-dir] [stretch]
#   (defaults: build, <build-dir>/bench-data/sim-large, chr1:1-30000)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=${2:-$build/bench-data/sim-large}
stretch=${3:-chr1:1-30000}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
[ -e "$data/stamp" ] || { echo "no set in $data: bench/dezarizuzazo/run.sh makes it" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

samples=(--tumor_sample tumor --normal_sample normal)
printf '%-14s %7s %8s %6s %9s %9s %8s %12s %7s %7s\n' caller regions reads haps cells pairs 'hap len' work \
  '/ Hel' '/ RAvo'
for caller in Helicaro RAvozazoziri2 DEzarizuzazo Kelvano; do
  case $caller in
    Helicaro) args=(-i "$data/tumor.bam" --interval "$stretch" --algo Helicaro) ;;
    Kelvano) args=(-i "$data/tumor.bam" -i "$data/normal.bam" --interval "$stretch" --algo Kelvano "${samples[@]}"
                   --disable_detector sv) ;;
    *) args=(-i "$data/tumor.bam" -i "$data/normal.bam" --interval "$stretch" --algo "$caller" "${samples[@]}") ;;
  esac
  dbgloc='*#8' "$driver" -t 1 -r "$data/ref.fa" "${args[@]}" "$out/$caller.vcf.gz" 2>&1 >/dev/null |
    grep -a '^+\|^HAP\|^REF' | awk '
      /^\+/ { split($2, rh, /[RxH]/); regions++; reads += rh[2]; haps += rh[4]; cells += rh[2] * rh[4] }
      /^(HAP|REF)\t/ { pairs++; len += length($2) }
      END { printf "%d %d %d %d %d %.1f\n", regions, reads, haps, cells, pairs, pairs ? len / pairs : 0 }' \
    >"$out/$caller.counts"
done
awk -v h="$(awk '{ print $5 * $6 }' "$out/Helicaro.counts")" -v r="$(awk '{ print $5 * $6 }' "$out/RAvozazoziri2.counts")" '
  { work = $5 * $6 * 150; name = FILENAME; sub(/.*\//, "", name); sub(/\.counts$/, "", name)
    printf "%-14s %7d %8d %6d %9d %9d %8.1f %12.3g %7.2f %7.2f\n", name, $1, $2, $3, $4, $5, $6, work,
      h ? $5 * $6 / h : 0, r ? $5 * $6 / r : 0 }' \
  "$out/Helicaro.counts" "$out/RAvozazoziri2.counts" "$out/DEzarizuzazo.counts" "$out/Kelvano.counts"
