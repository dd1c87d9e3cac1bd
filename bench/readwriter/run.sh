#!/usr/bin/env bash
# ReadWriter against samtools: the same coordinate-sorted BAM copied by
# `driver --algo ReadWriter` and by `samtools view -b` at 8 and at 1 threads
# (same compression level; ReadWriter also writes the .bai); prints wall times,
# ratios (ours / samtools, below 1 is faster) and peak memory.
# Usage: bench/readwriter/run.sh [build-dir] [input.bam] [threads]
# Without input.bam a synthetic BAM of 3,000,000 reads is made once in
# <build-dir>/bench-data (needs awk and samtools).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
input=${2:-}
threads=${3:-8}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
command -v samtools >/dev/null || { echo "samtools is needed" >&2; exit 1; }

if [ -z "$input" ]; then
  data="$build/bench-data"
  input="$data/synthetic.bam"
  if [ ! -s "$input" ]; then
    mkdir -p "$data"
    echo "making $input (3,000,000 reads) ..." >&2
    awk 'BEGIN {
      srand(7); n = 3000000;
      # Bases and qualities are cut from long random texts at random offsets.
      for (j = 0; j < 200000; j++) { big = big substr("ACGT", int(rand() * 4) + 1, 1); q = q substr("#+5?I", int(rand() * 5) + 1, 1) }
      printf "@HD\tVN:1.6\tSO:unsorted\n";
      for (c = 1; c <= 3; c++) printf "@SQ\tSN:chr%d\tLN:50000000\n", c;
      printf "@RG\tID:rg1\tSM:s1\n";
      for (i = 0; i < n; i++) {
        seq = substr(big, int(rand() * 199800) + 1, 100); qual = substr(q, int(rand() * 199800) + 1, 100);
        if (i % 500 == 0) { printf "u%d\t4\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\tRG:Z:rg1\n", i, seq, qual; continue }
        printf "r%d\t%d\tchr%d\t%d\t60\t100M\t*\t0\t0\t%s\t%s\tRG:Z:rg1\tNM:i:%d\n", i, (rand() < 0.5 ? 0 : 16),
          1 + int(rand() * 3), 1 + int(rand() * 49999000), seq, qual, int(rand() * 3)
      }
    }' | samtools sort -@4 -m 1G -O bam -o "$input.tmp" - || { echo "making the input failed" >&2; rm -f "$input.tmp"; exit 1; }
    mv "$input.tmp" "$input"
    samtools index "$input"
  fi
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
have_time=0
[ -x /usr/bin/time ] && have_time=1

# run NAME COMMAND... : wall seconds into $secs, peak RSS (MB) into $mem.
run() {
  local name=$1; shift
  local start end
  start=$(date +%s.%N)
  if [ $have_time = 1 ]; then
    /usr/bin/time -f "%M" -o "$out/$name.mem" "$@" >/dev/null 2>"$out/$name.err"
    mem=$(( $(tail -1 "$out/$name.mem") / 1024 ))
  else
    "$@" >/dev/null 2>"$out/$name.err"
    mem="?"
  fi
  end=$(date +%s.%N)
  secs=$(echo "$end - $start" | bc -l)
}

report() {
  local t=$1
  run "ours$t" "$driver" -t "$t" -i "$input" --temp_dir "$out" --algo ReadWriter --bam_compression 6 "$out/ours$t.bam"
  local ours=$secs ours_mem=$mem
  run "peer$t" samtools view -O bam,level=6 -@ "$t" -o "$out/peer$t.bam" "$input"
  local peer=$secs peer_mem=$mem
  if [ "$(samtools view -c "$out/ours$t.bam")" != "$(samtools view -c "$out/peer$t.bam")" ]; then
    echo "record counts differ at $t threads" >&2; exit 1
  fi
  printf "threads %-2s  ReadWriter (+.bai) %7.2f s %6s MB   samtools view -b -@N %7.2f s %6s MB   ratio %.2f\n" \
    "$t" "$ours" "$ours_mem" "$peer" "$peer_mem" "$(echo "$ours / $peer" | bc -l)"
  rm -f "$out"/ours$t.bam* "$out"/peer$t.bam*
}

echo "input: $input ($(du -h "$input" | cut -f1))"
report "$threads"
report 1
