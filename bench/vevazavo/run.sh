#!/usr/bin/env bash
# VEVazavo on bnd_fixture.py's planted junctions scaled to 1,000, 10,000 and
# 100,000 breakends among 1,000,000 records: wall, CPU and peak RSS at 1 and
# at THREADS threads, beside a `bcftools view --threads THREADS -Oz` pass
# over the same file as the I/O floor; the two outputs must be identical.
# Targets: 10,000 breakends in at most 2 s at THREADS threads, THREADS
# threads at least 5 times faster than 1.
# The machine may be shared: the figures are indicative.
# Usage: bench/vevazavo/run.sh [build-dir] [threads] [records] [breakends...]
#        (defaults: build, 8, 1000000, 1000 10000 100000)
# Sets are made once in <build-dir>/bench-data/vevazavo.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
records=${3:-1000000}
shift $(( $# < 3 ? $# : 3 ))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000)
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
command -v bcftools >/dev/null || { echo "bcftools is missing (scripts/setup installs it)" >&2; exit 1; }
fixture="$root/variant/test/algo/sv/bnd_fixture.py"
data="$build/bench-data/vevazavo"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/lib/timing.sh"

printf "%s records, %s threads, load %s\n" "$records" "$threads" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf "%10s %8s %8s %8s %8s %8s %8s %8s %8s\n" breakends wall1 cpu1 MB1 wallN cpuN MBN speedup bcftools
for n in "${sizes[@]}"; do
  set_dir="$data/b$n-r$records"
  if [ ! -e "$set_dir/bnd.vcf.gz.tbi" ]; then
    echo "making $set_dir ..." >&2
    rm -rf "$set_dir.part"
    /usr/bin/python3 "$fixture" --junctions $((n / 2)) --records "$records" "$set_dir.part" >/dev/null
    mv "$set_dir.part" "$set_dir"
  fi
  timed "one$n" "$driver" -t 1 -r "$set_dir/ref.fa" --algo VEVazavo -v "$set_dir/bnd.vcf.gz" "$out/one$n.vcf.gz"
  wall1=$secs cpu1=$cpu mem1=$mem
  timed "many$n" "$driver" -t "$threads" -r "$set_dir/ref.fa" --algo VEVazavo -v "$set_dir/bnd.vcf.gz" \
    "$out/many$n.vcf.gz"
  walln=$secs cpun=$cpu memn=$mem
  cmp -s <(bgzip -dc "$out/one$n.vcf.gz") <(bgzip -dc "$out/many$n.vcf.gz") ||
    { echo "outputs at 1 and $threads threads differ for $n breakends" >&2; exit 1; }
  timed "bcftools$n" bcftools view --threads "$threads" -Oz -o "$out/bcftools$n.vcf.gz" "$set_dir/bnd.vcf.gz"
  floor=$secs
  printf "%10d %8.2f %8.2f %8d %8.2f %8.2f %8d %8.2f %8.2f\n" "$n" "$wall1" "$cpu1" "$mem1" "$walln" "$cpun" \
    "$memn" "$(echo "$wall1 / $walln" | bc -l)" "$floor"
done
