#!/usr/bin/env bash
# DEzarizuzazo's region pipeline (candidate loci, active regions, local
# assembly, region likelihoods) on the simulation kit's large
# tumor-normal set, beside Helicaro on the tumor alone and bcftools mpileup
# over both BAMs as the floor: wall, CPU and peak memory of each, the ratios
# to Helicaro and to bcftools, the locus step's nanoseconds per position
# (CPU of a run whose assemble_mode runs no assembler, over the genome
# length) and the assembly's share of the run (1 - that run's wall time over
# the full run's). The region likelihoods: the pair-HMM matrix cells (reads
# x haplotypes) of a stretch's regions from the dbgloc bit-8 lines, per
# second of that run's CPU, the tasks per region and their balance (rows of
# the last task over rows per task), and --phmm_chunk_size 1000 against
# larger values (the area-info table and haplotype BAM must not change).
# The calls: the run at -t 1, 4, 8 and 16 with peak memory, the records the
# same at every thread count, and the recall per truth allele-fraction bin
# and precision of score_somatic.py --pass.
# The caller core (VIrivudavivaRovu) through its test owner _TNCoreOwner
# in driver_onco_testkit: wall, CPU, peak memory, the ratio to Helicaro and
# the scores of its PASS records.
# Targets: DEzarizuzazo with its calls, and the caller core, at most 2 times
# Helicaro's wall time at -t 8.
# Usage: bench/dezarizuzazo/regions.sh [build-dir] [threads]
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

dez=("$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --algo DEzarizuzazo
  --tumor_sample tumor --normal_sample normal)
printf '%-36s %8s %8s %9s\n' run wall cpu 'peak MB'
row() { printf '%-36s %8.2f %8.2f %9s\n' "$1" "$secs" "$cpu" "$mem"; }
timed mpileup bcftools mpileup -f "$data/ref.fa" "$data/tumor.bam" "$data/normal.bam" -Ou -o /dev/null
t_floor=$secs; row "bcftools mpileup"
timed helicaro "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" --algo Helicaro "$out/h.vcf.gz"
t_hel=$secs; row "Helicaro (tumor)"
timed dez "${dez[@]}" "$out/d.vcf.gz"
t_dez=$secs; row "DEzarizuzazo"
timed loci "${dez[@]}" --assemble_mode 5 "$out/l.vcf.gz"
t_loci=$secs c_loci=$cpu; row "DEzarizuzazo without assembly"
length=$(awk '{ n += $2 } END { print n }' "$data/ref.fa.fai")
echo "DEzarizuzazo / Helicaro wall: $(echo "$t_dez / $t_hel" | bc -l | cut -c1-6)" \
  "(target at most 2); / bcftools: $(echo "$t_dez / $t_floor" | bc -l | cut -c1-6)"
echo "locus step and region fetch: $(echo "$c_loci * 1000000000 / $length" | bc -l | cut -c1-8) ns CPU per position"
echo "assembly share of the run: $(echo "1 - $t_loci / $t_dez" | bc -l | cut -c1-6)"

# The caller core through its test owner.
kit="$build/test/driver_onco_testkit"
if [ -x "$kit" ]; then
  timed core "$kit" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --algo _TNCoreOwner \
    --tumor_sample tumor --normal_sample normal "$out/core.vcf.gz"
  t_core=$secs; row "caller core (_TNCoreOwner)"
  echo "caller core / Helicaro wall: $(echo "$t_core / $t_hel" | bc -l | cut -c1-6) (target at most 2)"
  /usr/bin/python3 "$root/variant/test/algo/onco/score_somatic.py" --pass "$out/core.vcf.gz" "$data"
else
  echo "caller core: build driver_onco_testkit for its line" >&2
fi

# Region likelihoods: the chunk size leaves the outputs alone.
for chunk in 1000 10000 100000; do
  timed "chunk$chunk" "${dez[@]}" --phmm_chunk_size "$chunk" --area_info "$out/ai$chunk.txt" \
    --bam_output "$out/hap$chunk.bam" "$out/c$chunk.vcf.gz"
  row "DEzarizuzazo --phmm_chunk_size $chunk"
  samtools view "$out/hap$chunk.bam" | md5sum | cut -c1-32 > "$out/hap$chunk.md5"
  if [ "$chunk" != 1000 ]; then
    cmp -s "$out/ai1000.txt" "$out/ai$chunk.txt" && cmp -s "$out/hap1000.md5" "$out/hap$chunk.md5" \
      && echo "  same area info and haplotype BAM as 1000" || echo "  OUTPUTS DIFFER from 1000"
  fi
done
# Cells, tasks and balance per region over the first 5 kb of the first
# contig (its standard error holds the bit-8 pair dump: about 400 MB).
first=$(head -1 "$data/ref.fa.fai" | cut -f1)
timed stretch env dbgloc='*#8' "${dez[@]:0:3}" --interval "$first:1-5000" "${dez[@]:3}" "$out/s.vcf.gz"
read -r regions cells chunked tasks most balance < <(awk '
  /^\+/ { split($2, rh, /[RxH]/); r = rh[2]; h = rh[4]; cells += r * h; regions++ }
  /^CHUNK/ { n = $(NF - 1); tasks += n; chunked++; if (n > 0) { rows = int((r + n - 1) / n);
             bal += (r - rows * (n - 1)) / rows } if (n > most) most = n }
  END { printf "%d %d %d %d %d %.4f\n", regions, cells, chunked, tasks, most, chunked ? bal / chunked : 1 }
' "$out/stretch.err")
rm -f "$out/stretch.err"
echo "region likelihoods over $first:1-5000: $regions regions, $cells matrix cells," \
  "$(echo "$cells / $cpu" | bc -l | cut -c1-10) cells per CPU second (whole run)"
echo "  $chunked regions in tasks, $tasks tasks ($(echo "$tasks / ($chunked + ($chunked == 0))" | bc -l | cut -c1-6)" \
  "per chunked region, at most $most), last task's rows over a task's: $balance"

# The calls at each thread count: the same records, and their scores.
body() { bcftools view --no-version "$1" | grep -v '^##BrevantoCommandLine' | md5sum | cut -c1-32; }
ref_body=$(body "$out/d.vcf.gz")
for t in 1 4 8 16; do
  dezt=("$driver" -t "$t" "${dez[@]:3}")
  timed "calls$t" "${dezt[@]}" "$out/t$t.vcf.gz"
  row "DEzarizuzazo calls -t $t"
  [ "$(body "$out/t$t.vcf.gz")" = "$ref_body" ] && echo "  same records as -t $threads" || echo "  RECORDS DIFFER from -t $threads"
done
/usr/bin/python3 "$root/variant/test/algo/onco/score_somatic.py" --pass "$out/d.vcf.gz" "$data"
