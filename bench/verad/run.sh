#!/usr/bin/env bash
# VErad's frame on the simulation kit's large tumor-normal set: the wall
# time of a run with all seven outputs (no pileup walk yet, so this is the
# frame's own cost: tables, readers, shard parts and their merge), and the
# loci per second of the wiggle writer with five tracks against fwrite of
# the same bytes (verad_wiggle_bench).
# Usage: bench/verad/run.sh [build-dir] [threads] [loci]   (defaults: build, 8, 5000000)
# The set (the one bench/sim/run.sh makes) is made once in <build-dir>/bench-data/sim-large.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
loci=${3:-5000000}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
data="$build/bench-data/sim-large"
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$root/variant/test/support/sim/simulate.py" set --profile large --threads "$threads" "$data" >/dev/null
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
start=$(date +%s.%N)
(cd "$out" && "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --algo VErad \
  --tumor_sample tumor --normal_sample normal --call_stats_out cs.txt --stdcov_out std.wig --q20cov_out q20.wig \
  --power_out pow.wig --tumor_depth_out td.wig --normal_depth_out nd.wig out.vcf.gz 2>/dev/null)
end=$(date +%s.%N)
printf 'frame run, seven outputs, %s threads: %.2f s\n' "$threads" "$(echo "$end - $start" | bc)"
. "$root/bench/lib/build.sh"
bench_program "$build" verad_wiggle_bench
"$program" "$data/ref.fa" "$data/tumor.bam" "$data/normal.bam" "$loci"
