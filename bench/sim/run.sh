#!/usr/bin/env bash
# The simulation kit's large profile (5 contigs, 5 Mb; tumor 60x, normal 30x,
# 6 panel normals at 20x; about ten times the small set's events): makes the
# set at THREADS threads, prints each stage's wall time and peak RSS, the
# total and the share of the kit's own stages (everything but ART, bwa and
# samtools), then runs check_set.py on the set.
# Targets: the set in at most 5 minutes at 8 threads; the kit's own stages at
# most a quarter of the total.
# Usage: bench/sim/run.sh [build-dir] [threads]   (the set goes to <build-dir>/bench-data/sim-large)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
kit=$root/variant/test/support/sim
data=$build/bench-data/sim-large
out=$(mktemp)
trap 'rm -f "$out"' EXIT
rm -rf "$data"
start=$(date +%s.%N)
/usr/bin/python3 "$kit/simulate.py" set --profile large --threads "$threads" "$data" | tee "$out"
end=$(date +%s.%N)
awk -v wall="$(echo "$end - $start" | bc -l)" '
  $1 == "stage" { total += $3; if ($2 != "art" && $2 != "bwa") own += $3 }
  END {
    printf "large set: %.1f s at '"$threads"' threads (target <= 300 s at 8)\n", wall
    printf "kit stages: %.1f s of %.1f s, %.3f of the total (target <= 0.25)\n", own, total, own / total
  }' "$out"
/usr/bin/python3 "$kit/check_set.py" "$data"
