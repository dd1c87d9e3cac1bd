#!/usr/bin/env bash
# The recalibration mixture against sklearn's BayesianGaussianMixture on one
# seeded matrix (rows x 6 values from 8 clusters), K = 8, the same priors and
# iteration count (sklearn: tol 0, one init). Prints the seconds per
# iteration of ours at 1 and 8 threads and of sklearn, the ratio of ours at
# 8 threads to sklearn (target at most 0.5), the peak memory of each run and
# both models' weights and means side by side, heaviest first.
# Usage: bench/varcal/run.sh [build-dir] [rows] [iterations]   (defaults: build, 1000000, 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rows=${2:-1000000}
iterations=${3:-10}
dims=6
components=8
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }
/usr/bin/python3 -c 'import sklearn' 2>/dev/null || { echo "/usr/bin/python3 with sklearn is needed" >&2; exit 1; }
. "$root/bench/lib/build.sh"
bench_program "$build" varcal_bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/lib/timing.sh"

"$program" generate "$out/matrix.bin" "$rows" "$dims" "$components" 47382911
# timed discards standard output: keep the results in files.
timed ours1 sh -c "'$program' train '$out/matrix.bin' $dims $components 1 $iterations > '$out/ours1.txt'"
mem1=$mem
timed ours8 sh -c "'$program' train '$out/matrix.bin' $dims $components 8 $iterations > '$out/ours8.txt'"
mem8=$mem
timed sklearn sh -c "/usr/bin/python3 '$root/bench/varcal/sklearn_mixture.py' '$out/matrix.bin' $dims $components $iterations > '$out/sklearn.txt'"
memsk=$mem

per() { awk '/^seconds_per_iteration/ { print $2 }' "$1"; }
s1=$(per "$out/ours1.txt"); s8=$(per "$out/ours8.txt"); sk=$(per "$out/sklearn.txt")
printf "matrix %s x %s, K = %s, %s iterations\n" "$rows" "$dims" "$components" "$iterations"
printf "%-22s %10s %10s\n" run "s/iter" "peak MB"
printf "%-22s %10s %10s\n" "mixture, 1 thread" "$s1" "$mem1" "mixture, 8 threads" "$s8" "$mem8" "sklearn" "$sk" "$memsk"
printf "ratio mixture(8 threads) / sklearn: %s (target <= 0.5)\n" "$(echo "scale=3; $s8 / $sk" | bc -l)"
echo "weights and means, heaviest first: mixture (8 threads) | sklearn"
paste -d'|' <(grep -v '^seconds' "$out/ours8.txt") <(grep -v '^seconds' "$out/sklearn.txt") | sed 's/|/  |  /'
