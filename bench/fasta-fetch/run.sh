#!/usr/bin/env bash
# Random-region reference fetches: FAHandle against `samtools faidx` with the
# same region list, in one run; prints both times and the ratio.
# Usage: bench/fasta-fetch/run.sh [build-dir] [regions] [megabases]
#        (defaults: build, 200000, 64)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
count=${2:-200000}
megabases=${3:-64}
command -v samtools >/dev/null || { echo "samtools not installed" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/lib/build.sh"
bench_program "$build" fasta_fetch_bench

# Reference: contigs of different sizes and line lengths, soft-masked runs;
# regions of 1 to 2,000 bases, some past contig ends.
python3 - "$out" "$count" "$megabases" <<'PY'
import random, sys
out, count, mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(11)
sizes = [mb * 1000000 * f // 100 for f in (40, 25, 20, 10, 5)]
widths = [60, 70, 50, 80, 61]
contigs = []
with open(f"{out}/ref.fa", "w") as fa:
    for i, (size, width) in enumerate(zip(sizes, widths)):
        name = f"chr{i + 1}"
        contigs.append((name, size))
        fa.write(f">{name} bench contig\n")
        block = "".join(rng.choice("ACGTacgtN") for _ in range(1 << 16))
        for start in range(0, size, width):
            n = min(width, size - start)
            at = (start * 7919) % ((1 << 16) - width)
            fa.write(block[at:at + n] + "\n")
with open(f"{out}/regions.txt", "w") as reg:
    for _ in range(count):
        name, size = rng.choice(contigs)
        start = rng.randrange(size)
        end = min(start + rng.randrange(1, 2000), size + 50)
        reg.write(f"{name}:{start + 1}-{end}\n")
PY
samtools faidx "$out/ref.fa"

now() { date +%s.%N; }
t0=$(now)
samtools faidx "$out/ref.fa" -r "$out/regions.txt" -n 1000000000 -o "$out/peer.txt" 2>/dev/null
t1=$(now)
"$program" "$out/ref.fa" "$out/regions.txt" "$out/ours.txt"
t2=$(now)
# samtools keeps the soft-masking; FAHandle upper-cases.
awk '/^>/ { print; next } { print toupper($0) }' "$out/peer.txt" > "$out/peer.upper.txt"
if ! cmp -s "$out/peer.upper.txt" "$out/ours.txt"; then
  echo "MISMATCH between samtools faidx and FAHandle output" >&2
  exit 1
fi
awk -v p="$(echo "$t1 - $t0" | bc)" -v o="$(echo "$t2 - $t1" | bc)" -v n="$count" 'BEGIN {
  printf "regions: %d\nsamtools faidx: %.3f s\nFAHandle: %.3f s\nratio (samtools / FAHandle): %.2f\n", n, p, o, p / o }'
