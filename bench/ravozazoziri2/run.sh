#!/usr/bin/env bash
# RAvozazoziri2's candidate loci, region step and region likelihoods (no
# records yet) on the simulation kit's large tumor-normal set, beside
# Helicaro on the tumor alone and bcftools mpileup over both BAMs as the
# floor: wall, CPU and peak memory of each, the ratios to Helicaro and to
# bcftools, the locus step's nanoseconds per position (CPU of a run whose
# assemble_mode runs no assembler, over the genome length), the pair HMM's
# and the realignment's shares of the run's CPU (their named timers in the
# run's summary), the pair HMM's matrix cells per CPU second over the first
# 5 kb (cells from the dbgloc bit-8 lines of one run, the pair-HMM CPU from
# the timer of a run without the dump), and the per-locus summary with the
# psi table and without it (ravo_loci_bench).
# Target for this stage: RAvozazoziri2 at most 1.5 times Helicaro's wall time at -t 8.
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
  "(target at most 1.5); / bcftools: $(echo "$t_ravo / $t_floor" | bc -l | cut -c1-6)"
# CPU seconds of a named timer in a run's summary, and of the whole run.
timer_cpu() {
  awk -v name="$2: " 'index($0, name) == 1 { $0 = substr($0, length(name) + 1); print $3 + $5; found = 1 }
    END { if (!found) print 0 }' "$1"
}
overall_cpu() { awk '/^overall:/ { print $4 + $6 }' "$1"; }
run_cpu=$(overall_cpu "$out/ravo.err")
echo "pair HMM share of the run's CPU: $(echo "$(timer_cpu "$out/ravo.err" "tumor-normal pair HMM") / $run_cpu" |
  bc -l | cut -c1-6); realignment: $(echo "$(timer_cpu "$out/ravo.err" "tumor-normal realignment") / $run_cpu" |
  bc -l | cut -c1-6)"
first=$(head -1 "$data/ref.fa.fai" | cut -f1)
stretch=("$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --interval
  "$first:1-5000" --algo RAvozazoziri2 --tumor_sample tumor --normal_sample normal
  --germline_vcf "$data/population.vcf.gz")
timed dump env dbgloc='*#8' "${stretch[@]}" "$out/d.vcf.gz"
cells=$(awk '/^\+/ { split($2, rh, /[RxH]/); cells += rh[2] * rh[4] } END { print cells + 0 }' "$out/dump.err")
rm -f "$out/dump.err"
timed stretch "${stretch[@]}" "$out/s.vcf.gz"
hmm_cpu=$(timer_cpu "$out/stretch.err" "tumor-normal pair HMM")
echo "pair HMM over $first:1-5000: $cells matrix cells, $(echo "$cells / ($hmm_cpu + ($hmm_cpu == 0))" | bc -l |
  cut -c1-12) cells per CPU second"
echo "locus step and region fetch: $(echo "$c_loci * 1000000000 / $length" | bc -l | cut -c1-8) ns CPU per position"
. "$root/bench/lib/build.sh"
bench_program "$build" ravo_loci_bench
"$program"
