#!/usr/bin/env bash
# RAvozazoziri2's candidate loci and region step (no likelihood step yet) on
# the simulation kit's large tumor-normal set, beside Helicaro on the tumor
# alone and bcftools mpileup over both BAMs as the floor: wall, CPU and peak
# memory of each, the ratios to Helicaro and to bcftools, the locus step's
# nanoseconds per position (CPU of a run whose assemble_mode runs no
# assembler, over the genome length), and the per-locus summary with the
# psi table and without it (ravo_loci_bench).
# Target for this stage: RAvozazoziri2 at most Helicaro's wall time at -t 8.
# Usage: bench/ravozazoziri2/run.sh [build-dir] [threads]
# The set is made once in <build-dir>/bench-data/sim-large.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
data="$build/bench-data/sim-large"
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$root/variant/test/support/sim/simulate.py" set --profile large --threads "$threads" "$data" >/dev/null
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/lib/timing.sh"

ravo=("$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --algo RAvozazoziri2
  --tumor_sample tumor --normal_sample normal --germline_vcf "$data/population.vcf.gz")
printf '%-36s %8s %8s %9s\n' run wall cpu 'peak MB'
row() { printf '%-36s %8.2f %8.2f %9s\n' "$1" "$secs" "$cpu" "$mem"; }
timed mpileup bcftools mpileup -f "$data/ref.fa" "$data/tumor.bam" "$data/normal.bam" -Ou -o /dev/null
t_floor=$secs; row "bcftools mpileup"
timed helicaro "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" --algo Helicaro "$out/h.vcf.gz"
t_hel=$secs; row "Helicaro (tumor)"
timed ravo "${ravo[@]}" "$out/r.vcf.gz"
t_ravo=$secs; row "RAvozazoziri2"
timed loci "${ravo[@]}" --assemble_mode 5 "$out/l.vcf.gz"
c_loci=$cpu; row "RAvozazoziri2 without assembly"
length=$(awk '{ n += $2 } END { print n }' "$data/ref.fa.fai")
echo "RAvozazoziri2 / Helicaro wall: $(echo "$t_ravo / $t_hel" | bc -l | cut -c1-6)" \
  "(target at most 1); / bcftools: $(echo "$t_ravo / $t_floor" | bc -l | cut -c1-6)"
echo "locus step and region fetch: $(echo "$c_loci * 1000000000 / $length" | bc -l | cut -c1-8) ns CPU per position"
. "$root/bench/lib/build.sh"
bench_program "$build" ravo_loci_bench
"$program"
