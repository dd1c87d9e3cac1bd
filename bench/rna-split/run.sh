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
# is made once in <build-dir>/bench-data (needs python3 and samtools).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
runs=${3:-3}
million=${4:-2}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
command -v samtools >/dev/null || { echo "samtools is needed" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }

data="$build/bench-data"
ref="$data/rna-ref.fa"
input="$data/rna-${million}m.bam"
mkdir -p "$data"
if [ ! -s "$input" ] || [ ! -s "$ref.fai" ]; then
  echo "making $ref and $input ($million million reads) ..." >&2
  python3 - "$ref" "$million" <<'PY' | samtools sort -@4 -m 1G -O bam -o "$input.tmp" - ||
import random, sys
ref_path, million = sys.argv[1], float(sys.argv[2])
rng = random.Random(21)
contigs = {}
with open(ref_path + ".tmp", "w") as fa:
    for c in ("chr1", "chr2", "chr3"):
        seq = "".join(rng.choices("ACGT", k=10_000_000))
        contigs[c] = seq
        fa.write(">%s\n" % c)
        fa.write("\n".join(seq[i:i + 60] for i in range(0, len(seq), 60)) + "\n")
out = sys.stdout
out.write("@HD\tVN:1.6\tSO:unsorted\n")
for c, seq in contigs.items():
    out.write("@SQ\tSN:%s\tLN:%d\n" % (c, len(seq)))
out.write("@RG\tID:rg1\tSM:s1\n")
qual = "".join(rng.choices("#+5?I", k=100))
names = list(contigs)
junctions = [(rng.choice(names), 1000 + rng.randrange(9_980_000), 100 + rng.randrange(5000)) for _ in range(40000)]
for i in range(int(million * 1_000_000)):
    c, s, length = junctions[rng.randrange(40000)]
    seq = contigs[c]
    flag = rng.choice((0, 16))
    if rng.random() < 0.33:
        p = s - 95 + rng.randrange(40)
        out.write("r%d\t%d\t%s\t%d\t255\t100M\t*\t0\t0\t%s\t%s\tRG:Z:rg1\tNM:i:0\n"
                  % (i, flag, c, p + 1, seq[p:p + 100], qual))
    else:
        k = 10 + rng.randrange(80)
        p = s - k
        bases = seq[p:s] + seq[s + length:s + length + 100 - k]
        out.write("r%d\t%d\t%s\t%d\t255\t%dM%dN%dM\t*\t0\t0\t%s\t%s\tRG:Z:rg1\tNM:i:0\n"
                  % (i, flag, c, p + 1, k, length, 100 - k, bases, qual))
PY
    { echo "making the input failed" >&2; rm -f "$input.tmp" "$ref.tmp"; exit 1; }
  mv "$ref.tmp" "$ref"
  samtools faidx "$ref"
  mv "$input.tmp" "$input"
  samtools index "$input"
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

. "$(dirname "$0")/../lib/timing.sh"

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
