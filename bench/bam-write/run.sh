#!/usr/bin/env bash
# Builds and runs the BAM re-compression benchmark: our BamWriter against
# samtools view -b at 1 and 8 threads, level 6, on the same input; medians of
# `rounds` interleaved runs (default 3).
# Usage: bench/bam-write/run.sh [build-dir] [input.bam] [rounds]
# Without input.bam a synthetic BAM of 2,000,000 reads is made once in
# ${TMPDIR:-/tmp}/bam-write-bench (needs awk and samtools).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
input=${2:-}
rounds=${3:-3}
command -v samtools >/dev/null || { echo "samtools is needed" >&2; exit 1; }

if [ -z "$input" ]; then
  data=${TMPDIR:-/tmp}/bam-write-bench
  input="$data/bam-write.bam"
  if [ ! -s "$input" ]; then
    mkdir -p "$data"
    echo "making $input (2,000,000 reads) ..." >&2
    awk 'BEGIN {
      srand(11); n = 2000000;
      for (j = 0; j < 200000; j++) { big = big substr("ACGT", int(rand() * 4) + 1, 1); q = q substr("#+5?I", int(rand() * 5) + 1, 1) }
      printf "@HD\tVN:1.6\tSO:unsorted\n";
      for (c = 1; c <= 3; c++) printf "@SQ\tSN:chr%d\tLN:50000000\n", c;
      printf "@RG\tID:rg1\tSM:s1\n";
      for (i = 0; i < n; i++) {
        seq = substr(big, int(rand() * 199800) + 1, 150); qual = substr(q, int(rand() * 199800) + 1, 150);
        if (i % 500 == 0) { printf "u%d\t4\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\tRG:Z:rg1\n", i, seq, qual; continue }
        printf "r%d\t%d\tchr%d\t%d\t60\t150M\t*\t0\t0\t%s\t%s\tRG:Z:rg1\tNM:i:%d\n", i, (rand() < 0.5 ? 0 : 16),
          1 + int(rand() * 3), 1 + int(rand() * 49999000), seq, qual, int(rand() * 3)
      }
    }' | samtools sort -@4 -m 1G -O bam -o "$input.tmp" - || { echo "making the input failed" >&2; rm -f "$input.tmp"; exit 1; }
    mv "$input.tmp" "$input"
  fi
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/lib/build.sh"
bench_program "$build" bam_write_bench
echo "input: $input ($(du -h "$input" | cut -f1))"
uptime
"$program" "$input" "$out" "$rounds"
uptime
