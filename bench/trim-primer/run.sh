#!/usr/bin/env bash
# TrimPrimerReadTransform (soft clipping, unmatched reads kept, in a
# ReadWriter pass) against `samtools ampliconclip --soft-clip --both-ends -@N`
# on the same BAM, `runs` times each, interleaved. Prints the medians of wall
# time, CPU (user + system) and peak memory, and the time ratio (driver /
# ampliconclip) against its target of 1 (no slower).
# Usage: bench/trim-primer/run.sh [build-dir] [threads] [runs] [pairs per amplicon]
# The input (50 amplicons of 250 bases, read pairs over whole amplicons made
# by variant/test/algo/primer/simulate_amplicons.py and aligned by bwa mem)
# is made once in <build-dir>/bench-data (needs python3, bwa and samtools).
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

data="$build/bench-data/trim-primer-$pairs"
mkdir -p "$data"
if [ ! -s "$data/amp.bam.bai" ]; then
  echo "making $data/amp.bam ($pairs pairs per amplicon) ..." >&2
  (cd "$data" &&
    python3 "$root/variant/test/algo/primer/simulate_amplicons.py" simulate . "$pairs" &&
    bwa index ref.fa 2>/dev/null && samtools faidx ref.fa &&
    bwa mem -t "$threads" -R '@RG\tID:g1\tSM:s1' ref.fa r1.fq r2.fq 2>/dev/null | samtools sort -@4 -o amp.bam - 2>/dev/null &&
    samtools index amp.bam && rm -f r1.fq r2.fq)
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/lib/timing.sh"

ours=() theirs=() oursCpu=() theirsCpu=() oursMem=() theirsMem=()
for ((i = 0; i < runs; i++)); do
  timed driver "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/amp.bam" \
    --read_filter "TrimPrimerReadTransform,amplicon_table=$data/amp.bed,clip=soft,discard_unmatched=0" \
    --algo ReadWriter "$out/ours.bam"
  ours+=("$secs") oursCpu+=("$cpu") oursMem+=("$mem")
  timed ampliconclip samtools ampliconclip --soft-clip --both-ends -@"$threads" -b "$data/primers.bed" \
    -o "$out/theirs.bam" "$data/amp.bam"
  theirs+=("$secs") theirsCpu+=("$cpu") theirsMem+=("$mem")
done

o=$(median "${ours[@]}") t=$(median "${theirs[@]}")
printf "records: %s\n" "$(samtools view -c "$data/amp.bam")"
printf "driver:       %6.2f s wall %6.2f s cpu %5d MB\n" "$o" "$(median "${oursCpu[@]}")" "$(median "${oursMem[@]}")"
printf "ampliconclip: %6.2f s wall %6.2f s cpu %5d MB\n" "$t" "$(median "${theirsCpu[@]}")" "$(median "${theirsMem[@]}")"
printf "ratio driver/ampliconclip: %.2f (target <= 1)\n" "$(echo "$o / $t" | bc -l)"
