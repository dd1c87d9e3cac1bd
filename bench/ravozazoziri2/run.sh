#!/usr/bin/env bash
# RAvozazoziri2's calls on the simulation kit's large tumor-normal set,
# beside Helicaro on the tumor alone and bcftools mpileup over both BAMs as
# the floor: wall, CPU and peak memory of each, the ratios to Helicaro and to
# bcftools, the tumor-normal calls at 1, 4, 8 and 16 threads (the same
# records at each) and the tumor-only calls, each scored by score_somatic.py
# (recall per allele-fraction bin, precision), the locus step's nanoseconds per position (CPU of a run whose
# assemble_mode runs no assembler, over the genome length), the pair HMM's
# and the realignment's shares of the run's CPU (their named timers in the
# run's summary), the pair HMM's matrix cells per CPU second over the first
# 20 kb (read bases times haplotype bases of each region from the dbgloc
# bit-8 lines of one run, the pair-HMM CPU from the timer of a one-thread run
# without the dump), the somatic model's posteriors over those 20 kb (their
# mean repetitions, how many stop at the cap, how many likelihood rows the
# underflow guard rebuilds: the line the run prints with dbgloc set), and the
# per-locus summary with the psi table and
# without it (ravo_loci_bench).
# Target: RAvozazoziri2 at most 2 times Helicaro's wall time at -t 8.
# Usage: bench/ravozazoziri2/run.sh [build-dir] [threads]
# The set is made once in <build-dir>/bench-data/sim-large.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
data="$build/bench-data/sim-large"
. "$root/bench/lib/sets.sh"
large_set "$data" "$threads"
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
  "(target at most 2); / bcftools: $(echo "$t_ravo / $t_floor" | bc -l | cut -c1-6)"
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
# One thread: the pair-HMM tasks run on the thread that waits for them, so
# the timer's CPU is theirs (with more threads it holds only the wait).
stretch=("$driver" -t 1 -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --interval
  "$first:1-20000" --algo RAvozazoziri2 --tumor_sample tumor --normal_sample normal
  --germline_vcf "$data/population.vcf.gz")
timed dump env dbgloc='*#8' "${stretch[@]}" "$out/d.vcf.gz"
# Matrix cells of a region: every read after filtering (its bases) against
# every trimmed haplotype (its length, the REF and HAP rows of the dump).
cells=$(awk '/^@/ { hap = 0 } ($1 == "REF" || $1 == "HAP") && NF == 5 { hap += $3 }
  /^c reads after filtering:/ { reads = 0; listing = 1; next }
  listing && /^R[0-9]/ { reads += length($7); next }
  /^\+/ { cells += reads * hap; listing = 0 } END { print cells + 0 }' "$out/dump.err")
pairs=$(awk '/^\+/ { split($2, rh, /[RxH]/); pairs += rh[2] * rh[4] } END { print pairs + 0 }' "$out/dump.err")
model=$(grep -a '^RAvozazoziri2: somatic model: ' "$out/dump.err" | sed 's/^RAvozazoziri2: //')
rm -f "$out/dump.err"
timed stretch "${stretch[@]}" "$out/s.vcf.gz"
hmm_cpu=$(timer_cpu "$out/stretch.err" "tumor-normal pair HMM")
if [ "$(echo "$hmm_cpu > 0" | bc -l)" = 1 ]; then
  rate="$(echo "$cells / $hmm_cpu" | bc -l | cut -c1-12) cells per CPU second ($hmm_cpu CPU s at one thread)"
else
  rate="no pair-HMM CPU in the timer"
fi
echo "pair HMM over $first:1-20000: $pairs read-haplotype pairs, $cells matrix cells, $rate"
echo "over $first:1-20000, the $model"
echo "locus step and region fetch: $(echo "$c_loci * 1000000000 / $length" | bc -l | cut -c1-8) ns CPU per position"
# The calls at each thread count: the same records, and their scores.
body() { bcftools view --no-version "$1" | grep -v '^##BrevantoCommandLine' | md5sum | cut -c1-32; }
ref_body=$(body "$out/r.vcf.gz")
for t in 1 4 8 16; do
  timed "calls$t" "$driver" -t "$t" "${ravo[@]:3}" "$out/t$t.vcf.gz"
  row "RAvozazoziri2 -t $t"
  [ "$(body "$out/t$t.vcf.gz")" = "$ref_body" ] && echo "  same records as -t $threads" || echo "  RECORDS DIFFER from -t $threads"
done
echo "tumor-normal calls:"
/usr/bin/python3 "$root/variant/test/algo/onco/score_somatic.py" "$out/r.vcf.gz" "$data"
timed solo "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" --algo RAvozazoziri2 --tumor_sample tumor \
  --germline_vcf "$data/population.vcf.gz" "$out/o.vcf.gz"
row "RAvozazoziri2 tumor-only"
echo "tumor-only calls:"
/usr/bin/python3 "$root/variant/test/algo/onco/score_somatic.py" "$out/o.vcf.gz" "$data"
. "$root/bench/lib/build.sh"
bench_program "$build" ravo_loci_bench
"$program"
