#!/usr/bin/env bash
# CRAM through the driver against samtools, in one run: BAM to CRAM
# (`driver --algo ReadWriter out.cram` vs `samtools view -C -@N`) and CRAM to
# BAM (`driver -i in.cram --algo ReadWriter out.bam` vs `samtools view -b -@N`).
# Prints wall times, ratios (ours / samtools, below 1 is faster) and output
# sizes (ours / samtools, below 1 is smaller). ReadWriter also writes indexes.
# Each direction runs `runs` times, ours and samtools interleaved; the line
# shows the medians, with the median CPU seconds (user + system) beside the
# wall time, since a loaded machine stretches wall times unevenly.
# Usage: bench/cram/run.sh [build-dir] [reads] [threads] [runs] [contig-length] [contigs]
# The synthetic reference (default 3 contigs of 5 Mb) and BAM (default
# 2,000,000 reads of 100 bases with a few mismatches) are made once in
# <build-dir>/bench-data/cram. Long contigs show the cost of loading
# reference sequences: e.g. `run.sh build 2000000 8 3 100000000 1`.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
reads=${2:-2000000}
threads=${3:-8}
runs=${4:-3}
contig_length=${5:-5000000}
contig_count=${6:-3}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
command -v samtools >/dev/null || { echo "samtools is needed" >&2; exit 1; }
export REF_PATH=/nonexistent REF_CACHE=/nonexistent

data="$build/bench-data/cram"
ref="$data/ref.fa"
input="$data/reads$reads.bam"
if [ "$contig_length" != 5000000 ] || [ "$contig_count" != 3 ]; then
  ref="$data/ref${contig_count}x$contig_length.fa"
  input="$data/reads$reads-${contig_count}x$contig_length.bam"
fi
mkdir -p "$data"
if [ ! -s "$input" ]; then
  echo "making $input ($reads reads) ..." >&2
  PYTHONPATH="$root/variant/test/support/sim" python3 - "$ref" "$reads" "$contig_length" "$contig_count" <<'PY' | samtools sort -@4 -m 1G -O bam -o "$input.tmp" -
import random, sys
from simkit import synthetic_genome
ref, n, length, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
random.seed(7)
contigs = [("chr%d" % i, length) for i in range(1, count + 1)]
seqs = synthetic_genome.write_reference(ref, contigs, random)
out = sys.stdout
synthetic_genome.write_sam_header(out, contigs, "@RG\tID:rg1\tSM:s1\n")
quals = "".join(random.choices("#+5?AEI", k=200000))
for i in range(n):
    name, length = contigs[random.randrange(len(contigs))]
    pos = random.randrange(length - 100)
    bases = list(seqs[name][pos:pos + 100])
    for _ in range(random.randrange(3)):
        bases[random.randrange(100)] = random.choice("ACGT")
    q = random.randrange(len(quals) - 100)
    out.write("r%d\t%d\t%s\t%d\t60\t100M\t*\t0\t0\t%s\t%s\tRG:Z:rg1\n"
              % (i, random.choice((0, 16)), name, pos + 1, "".join(bases), quals[q:q + 100]))
PY
  mv "$input.tmp" "$input"
  samtools faidx "$ref"
  samtools index "$input"
fi
cram="${input%.bam}.cram"
if [ ! -s "$cram" ]; then
  samtools view -C -T "$ref" -o "$cram" "$input"
  samtools index "$cram"
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

. "$(dirname "$0")/../lib/timing.sh"
size() { stat -c %s "$1"; }
line() {
  printf "%-10s ours %6.2f s (cpu %6.2f) %11s B   samtools %6.2f s (cpu %6.2f) %11s B   time ratio %.2f   cpu ratio %.2f   size ratio %.3f\n" \
    "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$(echo "$2 / $5" | bc -l)" "$(echo "$3 / $6" | bc -l)" "$(echo "$4 / $7" | bc -l)"
}
# direction LABEL OURS-OUTPUT PEER-OUTPUT OURS-COMMAND... -- PEER-COMMAND...
direction() {
  local label=$1 ours_out=$2 peer_out=$3; shift 3
  local ours_cmd=() peer_cmd=()
  while [ "$1" != "--" ]; do ours_cmd+=("$1"); shift; done
  shift
  peer_cmd=("$@")
  local ow=() oc=() pw=() pc=()
  for _ in $(seq "$runs"); do
    timed ours "${ours_cmd[@]}"; ow+=("$secs"); oc+=("$cpu")
    timed peer "${peer_cmd[@]}"; pw+=("$secs"); pc+=("$cpu")
  done
  line "$label" "$(median "${ow[@]}")" "$(median "${oc[@]}")" "$(size "$ours_out")" \
    "$(median "${pw[@]}")" "$(median "${pc[@]}")" "$(size "$peer_out")"
}

command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is needed" >&2; exit 1; }
echo "input: $input ($(du -h "$input" | cut -f1)), $cram ($(du -h "$cram" | cut -f1)), threads $threads, runs $runs, load $(cut -d' ' -f1-3 /proc/loadavg)"

direction "BAM->CRAM" "$out/ours.cram" "$out/peer.cram" \
  "$driver" -t "$threads" -r "$ref" -i "$input" --temp_dir "$out" --algo ReadWriter "$out/ours.cram" -- \
  samtools view -C -@ "$threads" -T "$ref" -o "$out/peer.cram" "$input"
[ "$(samtools view -c -T "$ref" "$out/ours.cram")" = "$(samtools view -c "$input")" ] || { echo "record counts differ" >&2; exit 1; }

direction "CRAM->BAM" "$out/ours.bam" "$out/peer.bam" \
  "$driver" -t "$threads" -r "$ref" -i "$cram" --temp_dir "$out" --algo ReadWriter "$out/ours.bam" -- \
  samtools view -b -@ "$threads" -T "$ref" -o "$out/peer.bam" "$cram"
[ "$(samtools view -c "$out/ours.bam")" = "$(samtools view -c "$out/peer.bam")" ] || { echo "record counts differ" >&2; exit 1; }
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
