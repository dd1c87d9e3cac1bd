#!/usr/bin/env bash
# Builds and runs the haplotype-CIGAR benchmark: computeHaplotypeCigars of 64
# haplotypes against a padded 340-base window with stitch=0 (every haplotype
# aligned in full) and stitch=1 (rows shared between neighbours reused), the
# median of three runs each, and the speed-up (target: at least 3).
# Usage: bench/haplotype-cigars/run.sh [build-dir] [rounds]   (defaults: build-cc, 300)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-cc}
rounds=${2:-300}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/lib/timing.sh"
. "$root/bench/lib/build.sh"
bench_program "$build" haplotype_cigars_bench
[ "$(stitch=0 "$program" 2)" = "$(stitch=1 "$program" 2)" ] || echo "note: stitch 0 and 1 chose different co-optimal CIGARs"
for mode in 0 1; do
  runs=()
  for i in 1 2 3; do timed "stitch$mode" env stitch=$mode "$program" "$rounds"; runs+=("$secs"); done
  eval "t$mode=$(median "${runs[@]}")"
  printf "stitch=%s  %8.3f s  (%d rounds of 64 haplotypes)\n" "$mode" "$(eval echo \$t$mode)" "$rounds"
done
printf "speed-up of reuse: %.2fx\n" "$(echo "$t0 / $t1" | bc -l)"
