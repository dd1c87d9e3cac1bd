#!/usr/bin/env bash
# TrimPrimerReadTransform (soft clipping, unmatched reads kept, in a
# ReadWriter pass) against `samtools ampliconclip --soft-clip --both-ends -@N`
# on the same BAM, `runs` times each, interleaved, on two layouts of the same
# 50 amplicons of 250 bases and their read pairs: "packed" (100-200 bases
# apart on one 20 kb contig: one shard, so one walker reads it all) and
# "spread" (one every ~100 kb over five contigs of 1 Mb, as a panel spreads
# over genes). Prints per layout the medians of wall time, CPU (user +
# system) and peak memory, and the time ratio (driver / ampliconclip) against
# its target of 1 (no slower), each ratio on a line of its own.
# Usage: bench/trim-primer/run.sh [build-dir] [threads] [runs] [pairs per amplicon]
# The inputs (read pairs over whole amplicons made by
# variant/test/algo/primer/simulate_amplicons.py and aligned by bwa mem) are
# made once in <build-dir>/bench-data (needs python3, bwa and samtools).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
runs=${3:-3}
pairs=${4:-4000}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
for tool in samtools bwa python3; do
  command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/lib/timing.sh"

# layout NAME DATA-DIR [spread]: makes the input once, times both tools and
# prints the layout's lines.
layout() {
  local name=$1 data=$2 mode=${3:-}
  mkdir -p "$data"
  if [ ! -s "$data/amp.bam.bai" ]; then
    echo "making $data/amp.bam ($pairs pairs per amplicon, $name) ..." >&2
    (cd "$data" &&
      python3 "$root/variant/test/algo/primer/simulate_amplicons.py" simulate . "$pairs" $mode &&
      bwa index ref.fa 2>/dev/null && samtools faidx ref.fa &&
      bwa mem -t "$threads" -R '@RG\tID:g1\tSM:s1' ref.fa r1.fq r2.fq 2>/dev/null | samtools sort -@4 -o amp.bam - 2>/dev/null &&
      samtools index amp.bam && rm -f r1.fq r2.fq)
  fi
  local ours=() theirs=() oursCpu=() theirsCpu=() oursMem=() theirsMem=()
  for ((i = 0; i < runs; i++)); do
    # Each run writes a new file: replacing the last run's output would time
    # the file system's flush of the file it replaces.
    rm -f "$out/ours.bam" "$out/ours.bam.bai" "$out/theirs.bam"
    timed driver "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/amp.bam" \
      --read_filter "TrimPrimerReadTransform,amplicon_table=$data/amp.bed,clip=soft,discard_unmatched=0" \
      --algo ReadWriter "$out/ours.bam"
    ours+=("$secs") oursCpu+=("$cpu") oursMem+=("$mem")
    timed ampliconclip samtools ampliconclip --soft-clip --both-ends -@"$threads" -b "$data/primers.bed" \
      -o "$out/theirs.bam" "$data/amp.bam"
    theirs+=("$secs") theirsCpu+=("$cpu") theirsMem+=("$mem")
  done
  local o t
  o=$(median "${ours[@]}") t=$(median "${theirs[@]}")
  printf "%s: records %s\n" "$name" "$(samtools view -c "$data/amp.bam")"
  printf "%s driver:       %6.2f s wall %6.2f s cpu %5d MB\n" "$name" "$o" "$(median "${oursCpu[@]}")" \
    "$(median "${oursMem[@]}")"
  printf "%s ampliconclip: %6.2f s wall %6.2f s cpu %5d MB\n" "$name" "$t" "$(median "${theirsCpu[@]}")" \
    "$(median "${theirsMem[@]}")"
  ratios+=("$(printf "ratio %s driver/ampliconclip: %.2f (target <= 1: %s)" "$name" "$(echo "$o / $t" | bc -l)" \
    "$(echo "$o <= $t" | bc -l | sed 's/1/met/;s/0/missed/')")")
}

ratios=()
layout packed "$build/bench-data/trim-primer-$pairs"
layout spread "$build/bench-data/trim-primer-spread-$pairs" spread
printf "%s\n" "${ratios[@]}"
