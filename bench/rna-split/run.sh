#!/usr/bin/env bash
# RNASplitReadsAtJunction against a plain ReadWriter pass over the same
# spliced BAM (no packaged tool splits reads): both run by
# `driver -t N -r ref.fa -i in.bam --algo ... out.bam`, `runs` times each,
# interleaved. Prints the medians of wall time, CPU (user + system) and peak
# memory, the time ratio (RNASplitReadsAtJunction / ReadWriter) against its
# target of 2, the record counts and the algo's "max reads per step" and
# "max splices per step" lines.
# Usage: bench/rna-split/run.sh [build-dir] [threads] [runs] [million reads]
# The input (a random reference of 3 x 10 Mb and reads spliced at 40,000
# shared junctions, a third of them unspliced reads reaching into an intron)
# is made once in <build-dir>/bench-data (needs awk and samtools).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
runs=${3:-3}
million=${4:-2}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
command -v samtools >/dev/null || { echo "samtools is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }

data="$build/bench-data"
ref="$data/rna-ref.fa"
input="$data/rna-${million}m.bam"
mkdir -p "$data"
if [ ! -s "$ref.fai" ]; then
  echo "making $ref ..." >&2
  awk 'BEGIN { srand(21); for (c = 1; c <= 3; c++) { printf ">chr%d\n", c;
    for (l = 0; l < 10000000 / 60; l++) { s = ""; for (j = 0; j < 60; j++) s = s substr("ACGT", int(rand() * 4) + 1, 1); print s } } }' \
    > "$ref.tmp" && mv "$ref.tmp" "$ref"
  samtools faidx "$ref"
fi
if [ ! -s "$input" ]; then
  echo "making $input ($million million reads) ..." >&2
  awk -v n="$million" 'BEGIN { srand(22); n *= 1000000 }
    /^>/ { c = substr($1, 2); next } { seq[c] = seq[c] $0 }
    END {
      printf "@HD\tVN:1.6\tSO:unsorted\n";
      for (k = 1; k <= 3; k++) printf "@SQ\tSN:chr%d\tLN:%d\n", k, length(seq["chr" k]);
      printf "@RG\tID:rg1\tSM:s1\n";
      q = ""; for (j = 0; j < 100; j++) q = q substr("#+5?I", int(rand() * 5) + 1, 1);
      for (j = 0; j < 40000; j++) { jc[j] = "chr" (1 + int(rand() * 3)); js[j] = 1000 + int(rand() * 9980000); jl[j] = 100 + int(rand() * 5000) }
      for (i = 0; i < n; i++) {
        j = int(rand() * 40000); c = jc[j]; s = js[j]; flag = rand() < 0.5 ? 0 : 16;
        if (rand() < 0.33) {
          p = s - 95 + int(rand() * 40);
          printf "r%d\t%d\t%s\t%d\t255\t100M\t*\t0\t0\t%s\t%s\tRG:Z:rg1\tNM:i:0\n", i, flag, c, p + 1, substr(seq[c], p + 1, 100), q
        } else {
          k = 10 + int(rand() * 80); p = s - k;
          b = substr(seq[c], p + 1, k) substr(seq[c], s + jl[j] + 1, 100 - k);
          printf "r%d\t%d\t%s\t%d\t255\t%dM%dN%dM\t*\t0\t0\t%s\t%s\tRG:Z:rg1\tNM:i:0\n", i, flag, c, p + 1, k, jl[j], 100 - k, b, q
        }
      }
    }' "$ref" | samtools sort -@4 -m 1G -O bam -o "$input.tmp" - || { echo "making the input failed" >&2; rm -f "$input.tmp"; exit 1; }
  mv "$input.tmp" "$input"
  samtools index "$input"
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# timed NAME COMMAND... : wall seconds into $secs, user + system into $cpu,
# peak resident MB into $mem; standard error kept in $out/NAME.err.
timed() {
  local name=$1; shift
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -o "$out/$name.time" -f "%U %S %M" "$@" >/dev/null 2>"$out/$name.err" ||
    { echo "$name failed:" >&2; tail -5 "$out/$name.err" >&2; exit 1; }
  end=$(date +%s.%N)
  secs=$(echo "$end - $start" | bc -l)
  cpu=$(awk 'END { print $1 + $2 }' "$out/$name.time")
  mem=$(awk 'END { print int($3 / 1024) }' "$out/$name.time")
}
median() { printf "%s\n" "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "input: $input ($(du -h "$input" | cut -f1)), threads $threads, runs $runs, load $(cut -d' ' -f1-3 /proc/loadavg)"
rw=() rc=() rm_=() sw=() sc=() sm=()
for _ in $(seq "$runs"); do
  rm -f "$out/rw.bam" "$out/rw.bam.bai" "$out/rna.bam" "$out/rna.bam.bai"
  timed rw "$driver" -t "$threads" -r "$ref" -i "$input" --temp_dir "$out" --algo ReadWriter "$out/rw.bam"
  rw+=("$secs"); rc+=("$cpu"); rm_+=("$mem")
  timed rna "$driver" -t "$threads" -r "$ref" -i "$input" --temp_dir "$out" --algo RNASplitReadsAtJunction "$out/rna.bam"
  sw+=("$secs"); sc+=("$cpu"); sm+=("$mem")
done
w1=$(median "${sw[@]}"); c1=$(median "${sc[@]}"); m1=$(median "${sm[@]}")
w2=$(median "${rw[@]}"); c2=$(median "${rc[@]}"); m2=$(median "${rm_[@]}")
ratio=$(echo "$w1 / $w2" | bc -l)
printf "threads %-2s RNASplitReadsAtJunction %6.2f s (cpu %6.2f) %5s MB   ReadWriter %6.2f s (cpu %6.2f) %5s MB   time ratio %.2f (target 2: %s)\n" \
  "$threads" "$w1" "$c1" "$m1" "$w2" "$c2" "$m2" "$ratio" "$(echo "$ratio <= 2" | bc -l | sed 's/1/met/; s/0/missed/')"
echo "records: input $(samtools view -c "$input"), ReadWriter $(samtools view -c "$out/rw.bam"), RNASplitReadsAtJunction $(samtools view -c "$out/rna.bam")"
grep -E '^max (reads|splices) per step' "$out/rna.err"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
