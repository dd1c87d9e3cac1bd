#!/usr/bin/env bash
# GVCFtyper against `bcftools merge --gvcf ref.fa` (a floor: it only joins the
# records, it genotypes nothing) on N single-sample gVCFs over LENGTH bases
# from the test caller _ScriptCaller (simulate.py cohorts, made once per size
# in <build-dir>/bench-data). Per N: wall time of GVCFtyper at -t 1 and at
# -t THREADS (shards of 100 kb, so every thread gets work) and of the merge
# (median of `runs`), the ratio ours at -t THREADS / merge, GVCFtyper's peak
# RSS and the most files it held open (sampled from /proc).
# Usage: bench/gvcftyper/run.sh [build-dir] ["10 100 1000"] [length] [threads] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
sizes=${2:-"10 100 1000"}
length=${3:-1000000}
threads=${4:-8}
runs=${5:-3}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
source "$here/inputs.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
source "$root/bench/lib/timing.sh"
source "$root/bench/lib/vcf_check.sh"

# most_open_files COMMAND...: runs it on the input list, sampling its open
# descriptors; sets $open.
most_open_files() {
  "$@" <list.txt >/dev/null 2>&1 &
  local pid=$! n
  open=0
  while kill -0 "$pid" 2>/dev/null; do
    n=$( (ls "/proc/$pid/fd" 2>/dev/null || true) | wc -l)  # the process may end meanwhile
    [ "$n" -gt "$open" ] && open=$n
    sleep 0.05
  done
  wait "$pid"
}

printf '%6s %10s %10s %10s %8s %9s %7s\n' samples "-t 1 s" "-t $threads s" "merge s" ratio "RSS MB" "files"
checks=()
for n in $sizes; do
  make_inputs "$build" "$n" "$length"
  cd "$data"
  ulimit -n "$(ulimit -Hn)"
  one=(); many=(); peer=(); rss=()
  for ((i = 0; i < runs; i++)); do
    timed one "$driver" -t 1 --traverse_param 100000/1000 -r ref.fa --algo GVCFtyper "$out/one.vcf.gz" - <list.txt
    one+=("$secs")
    timed many "$driver" -t "$threads" --traverse_param 100000/1000 -r ref.fa --algo GVCFtyper "$out/many.vcf.gz" - <list.txt
    many+=("$secs"); rss+=("$mem")
    timed peer bcftools merge --gvcf ref.fa -l list.txt -Oz -o "$out/peer.vcf.gz"
    peer+=("$secs")
  done
  most_open_files "$driver" -t "$threads" --traverse_param 100000/1000 -r ref.fa --algo GVCFtyper "$out/open.vcf.gz" -
  o=$(median "${one[@]}"); m=$(median "${many[@]}"); p=$(median "${peer[@]}")
  printf '%6d %10.2f %10.2f %10.2f %8.2f %9d %7d\n' "$n" "$o" "$m" "$p" "$(echo "$m / $p" | bc -l)" \
    "$(median "${rss[@]}")" "$open"
  checks+=("$(vcf_check "GVCFtyper $n samples" "$out/many.vcf.gz")")
done
printf '%s\n' "${checks[@]}"
